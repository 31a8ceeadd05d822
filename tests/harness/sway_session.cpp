/*
 * Runs sway headless as the test user from a generated config. It finds the IPC and Wayland
 * sockets in the private runtime directory, then has sway run printenv to learn Xwayland's
 * DISPLAY. Later queries go through swaymsg on that socket: cons walks the get_tree JSON, and con
 * and waitCon narrow the result to one window by title. The X test window is driven by appending
 * lines to a command file in the same directory.
 */
#include "tests/harness/sway_session.hpp"

#include "tests/harness/files.hpp"
#include "tests/harness/wait.hpp"
#include "tests/harness/wlroots.hpp"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>

namespace harness {

namespace json = boost::json;
using namespace std::chrono_literals;

// foot 1.28 refuses the `colors` section that older releases read.
std::string footBackground(const std::string& rgb) {
    // foot is probed once per process. Whether a configuration check accepts the colors-dark key
    // decides which section name every later call writes.
    static const bool dark =
        std::system("foot --check-config -o colors-dark.background=000000 >/dev/null 2>&1") == 0;
    return std::string(dark ? "colors-dark" : "colors") + ".background=" + rgb;
}

SwaySession::SwaySession() {
    std::string config = run.path + "/config";
    // The config fixes one 1920 x 1080 headless output, turns on Xwayland, removes borders and
    // floats any window titled exactly "cover".
    std::ofstream(config) << "output HEADLESS-1 resolution 1920x1080\nxwayland enable\n"
                             "default_border none\nfor_window [title=\"^cover$\"] floating enable\n";
    sway = spawnAs(user, {"/usr/bin/sway", "-c", config}, headlessEnv(run.path), run.path + "/sway.log");
    waitFor([&] {
        for (auto& e : std::filesystem::directory_iterator(run.path))
            if (e.path().filename().string().rfind("sway-ipc.", 0) == 0) sock = e.path();
        wayland = waylandSocketIn(run.path);
        // A get_version reply with a "major" field shows that sway answers on IPC, not only that
        // the socket file exists.
        return !sock.empty() && !wayland.empty() && msg("-t get_version").find("major") != std::string::npos;
    });
    if (sock.empty()) {
        stopGroup(sway);
        throw std::runtime_error("sway did not start");
    }
    std::string file = run.path + "/display";
    // The command runs inside sway's own environment, where Xwayland's DISPLAY is set. The loop
    // below then waits until the file holds a line.
    msg("exec 'printenv DISPLAY > " + file + "'");
    waitFor([&] {
        std::ifstream in(file);
        std::getline(in, display);
        return !display.empty();
    });
}

SwaySession::~SwaySession() { stopGroup(sway); }

std::string SwaySession::msg(const std::string& args) {
    return outputOf("swaymsg -s " + sock + " " + args + " 2>/dev/null");
}

std::vector<SwayCon> SwaySession::cons(const std::function<bool(const json::object&)>& match) {
    std::vector<SwayCon> out;
    boost::system::error_code ec;
    // If swaymsg fails or its output does not parse, the result is an empty list rather than an
    // exception.
    json::value tree = json::parse(msg("-t get_tree"), ec);
    if (ec) return out;
    std::function<void(const json::value&)> walk = [&](const json::value& v) {
        if (!v.is_object()) return;
        const json::object& o = v.as_object();
        // Only nodes that have a "shell" key are collected. Nodes without one are still walked for
        // their children.
        if (o.contains("shell") && match(o)) {
            SwayCon c;
            c.id = o.at("id").as_int64();
            // The pid is read only when it is an integer, and otherwise left at its default.
            if (o.at("pid").is_int64()) c.pid = o.at("pid").as_int64();
            c.visible = o.at("visible").as_bool();
            c.focused = o.at("focused").as_bool();
            // to_number accepts the size whether the parser stored it as a signed or an unsigned
            // integer.
            c.w = o.at("window_rect").at("width").to_number<int64_t>();
            c.h = o.at("window_rect").at("height").to_number<int64_t>();
            if (auto* t = o.if_contains("foreign_toplevel_identifier"); t && t->is_string())
                c.toplevelId = t->as_string();
            out.push_back(c);
        }
        for (const char* k : {"nodes", "floating_nodes"})
            if (o.contains(k))
                for (const json::value& c : o.at(k).as_array()) walk(c);
    };
    walk(tree);
    return out;
}

std::optional<SwayCon> SwaySession::con(const std::string& title) {
    auto all = cons([&](const json::object& o) { return o.at("name").is_string() && o.at("name").as_string() == title; });
    // No match and several matches both give nothing, so a duplicated title counts as absent.
    if (all.size() != 1) return std::nullopt;
    return all.front();
}

std::optional<SwayCon> SwaySession::waitCon(const std::string& title) {
    std::optional<SwayCon> c;
    waitFor([&] { return (c = con(title)).has_value(); });
    if (!c) {
        // On timeout the search is repeated only to report how many windows had the title,
        // followed by the last 3000 bytes of sway's log.
        size_t n = cons([&](const json::object& o) {
                       return o.at("name").is_string() && o.at("name").as_string() == title;
                   }).size();
        std::string log = readAll(run.path + "/sway.log");
        ADD_FAILURE() << "no single window titled " << title << " (" << n << " with that title); "
                      << "sway's log ends:\n"
                      << log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
    }
    return c;
}

void SwaySession::xsend(const std::string& line) {
    // Each call opens, appends one line and closes, so the lines build up in call order for
    // whatever reads x.cmds.
    std::ofstream(run.path + "/x.cmds", std::ios::app) << line << "\n";
}

// sway 1.12 sometimes leaves a new Xwayland window unmanaged: the window is
// mapped in Xwayland with sway's window manager up, but sway never makes a
// view of it (about one suite in five on two busy cores). Mapping it again
// brings it; that is sway's fault, not the companion's.
std::optional<SwayCon> SwaySession::waitXwin() {
    std::optional<SwayCon> c;
    // The first wait is capped at 8 s; after the unmap and map, waitCon waits again on its own
    // terms.
    waitFor([&] { return (c = con("xwin")).has_value(); }, 8s);
    if (c) return c;
    std::cout << "sway did not manage the X window: mapping it again" << std::endl;
    xsend("unmap x");
    xsend("map x");
    return waitCon("xwin");
}

std::map<std::string, std::string> SwaySession::env(bool withSwaySocket) {
    std::map<std::string, std::string> e = {{"XDG_RUNTIME_DIR", run.path},
                                            {"WAYLAND_DISPLAY", wayland},
                                            {"HOME", run.path},
                                            {"PATH", "/usr/bin:/bin"},
                                            {"DISPLAY", display}};
    // SWAYSOCK is added only on request, so a companion can be started with or without a route to
    // sway's IPC.
    if (withSwaySocket) e["SWAYSOCK"] = sock;
    return e;
}

}  // namespace harness
