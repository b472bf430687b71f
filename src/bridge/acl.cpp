/*
 * Holds a table of commands granted to one window and tests addresses against the patterns
 * attached to a grant. A command is looked up by its exact name, and the grant found is what an
 * address is then tested with. A null lookup result has to be handled before that test, because
 * the test takes a reference. Address patterns are split at the scheme, and the remainder goes
 * through a small wildcard matcher. Nothing here keeps state between calls.
 */
#include "bridge/acl.hpp"

#include <algorithm>
#include <cctype>

namespace linkhaven::bridge {

namespace {

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    // The size test must come first: std::equal gets no end for b and would read past a shorter
    // one. The unsigned char parameters keep bytes above 127 from reaching tolower as negative
    // values, which is undefined.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

// Classic glob with backtracking to the last star; "**" is just two stars, so both match any run
// of characters, separators included.
bool glob(std::string_view pattern, std::string_view text) {
    std::size_t p = 0, t = 0;
    std::size_t star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        // Tested before the literal comparison, so a star in the pattern stays a wildcard even
        // when the text has a star at that place.
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            // Lets the last star swallow one more character and retries what follows it. With
            // "a*bc" and "abbc", the star first takes nothing, "c" fails against the second "b",
            // then the star takes one "b" and the rest matches.
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

Permission plain(std::string command) { return Permission{std::move(command), {}}; }

}  // namespace

const Permission* PermissionSet::find(std::string_view command) const {
    auto it =
        std::find_if(permissions.begin(), permissions.end(), [&](const Permission& p) { return p.command == command; });
    // Points into the vector, so it is valid only until the permissions are changed or destroyed.
    return it == permissions.end() ? nullptr : &*it;
}

PermissionSet default_permissions() {
    PermissionSet set;
    set.window_label = "main";
    auto& p = set.permissions;

    for (const char* op : {"load", "execute", "execute_batch", "select", "write_check", "close"})
        p.push_back(plain(std::string("plugin:sql|") + op));

    const std::vector<std::string> opener_scope{"http://*", "https://*", "mailto:*", "tel:*"};
    p.push_back(Permission{"plugin:opener|open_url", opener_scope});
    p.push_back(Permission{"plugin:opener|reveal_item_in_dir", opener_scope});

    const std::vector<std::string> http_scope{"http://**", "https://**"};
    for (const char* op : {"fetch", "fetch_send", "fetch_read_body", "fetch_cancel"})
        p.push_back(Permission{std::string("plugin:http|") + op, http_scope});

    for (const char* op : {"filename", "restore_state", "save_window_state"})
        p.push_back(plain(std::string("plugin:window-state|") + op));

    // The shell's default, read-only set: identity queries, events, resource handles, path helpers
    // and window/web-view queries. None of them changes anything outside the page.
    const char* core[] = {
        "plugin:app|version",
        "plugin:app|name",
        "plugin:app|identifier",
        "plugin:app|shell_version",
        "plugin:event|emit",
        "plugin:event|emit_to",
        "plugin:event|listen",
        "plugin:event|unlisten",
        "plugin:image|new",
        "plugin:image|from_bytes",
        "plugin:image|from_path",
        "plugin:image|rgba",
        "plugin:image|size",
        "plugin:menu|new",
        "plugin:menu|items",
        "plugin:menu|get",
        "plugin:menu|is_checked",
        "plugin:menu|is_enabled",
        "plugin:menu|text",
        "plugin:tray|new",
        "plugin:tray|get_by_id",
        "plugin:resources|close",
        "plugin:path|resolve_directory",
        "plugin:path|resolve",
        "plugin:path|normalize",
        "plugin:path|join",
        "plugin:path|dirname",
        "plugin:path|extname",
        "plugin:path|basename",
        "plugin:path|is_absolute",
        "plugin:window|get_all_windows",
        "plugin:window|scale_factor",
        "plugin:window|inner_position",
        "plugin:window|outer_position",
        "plugin:window|inner_size",
        "plugin:window|outer_size",
        "plugin:window|is_fullscreen",
        "plugin:window|is_minimized",
        "plugin:window|is_maximized",
        "plugin:window|is_focused",
        "plugin:window|is_decorated",
        "plugin:window|is_resizable",
        "plugin:window|is_visible",
        "plugin:window|title",
        "plugin:window|current_monitor",
        "plugin:window|primary_monitor",
        "plugin:window|available_monitors",
        "plugin:webview|get_all_webviews",
        "plugin:webview|webview_position",
        "plugin:webview|webview_size",
    };
    for (const char* name : core) p.push_back(plain(name));
    return set;
}

bool url_matches(std::string_view pattern, std::string_view url) {
    // Schemes are case-insensitive ("HTTPS://x" is an https address); the rest compares exactly.
    const auto pattern_colon = pattern.find(':');
    const auto url_colon = url.find(':');
    if (pattern_colon == std::string_view::npos || pattern.substr(0, pattern_colon).find('*') != std::string_view::npos)
        return glob(pattern, url);
    // Without this return, the substr below would start at npos and throw std::out_of_range.
    if (url_colon == std::string_view::npos) return false;
    if (!equal_ignoring_case(pattern.substr(0, pattern_colon), url.substr(0, url_colon))) return false;
    return glob(pattern.substr(pattern_colon), url.substr(url_colon));
}

bool url_in_scope(const Permission& permission, std::string_view url) {
    // An empty scope means no address limit, not that every address is refused; grants made by
    // plain() are of this kind.
    if (permission.url_scope.empty()) return true;
    return std::any_of(permission.url_scope.begin(), permission.url_scope.end(),
                       [&](const std::string& pattern) { return url_matches(pattern, url); });
}

}  // namespace linkhaven::bridge
