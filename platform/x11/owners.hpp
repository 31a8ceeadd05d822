// Who made a window: the X-Resource extension's client pid (which the client
// cannot fake), else the _NET_WM_PID it claims. Internal to platform/. Any
// thread.
#pragma once

#include "platform/x11/connection.hpp"

#include <xcb/res.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace platform::x11 {

// The owner process of each window (X-Resource client pid, else _NET_WM_PID);
// nothing for a window that is gone.
std::vector<std::optional<int32_t>> ownerPids(const Connection& x,
                                              const std::vector<xcb_window_t>& ids);
std::optional<int32_t> ownerPid(const Connection& x, xcb_window_t w);

// Whether the server has X-Resource; its requests would close the connection
// otherwise.
bool hasResExtension(const Connection& x);

// One X-Resource query for many windows. The server answers once per client
// (its resource base, not the XID asked about), so answers are matched by the
// client bits of each XID: a window that is gone would name whoever holds its
// client slot now. Send with askClientPids, collect with takeClientPids.
xcb_res_query_client_ids_cookie_t askClientPids(const Connection& x,
                                                const std::vector<xcb_window_t>& ids);
std::vector<std::optional<uint32_t>> takeClientPids(const Connection& x,
                                                    xcb_res_query_client_ids_cookie_t cookie,
                                                    const std::vector<xcb_window_t>& ids);

// `v` as a process id: nothing for 0 or what does not fit a positive int32.
std::optional<int32_t> pidOf(std::optional<uint32_t> v);

}  // namespace platform::x11
