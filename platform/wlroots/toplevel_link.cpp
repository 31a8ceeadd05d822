// Pairing the two kinds of toplevel handles by the order they come in.
#include "platform/wlroots/toplevel_link.hpp"

#include <algorithm>

namespace platform::wlroots {
namespace {

LinkHandle* find(Links& links, HandleKind kind, uint64_t key) {
    for (LinkHandle& h : links.handles)
        if (h.kind == kind && h.key == key) return &h;
    return nullptr;
}

HandleKind other(HandleKind k) { return k == HandleKind::wlr ? HandleKind::ext : HandleKind::wlr; }

// Alike: the same title, and the same app_id where both name one (sway
// gives an Xwayland window's class as its wlr app_id and none as its ext
// one).
bool alike(const LinkHandle& a, const LinkHandle& b) {
    return a.described && b.described && a.title == b.title &&
           (a.appId == b.appId || a.appId.empty() || b.appId.empty());
}

// A pair is believed once both are described alike; until then it waits
// (a compositor may give one kind its title later than the other).
void verify(Links& links, LinkHandle& h) {
    if (!h.partner || h.verified) return;
    LinkHandle* p = find(links, other(h.kind), *h.partner);
    if (p && alike(h, *p)) h.verified = p->verified = true;
}

}  // namespace

void linkNew(Links& links, HandleKind kind, uint64_t key, size_t limit) {
    if (links.handles.size() >= limit) {
        links.waiting.reset();
        return;
    }
    LinkHandle& h = links.handles.emplace_back();
    h.kind = kind;
    h.key = key;
    if (!links.settled) return;
    if (links.waiting && links.waitingKind == other(kind)) {
        LinkHandle* p = find(links, other(kind), *links.waiting);
        links.waiting.reset();
        if (p && !p->partner && !p->lone) {
            h.partner = p->key;
            p->partner = key;
            return;
        }
        h.lone = true;
        return;
    }
    // Two of a kind in a row: the first has no pair coming.
    if (links.waiting)
        if (LinkHandle* p = find(links, *links.waitingKind, *links.waiting); p && !p->partner) p->lone = true;
    links.waiting = key;
    links.waitingKind = kind;
}

void linkDescribed(Links& links, HandleKind kind, uint64_t key, const std::string& appId,
                   const std::string& title) {
    LinkHandle* h = find(links, kind, key);
    if (!h) return;
    h->described = true;
    // Once believed, a pair stays: later titles change on each side apart.
    if (h->verified) return;
    h->appId = appId;
    h->title = title;
    verify(links, *h);
}

void linkClosed(Links& links, HandleKind kind, uint64_t key) {
    if (links.waiting == key && links.waitingKind == kind) links.waiting.reset();
    auto it = std::find_if(links.handles.begin(), links.handles.end(),
                           [&](const LinkHandle& h) { return h.kind == kind && h.key == key; });
    if (it == links.handles.end()) return;
    if (it->partner)
        if (LinkHandle* p = find(links, other(kind), *it->partner)) {
            p->partner.reset();
            p->verified = false;
            p->lone = true;
        }
    links.handles.erase(it);
}

void linkSettle(Links& links) {
    if (links.settled) return;
    links.settled = true;
    links.waiting.reset();
    std::vector<LinkHandle*> wlr, ext;
    for (LinkHandle& h : links.handles) (h.kind == HandleKind::wlr ? wlr : ext).push_back(&h);
    bool aligned = wlr.size() == ext.size();
    for (size_t i = 0; aligned && i < wlr.size(); ++i) aligned = alike(*wlr[i], *ext[i]);
    for (size_t i = 0; i < wlr.size() || i < ext.size(); ++i) {
        if (!aligned) {
            if (i < wlr.size()) wlr[i]->lone = true;
            if (i < ext.size()) ext[i]->lone = true;
            continue;
        }
        wlr[i]->partner = ext[i]->key;
        ext[i]->partner = wlr[i]->key;
        wlr[i]->verified = ext[i]->verified = true;
    }
}

std::optional<uint64_t> linkedTo(const Links& links, HandleKind kind, uint64_t key) {
    for (const LinkHandle& h : links.handles)
        if (h.kind == kind && h.key == key && h.verified) return h.partner;
    return std::nullopt;
}

}  // namespace platform::wlroots
