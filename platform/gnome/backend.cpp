// The GNOME backend's table, filled when the Shell answers.
#include "platform/gnome/backend.hpp"

namespace platform::gnome {

// Asks the bus daemon whether anything owns org.gnome.Shell; the extension itself is not asked
// here.
bool connect(Backend& b) {
    dbus::BusRef bus = takeBus();
    if (!bus) return false;
    dbus::CallError error;
    dbus::MessageRef reply = dbus::call(
        bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", kListTimeoutUsec, error,
        [](sd_bus_message* m, void*) { return sd_bus_message_append(m, "s", "org.gnome.Shell"); });
    int owned = 0;
    // A failed call, an unreadable reply and an unowned name all return false before `b` is
    // touched.
    if (!reply || sd_bus_message_read(reply.get(), "b", &owned) <= 0 || !owned) return false;
    giveBack(std::move(bus));
    // `b` is filled only once the Shell's name is owned, so on false it stays as it was.
    b = {BackendKind::gnome, screenCapturePreflight, screenCaptureRequest, frontmostApplication,
         runningApplication, windowStack, windowRecords, iconImage, watchActivations,
         shareableContent, screenshot};
    return true;
}

}  // namespace platform::gnome
