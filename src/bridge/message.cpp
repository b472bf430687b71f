#include "bridge/message.hpp"

#include <utility>

namespace linkhaven::bridge {

std::variant<bridge::Call, std::string> parse_message(std::string_view json_text, std::string window_label) {
    bridge::Json message = bridge::Json::parse(json_text, nullptr, /*allow_exceptions=*/false);
    if (message.is_discarded() || !message.is_object()) return std::string("invalid message: expected {cmd, args}");
    const auto cmd = message.find("cmd");
    if (cmd == message.end() || !cmd->is_string()) return std::string("invalid message: missing command name");
    bridge::Call call;
    call.command = cmd->get<std::string>();
    call.window_label = std::move(window_label);
    const auto args = message.find("args");
    if (args != message.end() && !args->is_null()) {
        if (!args->is_object()) return "invalid message: arguments of " + call.command + " must be an object";
        // A batch of thousands of rows is one large tree: it changes hands, it is not duplicated.
        call.args = std::move(*args);
    }
    return call;
}

}  // namespace linkhaven::bridge
