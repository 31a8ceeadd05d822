// The companion's subscription to its Shell extension, on a connection of
// its own served by the main loop: Subscribe gives the whole window list and
// from then on the extension pushes it to this connection whenever it
// changes (accepted from the Shell's connection alone), kept in the mirror;
// the focused window's owner is reported as an activation when it changes.
// A new owner of the extension's name (a Shell restarted, the extension
// enabled again) is subscribed to again; any change of owner first drops
// the mirror. An extension that does not push (one an older companion
// installed) is followed through its FocusChanged signal instead, and the
// report asks its List. A lost bus is opened again after a pause.
// While reports are asked for, a Shell that pushed nothing for a while is
// pinged from here, so that the report itself never waits on the Shell
// while it answers.
#include "platform/activation_watch.hpp"
#include "platform/gnome/backend.hpp"
#include "platform/gnome/mirror.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <memory>

namespace platform::gnome {
namespace {

constexpr auto kPause = std::chrono::seconds(1);
// A Shell quiet this long is pinged, while reports were asked for within
// kPingWhileAsked.
constexpr auto kPingEvery = std::chrono::milliseconds(250);
constexpr auto kPingWhileAsked = std::chrono::seconds(3);

// The watcher's state; touched on the loop's thread only.
struct Watch {
    boost::asio::io_context* loop = nullptr;
    std::function<void(AppRef)> observer;
    dbus::BusRef bus;
    std::string asked;  // the Shell connection a Subscribe went to, unanswered
    std::string shell;  // the Shell connection subscribed to, "" when none
    std::optional<int32_t> activePid;
    bool baseline = true;  // the first answer sets the pid without announcing
    std::unique_ptr<boost::asio::steady_timer> retry, again, beat;
    bool beating = false;  // the beat timer is armed
    bool pinging = false;  // a ping is unanswered
    std::chrono::steady_clock::time_point askedAt;  // the last report's
};
Watch* watch = nullptr;

// The activation rule's input: the focused window (null: none).
void noteFocus(const ShellWindow* focus, const std::vector<ShellWindow>* all) {
    std::optional<int32_t> pid;
    if (focus && focus->pid > 0) pid = focus->pid;
    bool announce = !watch->baseline;
    watch->baseline = false;
    if (pid == watch->activePid) return;
    watch->activePid = pid;
    if (!pid || !announce) return;
    if (AppRef app = appOf(*focus, all)) watch->observer(std::move(app));
}

void forget() {
    watch->pinging = false;  // an answer from the connection forgotten does not count
    watch->shell.clear();
    watch->asked.clear();
    setMirror(nullptr);
    forgetAnswers();
}

// A snapshot from `sender`; false when it is malformed.
bool take(sd_bus_message* m, const std::string& sender) {
    uint64_t sequence = 0;
    auto list = readSnapshot(m, sequence);
    if (!list) return false;
    MirrorRef held = currentMirror();
    if (!replaces(held.get(), watch->shell, sender, sequence)) return true;
    auto mirror = std::make_shared<Mirror>();
    mirror->source = sender;
    mirror->sequence = sequence;
    mirror->list = std::move(*list);
    setMirror(mirror);
    noteAnswer();
    const ShellWindow* focus = nullptr;
    for (const ShellWindow& w : mirror->list.windows)
        if (w.number == mirror->list.focused) focus = &w;
    noteFocus(focus, &mirror->list.windows);
    return true;
}

int onFocusReply(sd_bus_message* m, void*, sd_bus_error*) {
    if (!watch->shell.empty() || sd_bus_message_is_method_error(m, nullptr)) return 0;
    auto list = readList(m, false);
    if (!list) return 0;
    noteFocus(list->windows.empty() ? nullptr : &list->windows.front(), nullptr);
    return 0;
}

// The Shell's connection now, asked on a pooled connection (a blocking call
// on the served one would hold back what arrives meanwhile).
std::string shellNow() {
    dbus::BusRef bus = takeBus();
    if (!bus) return {};
    dbus::CallError error;
    std::string shell = shellConnection(bus.get(), error);
    giveBack(std::move(bus));
    return shell;
}

// Asks for the focused window; the call also tells the extension that this
// connection wants FocusChanged. For an extension that does not push.
void askFocus() {
    if (!watch->bus || !watch->shell.empty()) return;
    std::string shell = shellNow();
    if (shell.empty()) return;
    sd_bus_call_method_async(watch->bus.get(), nullptr, shell.c_str(), kObjectPath, kInterface,
                             "Focus", dbus::guarded<onFocusReply>, nullptr, nullptr);
}

int onSubscribed(sd_bus_message* m, void*, sd_bus_error*) {
    const char* sender = sd_bus_message_get_sender(m);
    if (!sender || watch->asked != sender) return 0;  // for a Shell that has gone since
    watch->asked.clear();
    if (sd_bus_message_is_method_error(m, nullptr)) {
        // An extension without pushes is asked the old way; one that does not
        // trust this companion yet is subscribed to after "allow".
        if (sd_bus_message_is_method_error(m, SD_BUS_ERROR_UNKNOWN_METHOD)) askFocus();
        return 0;
    }
    watch->shell = sender;
    if (!take(m, sender)) forget();
    return 0;
}

void subscribe() {
    if (!watch->bus) return;
    std::string shell = shellNow();
    if (shell.empty()) return;
    watch->asked = shell;
    if (sd_bus_call_method_async(watch->bus.get(), nullptr, shell.c_str(), kObjectPath, kInterface,
                                 "Subscribe", dbus::guarded<onSubscribed>, nullptr, nullptr) < 0)
        watch->asked.clear();
}

void subscribeSoon() {
    watch->again->expires_after(kPause);
    watch->again->async_wait([](const boost::system::error_code& ec) {
        if (!ec && watch->shell.empty()) subscribe();
    });
}

int onWindows(sd_bus_message* m, void*, sd_bus_error*) {
    const char* sender = sd_bus_message_get_sender(m);
    if (!sender || watch->shell.empty() || watch->shell != sender)
        return sd_bus_reply_method_errorf(m, SD_BUS_ERROR_ACCESS_DENIED,
                                          "only the Shell subscribed to pushes here");
    if (!take(m, sender))
        return sd_bus_reply_method_errorf(m, SD_BUS_ERROR_INVALID_ARGS, "a malformed window list");
    return sd_bus_reply_method_return(m, nullptr);
}

int onDropped(sd_bus_message* m, void*, sd_bus_error*) {
    const char* sender = sd_bus_message_get_sender(m);
    if (!sender || watch->shell.empty() || watch->shell != sender)
        return sd_bus_reply_method_errorf(m, SD_BUS_ERROR_ACCESS_DENIED, "not subscribed there");
    forget();
    subscribeSoon();
    return sd_bus_reply_method_return(m, nullptr);
}

const sd_bus_vtable kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Windows", "tua(uiidiiiissssssbbd)", "", dbus::guarded<onWindows>,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Dropped", "", "", dbus::guarded<onDropped>, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

int onFocusChanged(sd_bus_message*, void*, sd_bus_error*) {
    askFocus();
    return 0;
}

int onOwnerChanged(sd_bus_message* m, void*, sd_bus_error*) {
    const char *name = nullptr, *before = nullptr, *after = nullptr;
    if (sd_bus_message_read(m, "sss", &name, &before, &after) < 0 || !name) return 0;
    // The windows mirrored were those of a Shell or an extension that is
    // gone now, or that was restarted.
    forget();
    if (std::string_view(name) == kBusName && after && *after) subscribe();
    return 0;
}

int onPong(sd_bus_message* m, void*, sd_bus_error*) {
    watch->pinging = false;
    const char* sender = sd_bus_message_get_sender(m);
    if (sd_bus_message_is_method_error(m, nullptr) || !sender || watch->shell != sender) return 0;
    noteAnswer();
    return 0;
}

void ping() {
    sd_bus_message* m = nullptr;
    if (sd_bus_message_new_method_call(watch->bus.get(), &m, watch->shell.c_str(), "/",
                                       "org.freedesktop.DBus.Peer", "Ping") < 0)
        return;
    if (sd_bus_call_async(watch->bus.get(), nullptr, m, dbus::guarded<onPong>, nullptr,
                          kListTimeoutUsec) >= 0)
        watch->pinging = true;
    sd_bus_message_unref(m);
}

void beat() {
    watch->beat->expires_after(kPingEvery);
    watch->beat->async_wait([](const boost::system::error_code& ec) {
        if (ec) return;
        if (!watch->bus || watch->shell.empty() ||
            std::chrono::steady_clock::now() - watch->askedAt > kPingWhileAsked) {
            watch->beating = false;
            return;
        }
        if (!watch->pinging && msSinceAnswer() >= kPingEvery.count()) ping();
        beat();
    });
}

void open();

void lost(void*) {
    watch->bus.reset();
    forget();
    watch->retry->expires_after(kPause);
    watch->retry->async_wait([](const boost::system::error_code& ec) {
        if (!ec && !watch->bus) open();
    });
}

std::string ownerMatch(const char* name) {
    return std::string("type='signal',sender='org.freedesktop.DBus',"
                       "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='") +
           name + "'";
}

void open() {
    dbus::BusRef bus = dbus::openSessionBus();
    if (!bus) return lost(nullptr);
    std::string focus = std::string("type='signal',sender='") + kBusName + "',path='" +
                        kObjectPath + "',interface='" + kInterface + "',member='FocusChanged'";
    if (sd_bus_add_object_vtable(bus.get(), nullptr, kMirrorPath, kMirrorInterface, kVtable,
                                 nullptr) < 0 ||
        sd_bus_add_match(bus.get(), nullptr, focus.c_str(), dbus::guarded<onFocusChanged>, nullptr) < 0 ||
        sd_bus_add_match(bus.get(), nullptr, ownerMatch(kBusName).c_str(),
                         dbus::guarded<onOwnerChanged>, nullptr) < 0 ||
        sd_bus_add_match(bus.get(), nullptr, ownerMatch(kShellName).c_str(),
                         dbus::guarded<onOwnerChanged>, nullptr) < 0)
        return lost(nullptr);
    watch->bus = bus;
    subscribe();
    dbus::attach(*watch->loop, std::move(bus), lost, nullptr);
}

}  // namespace

void greetAgain() {
    if (!watch) return;
    if (watch->shell.empty()) subscribe();
}

void resubscribe() {
    if (!watch || watch->shell.empty()) return;
    forget();
    subscribe();
}

void keepAnswering() {
    if (!watch) return;
    watch->askedAt = std::chrono::steady_clock::now();
    if (watch->beating || !watch->bus || watch->shell.empty()) return;
    watch->beating = true;
    beat();
}

void watchActivations(boost::asio::io_context& loop, std::function<void(AppRef)> observer) {
    if (!startWatch(watch, loop, std::move(observer))) return;
    watch->again = std::make_unique<boost::asio::steady_timer>(loop);
    watch->beat = std::make_unique<boost::asio::steady_timer>(loop);
    open();
}

}  // namespace platform::gnome
