// Application records: the desktop entries on disk, indexed and read again
// when a directory changes, and one record per running process.
#include "platform/apps/registry.hpp"

#include "platform/apps/process.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <mutex>

namespace platform::apps {
namespace {

// Caps both the names collected from one directory and the total entries indexed.
constexpr size_t kMaxEntries = 4096;

// stamps holds each applications directory with its modification time at the last build, in
// applicationDirs order.
struct Index {
    std::vector<std::pair<std::string, struct timespec>> stamps;
    std::vector<DesktopEntry> entries;
};

// The index is current only for the same directories, in the same order, with the same
// modification times.
bool sameStamps(const Index& index, const std::vector<std::pair<std::string, struct timespec>>& s) {
    if (index.stamps.size() != s.size()) return false;
    for (size_t i = 0; i < s.size(); ++i) {
        const auto& [d, t] = index.stamps[i];
        if (d != s[i].first || t.tv_sec != s[i].second.tv_sec || t.tv_nsec != s[i].second.tv_nsec)
            return false;
    }
    return true;
}

// Guards the static index in desktopEntries, which every call may rebuild.
std::mutex indexLock;

// REQUIRES: indexLock held while the result is used.
const std::vector<DesktopEntry>& desktopEntries() {
    static Index index;
    static bool built = false;
    // Each directory is stat'ed on every call. A missing directory gets a zero stamp, so creating
    // it later forces a rebuild.
    std::vector<std::pair<std::string, struct timespec>> stamps;
    for (const std::string& dir : applicationDirs()) {
        struct stat st;
        struct timespec t {};
        if (::stat(dir.c_str(), &st) == 0) t = st.st_mtim;
        stamps.emplace_back(dir, t);
    }
    if (built && sameStamps(index, stamps)) return index.entries;
    index = Index{stamps, {}};
    built = true;
    // Ids already taken from an earlier directory in applicationDirs order shadow later files with
    // that id. A Hidden entry is recorded but not indexed, so it also hides the same id further
    // down. A file that fails to read is not recorded, so a later directory can still supply that
    // id.
    std::vector<std::string> seen;
    for (const auto& [dir, t] : stamps) {
        DIR* d = ::opendir(dir.c_str());
        if (!d) continue;
        std::vector<std::string> names;
        while (dirent* e = ::readdir(d)) {
            std::string_view n = e->d_name;
            if (n.size() > 8 && n.substr(n.size() - 8) == ".desktop") names.emplace_back(n);
            // This cap applies in readdir order, before sorting.
            if (names.size() >= kMaxEntries) break;
        }
        ::closedir(d);
        // Sorting fixes the order within a directory, which readdir leaves unspecified.
        std::sort(names.begin(), names.end());
        for (const std::string& n : names) {
            if (index.entries.size() >= kMaxEntries) break;
            std::string id = n.substr(0, n.size() - 8);
            if (std::find(seen.begin(), seen.end(), id) != seen.end()) continue;  // shadowed
            auto entry = readDesktopEntry(dir + "/" + n);
            if (!entry) continue;
            seen.push_back(id);
            if (!entry->hidden) index.entries.push_back(std::move(*entry));
        }
    }
    return index.entries;
}

struct Cached {
    // With the pid, start identifies the process, so a reused pid does not get another process's
    // record.
    uint64_t start = 0;
    AppRef app;
};
std::mutex cacheLock;
std::map<int32_t, Cached> cache;
// When the cache is full it is emptied whole rather than one record at a time.
constexpr size_t kMaxCached = 512;

// The desktop entry of process `pid`, by the identity rules in order: the
// launcher's GIO_LAUNCHED_DESKTOP_FILE; the ids the window names; the
// sandbox's app id (Flatpak, Snap); WM_CLASS; the entry whose Exec program is
// the executable (of several, the one a user launches, named like the program
// or the window's class); the systemd unit a desktop launched it in.
std::optional<DesktopEntry> identify(int32_t pid, const Hints& hints);

}  // namespace

void withDesktopEntries(const std::function<void(const std::vector<DesktopEntry>&)>& use) {
    std::lock_guard guard(indexLock);
    // The reference is valid only inside `use`, while the lock is held.
    use(desktopEntries());
}

namespace {

// Every /proc read happens before withDesktopEntries, so the index lock covers only the lookups.
// The launcher's desktop file is read straight from its path, and a failed read falls through to
// the later rules.
std::optional<DesktopEntry> identify(int32_t pid, const Hints& hints) {
    if (auto env = environOf(pid))
        if (auto file = launchedDesktopFile(*env, pid))
            if (auto entry = readDesktopEntry(*file)) return entry;

    std::vector<std::string> named;
    if (hints.desktopId) named.push_back(*hints.desktopId);
    named.insert(named.end(), hints.desktopIds.begin(), hints.desktopIds.end());
    std::optional<std::string> cgroup;
    if (auto text = cgroupOf(pid)) cgroup = unifiedCgroup(*text);
    std::optional<std::string> sandboxed;
    if (auto info = flatpakInfoOf(pid)) sandboxed = flatpakInfoId(*info);
    // An id from .flatpak-info takes precedence over one derived from the cgroup.
    if (!sandboxed && cgroup) sandboxed = sandboxId(*cgroup);
    std::optional<std::string> exe = exeTarget(pid);
    std::optional<std::string> unit;
    if (cgroup) {
        std::optional<std::string> parentGroup;
        if (auto parent = parentPid(pid))
            if (auto text = cgroupOf(*parent)) parentGroup = unifiedCgroup(*text);
        // An unknown parent cgroup is passed as "", which makes the unit believed.
        unit = launchedUnitId(*cgroup, parentGroup.value_or(""));
    }

    std::optional<DesktopEntry> found;
    withDesktopEntries([&](const std::vector<DesktopEntry>& all) {
        const DesktopEntry* e = nullptr;
        // The first id, in hint order, that resolves to an entry wins.
        for (const std::string& id : named)
            if (!e) e = entryById(all, id);
        if (!e && sandboxed) e = entryById(all, *sandboxed);
        if (!e && hints.wmClass) e = matchEntry(all, *hints.wmClass);
        if (!e && exe) e = entryByExec(all, *exe, hints.wmClass ? &*hints.wmClass : nullptr);
        if (!e && unit) e = entryById(all, *unit);
        // The entry is copied out because the reference into the index is not valid after the lock
        // is released.
        if (e) found = *e;
    });
    return found;
}

}  // namespace

AppRef appFor(int32_t pid, const std::function<Hints()>& hintsOf) {
    if (pid <= 0) return nullptr;
    auto start = startTime(pid);
    if (!start) return nullptr;  // no such process
    {
        std::lock_guard guard(cacheLock);
        auto it = cache.find(pid);
        // Same pid and start time: the kept record is returned and `hintsOf` is not called.
        if (it != cache.end() && it->second.start == *start) return it->second.app;
    }

    auto app = std::make_shared<App>();
    app->pid = pid;
    Hints hints = hintsOf ? hintsOf() : Hints{};
    app->windows = hints.windows;
    const std::optional<WmClass>& wc = hints.wmClass;

    std::optional<DesktopEntry> entry = identify(pid, hints);
    // The name falls back from the entry's Name, to the window class, to the process's comm.
    if (entry && entry->name) app->name = entry->name;
    else if (wc && !wc->cls.empty()) app->name = wc->cls;
    else app->name = comm(pid);
    if (entry) {
        app->bundle = entry->id;
        app->path = entry->path;
        app->iconName = entry->icon;
    } else {
        // Without an entry, the path is the executable's target.
        app->path = exeTarget(pid);
    }

    // A record made before the process named itself is not kept.
    if (entry || wc || !hints.desktopIds.empty() || hints.desktopId) {
        std::lock_guard guard(cacheLock);
        // When the cache is full, it is emptied whole before this record is added.
        if (cache.size() >= kMaxCached) cache.clear();
        cache[pid] = Cached{*start, app};
    }
    return app;
}

// Only the window's own ids and class are tried, because the rules that need a process cannot run
// without a pid.
AppRef appWithoutProcess(const Hints& hints) {
    std::optional<DesktopEntry> entry;
    withDesktopEntries([&](const std::vector<DesktopEntry>& all) {
        const DesktopEntry* e = nullptr;
        if (hints.desktopId) e = entryById(all, *hints.desktopId);
        for (const std::string& id : hints.desktopIds)
            if (!e) e = entryById(all, id);
        if (!e && hints.wmClass) e = matchEntry(all, *hints.wmClass);
        if (e) entry = *e;
    });
    const std::optional<WmClass>& wc = hints.wmClass;
    // An empty class counts as naming nothing.
    if (!entry && (!wc || wc->cls.empty())) return nullptr;
    auto app = std::make_shared<App>();
    app->pid = 0;
    app->windows = hints.windows;
    if (entry && entry->name) app->name = entry->name;
    else if (wc && !wc->cls.empty()) app->name = wc->cls;
    if (entry) {
        app->bundle = entry->id;
        app->path = entry->path;
        app->iconName = entry->icon;
    }
    return app;
}

}  // namespace platform::apps
