/*
 * Finds the process behind each window. ownerPids sends a geometry request and a _NET_WM_PID read
 * for every window, then at most one X-Resource query for all of them, and only then takes the
 * replies, so a whole list costs about one round trip. A window counts as alive when its geometry
 * reply comes back, and for a live window the X-Resource pid is preferred over _NET_WM_PID. The
 * query is split into askClientPids and takeClientPids so that callers can send it alongside their
 * own requests.
 */
#include "platform/x11/owners.hpp"

#include "platform/x11/property_read.hpp"
#include "platform/x11/reply.hpp"

#include <utility>

namespace platform::x11 {

bool hasResExtension(const Connection& x) {
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(x.c, &xcb_res_id);
    return ext && ext->present;
}

xcb_res_query_client_ids_cookie_t askClientPids(const Connection& x,
                                                const std::vector<xcb_window_t>& ids) {
    std::vector<xcb_res_client_id_spec_t> specs;
    specs.reserve(ids.size());
    // Each spec asks only for the local client pid of the client that owns the XID.
    for (xcb_window_t w : ids) specs.push_back({w, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID});
    return xcb_res_query_client_ids(x.c, uint32_t(specs.size()), specs.data());
}

std::vector<std::optional<uint32_t>> takeClientPids(const Connection& x,
                                                    xcb_res_query_client_ids_cookie_t cookie,
                                                    const std::vector<xcb_window_t>& ids) {
    std::vector<std::optional<uint32_t>> out(ids.size());
    // A failed or missing reply leaves every entry absent.
    auto r = take(x.c, cookie, xcb_res_query_client_ids_reply);
    if (!r) return out;
    // The bits outside resource_id_mask are the client's resource base. For example, with a mask
    // of 0x001FFFFF, XID 0x04A00012 gives base 0x04A00000, which is the value the server reports
    // for that client.
    uint32_t clientBits = ~xcb_get_setup(x.c)->resource_id_mask;
    std::vector<std::pair<uint32_t, uint32_t>> byClient;  // resource base -> pid
    for (auto it = xcb_res_query_client_ids_ids_iterator(r.get()); it.rem;
         xcb_res_client_id_value_next(&it)) {
        if (!(it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID)) continue;
        // Answers without a pid, or with an empty value, are skipped.
        if (xcb_res_client_id_value_value_length(it.data) < 1) continue;
        byClient.emplace_back(it.data->spec.client & clientBits,
                              *xcb_res_client_id_value_value(it.data));
    }
    // A window whose base matches no answer stays absent. If two answers share a base, the later
    // one wins.
    for (size_t i = 0; i < ids.size(); ++i)
        for (auto& [base, pid] : byClient)
            if ((ids[i] & clientBits) == base) out[i] = pid;
    return out;
}

std::optional<int32_t> pidOf(std::optional<uint32_t> v) {
    // For example, 0x80000000 is rejected because it would turn negative as an int32.
    if (!v || *v == 0 || *v > uint32_t(INT32_MAX)) return std::nullopt;
    return int32_t(*v);
}

std::vector<std::optional<int32_t>> ownerPids(const Connection& x,
                                              const std::vector<xcb_window_t>& ids) {
    // X-Resource answers for the client slot an XID belongs to, window or not:
    // a window that is gone would name whoever holds the slot now.
    bool res = hasResExtension(x);
    std::vector<std::optional<int32_t>> out(ids.size());
    if (ids.empty()) return out;
    std::vector<xcb_get_geometry_cookie_t> alive(ids.size());
    std::vector<xcb_get_property_cookie_t> netCookies(ids.size());
    for (size_t i = 0; i < ids.size(); ++i) {
        alive[i] = xcb_get_geometry(x.c, ids[i]);
        netCookies[i] = askProperty(x, ids[i], x[_NET_WM_PID], XCB_ATOM_CARDINAL, 1);
    }
    std::vector<std::optional<uint32_t>> fromRes(ids.size());
    // Without the extension, fromRes stays all absent, so only _NET_WM_PID is used.
    if (res) fromRes = takeClientPids(x, askClientPids(x, ids), ids);
    for (size_t i = 0; i < ids.size(); ++i) {
        // Every reply is taken even for a gone window, so none is left queued.
        auto geo = take(x.c, alive[i], xcb_get_geometry_reply);
        auto fromNet = pidOf(cardinalIn(takeProperty(x, netCookies[i])));
        auto r = pidOf(fromRes[i]);
        if (geo) out[i] = r ? r : fromNet;
    }
    return out;
}

std::optional<int32_t> ownerPid(const Connection& x, xcb_window_t w) {
    // ownerPids returns exactly one entry per id, so front() always exists here.
    return ownerPids(x, {w}).front();
}

}  // namespace platform::x11
