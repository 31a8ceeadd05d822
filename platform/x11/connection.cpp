/*
 * Keeps one X connection shared by the whole process behind a mutex, opening it from DISPLAY on
 * first use or after the previous one broke. open() connects, walks to the screen the display
 * string names and interns every atom in one batch. connection() then asks Composite to redirect
 * all top-levels before publishing the new connection, and afterwards runs the onConnect hook
 * outside the lock. liveConnection() adds a round trip to prove the server still answers.
 * privateConnection() opens an unshared connection without redirection or hook. lastError records
 * why the latest open failed or that the shared one broke.
 */
#include "platform/x11/connection.hpp"

#include "platform/result.hpp"
#include "platform/x11/reply.hpp"

#include <xcb/composite.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace platform::x11 {
namespace {

// The order must match the Atom enum, since atoms[i] is interned from the i-th name here.
constexpr const char* kAtomNames[kAtomCount] = {
    "UTF8_STRING",
    "WM_CLASS",
    "WM_NAME",
    "WM_STATE",
    "_NET_ACTIVE_WINDOW",
    "_NET_CLIENT_LIST_STACKING",
    "_NET_SUPPORTING_WM_CHECK",
    "_NET_WM_PID",
    "_NET_WM_NAME",
    "_NET_WM_ICON",
    "_NET_WM_WINDOW_OPACITY",
    "_NET_WM_WINDOW_TYPE",
    "_NET_WM_WINDOW_TYPE_DESKTOP",
    "_NET_WM_WINDOW_TYPE_DOCK",
    "_NET_WM_WINDOW_TYPE_TOOLBAR",
    "_NET_WM_WINDOW_TYPE_MENU",
    "_NET_WM_WINDOW_TYPE_UTILITY",
    "_NET_WM_WINDOW_TYPE_SPLASH",
    "_NET_WM_WINDOW_TYPE_DIALOG",
    "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU",
    "_NET_WM_WINDOW_TYPE_POPUP_MENU",
    "_NET_WM_WINDOW_TYPE_TOOLTIP",
    "_NET_WM_WINDOW_TYPE_NOTIFICATION",
    "_NET_WM_WINDOW_TYPE_COMBO",
    "_NET_WM_WINDOW_TYPE_DND",
    "_NET_WM_WINDOW_TYPE_NORMAL",
    "_NET_WM_STATE",
    "_NET_WM_STATE_ABOVE",
    "_NET_WM_STATE_HIDDEN",
    "_NET_CLIENT_LIST",
    "_GTK_FRAME_EXTENTS",
    "_GTK_APPLICATION_ID",
    "_KDE_NET_WM_DESKTOP_FILE",
};

// Guards current, lastError and connectHook.
std::mutex lock;
ConnectionRef current;
std::string lastError = "no display connection";
std::function<void(const ConnectionRef&)> connectHook;

std::string describe(int code, const char* display) {
    std::string name = display ? display : "";
    switch (code) {
        case XCB_CONN_ERROR:
            return "cannot open display \"" + name + "\": connection failed";
        case XCB_CONN_CLOSED_EXT_NOTSUPPORTED:
            return "display \"" + name + "\": extension not supported";
        case XCB_CONN_CLOSED_MEM_INSUFFICIENT:
            return "display \"" + name + "\": out of memory";
        case XCB_CONN_CLOSED_REQ_LEN_EXCEED:
            return "display \"" + name + "\": request too long";
        case XCB_CONN_CLOSED_PARSE_ERR:
            return "cannot open display \"" + name + "\": invalid display name";
        case XCB_CONN_CLOSED_INVALID_SCREEN:
            return "cannot open display \"" + name + "\": no such screen";
        default:
            return "display \"" + name + "\": connection error " + std::to_string(code);
    }
}

// Opens a connection and interns the atoms.
Result<ConnectionRef> open() {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
        return {std::nullopt, "cannot open display: DISPLAY is not set"};
    }
    int screenNumber = 0;
    // Serials start at 1 and are never reused, so a cache stamped with 0 matches no connection.
    static std::atomic<uint64_t> opened{0};
    auto conn = std::make_shared<Connection>();
    conn->serial = ++opened;
    conn->c = xcb_connect(display, &screenNumber);
    // xcb_connect hands back an object even on failure; returning drops conn, whose destructor
    // disconnects it.
    if (int err = xcb_connection_has_error(conn->c)) {
        return {std::nullopt, describe(err, display)};
    }
    auto it = xcb_setup_roots_iterator(xcb_get_setup(conn->c));
    // Steps to the screen the display string named; a number past the last screen leaves rem at 0.
    for (int i = 0; it.rem && i < screenNumber; ++i) xcb_screen_next(&it);
    if (!it.rem) {
        return {std::nullopt, describe(XCB_CONN_CLOSED_INVALID_SCREEN, display)};
    }
    conn->screen = it.data;
    conn->root = it.data->root;

    // All intern requests go out before any reply is read, so the atoms cost one round trip rather
    // than one per atom.
    xcb_intern_atom_cookie_t cookies[kAtomCount];
    for (int i = 0; i < kAtomCount; ++i)
        cookies[i] = xcb_intern_atom(conn->c, 0, uint16_t(std::char_traits<char>::length(kAtomNames[i])),
                                     kAtomNames[i]);
    for (int i = 0; i < kAtomCount; ++i) {
        xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(conn->c, cookies[i], nullptr);
        // A failed intern leaves that slot 0 (XCB_NONE), so readers comparing atoms must not match
        // a 0 property value against it.
        if (r) conn->atoms[i] = r->atom;
        free(r);
    }
    if (conn->broken()) {
        return {std::nullopt, describe(xcb_connection_has_error(conn->c), display)};
    }
    return {std::move(conn), {}};
}

// Has the server keep every top-level window's pixels off screen, for
// capture, when it can. A request of an extension the server lacks would
// close the connection, so its presence is asked first.
void keepTopLevels(Connection& conn) {
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(conn.c, &xcb_composite_id);
    if (!ext || !ext->present) return;
    auto version = xcb_composite_query_version(conn.c, 0, 4);
    auto* v = xcb_composite_query_version_reply(conn.c, version, nullptr);
    // Only 0.2 or later counts: 0.4 passes, 0.1 fails and leaves composite false.
    if (v && (v->major_version > 0 || v->minor_version >= 2)) {
        auto redirected = xcb_composite_redirect_subwindows_checked(
            conn.c, conn.root, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
        xcb_generic_error_t* e = xcb_request_check(conn.c, redirected);
        // composite is true only when the server accepted the redirect, not merely when the
        // extension exists.
        conn.composite = !e;
        free(e);
    }
    free(v);
}

}  // namespace

Connection::~Connection() {
    if (c) xcb_disconnect(c);
}

ConnectionRef connection() {
    ConnectionRef fresh;
    std::function<void(const ConnectionRef&)> hook;
    {
        std::lock_guard guard(lock);
        if (current && !current->broken()) {
            // No one selects events here: what lands in the queue is the
            // errors of requests sent unchecked.
            while (xcb_generic_event_t* e = xcb_poll_for_queued_event(current->c)) free(e);
            return current;
        }
        // Holders of the broken connection keep it alive; only the shared slot lets go.
        if (current) {
            lastError = "the X server closed the connection";
            current.reset();
        }
        auto opened = open();
        if (!opened.value) {
            lastError = std::move(opened.error);
            return nullptr;
        }
        fresh = std::move(*opened.value);
        // Redirection is tried before current is set, so no other thread can obtain this
        // connection before composite is settled.
        keepTopLevels(*fresh);
        current = fresh;
        hook = connectHook;
    }
    // Run outside the lock so the hook can call connection() itself; it then gets this same
    // connection back.
    if (hook) hook(fresh);
    return fresh;
}

ConnectionRef liveConnection() {
    // A second attempt covers a connection found broken by the round trip: the next connection()
    // call drops it and opens a new one.
    for (int attempt = 0; attempt < 2; ++attempt) {
        ConnectionRef x = connection();
        if (!x) return nullptr;
        // A request with a reply forces a round trip; any cheap one would do.
        auto r = take(x->c, xcb_get_input_focus(x->c), xcb_get_input_focus_reply);
        if (r && !x->broken()) return x;
    }
    return nullptr;
}

// Neither the shared slot nor lastError is touched, and the failure text is discarded.
ConnectionRef privateConnection() { return open().value.value_or(nullptr); }

std::string connectionError() {
    std::lock_guard guard(lock);
    return lastError;
}

void onConnect(std::function<void(const ConnectionRef&)> hook) {
    std::lock_guard guard(lock);
    connectHook = std::move(hook);
}

}  // namespace platform::x11
