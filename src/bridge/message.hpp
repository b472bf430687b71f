#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "bridge/call.hpp"

namespace linkhaven::bridge {

/// Reads one message the page posted ({cmd, args} as JSON text) into a call from `window_label`.
/// A message of another shape gives the rejection text instead.
/// The page posts the text itself rather than the object: WebKit hands a string across in one copy,
/// where an object is cloned structurally and then has to be turned into text here anyway.
std::variant<bridge::Call, std::string> parse_message(std::string_view json_text, std::string window_label);

}  // namespace linkhaven::bridge
