// Feeds arbitrary bytes to the reader of sway's get_tree reply, which
// carries what every client set (titles, app_ids, X11 classes). Checks the
// promises the backend relies on: visible views first, sane numbers, text
// that is valid UTF-8.
#include "base/utf8.hpp"
#include "fuzz/require.hpp"
#include "platform/wlroots/tree.hpp"

#include <cmath>
#include <cstdint>
#include <string_view>

using namespace platform::wlroots;

namespace {

using fuzz::require;

bool finite(const Rect& r) {
    return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) &&
           std::isfinite(r.height) && r.width >= 0 && r.height >= 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto views = parseTree(bytes);
    if (!views) return 0;
    bool hidden = false;
    for (size_t i = 0; i < views->size(); ++i) {
        const View& v = (*views)[i];
        require(v.pid >= 0);
        require(base::validUtf8(v.title) && base::validUtf8(v.output));
        require(!v.appId || (!v.appId->empty() && base::validUtf8(*v.appId)));
        require(!v.x11Class || (base::validUtf8(v.x11Class->instance) && base::validUtf8(v.x11Class->cls)));
        require(v.toplevelId.size() <= 256);
        require(!v.opacity || (*v.opacity >= 0 && *v.opacity <= 1));
        require(v.scale > 0 && v.scale <= 16);
        require(finite(v.outputRect));
        require(finite(v.content));
        // Visible views come first, the focused one before all.
        if (!v.visible) hidden = true;
        require(!(hidden && v.visible));
        if (v.focused && v.visible) require((*views)[0].focused && (*views)[0].visible);
        require(findView(*views, v.id) != nullptr);
        (void)mayBeCovered(*views, v);
    }
    // The same reply as a window event's container.
    std::string event = R"({"change":"focus","container":)";
    event.append(bytes);
    event += "}";
    if (auto v = focusEventView(event)) require(v->pid > 0 && base::validUtf8(v->title));
    return 0;
}
