// The KDE backend's table: applications and windows from the mirror of the
// script's reports, icons from the theme, "granted" and "allow".
#include "platform/kde/backend.hpp"

#include "platform/files/read_file.hpp"
#include "platform/files/write_file.hpp"
#include "platform/files/xdg_dirs.hpp"
#include "platform/icons/theme.hpp"
#include "platform/kde/capture.hpp"
#include "platform/kde/mirror.hpp"
#include "platform/kde/session.hpp"
#include "platform/resources.hpp"

#include <sys/stat.h>

#include <sstream>
#include <thread>

namespace platform::kde {
namespace {

constexpr const char* kEntryName = "companion.desktop";
// Thirty checks at 100 ms each wait about three seconds at most.
constexpr int kEntryChecks = 30;

// True only when a mirror exists and authorised() agrees.
bool screenCapturePreflight() { return currentMirror() != nullptr && authorised(); }

// The user's applications folder; "" when there is none.
std::string userApplications() {
    // E.g. a dataHome of "/home/u/.local/share" gives "/home/u/.local/share/applications".
    std::string data = files::xdgDirs().dataHome;
    return data.empty() ? data : data + "/applications";
}

bool screenCaptureRequest() {
    reloadScript();
    // forgetAuthorisation is called before each authorised() check, here and in the wait loop
    // below.
    forgetAuthorisation();
    if (!authorised()) {
        auto exe = selfExecutable();
        std::string dir = userApplications();
        // Without a known executable or folder, or when writing fails, no entry is written and
        // there is no wait.
        if (exe && !dir.empty() && writeAuthorisingEntry(dir, *exe)) {
            // KWin reads the entry once its service cache notices the
            // folder changed, within a second or two.
            for (int i = 0; i < kEntryChecks; ++i) {
                forgetAuthorisation();
                if (authorised()) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
    }
    // The answer comes from preflight either way, so it is also false when there is no mirror.
    return screenCapturePreflight();
}

AppRef frontmostApplication() {
    MirrorRef m = currentMirror();
    // No mirror, no active window or a pid that is not positive gives nullptr.
    if (!m || !m->active || m->active->w.pid <= 0) return nullptr;
    return appOfPid(m->active->w.pid);
}

AppRef runningApplication(int32_t pid) { return appOfPid(pid); }

std::optional<std::vector<uint32_t>> windowStack() {
    MirrorRef m = currentMirror();
    // Nothing (rather than an empty list) tells callers there is no mirror.
    if (!m) return std::nullopt;
    std::vector<uint32_t> numbers;
    numbers.reserve(m->windows.size());
    for (const MirroredWindow& w : m->windows) numbers.push_back(w.number);
    return numbers;
}

std::vector<WindowRecord> windowRecords(const std::vector<uint32_t>& numbers) {
    std::vector<WindowRecord> records;
    MirrorRef m = currentMirror();
    if (!m) return records;
    for (uint32_t n : numbers) {
        const MirroredWindow* mw = m->find(n);
        // Numbers unknown to the mirror, windows not on screen and desktop windows are left out;
        // output follows the order of `numbers`.
        if (!mw || !onScreen(mw->w) || mw->w.desktop) continue;
        const ReportedWindow& w = mw->w;
        WindowRecord r;
        r.layer = layerOf(w);
        r.alpha = w.opacity;
        r.bounds = Bounds{*w.x, *w.y, *w.width, *w.height};
        // A pid that is not positive leaves ownerPid unset.
        if (w.pid > 0) r.ownerPid = w.pid;
        r.number = mw->number;
        r.name = w.caption;
        records.push_back(std::move(r));
    }
    return records;
}

std::optional<RgbaImage> iconImage(const App& app) { return icons::entryIcon(app); }

void watchActivations(boost::asio::io_context& loop, std::function<void(AppRef)> observer) {
    serveSession(loop, std::move(observer));
}

}  // namespace

std::optional<std::string> authorisingEntry(const std::string& executable) {
    // Only absolute paths; a newline, carriage return or NUL anywhere refuses the path, as the
    // Exec value must stay on one line.
    if (executable.empty() || executable[0] != '/') return std::nullopt;
    // Exec quoting: reserved characters need the quoted form, in which ",
    // `, $ and \ are escaped (and the backslash doubled once more for the
    // string value's own escapes).
    bool plain = true;
    std::string quoted = "\"";
    for (char c : executable) {
        if (c == '\n' || c == '\r' || c == '\0') return std::nullopt;
        // Any reserved character switches to the quoted form; otherwise the path is written bare.
        if (std::string_view(" \t\"'\\><~|&;$*?#()`").find(c) != std::string_view::npos) plain = false;
        // Appends two backslashes before the character, so "/a$b" becomes "/a\\$b" inside the
        // quotes.
        if (c == '"' || c == '`' || c == '$') quoted += "\\\\";
        // Three more backslashes before the backslash itself give four, so "/a\b" becomes
        // "/a\\\\b".
        if (c == '\\') quoted += "\\\\\\";
        quoted += c;
    }
    quoted += '"';
    std::ostringstream out;
    out << "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Companion\n"
           "Comment=Lets the companion capture windows for its host application\n"
           "Exec="
        << (plain ? executable : quoted)
        << "\n"
           "NoDisplay=true\n"
           "X-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2\n";
    return out.str();
}

bool writeAuthorisingEntry(const std::string& applicationsDir, const std::string& executable) {
    auto text = authorisingEntry(executable);
    if (!text || applicationsDir.empty()) return false;
    std::string path = applicationsDir + "/" + kEntryName;
    // An existing file with exactly this text is left untouched, and the folder is not modified.
    if (files::readRegular(path, text->size()) == *text) return true;
    // Each missing folder along the way, as `mkdir -p` would.
    for (size_t at = 1; at != std::string::npos; at = applicationsDir.find('/', at + 1))
        ::mkdir(applicationsDir.substr(0, at).c_str(), 0700);
    ::mkdir(applicationsDir.c_str(), 0700);
    // The entry is written with mode 0644, while created folders get 0700.
    return files::writeWhole(path, *text, 0644);
}

bool connect(Backend& b) {
    // Without a session `b` is left unchanged.
    if (!startSession()) return false;
    b = {BackendKind::kde, screenCapturePreflight, screenCaptureRequest, frontmostApplication,
         runningApplication, windowStack, windowRecords, iconImage, watchActivations,
         kde::shareableContent, kde::screenshot};
    return true;
}

}  // namespace platform::kde
