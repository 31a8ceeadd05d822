/*
 * Turns one request line into its command, id and object; text that is not valid UTF-8 is repaired
 * before parsing. Anything but an object with a string "cmd" yields nothing, and a missing id
 * becomes 0.
 */
#include "core/protocol.hpp"

#include "base/json.hpp"
#include "base/utf8.hpp"

namespace core {

std::optional<Request> decodeRequest(std::string_view line, boost::json::storage_ptr sp) {
    std::optional<boost::json::value> v;
    if (base::validUtf8(line)) {
        v = base::parseValidJson(line, sp);
    } else {
        v = base::parseValidJson(base::repairUtf8(line), sp);
    }
    if (!v || !v->is_object()) return std::nullopt;
    auto& obj = v->get_object();
    auto cmd = obj.find("cmd");
    if (cmd == obj.end() || !cmd->value().is_string()) return std::nullopt;
    auto id = obj.find("id");
    // The id is copied into default storage, apart from `sp`.
    return Request{std::string(cmd->value().get_string()),
                   id != obj.end() ? boost::json::value(id->value(), boost::json::storage_ptr())
                                   : boost::json::value(0),
                   std::move(obj)};
}

}  // namespace core
