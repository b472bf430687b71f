#include "browsers/windows_command_line.hpp"

namespace linkhaven::browsers {

std::string quote_windows_argument(std::string_view argument) {
    const bool quote = argument.empty() || argument.find_first_of(" \t\n\v") != std::string_view::npos;
    std::string out;
    if (quote) out += '"';
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
        } else {
            // Backslashes are literal unless a double quote follows them: then each is doubled and
            // one more escapes the quote itself.
            if (c == '"') out.append(backslashes + 1, '\\');
            backslashes = 0;
        }
        out += c;
    }
    if (quote) {
        // Trailing backslashes would otherwise escape the closing quote.
        out.append(backslashes, '\\');
        out += '"';
    }
    return out;
}

std::string windows_command_line(std::string_view program, std::string_view argument) {
    std::string line;
    line += '"';
    line += program;
    line += "\" ";
    line += quote_windows_argument(argument);
    return line;
}

}  // namespace linkhaven::browsers
