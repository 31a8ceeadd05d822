// The latest of a value that one thread replaces whole and others read: a
// reader keeps the snapshot it took for as long as it holds it. Internal to
// platform/. Any thread.
#pragma once

#include <memory>
#include <mutex>

namespace platform {

template <class T>
struct Latest {
    std::shared_ptr<const T> get() {
        std::lock_guard guard(lock);
        return value;
    }
    // The one replaced is let go outside the lock.
    void set(std::shared_ptr<const T> next) {
        std::lock_guard guard(lock);
        value.swap(next);
    }

    std::mutex lock;
    std::shared_ptr<const T> value;
};

}  // namespace platform
