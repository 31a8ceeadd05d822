// The companion's window service inside GNOME Shell: the window list
// frontmost first, the focused window and a picture of one window, over the
// session bus to the companion alone; and the list pushed, whenever it
// changes, to each companion connection that subscribed.
//
// Built into the two extension forms (GNOME 43-44 and 45+) by
// generate.cmake; the form's header gives Gio, GLib, Meta, Shell, Clutter,
// Cogl and global.

const BUS_NAME = 'org.companion.Windows';
const OBJECT_PATH = '/org/companion/Windows';
const IFACE = 'org.companion.Windows';
// Where a subscribed companion takes the pushed list, on its own connection.
const MIRROR_PATH = '/org/companion/WindowsMirror';
const MIRROR_IFACE = 'org.companion.WindowsMirror';
const INSTALLED_COMPANION = '@COMPANION_INSTALLED_EXE@';

// A record: number, pid, layer, opacity, frame x y w h, title, tracker app
// id, GTK app id, sandboxed app id, WM_CLASS instance and class, minimised,
// on the active workspace, monitor scale.
const RECORD = '(uiidiiiissssssbbd)';
const IFACE_XML = `<node><interface name="${IFACE}">
  <method name="List"><arg type="u" direction="out" name="focused"/>
    <arg type="a${RECORD}" direction="out" name="windows"/></method>
  <method name="Focus"><arg type="a${RECORD}" direction="out" name="window"/></method>
  <method name="Subscribe"><arg type="t" direction="out" name="sequence"/>
    <arg type="u" direction="out" name="focused"/>
    <arg type="a${RECORD}" direction="out" name="windows"/></method>
  <method name="Capture"><arg type="u" direction="in" name="window"/>
    <arg type="u" direction="in" name="width"/><arg type="u" direction="in" name="height"/>
    <arg type="h" direction="in" name="fd"/>
    <arg type="u" direction="out" name="width"/><arg type="u" direction="out" name="height"/>
    <arg type="u" direction="out" name="stride"/></method>
  <signal name="FocusChanged"/>
</interface></node>`;

const MAX_TEXT = 4096;       // UTF-16 units of a title or an id
const MAX_CALLERS = 16;      // connections remembered as trusted
const MAX_SIDE = 16384;      // a picture side past this is refused
const MAX_WINDOWS = 4096;    // windows listed at most
const PUSH_GAP_MS = 16;      // pushes at most once a frame
const PUSH_TIMEOUT_MS = 5000;
const PUSH_RETRY_MS = 1000;  // after a push that was not acknowledged

// Text from another program, bounded, never splitting a surrogate pair.
function bounded(text) {
    if (typeof text !== 'string') return '';
    if (text.length <= MAX_TEXT) return text;
    let end = MAX_TEXT;
    const c = text.charCodeAt(end - 1);
    if (c >= 0xd800 && c <= 0xdbff) end -= 1;
    return text.slice(0, end);
}

function call(fn, fallback) {
    try {
        const v = fn();
        return v === null || v === undefined ? fallback : v;
    } catch (e) {
        return fallback;
    }
}

function isNormalType(type) {
    return type === Meta.WindowType.NORMAL || type === Meta.WindowType.DIALOG ||
        type === Meta.WindowType.MODAL_DIALOG || type === Meta.WindowType.UTILITY;
}

// 0 for normal, dialog and utility windows at the normal layer; above-state
// 3, docks 20, menus, tooltips, notifications and the like 101.
function layerOf(w) {
    const type = w.get_window_type();
    if (type === Meta.WindowType.DOCK) return 20;
    if (!isNormalType(type) || w.is_override_redirect()) return 101;
    if (w.is_above()) return 3;
    return 0;
}

function recordOf(w) {
    const rect = w.get_frame_rect();
    const actor = w.get_compositor_private();
    const tracker = Shell.WindowTracker.get_default();
    const app = call(() => tracker.get_window_app(w), null);
    const appId = app && !call(() => app.is_window_backed(), true) ? call(() => app.get_id(), '') : '';
    const ws = global.workspace_manager.get_active_workspace();
    const monitor = call(() => w.get_monitor(), -1);
    return [
        w.get_stable_sequence() >>> 0,
        call(() => w.get_pid(), 0) | 0,
        layerOf(w),
        actor ? actor.opacity / 255 : 1,
        rect.x, rect.y, rect.width, rect.height,
        bounded(call(() => w.get_title(), '')),
        bounded(appId),
        bounded(call(() => w.get_gtk_application_id(), '')),
        bounded(call(() => w.get_sandboxed_app_id(), '')),
        bounded(call(() => w.get_wm_class_instance(), '')),
        bounded(call(() => w.get_wm_class(), '')),
        !!w.minimized,
        call(() => w.located_on_workspace(ws), false),
        monitor >= 0 ? call(() => global.display.get_monitor_scale(monitor), 1) : 1,
    ];
}

// The numbers of windows the Shell is unmanaging or has unmanaged: their
// actors stay while they fade out, but they are gone. Pruned to the actors
// that still exist on each snapshot.
const leaving = new Set();

// The windows of the actors that are not being destroyed, and not leaving.
function liveWindows() {
    return global.get_window_actors()
        .filter(a => !call(() => a.is_destroyed(), true))
        .map(a => call(() => a.get_meta_window(), null))
        .filter(w => w !== null && !leaving.has(w.get_stable_sequence() >>> 0));
}

// The managed windows, frontmost first; desktop windows left out.
function stacked() {
    const windows = liveWindows()
        .filter(w => w.get_window_type() !== Meta.WindowType.DESKTOP);
    return global.display.sort_windows_by_stacking(windows).reverse();
}

function records(windows) {
    const out = [];
    for (const w of windows) {
        if (out.length >= MAX_WINDOWS) break;
        try {
            out.push(recordOf(w));
        } catch (e) {
            // The window went away during the call: it is no longer listed.
        }
    }
    return out;
}

function findWindow(number) {
    return liveWindows().find(w => (w.get_stable_sequence() >>> 0) === number) || null;
}

// Whether `actor` has something to draw: a texture of a sane size, and not
// being destroyed. Asking the Shell to draw a window without a buffer yet,
// one being destroyed or one too large to draw offscreen has ended in a null
// surface that the Shell's script engine (GJS 1.74) answers by stopping the
// whole Shell; those cases are ruled out before the Shell is asked.
function drawable(actor, frame) {
    if (call(() => actor.is_destroyed(), true)) return false;
    const surface = call(() => actor.get_texture(), null);
    const texture = surface ? call(() => surface.get_texture(), null) : null;
    if (!texture) return false;
    const scale = call(() => actor.get_resource_scale(), 1);
    const sides = [
        call(() => texture.get_width(), 0), call(() => texture.get_height(), 0),
        Math.ceil(actor.width * scale), Math.ceil(actor.height * scale),
        Math.ceil(frame.width * scale), Math.ceil(frame.height * scale),
    ];
    return sides.every(side => side >= 1 && side <= MAX_SIDE);
}

// A window's pixels come the way the Shell's own screenshots take them (GNOME
// 43 and later): a texture of the window, read back by the Shell's
// composite_to_stream (which also writes a PNG nobody reads). Each step is
// taken where the Shell offers it, best first.
function picturesOffered() {
    return typeof Meta.WindowActor.prototype.paint_to_content === 'function' &&
        typeof Shell.Screenshot.composite_to_stream === 'function' &&
        typeof Shell.Screenshot.composite_to_stream_finish === 'function';
}

function leaves(actor) {
    const children = call(() => actor.get_children(), []);
    return children.length === 0 ? 1
        : children.reduce((n, child) => n + leaves(child), 0);
}

// The texture the window's one surface shows, and the frame within it; null
// when the window is drawn from several surfaces (subsurfaces, a background)
// or its buffer is not a whole multiple of its size (a viewport), when only
// drawing it shows what the screen shows.
function ownTexture(w, actor, frame) {
    if (leaves(actor) !== 1) return null;
    let texture = call(() => actor.get_texture().get_texture(), null);
    if (texture && typeof texture.get_plane === 'function')  // a multi-plane texture
        texture = call(() => texture.is_simple(), false) ? call(() => texture.get_plane(0), null) : null;
    const buffer = call(() => w.get_buffer_rect(), null);
    if (!texture || !buffer || buffer.width < 1 || buffer.height < 1) return null;
    const k = texture.get_width() / buffer.width;
    if (k < 1 || !Number.isInteger(k) || texture.get_height() !== buffer.height * k) return null;
    const crop = {
        x: (frame.x - buffer.x) * k, y: (frame.y - buffer.y) * k,
        width: frame.width * k, height: frame.height * k,
    };
    if (crop.x < 0 || crop.y < 0 || crop.x + crop.width > texture.get_width() ||
        crop.y + crop.height > texture.get_height() ||
        crop.width > MAX_SIDE || crop.height > MAX_SIDE)
        return null;
    return {texture, crop};
}

// The window drawn offscreen, clipped to its frame.
function paintedTexture(actor, frame) {
    const content = actor.paint_to_content(frame);
    const texture = content ? call(() => content.get_texture(), null) : null;
    if (!texture) return null;
    return {texture, crop: {x: 0, y: 0, width: texture.get_width(), height: texture.get_height()}};
}

// How this Shell lets the extension make a texture to draw into, and the
// drawing context: {make(width, height), context}, or null.
function drawing(like) {
    if (typeof Cogl.Offscreen?.new_with_texture !== 'function' ||
        typeof Cogl.Pipeline?.new !== 'function')
        return null;
    if (typeof Cogl.Texture2D?.new_with_size === 'function' &&
        typeof like.get_context === 'function') {
        const context = like.get_context();
        return {context, make: (width, height) => Cogl.Texture2D.new_with_size(context, width, height)};
    }
    if (typeof Clutter.Image === 'function' && typeof Clutter.get_default_backend === 'function') {
        const context = Clutter.get_default_backend().get_cogl_context();
        return {
            context, make: (width, height) => {
                const image = new Clutter.Image();
                image.set_data(new Uint8Array(width * height * 4), Cogl.PixelFormat.RGBA_8888_PRE,
                    width, height, width * 4);
                return image.get_texture();
            },
        };
    }
    return null;
}

// `source`'s rectangle `r` drawn into a new `width` x `height` texture.
function drawn(how, source, r, width, height) {
    const target = how.make(width, height);
    const framebuffer = Cogl.Offscreen.new_with_texture(target);
    framebuffer.allocate();
    framebuffer.orthographic(0, 0, width, height, -1, 1);
    framebuffer.clear4f(Cogl.BufferBit.COLOR, 0, 0, 0, 0);
    const pipeline = Cogl.Pipeline.new(how.context);
    pipeline.set_layer_texture(0, source);
    pipeline.set_layer_filters(0, Cogl.PipelineFilter.LINEAR, Cogl.PipelineFilter.LINEAR);
    const sw = source.get_width(), sh = source.get_height();
    framebuffer.draw_textured_rectangle(pipeline, 0, 0, width, height,
        r.x / sw, r.y / sh, (r.x + r.width) / sw, (r.y + r.height) / sh);
    framebuffer.finish();
    return target;
}

// The picture drawn on the GPU into a texture of its own at `width` x
// `height` (at most its size): exact halvings (each a 2 x 2 average) while it
// is at least twice that, then one bilinear step (or a copy). Null where the
// Shell offers no drawing.
function drawnPicture(picture, width, height) {
    const how = drawing(picture.texture);
    if (!how) return null;
    let {texture, crop} = picture;
    if (crop.width <= width || crop.height <= height) {
        width = crop.width;
        height = crop.height;
    }
    let steps = 0;
    while (crop.width >= 2 * width && crop.height >= 2 * height) {
        const half = {x: 0, y: 0, width: Math.ceil(crop.width / 2), height: Math.ceil(crop.height / 2)};
        texture = drawn(how, texture, crop, half.width, half.height);
        crop = half;
        steps++;
    }
    if (steps === 0 || crop.width !== width || crop.height !== height)
        texture = drawn(how, texture, crop, width, height);
    return {texture, crop: {x: 0, y: 0, width, height}};
}

function orNull(fn) {
    try {
        return fn();
    } catch (e) {
        return null;
    }
}

// The frame of window `number` (without its invisible margin) at `width` x
// `height`, or at its own size where it is smaller or the Shell cannot scale
// it: `then` gets a GdkPixbuf, or a string naming the failure.
//
// The window's own texture (an X11 pixmap's, a client's buffer) is read only
// through a copy drawn from it; the Shell's own screenshots never read one
// directly. Without drawing, the Shell draws the window offscreen, as its
// screenshots do, and it is read at its own size (slow: the PNG that
// composite_to_stream writes grows with it).
function capture(number, width, height, then) {
    const w = findWindow(number);
    const actor = w ? w.get_compositor_private() : null;
    if (!w || !actor) {
        then('gone');
        return;
    }
    if (!picturesOffered()) {
        then('this GNOME Shell offers no window pictures');
        return;
    }
    const frame = w.get_frame_rect();
    if (!drawable(actor, frame)) {
        then('the window has no picture');
        return;
    }
    const own = ownTexture(w, actor, frame);
    let picture = own ? orNull(() => drawnPicture(own, width, height)) : null;
    if (!picture) {
        const painted = paintedTexture(actor, frame);
        if (!painted || painted.crop.width < 1 || painted.crop.height < 1) {
            then('the window has no picture');
            return;
        }
        const smaller = painted.crop.width > width && painted.crop.height > height;
        picture = (smaller && orNull(() => drawnPicture(painted, width, height))) || painted;
    }
    const {texture, crop} = picture;
    const stream = Gio.MemoryOutputStream.new_resizable();
    Shell.Screenshot.composite_to_stream(texture, crop.x, crop.y, crop.width, crop.height, 1,
        null, 0, 0, 1, stream, (source, result) => {
            let pixbuf = null;
            try {
                pixbuf = Shell.Screenshot.composite_to_stream_finish(result);
            } catch (e) {
                pixbuf = `${e.message}`;
            }
            call(() => stream.close(null), null);
            then(pixbuf || 'the window has no picture');
        });
}

function writeAll(fd, bytes) {
    GLib.unix_set_fd_nonblocking(fd, true);
    const stream = new Gio.UnixOutputStream({fd, close_fd: false});
    const size = bytes.get_size();
    let done = 0;
    while (done < size) {
        const rest = done === 0 ? bytes : bytes.new_from_bytes(done, size - done);
        const n = stream.write_bytes(rest, null);
        if (n <= 0) throw new Error('short write');
        done += n;
    }
}

// `pixbuf` written into `fd` as rows of RGBA: [width, height, stride], or a
// string naming the failure.
function send(fd, pixbuf) {
    const width = pixbuf.get_width(), height = pixbuf.get_height();
    if (pixbuf.get_n_channels() !== 4 || pixbuf.get_bits_per_sample() !== 8 ||
        width < 1 || height < 1 || width > MAX_SIDE || height > MAX_SIDE)
        return 'the picture cannot be converted';
    writeAll(fd, pixbuf.read_pixel_bytes());
    return [width, height, pixbuf.get_rowstride()];
}

function executableOf(pid) {
    try {
        const target = GLib.file_read_link(`/proc/${pid}/exe`);
        return target.endsWith(' (deleted)') ? target.slice(0, -10) : target;
    } catch (e) {
        return null;
    }
}

// What a window's record is made of (its "notify" alone would also fire on
// every key press, through the user time).
const WINDOW_SIGNALS = ['size-changed', 'position-changed', 'workspace-changed', 'shown',
    'notify::title', 'notify::wm-class', 'notify::minimized', 'notify::above',
    'notify::gtk-application-id', 'notify::on-all-workspaces', 'notify::window-type'];

// Pushes: every change the Shell signals (windows coming, going, moving,
// retitled, restacked, refocused; workspaces and monitors) schedules one push
// of the whole list, at most once a frame and only while the Shell is idle,
// so a flood of changes costs one list per frame. Each subscriber has at most
// one push in flight: while one is unanswered the next waits and is merged
// with any later change, and one that fails is sent again later. Pushes go
// by method call to the subscriber's own connection only, never to the bus.
// Each snapshot carries a sequence number that only grows, so the companion
// can tell an older snapshot from a newer one.
var CompanionService = class CompanionService {
    constructor(dir) {
        this._dir = dir;
        this._callers = new Map();  // unique bus name -> watch id, trusted ones
        this._subscribers = new Map();  // unique bus name -> {busy, again, retry}
        this._focusId = 0;
        this._ownerId = 0;
        this._exported = null;
        this._signals = [];  // [object, handler id] of the Shell's own objects
        this._perWindow = new Map();  // window -> {pairs: [object, handler id], actor}
        this._sequence = 0;
        this._pushSource = 0;
        this._lastPushMs = 0;
    }

    enable() {
        this._exported = Gio.DBusExportedObject.wrapJSObject(IFACE_XML, this);
        this._exported.export(Gio.DBus.session, OBJECT_PATH);
        this._ownerId = Gio.bus_own_name_on_connection(Gio.DBus.session, BUS_NAME,
            Gio.BusNameOwnerFlags.NONE, null, null);
        this._focusId = global.display.connect('notify::focus-window', () => this._focusChanged());
        this._followChanges();
    }

    disable() {
        if (this._focusId) global.display.disconnect(this._focusId);
        this._focusId = 0;
        for (const [object, id] of this._signals) call(() => object.disconnect(id), null);
        this._signals = [];
        for (const w of [...this._perWindow.keys()]) this._unwatch(w);
        if (this._pushSource) GLib.source_remove(this._pushSource);
        this._pushSource = 0;
        for (const name of [...this._subscribers.keys()]) this._unsubscribe(name);
        if (this._ownerId) Gio.bus_unown_name(this._ownerId);
        this._ownerId = 0;
        if (this._exported) this._exported.unexport();
        this._exported = null;
        for (const id of this._callers.values()) Gio.bus_unwatch_name(id);
        this._callers.clear();
    }

    // Only the companions' connections hear of focus changes.
    _focusChanged() {
        for (const name of this._callers.keys()) {
            Gio.DBus.session.emit_signal(name, OBJECT_PATH, IFACE, 'FocusChanged', null);
        }
        this._changed();
    }

    // A signal that may not exist in this Shell is simply not followed.
    _follow(object, signal, into) {
        if (!object) return;
        try {
            into.push([object, object.connect(signal, () => this._changed())]);
        } catch (e) {
            // Not offered here.
        }
    }

    _followChanges() {
        const display = global.display;
        for (const signal of ['restacked', 'workareas-changed', 'window-entered-monitor',
            'window-left-monitor'])
            this._follow(display, signal, this._signals);
        this._follow(global.workspace_manager, 'active-workspace-changed', this._signals);
        this._follow(call(() => Shell.WindowTracker.get_default(), null), 'tracked-windows-changed',
            this._signals);
        const monitors = call(() => global.backend.get_monitor_manager(), null) ||
            call(() => Meta.MonitorManager.get(), null);
        this._follow(monitors, 'monitors-changed', this._signals);
        try {
            this._signals.push([display, display.connect('window-created', (d, w) => {
                this._watch(w);
                this._changed();
            })]);
        } catch (e) {
            // No new windows are followed; restacking still reports them.
        }
        for (const actor of global.get_window_actors()) {
            const w = call(() => actor.get_meta_window(), null);
            if (w) this._watch(w);
        }
    }

    // Follows one window's changes until it goes; its actor's (its opacity)
    // from when it has one.
    _watch(w) {
        if (!w) return;
        let entry = this._perWindow.get(w);
        if (!entry) {
            entry = {pairs: [], actor: null};
            for (const signal of WINDOW_SIGNALS) this._follow(w, signal, entry.pairs);
            const gone = () => {
                leaving.add(call(() => w.get_stable_sequence() >>> 0, 0));
                this._unwatch(w);
                this._changed();
            };
            for (const signal of ['unmanaging', 'unmanaged']) {
                try {
                    entry.pairs.push([w, w.connect(signal, gone)]);
                } catch (e) {
                    // Not offered here: the actor's end tells instead.
                }
            }
            this._perWindow.set(w, entry);
        }
        const actor = call(() => w.get_compositor_private(), null);
        if (actor && entry.actor !== actor) {
            entry.actor = actor;
            this._follow(actor, 'notify::opacity', entry.pairs);
            this._follow(actor, 'destroy', entry.pairs);
        }
    }

    _unwatch(w) {
        const entry = this._perWindow.get(w);
        if (!entry) return;
        for (const [object, id] of entry.pairs) call(() => object.disconnect(id), null);
        this._perWindow.delete(w);
    }

    // Schedules one push, at most once a frame, when the Shell is idle.
    _changed() {
        if (this._subscribers.size === 0 || this._pushSource) return;
        const since = GLib.get_monotonic_time() / 1000 - this._lastPushMs;
        const wait = Math.max(0, Math.ceil(PUSH_GAP_MS - since));
        this._pushSource = GLib.timeout_add(GLib.PRIORITY_DEFAULT_IDLE, wait, () => {
            this._pushSource = 0;
            this._push();
            return GLib.SOURCE_REMOVE;
        });
    }

    // The whole list now, under the next sequence number: (t u a RECORD).
    _snapshot() {
        const live = new Set();
        for (const actor of global.get_window_actors()) {
            const w = call(() => actor.get_meta_window(), null);
            if (!w) continue;
            live.add(call(() => w.get_stable_sequence() >>> 0, 0));
            if (!leaving.has(w.get_stable_sequence() >>> 0)) this._watch(w);
        }
        for (const number of [...leaving])
            if (!live.has(number)) leaving.delete(number);
        const focus = global.display.get_focus_window();
        const focused = focus && !leaving.has(focus.get_stable_sequence() >>> 0)
            ? focus.get_stable_sequence() >>> 0 : 0;
        const list = records(stacked());
        this._sequence += 1;
        return new GLib.Variant(`(tua${RECORD})`, [this._sequence, focused, list]);
    }

    _push() {
        this._lastPushMs = GLib.get_monotonic_time() / 1000;
        let snapshot = null;
        for (const [name, sub] of this._subscribers) {
            if (sub.busy || sub.retry) {
                sub.again = true;
                continue;
            }
            if (!snapshot) {
                try {
                    snapshot = this._snapshot();
                } catch (e) {
                    // A window going away while it was read: the next change,
                    // or the retry, sends a whole list.
                    this._retryLater(name, sub);
                    continue;
                }
            }
            this._send(name, sub, snapshot);
        }
    }

    _send(name, sub, snapshot) {
        sub.busy = true;
        sub.again = false;
        Gio.DBus.session.call(name, MIRROR_PATH, MIRROR_IFACE, 'Windows', snapshot, null,
            Gio.DBusCallFlags.NO_AUTO_START, PUSH_TIMEOUT_MS, null, (conn, result) => {
                let ok = true;
                try {
                    conn.call_finish(result);
                } catch (e) {
                    ok = false;
                }
                if (this._subscribers.get(name) !== sub) return;  // gone meanwhile
                sub.busy = false;
                if (!ok) this._retryLater(name, sub);
                else if (sub.again) this._changed();
            });
    }

    _retryLater(name, sub) {
        sub.again = true;
        if (sub.retry) return;
        sub.retry = GLib.timeout_add(GLib.PRIORITY_DEFAULT, PUSH_RETRY_MS, () => {
            sub.retry = 0;
            if (this._subscribers.get(name) === sub) this._changed();
            return GLib.SOURCE_REMOVE;
        });
    }

    _subscribe(name) {
        if (this._subscribers.has(name)) return;
        this._subscribers.set(name, {busy: false, again: false, retry: 0});
    }

    // `tell`: the subscriber is told it no longer hears of changes (it was
    // crowded out), so that it stops trusting what it mirrored.
    _unsubscribe(name, tell = false) {
        const sub = this._subscribers.get(name);
        if (!sub) return;
        if (sub.retry) GLib.source_remove(sub.retry);
        this._subscribers.delete(name);
        if (tell) {
            Gio.DBus.session.call(name, MIRROR_PATH, MIRROR_IFACE, 'Dropped', null, null,
                Gio.DBusCallFlags.NO_AUTO_START, PUSH_TIMEOUT_MS, null, (conn, result) => {
                    call(() => conn.call_finish(result), null);
                });
        }
    }

    _trusted() {
        const paths = [INSTALLED_COMPANION];
        try {
            const [ok, bytes] = GLib.file_get_contents(`${this._dir}/trusted`);
            if (ok) {
                for (const line of new TextDecoder().decode(bytes).split('\n'))
                    if (line.startsWith('/')) paths.push(line);
            }
        } catch (e) {
            // No companion recorded itself: only the installed one.
        }
        return paths;
    }

    // Calls `then` when the caller is a trusted companion, else refuses. A
    // refusal is not remembered: "allow" may trust the caller next.
    _authorized(invocation, then) {
        const sender = invocation.get_sender();
        if (this._callers.has(sender)) {
            then();
            return;
        }
        Gio.DBus.session.call('org.freedesktop.DBus', '/org/freedesktop/DBus',
            'org.freedesktop.DBus', 'GetConnectionCredentials', new GLib.Variant('(s)', [sender]),
            null, Gio.DBusCallFlags.NONE, 2000, null, (conn, result) => {
                let ok = false;
                try {
                    const [creds] = conn.call_finish(result).deepUnpack();
                    const pid = creds.ProcessID ? creds.ProcessID.deepUnpack() : 0;
                    const exe = pid > 0 ? executableOf(pid) : null;
                    ok = exe !== null && this._trusted().includes(exe);
                } catch (e) {
                    ok = false;
                }
                if (!this._exported) {
                    this._refuse(invocation);
                    return;
                }
                if (ok) {
                    this._remember(sender);
                    then();
                } else {
                    this._refuse(invocation);
                }
            });
    }

    // A caller past MAX_CALLERS crowds out the oldest one that does not
    // subscribe, else the oldest.
    _remember(sender) {
        if (this._callers.size >= MAX_CALLERS) {
            let oldest = null;
            for (const name of this._callers.keys()) {
                if (!this._subscribers.has(name)) {
                    oldest = name;
                    break;
                }
            }
            if (oldest === null) oldest = this._callers.keys().next().value;
            Gio.bus_unwatch_name(this._callers.get(oldest));
            this._callers.delete(oldest);
            this._unsubscribe(oldest, true);
        }
        const id = Gio.bus_watch_name_on_connection(Gio.DBus.session, sender,
            Gio.BusNameWatcherFlags.NONE, null, () => {
                const watch = this._callers.get(sender);
                if (watch === undefined) return;
                this._callers.delete(sender);
                this._unsubscribe(sender);
                Gio.bus_unwatch_name(watch);
            });
        this._callers.set(sender, id);
    }

    _refuse(invocation) {
        invocation.return_dbus_error('org.freedesktop.DBus.Error.AccessDenied',
            'only the companion may call this service');
    }

    // Every call gets its answer: a window being unmanaged may make the
    // Shell throw while the list is read, and the companion would otherwise
    // wait out its deadline.
    _answerWith(invocation, make) {
        let value;
        try {
            value = make();
        } catch (e) {
            invocation.return_dbus_error(`${IFACE}.Error.Failed`, String(e));
            return;
        }
        invocation.return_value(value);
    }

    ListAsync(params, invocation) {
        this._authorized(invocation, () => this._answerWith(invocation, () => {
            const focus = global.display.get_focus_window();
            const focused = focus ? focus.get_stable_sequence() >>> 0 : 0;
            return new GLib.Variant(`(ua${RECORD})`, [focused, records(stacked())]);
        }));
    }

    FocusAsync(params, invocation) {
        this._authorized(invocation, () => this._answerWith(invocation, () => {
            const focus = global.display.get_focus_window();
            return new GLib.Variant(`(a${RECORD})`, [focus ? records([focus]) : []]);
        }));
    }

    // The whole list now, and from here on pushed to the caller's
    // connection whenever it changes, until that connection closes.
    SubscribeAsync(params, invocation) {
        this._authorized(invocation, () => this._answerWith(invocation, () => {
            const snapshot = this._snapshot();
            this._subscribe(invocation.get_sender());
            return snapshot;
        }));
    }

    CaptureAsync(params, invocation) {
        this._authorized(invocation, () => {
            const [number, width, height, index] = params;
            let fd = -1;
            let answered = false;
            const answer = result => {
                if (answered) return;
                answered = true;
                if (fd >= 0) call(() => GLib.close(fd), null);
                if (typeof result === 'string') {
                    invocation.return_dbus_error(
                        result === 'gone' ? `${IFACE}.Error.Gone` : `${IFACE}.Error.Failed`,
                        result);
                } else {
                    invocation.return_value(new GLib.Variant('(uuu)', result));
                }
            };
            try {
                const fds = invocation.get_message().get_unix_fd_list();
                fd = fds ? fds.get(index) : -1;
                if (fd < 0) throw new Error('no file descriptor');
                if (width < 1 || height < 1 || width > MAX_SIDE || height > MAX_SIDE)
                    throw new Error('the picture size is out of range');
                capture(number, width, height, result => {
                    try {
                        answer(typeof result === 'string' ? result : send(fd, result));
                    } catch (e) {
                        answer(`${e.message}`);
                    }
                });
            } catch (e) {
                answer(`${e.message}`);
            }
        });
    }
};
