/*
 * Reads named arguments out of a call's JSON object and turns a missing or mistyped one into an
 * ArgumentError. The public readers share one lookup and then test the type. Failures go through
 * helpers that build the text and throw, so a reader that returns has a usable value.
 */
#include "bridge/args.hpp"

namespace linkhaven::bridge {

namespace {

// Scalars show their value but containers only their kind, which keeps a large batch out of the
// error text. A JSON 5 gives integer `5`, and 5.0 gives floating point `5.0`.
std::string describe(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return "boolean `" + value.dump() + "`";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
            return "integer `" + value.dump() + "`";
        case Json::value_t::number_float:
            return "floating point `" + value.dump() + "`";
        case Json::value_t::string:
            // A strict dump throws on invalid UTF-8, which would replace the argument error with a
            // serialisation error.
            return "string " + value.dump(-1, ' ', false, Json::error_handler_t::replace);
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        default:
            return "unsupported value";
    }
}

[[noreturn]] void fail(const Call& call, std::string_view key, const std::string& reason) {
    throw ArgumentError("invalid args `" + std::string(key) + "` for command `" + call.command + "`: " + reason);
}

[[noreturn]] void missing(const Call& call, std::string_view key) {
    fail(call, key, "command " + call.command + " missing required key " + std::string(key));
}

[[noreturn]] void wrong_type(const Call& call, std::string_view key, const Json& value, const char* expected) {
    fail(call, key, "invalid type: " + describe(value) + ", expected " + expected);
}

// Arguments that are not an object count as having no keys. A JSON null is still found, so the
// required readers report it as a wrong type, not as missing.
const Json* lookup(const Call& call, std::string_view key) {
    if (!call.args.is_object()) return nullptr;
    auto it = call.args.find(key);
    return it == call.args.end() ? nullptr : &*it;
}

}  // namespace

std::string require_string(const Call& call, std::string_view key) {
    const Json* value = lookup(call, key);
    if (!value) missing(call, key);
    if (!value->is_string()) wrong_type(call, key, *value, "a string");
    return value->get<std::string>();
}

// The reference points into call.args: it holds only while the call lives and its arguments stay
// unchanged.
const Json& require_array(const Call& call, std::string_view key) {
    const Json* value = lookup(call, key);
    if (!value) missing(call, key);
    if (!value->is_array()) wrong_type(call, key, *value, "a sequence");
    return *value;
}

std::string optional_string(const Call& call, std::string_view key, std::string fallback) {
    const Json* value = lookup(call, key);
    if (!value || value->is_null()) return fallback;
    if (!value->is_string()) wrong_type(call, key, *value, "a string");
    return value->get<std::string>();
}

}  // namespace linkhaven::bridge
