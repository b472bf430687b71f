/*
 * Turns text from another program into either a request to add a bookmark or a refusal worded for
 * the user. read_incoming trims the text and looks at its scheme: a linkhaven address is unpacked
 * into its parameters, and anything else is taken whole as the address. Both ways end in
 * check_address, so the size limits and the scheme rule hold for both. Refusals are returned as
 * values, and no state is kept between calls.
 */
#include "app/incoming_address.hpp"

#include <glib.h>

#include <algorithm>
#include <array>

#include "glib/handles.hpp"

namespace linkhaven::app {

namespace {

constexpr std::string_view kAddScheme = "linkhaven";
// Counted in Unicode characters, not bytes, so the cut in shown never falls inside a character.
constexpr std::size_t kShownLength = 80;

std::string_view trim(std::string_view text) {
    const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

// Changes ASCII letters only, so the result does not depend on the locale and the bytes of UTF-8
// characters stay as they are.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(g_ascii_tolower(c));
    return out;
}

/// The scheme as written (RFC 3986 letters), or empty when the text does not start with one.
std::string_view scheme_of(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0) return {};
    const std::string_view scheme = text.substr(0, colon);
    if (!g_ascii_isalpha(scheme.front())) return {};
    // Dots are allowed, so "example.com:80" yields "example.com" as its scheme; keepable_scheme
    // then turns it down because it is not one of the four kept.
    const bool plain = std::all_of(scheme.begin(), scheme.end(),
                                   [](char c) { return g_ascii_isalnum(c) || c == '+' || c == '-' || c == '.'; });
    return plain ? scheme : std::string_view{};
}

/// The text to quote in a message: valid UTF-8, cut short.
std::string shown(std::string_view text) {
    glib::g_str_ptr valid(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
    const char* start = valid.get();
    // Text of exactly 80 characters is quoted whole; 81 characters give the first 80 and an
    // ellipsis.
    if (g_utf8_strlen(start, -1) <= static_cast<glong>(kShownLength)) return start;
    const char* end = g_utf8_offset_to_pointer(start, kShownLength);
    return std::string(start, end) + "…";
}

// Without the cast, a signed char would make bytes from 0x80 up negative, and every non-ASCII
// address would seem to hold control characters.
bool has_control_characters(std::string_view text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

IncomingRefusal too_long(std::string_view what) {
    return {"传入的" + std::string(what) + "超过 8 KiB，未打开添加对话框"};
}

Incoming check_address(std::string url, std::string title, std::string note) {
    if (url.size() > kMaxIncomingParameter) return too_long("网址");
    if (title.size() > kMaxIncomingParameter) return too_long("标题");
    if (note.size() > kMaxIncomingParameter) return too_long("备注");
    if (url.empty()) return IncomingRefusal{"传入的链接没有网址，未打开添加对话框"};
    if (keepable_scheme(url).empty()) {
        return IncomingRefusal{"只能添加 http、https、ftp 或 file 网址，未打开添加对话框: " + shown(url)};
    }
    // Text fields of the dialog: a title keeps no line breaks; the note may.
    for (char& c : title) {
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    }
    return AddRequest{std::move(url), std::move(title), std::move(note)};
}

Incoming read_add_address(std::string_view text) {
    GError* raw = nullptr;
    const std::string copy(text);
    // The query stays percent-encoded here so that an encoded "&" inside a value, %26, is not
    // taken for a separator when the parameters are split below.
    glib::g_uri_ptr uri(
        g_uri_parse(copy.c_str(), static_cast<GUriFlags>(G_URI_FLAGS_ENCODED_QUERY | G_URI_FLAGS_PARSE_RELAXED), &raw));
    glib::g_error_ptr error(raw);
    const char* host = uri ? g_uri_get_host(uri.get()) : nullptr;
    const char* path = uri ? g_uri_get_path(uri.get()) : nullptr;
    const bool add = host && g_ascii_strcasecmp(host, "add") == 0 && path && (!*path || g_strcmp0(path, "/") == 0);
    if (!add) return IncomingRefusal{"无法识别的 linkhaven 链接，未打开添加对话框: " + shown(text)};
    std::string url, title, note;
    // With no query all three values stay empty, and check_address refuses the empty url.
    if (const char* query = g_uri_get_query(uri.get())) {
        // "+" stands for a space, as in a form; a bookmarklet writes every character it means.
        glib::handle<GHashTable, g_hash_table_unref> params(
            g_uri_parse_params(query, -1, "&", G_URI_PARAMS_WWW_FORM, nullptr));
        if (!params) return IncomingRefusal{"无法识别的 linkhaven 链接，未打开添加对话框: " + shown(text)};
        const auto param = [&params](const char* key) {
            const auto* value = static_cast<const char*>(g_hash_table_lookup(params.get(), key));
            return std::string(value ? value : "");
        };
        url = param("url");
        title = param("title");
        note = param("note");
    }
    // Trimmed again after decoding, since %20 or "+" can put spaces at the ends that the first
    // trim could not see.
    url = std::string(trim(url));
    return check_address(std::move(url), std::move(title), std::move(note));
}

}  // namespace

std::string keepable_scheme(std::string_view address) {
    const std::string scheme = lower(scheme_of(address));
    static constexpr std::array<std::string_view, 4> kTaken{"http", "https", "ftp", "file"};
    if (std::find(kTaken.begin(), kTaken.end(), scheme) == kTaken.end()) return {};
    if (has_control_characters(address)) return {};
    // Lower-casing keeps the length, so the size of the scheme also fits the address as written;
    // the extra 1 skips the colon.
    std::string_view rest = address.substr(scheme.size() + 1);
    if (scheme == "file") {
        // file:///path or file://host/path: a path is what it needs.
        if (rest.starts_with("//")) rest.remove_prefix(2);
        const auto slash = rest.find('/');
        return slash != std::string_view::npos && slash + 1 < rest.size() ? scheme : std::string{};
    }
    if (!rest.starts_with("//")) return {};
    rest.remove_prefix(2);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    // The last "@" ends the user part, so user:pw@host:80 becomes host:80 before the colon is
    // searched for.
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    // A bracketed IPv6 host contains colons, so it must be handled before the cut at the first
    // colon: [::1] passes, [] does not.
    if (authority.starts_with("[")) return authority.size() > 2 ? scheme : std::string{};
    const std::string_view host = authority.substr(0, authority.find(':'));
    return host.empty() ? std::string{} : scheme;
}

Incoming read_incoming(std::string_view argument) {
    const std::string_view text = trim(argument);
    if (text.size() > 4 * kMaxIncomingParameter) return too_long("链接");
    if (lower(scheme_of(text)) == kAddScheme) return read_add_address(text);
    return check_address(std::string(text), {}, {});
}

}  // namespace linkhaven::app
