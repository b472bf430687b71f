#pragma once

#include <string>
#include <string_view>

namespace linkhaven::browsers {

/// One argument quoted so that the Windows C runtime's command-line parser reads it back as
/// exactly the same single argument.
std::string quote_windows_argument(std::string_view argument);

/// The command line handed to CreateProcessW for `program` started with one `argument`. The
/// program is always quoted (program names are parsed without backslash escapes, and Windows paths
/// cannot contain a double quote).
std::string windows_command_line(std::string_view program, std::string_view argument);

}  // namespace linkhaven::browsers
