#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "bridge/call.hpp"

namespace linkhaven::bridge {

/// A missing or mistyped argument. what() is the full rejection text:
/// "invalid args `KEY` for command `NAME`: REASON"; for a missing key REASON is
/// "command NAME missing required key KEY".
class ArgumentError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// A command's own failure; what() is the rejection text, delivered unchanged.
class CommandFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::string require_string(const Call& call, std::string_view key);
const Json& require_array(const Call& call, std::string_view key);
/// Absent or null gives the fallback; another type is an ArgumentError.
std::string optional_string(const Call& call, std::string_view key, std::string fallback = {});

}  // namespace linkhaven::bridge
