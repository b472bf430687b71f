/*
 * Lists installed browsers by walking a registry-like tree, and derives a program path and an icon
 * for each. Detection opens the root key, then takes a display name and an open command from each
 * subkey, cuts the executable out of the command and keeps the entry only if the supplied check
 * finds that path. The text helpers decode UTF-8 by hand, so that trimming and cutting recognise
 * Unicode white space without requiring valid input.
 */
#include "browsers/browsers.hpp"

#include <array>
#include <cstdint>
#include <utility>

#include <glib.h>

#include "glib/handles.hpp"

namespace linkhaven::browsers {
namespace {

constexpr std::string_view kBrowsersKey = "SOFTWARE\\Clients\\StartMenuInternet";
constexpr std::string_view kOpenCommand = "shell\\open\\command";

// The Unicode White_Space property: registry texts may carry no-break or ideographic spaces, and
// g_unichar_isspace() misses U+000B and U+0085.
bool is_white_space(char32_t c) {
    switch (c) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

// Decodes one UTF-8 sequence at `pos`; a malformed byte counts as a one-byte non-space character,
// so text that is not valid UTF-8 is cut only at real white space.
std::pair<char32_t, std::size_t> decode_at(std::string_view text, std::size_t pos) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    // The high bits of the lead byte give the sequence length: 110 means two bytes, 1110 three,
    // 11110 four. Zero marks a stray continuation byte or an impossible lead.
    std::size_t length = lead < 0x80           ? 1
                         : (lead >> 5) == 0x6  ? 2
                         : (lead >> 4) == 0xE  ? 3
                         : (lead >> 3) == 0x1E ? 4
                                               : 0;
    if (length == 0 || pos + length > text.size()) return {0xFFFD, 1};
    // The mask strips the length bits from the lead byte. For C2 A0 the length is 2, the mask 0x1F
    // leaves 2, and the loop yields (2 << 6) | 0x20 = 0xA0, the no-break space.
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[pos + i]);
        if ((next & 0xC0) != 0x80) return {0xFFFD, 1};
        c = (c << 6) | (next & 0x3F);
    }
    return {c, length};
}

std::string_view trim_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const auto [c, length] = decode_at(text, begin);
        if (!is_white_space(c)) break;
        begin += length;
    }
    // UTF-8 is decoded forwards, so the end is found by scanning the whole text and remembering
    // where the last non-space character stopped. Inner spaces are kept, and text made only of
    // white space gives an empty view.
    std::size_t end = begin;  // one past the last non-space character seen
    for (std::size_t pos = begin; pos < text.size();) {
        const auto [c, length] = decode_at(text, pos);
        pos += length;
        if (!is_white_space(c)) end = pos;
    }
    return text.substr(begin, end - begin);
}

struct IconRule {
    std::string_view keyword;
    std::string_view icon;
};
// Order matters: a name containing several keywords gets the icon of the earliest rule.
constexpr std::array<IconRule, 6> kIconRules{{
    {"chrome", "🌐"},
    {"firefox", "🦊"},
    {"edge", "🌊"},
    {"opera", "🎭"},
    {"brave", "🦁"},
    {"vivaldi", "🎨"},
}};
constexpr std::string_view kDefaultIcon = "🌍";

std::string full_lower_case(std::string_view text) {
    // g_utf8_strdown() needs valid UTF-8, so malformed bytes are replaced first.
    const glib::g_str_ptr valid(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
    const glib::g_str_ptr lower(g_utf8_strdown(valid.get(), -1));
    return std::string(lower.get());
}

}  // namespace

// A quoted command yields what lies between the quotes, so "C:\A B\c.exe" -x gives C:\A B\c.exe.
// Without quotes the path ends at the first white space, even if that space belongs to a directory
// name.
std::string executable_from_command(std::string_view command) {
    const std::string_view text = trim_white_space(command);
    if (!text.empty() && text.front() == '"') {
        const auto closing = text.find('"', 1);
        // With no closing quote the whole trimmed text is returned, opening quote included.
        if (closing == std::string_view::npos) return std::string(text);
        return std::string(text.substr(1, closing - 1));
    }
    for (std::size_t pos = 0; pos < text.size();) {
        const auto [c, length] = decode_at(text, pos);
        if (is_white_space(c)) return std::string(text.substr(0, pos));
        pos += length;
    }
    return std::string(text);
}

std::string icon_for_name(std::string_view name) {
    const std::string lower = full_lower_case(name);
    for (const auto& rule : kIconRules) {
        if (lower.find(rule.keyword) != std::string::npos) return std::string(rule.icon);
    }
    return std::string(kDefaultIcon);
}

// An entry that lacks a readable piece is skipped without ending the scan, so one broken
// registration does not hide the rest. A missing root key gives an empty list.
std::vector<BrowserInfo> detect_browsers(const RegistryView& registry, const PathExists& exists) {
    std::vector<BrowserInfo> found;
    const auto root = registry.open_machine_key(kBrowsersKey);
    if (!root) return found;
    for (const auto& subkey_name : root->subkey_names()) {
        if (!subkey_name) continue;
        const auto browser_key = root->open(*subkey_name);
        if (!browser_key) continue;
        // Without a readable display name, the subkey's own name is shown.
        std::string name = browser_key->default_value().value_or(*subkey_name);
        const auto command_key = browser_key->open(kOpenCommand);
        if (!command_key) continue;
        const auto command = command_key->default_value();
        if (!command) continue;
        std::string path = executable_from_command(*command);
        if (!exists(path)) continue;
        // Taken before the push below, which moves the name away.
        std::string icon = icon_for_name(name);
        found.push_back({std::move(name), std::move(path), std::move(icon)});
    }
    return found;
}

}  // namespace linkhaven::browsers

namespace linkhaven::browsers {

bool path_exists(const std::string& path) { return !path.empty() && g_file_test(path.c_str(), G_FILE_TEST_EXISTS); }

}  // namespace linkhaven::browsers
