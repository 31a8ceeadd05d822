// The X11 backend's table.
#include "platform/x11/backend.hpp"

#include "platform/x11/activation.hpp"
#include "platform/x11/apps.hpp"
#include "platform/x11/clients.hpp"
#include "platform/x11/records.hpp"
#include "platform/x11/xwayland.hpp"

namespace platform::x11 {

// Aggregate assignment fills Backend's members in declaration order, so this list must follow that
// order. Nothing connects here; each function opens the shared connection when it is called.
bool connect(Backend& b) {
    b = {BackendKind::x11, screenCapturePreflight, screenCaptureRequest, frontmostApplication,
         runningApplication, windowStack, windowRecords, iconImage, watchActivations,
         shareableContent, screenshot};
    return true;
}

}  // namespace platform::x11
