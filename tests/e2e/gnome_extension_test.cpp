// The Shell extension's GNOME 45+ form (an ES module) loaded by gjs against
// stand-ins of the Shell's own modules, and the 43-44 form compiled, so a
// syntax or import error in either cannot ship. No Shell needed.
#include "tests/harness/files.hpp"
#include "tests/harness/gnome_session.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdlib.h>
#include <sys/wait.h>

namespace {

namespace fs = std::filesystem;
using harness::readAll;

void replaceAll(std::string& s, const std::string& from, const std::string& to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
}

// Runs gjs on `script` in `dir`; its exit status and output.
int gjs(const std::string& dir, const std::string& script, std::string& out) {
    // The command runs through the shell. `dir` is single-quoted but `script` is not. -m loads the
    // script as an ES module so its import statements resolve, and 2>&1 puts gjs's syntax and
    // import errors into `out`, which every test prints on failure.
    std::string cmd = "cd '" + dir + "' && gjs -m " + script + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    // A popen failure returns -1, the same value as an abnormal exit.
    if (!p) return -1;
    char buf[4096];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    // pclose waits for gjs to end and returns its wait status, not its exit code.
    int status = pclose(p);
    // Only a normal exit yields a code. A gjs killed by a signal gives -1, so a crash can never
    // pass as 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The module form in `dir`, its Shell modules replaced by stand-ins that
// run.js may fill in, and its capture exported for run.js.
void standIns(const std::string& dir) {
    std::string source = readAll(harness::stagedExtension() + "/esm/extension.js");
    // Because this ASSERT sits in a void helper, it returns only from standIns. The test then goes
    // on, and its gjs run fails at the missing module.
    ASSERT_FALSE(source.empty()) << "the extension was not generated";
    for (const char* name : {"Meta", "Shell", "Clutter", "Cogl"})
        replaceAll(source, std::string("'gi://") + name + "'", std::string("'./") + name + ".js'");
    // The Shell's Extension base class lives in a resource that exists only inside a running
    // Shell, so base.js takes its place.
    replaceAll(source, "'resource:///org/gnome/shell/extensions/extension.js'", "'./base.js'");
    // The appended export lets run.js import `capture` by name. The leading newline keeps it off
    // the source's last line. The temporary stream is flushed and closed at the end of this
    // statement, before gjs runs.
    std::ofstream(dir + "/extension.js") << source << "\nexport {capture};\n";
    // WindowActor is an empty class, so run.js can add paint_to_content to its prototype later and
    // turn the paint route on.
    std::ofstream(dir + "/Meta.js")
        << "export default {WindowType: {NORMAL: 0, DESKTOP: 1, DOCK: 2, DIALOG: 3,"
           " MODAL_DIALOG: 4, UTILITY: 5}, WindowActor: class {}};\n";
    // Screenshot starts without composite_to_stream, which is how run.js presents a Shell that
    // offers no window pictures.
    std::ofstream(dir + "/Shell.js")
        << "export default {WindowTracker: {get_default: () => null}, Screenshot: {}};\n";
    // Empty objects that run.js may extend. A module's default export is one shared object, so
    // Object.assign on Cogl in run.js is seen by extension.js too.
    std::ofstream(dir + "/Clutter.js") << "export default {};\n";
    std::ofstream(dir + "/Cogl.js") << "export default {};\n";
    // Only what the extension's constructor may touch: the metadata and its path.
    std::ofstream(dir + "/base.js")
        << "export class Extension {\n"
           "  constructor(metadata) { this.metadata = metadata; this.path = metadata.path; }\n"
           "}\n";
}

TEST(GnomeExtension, ModuleFormLoadsAgainstStandIns) {
    std::string metadata = readAll(harness::stagedExtension() + "/esm/metadata.json");
    // Each major must appear as a quoted string. Only presence is checked, not the range between
    // them.
    for (const char* major : {"\"45\"", "\"49\"", "\"50\"", "\"51\""})
        EXPECT_NE(metadata.find(major), std::string::npos) << major << " missing: " << metadata;
    EXPECT_NE(metadata.find("windows@companion"), std::string::npos);
    harness::ScratchDir dir{"gjs"};
    standIns(dir.path);
    // The path does not exist, so construction must not read from it. disable() is called without
    // enable(), so tearing down an extension that was never enabled must not throw.
    std::ofstream(dir.path + "/run.js")
        << "import Service from './extension.js';\n"
           "const e = new Service({uuid: 'windows@companion', path: '/nonexistent'});\n"
           "if (typeof e.enable !== 'function' || typeof e.disable !== 'function')\n"
           "  throw new Error('no enable and disable');\n"
           "e.disable();\n"
           "print('loaded');\n";
    std::string out;
    // Both checks are needed. An uncaught throw makes gjs exit nonzero, and the printed word shows
    // the script reached its end.
    EXPECT_EQ(gjs(dir.path, "run.js", out), 0) << out;
    EXPECT_NE(out.find("loaded"), std::string::npos) << out;
}

// The capture route is taken only where the Shell offers it; the window's
// own texture is used where one surface shows the whole window and the
// extension may draw (it is read back only through a copy drawn from it),
// else the Shell draws the window; the GPU scales where it can; and the Shell
// is never asked to draw a window that has nothing to draw (a null surface
// there stopped GNOME Shell 43).
TEST(GnomeExtension, CaptureRoutesAndTheirGuards) {
    harness::ScratchDir dir{"gjs"};
    standIns(dir.path);
    // In the script, a 300x200 frame at 10,20 sits in a 320x240 buffer, which gives the sampling
    // origin 10/320 = 0.031 and 20/240 = 0.083. Each draw at most halves the size: 300x200 reaches
    // 75x50 through 150x100, while 100x67 takes one halving and then a single step. For window 12,
    // the offscreen allocate throws above 1000 wide, so the script expects the Shell to paint it
    // at its 1200x800 size.
    std::ofstream(dir.path + "/run.js") << R"JS(
import Meta from './Meta.js';
import Shell from './Shell.js';
import Cogl from './Cogl.js';
import {capture} from './extension.js';

const calls = [];
class Texture {
    constructor(name, w, h) { Object.assign(this, {name, w, h}); }
    get_width() { return this.w; }
    get_height() { return this.h; }
    get_context() { return 'context'; }
}
// A window: frame 300 x 200 at 10,20 in a buffer at 0,0 (its shadow around
// it), drawn from `leaves` surfaces with a texture `scale` times the buffer.
function actor(o) {
    o = Object.assign({w: 300, h: 200, leaves: 1, scale: 1}, o);
    const bw = o.w + 20, bh = o.h + 40;
    const texture = o.texture !== undefined ? o.texture
        : new Texture('own', o.tw ?? bw * o.scale, bh * o.scale);
    const a = new Meta.WindowActor();
    Object.assign(a, {width: bw, height: bh, opacity: 255});
    const leaf = {get_children: () => []};
    a.get_children = () => [{get_children: () => Array(o.leaves).fill(leaf)}];
    a.is_destroyed = () => !!o.destroyed;
    a.get_resource_scale = () => 1;
    a.get_texture = () => ({get_texture: () => texture});
    a.painted = o.painted ?? true;
    a.get_meta_window = () => ({
        get_stable_sequence: () => o.number,
        get_compositor_private: () => a,
        get_frame_rect: () => ({x: 10, y: 20, width: o.w, height: o.h}),
        get_buffer_rect: () => ({x: 0, y: 0, width: bw, height: bh}),
    });
    return a;
}
const pixbuf = {};
function offer() {
    Meta.WindowActor.prototype.paint_to_content = function (clip) {
        calls.push(`paint ${clip.x},${clip.y} ${clip.width}x${clip.height}`);
        const t = new Texture('painted', clip.width, clip.height);
        return this.painted ? {get_texture: () => t} : null;
    };
    Shell.Screenshot.composite_to_stream = (t, x, y, w, h, s, c, cx, cy, cs, stream, done) => {
        calls.push(`composite ${t.name} ${x},${y} ${w}x${h}`);
        done(null, 'result');
    };
    Shell.Screenshot.composite_to_stream_finish = r => r === 'result' ? pixbuf : null;
}
function offerDrawing() {
    Object.assign(Cogl, {
        BufferBit: {COLOR: 1}, PipelineFilter: {LINEAR: 1},
        Texture2D: {new_with_size: (context, w, h) => new Texture(`gpu`, w, h)},
        Pipeline: {new: () => ({set_layer_texture(i, t) { this.t = t; }, set_layer_filters() {}})},
        Offscreen: {new_with_texture: t => ({
            allocate() { if (t.w > 1000) throw new Error('no memory'); },
            orthographic() {}, clear4f() {},
            draw_textured_rectangle: (p, x1, y1, x2, y2, s1, t1, s2, t2) =>
                calls.push(`draw ${x2}x${y2} from ${p.t.name} ${s1.toFixed(3)},${t1.toFixed(3)}`),
            finish() {},
        })},
    });
}

let failed = 0;
function expect(name, number, want, wantCalls, size = [300, 200]) {
    calls.length = 0;
    let got = 'no answer';
    capture(number, size[0], size[1], r => { got = r === pixbuf ? 'pixbuf' : r; });
    const seen = calls.join('; ');
    if (got !== want || seen !== wantCalls) {
        failed++;
        print(`FAIL ${name}: ${got} after [${seen}], want ${want} after [${wantCalls}]`);
    } else {
        print(`ok ${name}`);
    }
}

const plain = actor({number: 1});
const hidpi = actor({number: 2, scale: 2});
const viewport = actor({number: 3, tw: 500});
const layered = actor({number: 4, leaves: 2});
const blank = actor({number: 5, texture: null});
const dying = actor({number: 6, destroyed: true});
const empty = actor({number: 7, w: 0});
const huge = actor({number: 8, h: 20000});
const unpainted = actor({number: 9, leaves: 2, painted: false});
const planes = new Texture('multi', 320, 240);
planes.get_plane = () => new Texture('plane', 320, 240);
planes.is_simple = () => true;
const multi = actor({number: 10, texture: planes});
const yuv = new Texture('multi', 320, 240);
yuv.get_plane = () => new Texture('luma', 320, 240);
yuv.is_simple = () => false;
const video = actor({number: 11, texture: yuv});
const large = actor({number: 12, w: 1200, h: 800});
globalThis.global = {get_window_actors: () =>
    [plain, hidpi, viewport, layered, blank, dying, empty, huge, unpainted, multi, video, large]};

expect('not offered', 1, 'this GNOME Shell offers no window pictures', '');
expect('unknown window', 99, 'gone', '');
offer();
// Without drawing, every window is drawn by the Shell and read at its size.
expect('no drawing', 1, 'pixbuf', 'paint 10,20 300x200; composite painted 0,0 300x200', [75, 50]);
expect('no texture yet', 5, 'the window has no picture', '');
expect('being destroyed', 6, 'gone', '');
expect('zero size', 7, 'the window has no picture', '');
expect('too large', 8, 'the window has no picture', '');
expect('nothing painted', 9, 'the window has no picture', 'paint 10,20 300x200');
offerDrawing();
const painted = 'paint 10,20 300x200; composite painted 0,0 300x200';
expect('own texture copied', 1, 'pixbuf',
    'draw 300x200 from own 0.031,0.083; composite gpu 0,0 300x200');
expect('larger than the window asked', 1, 'pixbuf',
    'draw 300x200 from own 0.031,0.083; composite gpu 0,0 300x200', [600, 400]);
expect('halved twice', 1, 'pixbuf',
    'draw 150x100 from own 0.031,0.083; draw 75x50 from gpu 0.000,0.000; composite gpu 0,0 75x50',
    [75, 50]);
expect('halved, then one step', 1, 'pixbuf',
    'draw 150x100 from own 0.031,0.083; draw 100x67 from gpu 0.000,0.000; composite gpu 0,0 100x67',
    [100, 67]);
expect('buffer scale 2', 2, 'pixbuf',
    'draw 300x200 from own 0.031,0.083; draw 150x100 from gpu 0.000,0.000; composite gpu 0,0 150x100',
    [150, 100]);
expect('one plane', 10, 'pixbuf', 'draw 300x200 from plane 0.031,0.083; composite gpu 0,0 300x200');
expect('several planes: drawn by the Shell', 11, 'pixbuf', painted);
expect('subsurfaces: drawn by the Shell', 4, 'pixbuf', painted);
expect('viewport: drawn by the Shell, then scaled', 3, 'pixbuf',
    'paint 10,20 300x200; draw 150x100 from painted 0.000,0.000; composite gpu 0,0 150x100',
    [150, 100]);
expect('drawing fails: drawn by the Shell at its size', 12, 'pixbuf',
    'paint 10,20 1200x800; composite painted 0,0 1200x800', [1100, 700]);
delete Shell.Screenshot.composite_to_stream;
expect('half offered', 1, 'this GNOME Shell offers no window pictures', '');
print(failed ? 'failed' : 'passed');
)JS";
    // expect() in the script never throws. A wrong case shows only as a FAIL line and a final
    // "failed", so the exit status alone would not catch it.
    std::string out;
    EXPECT_EQ(gjs(dir.path, "run.js", out), 0) << out;
    EXPECT_EQ(out.find("FAIL"), std::string::npos) << out;
    // "passed" must be present, which also proves the script ran to its last line.
    EXPECT_NE(out.find("passed"), std::string::npos) << out;
}

TEST(GnomeExtension, LegacyFormCompiles) {
    std::string source = readAll(harness::stagedExtension() + "/extension.js");
    ASSERT_FALSE(source.empty());
    // The legacy form's metadata must list the 43 major.
    EXPECT_NE(readAll(harness::stagedExtension() + "/metadata.json").find("\"43\""),
              std::string::npos);
    // An @...@ placeholder left in the staged file means the installed-path substitution did not
    // happen.
    EXPECT_EQ(source.find("@COMPANION_INSTALLED_EXE@"), std::string::npos);
    harness::ScratchDir dir{"gjs"};
    std::ofstream(dir.path + "/legacy.js") << source;
    // new Function parses the text as a plain script body and never calls it. Syntax errors throw
    // here, but the legacy form's imports and Shell globals are never reached. file_get_contents
    // returns [ok, bytes], and the flag is skipped.
    std::ofstream(dir.path + "/run.js")
        << "import GLib from 'gi://GLib';\n"
           "const [, bytes] = GLib.file_get_contents('legacy.js');\n"
           "new Function(new TextDecoder().decode(bytes));\n"
           "print('compiled');\n";
    std::string out;
    // A compile error is an uncaught throw, so gjs exits nonzero with the error in `out`.
    EXPECT_EQ(gjs(dir.path, "run.js", out), 0) << out;
    EXPECT_NE(out.find("compiled"), std::string::npos) << out;
}

}  // namespace
