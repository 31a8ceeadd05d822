/*
 * Each call takes the shared connection once and returns empty when there is none, before any
 * request is made.
 */
#include "platform/x11/xwayland.hpp"

#include "platform/x11/clients.hpp"
#include "platform/x11/property_read.hpp"
#include "platform/x11/records.hpp"

namespace platform::x11 {

std::optional<apps::WmClass> windowClass(uint32_t window) {
    ConnectionRef x = connection();
    if (!x) return std::nullopt;
    return wmClassOf(*x, window);
}

std::vector<ClientWindow> clientWindows() {
    std::vector<ClientWindow> out;
    ConnectionRef x = connection();
    if (!x) return out;
    // The order is rawWindows' own; the title is netName, else wmName, else an empty string.
    for (RawWindow& r : rawWindows(*x, clientsTopFirst(*x)))
        out.push_back({r.id, r.overrideRedirect, r.resPid,
                       std::move(r.netName).value_or(std::move(r.wmName).value_or(""))});
    return out;
}

}  // namespace platform::x11
