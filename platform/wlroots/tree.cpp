// sway's get_tree reply as an ordered list of views.
#include "platform/wlroots/tree.hpp"

#include "base/utf8.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <algorithm>
#include <unordered_map>
#include <cmath>

namespace platform::wlroots {
namespace {

namespace json = boost::json;

// Nesting deeper than this is not a layout a person made.
constexpr unsigned kMaxDepth = 64;

// A value of another kind, or one that is not finite, counts as absent. Integers of either sign
// come back as doubles.
std::optional<double> numberAt(const json::object& o, std::string_view key) {
    const json::value* v = o.if_contains(key);
    if (!v || !v->is_number()) return std::nullopt;
    double d = v->to_number<double>();
    if (!std::isfinite(d)) return std::nullopt;
    return d;
}

// Copied as is; the text was already made valid UTF-8 by parseRepaired.
std::optional<std::string> stringAt(const json::object& o, std::string_view key) {
    const json::value* v = o.if_contains(key);
    if (!v || !v->is_string()) return std::nullopt;
    return std::string(v->get_string());
}

// Absent or of another kind counts as false.
bool boolAt(const json::object& o, std::string_view key) {
    const json::value* v = o.if_contains(key);
    return v && v->is_bool() && v->get_bool();
}

// A layout coordinate or size; past this it is not believed (taken as
// absent), so that sums and scaled values stay finite.
constexpr double kFar = 1e7;

// Absent and out-of-range values both become 0: an x of 2e7 reads as 0, as does a missing one.
double coordinateAt(const json::object& o, std::string_view key) {
    double d = numberAt(o, key).value_or(0);
    return std::abs(d) < kFar ? d : 0;
}

// A missing or non-object rect stays all zeros, and negative sizes become 0, which keeps the Rect
// invariant of finite values under 1e7 with sizes not negative.
Rect rectAt(const json::object& o, std::string_view key) {
    Rect r;
    const json::value* v = o.if_contains(key);
    if (!v || !v->is_object()) return r;
    const json::object& ro = v->get_object();
    r.x = coordinateAt(ro, "x");
    r.y = coordinateAt(ro, "y");
    r.width = std::max(0.0, coordinateAt(ro, "width"));
    r.height = std::max(0.0, coordinateAt(ro, "height"));
    return r;
}

// The children in `key`, each an object.
std::vector<const json::object*> childrenAt(const json::object& o, std::string_view key) {
    // An absent key, or one that is not an array, gives no children.
    std::vector<const json::object*> out;
    const json::value* v = o.if_contains(key);
    if (!v || !v->is_array()) return out;
    for (const json::value& c : v->get_array())
        if (c.is_object()) out.push_back(&c.get_object());
    return out;
}

// `nodes` sorted by their place in the parent's focus list (most recent
// first); ids not in it keep their order, after those that are.
void byFocus(std::vector<const json::object*>& nodes, const json::object& parent) {
    // Ranks looked up in a map: a hostile tree may list many thousands.
    std::unordered_map<int64_t, size_t> focus;
    // Rank is the position in `focus`: the first id ranks 0. emplace keeps a repeated id at its
    // first rank, and ids that are not int64 are skipped.
    if (const json::value* f = parent.if_contains("focus"); f && f->is_array())
        for (const json::value& id : f->get_array())
            if (id.is_int64()) focus.emplace(id.get_int64(), focus.size());
    std::vector<std::pair<size_t, const json::object*>> ranked;
    ranked.reserve(nodes.size());
    for (const json::object* n : nodes) {
        // An unlisted node gets a rank past every listed one, so it sorts last and keeps its tree
        // order. For example, with focus [7,3] and nodes 3,5,7, the ranks are 1,2,0, giving the
        // order 7,3,5.
        size_t rank = focus.size();
        const json::value* id = n->if_contains("id");
        if (id && id->is_int64())
            if (auto it = focus.find(id->get_int64()); it != focus.end()) rank = it->second;
        ranked.emplace_back(rank, n);
    }
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 0; i < nodes.size(); ++i) nodes[i] = ranked[i].second;
}

// The nearest output above a node, passed down the walk by value, so each subtree sees its own. A
// view outside any output gets an empty name, a zero rect and scale 1.
struct OutputOf {
    std::string name;
    Rect rect;
    double scale = 1;
};

View viewOf(const json::object& n, const OutputOf& out, bool floating) {
    View v;
    if (const json::value* id = n.if_contains("id"); id && id->is_int64()) v.id = id->get_int64();
    // The range check comes before the cast so that the conversion is defined. Anything not in
    // 1..INT32_MAX leaves pid 0.
    if (auto pid = numberAt(n, "pid"); pid && *pid > 0 && *pid <= INT32_MAX) v.pid = int32_t(*pid);
    v.appId = stringAt(n, "app_id");
    // An empty app_id is treated as none.
    if (v.appId && v.appId->empty()) v.appId.reset();
    if (const json::value* p = n.if_contains("window_properties"); p && p->is_object()) {
        auto cls = stringAt(p->get_object(), "class");
        auto instance = stringAt(p->get_object(), "instance");
        // Set when either part is present; the missing part is empty.
        if (cls || instance) v.x11Class = apps::WmClass{instance.value_or(""), cls.value_or("")};
    }
    if (auto w = numberAt(n, "window"); w && *w > 0 && *w <= UINT32_MAX) v.x11Window = uint32_t(*w);
    v.title = stringAt(n, "name").value_or("");
    // An identifier longer than any compositor makes names nothing.
    if (auto t = stringAt(n, "foreign_toplevel_identifier"); t && t->size() <= 256) v.toplevelId = *t;
    v.focused = boolAt(n, "focused");
    v.visible = boolAt(n, "visible");
    v.floating = floating;
    // Any positive mode counts as fullscreen; an absent mode reads as 0.
    v.fullscreen = numberAt(n, "fullscreen_mode").value_or(0) > 0;
    if (auto o = numberAt(n, "opacity")) v.opacity = std::clamp(*o, 0.0, 1.0);
    Rect r = rectAt(n, "rect"), w = rectAt(n, "window_rect");
    // window_rect is taken relative to rect, so the offsets add, while the size is window_rect's
    // alone. With rect.x=100 and window_rect x=2, width=500, content is x=102, width 500. Both
    // terms are under 1e7, so the sum stays finite.
    v.content = {r.x + w.x, r.y + w.y, w.width, w.height};
    v.output = out.name;
    v.outputRect = out.rect;
    v.scale = out.scale;
    return v;
}

// A con without `shell` is not a view and is walked as a parent.
bool isView(const json::object& n) {
    auto type = stringAt(n, "type");
    return type && (*type == "con" || *type == "floating_con") && n.contains("shell");
}

// Depth-first, appending views in the order visited. A view ends the descent, and its children are
// not walked.
void walk(const json::object& n, OutputOf out, bool floating, unsigned depth,
          std::vector<View>& views) {
    // Deeper subtrees are dropped silently; the parse depth limit in parseTree usually stops such
    // text first.
    if (depth > kMaxDepth) return;
    auto type = stringAt(n, "type").value_or("");
    if (type == "output") {
        out.name = stringAt(n, "name").value_or("");
        out.rect = rectAt(n, "rect");
        double s = numberAt(n, "scale").value_or(1);
        // A scale outside (0, 16] falls back to 1, keeping View::scale positive.
        out.scale = s > 0 && s <= 16 ? s : 1;
    }
    if (isView(n)) {
        views.push_back(viewOf(n, out, floating));
        return;
    }
    auto tiled = childrenAt(n, "nodes");
    auto floats = childrenAt(n, "floating_nodes");
    byFocus(tiled, n);
    byFocus(floats, n);
    // Floating children are visited before tiled ones, so at each parent they come first in the
    // list.
    for (const json::object* c : floats) walk(*c, out, true, depth + 1, views);
    for (const json::object* c : tiled) walk(*c, out, floating, depth + 1, views);
}

// sway passes on the bytes clients set (an Xwayland window's Latin-1 title
// or class) without checking them: one such window must not hide the rest.
json::value parseRepaired(std::string_view text, boost::system::error_code& ec,
                          const json::parse_options& opts) {
    // Valid text is parsed directly with no copy; otherwise a repaired copy is parsed.
    if (base::validUtf8(text)) return json::parse(text, ec, {}, opts);
    return json::parse(base::repairUtf8(text), ec, {}, opts);
}

}  // namespace

std::optional<std::vector<View>> parseTree(std::string_view text) {
    json::parse_options opts;
    // Each walk level costs two JSON levels (an object and its array), plus some slack, so
    // over-deep text fails the parse and never reaches the walk.
    opts.max_depth = kMaxDepth * 2 + 8;  // each level is an object and an array
    boost::system::error_code ec;
    json::value root = parseRepaired(text, ec, opts);
    if (ec || !root.is_object()) return std::nullopt;
    std::vector<View> views;
    // Any std::exception during the walk gives nothing rather than a partial list.
    try {
        walk(root.get_object(), OutputOf{}, false, 0, views);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // The last partition decides what is frontmost. Walk order A(visible), B(invisible),
    // C(visible, fullscreen), D(visible, focused) becomes ACDB, then CADB, then DCAB. Each group
    // keeps the focus-sorted walk order.
    std::stable_partition(views.begin(), views.end(), [](const View& v) { return v.visible; });
    std::stable_partition(views.begin(), views.end(),
                          [](const View& v) { return v.fullscreen && v.visible; });
    std::stable_partition(views.begin(), views.end(),
                          [](const View& v) { return v.focused && v.visible; });
    return views;
}

std::optional<View> focusEventView(std::string_view payload) {
    boost::system::error_code ec;
    json::value v = parseRepaired(payload, ec, {});
    if (ec || !v.is_object()) return std::nullopt;
    const json::value* change = v.get_object().if_contains("change");
    // Only "focus" changes count; every other window event gives nothing.
    if (!change || !change->is_string() || change->get_string() != "focus") return std::nullopt;
    const json::value* con = v.get_object().if_contains("container");
    if (!con || !con->is_object()) return std::nullopt;
    // The container parses like a tree of one view.
    auto views = parseTree(json::serialize(*con));
    // When the container is itself a view, it is the only entry. A view with no pid, which reads
    // as 0, gives nothing.
    if (!views || views->empty() || views->front().pid <= 0) return std::nullopt;
    return views->front();
}

namespace {

// The inequalities are strict, so rects that only touch at an edge, or that have zero width or
// height, never overlap.
bool overlap(const Rect& a, const Rect& b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height &&
           b.y < a.y + a.height;
}

}  // namespace

// The pointer comparison skips `v` itself, which is why `v` must be an element of `views`. The
// first rule that matches any visible, overlapping view answers true.
bool mayBeCovered(const std::vector<View>& views, const View& v) {
    for (const View& o : views) {
        if (&o == &v || !o.visible || !overlap(o.content, v.content)) continue;
        if (o.fullscreen && !v.fullscreen) return true;
        if (o.floating && !v.floating && !v.fullscreen) return true;
        if (o.floating && v.floating && !v.focused) return true;
    }
    return false;
}

// Linear search; with repeated ids the first match wins.
const View* findView(const std::vector<View>& views, int64_t id) {
    for (const View& v : views)
        if (v.id == id) return &v;
    return nullptr;
}

}  // namespace platform::wlroots
