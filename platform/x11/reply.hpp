// Taking xcb replies: the one way this backend collects an answer. Internal
// to platform/.
#pragma once

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace platform::x11 {

struct FreeReply {
    void operator()(void* p) const { std::free(p); }
};
// An xcb reply, freed with free().
template <class T>
using Reply = std::unique_ptr<T, FreeReply>;

// The reply to `cookie` by `answer` (an xcb_*_reply function); null when the
// request failed, whose error is dropped: a window gone, a bad property.
template <class T, class Cookie>
Reply<T> take(xcb_connection_t* c, Cookie cookie,
              T* (*answer)(xcb_connection_t*, Cookie, xcb_generic_error_t**)) {
    xcb_generic_error_t* err = nullptr;
    Reply<T> r(answer(c, cookie, &err));
    std::free(err);
    return r;
}

}  // namespace platform::x11
