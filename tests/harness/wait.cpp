/*
 * Polls a condition every 50 ms until a steady-clock deadline; the last check after the deadline
 * means a zero limit still asks once.
 */
#include "tests/harness/wait.hpp"

#include <thread>

namespace harness {

bool waitFor(const std::function<bool()>& ok, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (ok()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return ok();
}

}  // namespace harness
