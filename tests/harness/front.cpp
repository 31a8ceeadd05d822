/*
 * frontOf sends one "front" request with a fresh id. frontUntil repeats it through waitFor until a
 * predicate accepts the reply. The readers at the end pull a pid, window id or title from a reply.
 */
#include "tests/harness/front.hpp"

#include "tests/harness/wait.hpp"

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

namespace harness {

namespace json = boost::json;

json::object frontOf(Companion& c, std::optional<int64_t> dovk) {
    // Ids start at 1 and rise across every call in the process, so no two requests share one.
    static int64_t next = 1;
    json::object req{{"cmd", "front"}, {"id", next++}};
    if (dovk) req["dovk"] = *dovk;
    return c.ask(req, std::chrono::seconds(20));
}

json::object frontUntil(Companion& c, const std::function<bool(const json::object&)>& want,
                        std::optional<int64_t> dovk, std::chrono::milliseconds limit) {
    json::object r;
    // r keeps the latest reply, so the failure message and the return value both show the last one
    // seen.
    if (!waitFor([&] { return want(r = frontOf(c, dovk)); }, limit))
        ADD_FAILURE() << "front never became what was expected: " << json::serialize(r);
    return r;
}

json::object frontUntil(Companion& c, int64_t pid, std::optional<int64_t> dovk) {
    return frontUntil(c, [&](const json::object& r) { return pidIn(r) == pid; }, dovk);
}

int64_t pidIn(const json::object& r) { return r.contains("app") ? r.at("app").at("pid").as_int64() : 0; }

int64_t windowIn(const json::object& r) {
    return r.contains("window") ? r.at("window").at("id").as_int64() : 0;
}

std::string titleIn(const json::object& r) {
    return r.contains("window") ? std::string(r.at("window").at("title").as_string()) : "";
}

}  // namespace harness
