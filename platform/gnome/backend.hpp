// The GNOME (Wayland) backend's half of the seam (see platform/backend.hpp):
// everything comes from the companion's Shell extension.
#pragma once

#include "platform/backend.hpp"
#include "platform/gnome/service.hpp"

namespace platform::gnome {

// Fills `b` when GNOME Shell is on the session bus, even while the extension
// does not answer (then "granted" is false and "allow" installs it); false
// otherwise. Tried only in a GNOME session (backendOrder).
bool connect(Backend& b);

bool screenCapturePreflight();
bool screenCaptureRequest();
AppRef frontmostApplication();
AppRef runningApplication(int32_t pid);
std::optional<std::vector<uint32_t>> windowStack();
std::vector<WindowRecord> windowRecords(const std::vector<uint32_t>& numbers);
std::optional<RgbaImage> iconImage(const App& app);
void watchActivations(boost::asio::io_context& loop, std::function<void(AppRef)> observer);
ShareableContent shareableContent();
Shot screenshot(uint32_t window, int64_t width, int64_t height);

// The application of `w`'s process, described by the extension's hints;
// `all` (when given) supplies the process's other windows. Null when the
// process is unknown or gone.
AppRef appOf(const ShellWindow& w, const std::vector<ShellWindow>* all);

// Subscribes again on the activation watcher's connection when it is not
// subscribed (after "allow" made the extension trust this companion). Main
// thread.
void greetAgain();
// Drops the mirror and subscribes anew (the Shell stopped answering; its
// answer comes when it answers again). Main thread.
void resubscribe();

// A report is being made: while reports keep coming, the Shell is pinged in
// the background whenever it pushed nothing for a while, so that the
// report's own check finds a recent answer. Main thread.
void keepAnswering();

// The extension gave a sign of life: "granted" holds for a while without a
// round trip. Any thread.
void noteAnswer();
// Milliseconds since the last sign of life (large when none). Any thread.
int64_t msSinceAnswer();
// What was heard no longer counts (its bus name changed owner). Main thread.
void forgetAnswers();

}  // namespace platform::gnome
