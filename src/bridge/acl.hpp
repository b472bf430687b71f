#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace linkhaven::bridge {

/// One permitted facility command, optionally limited to URL patterns ("https://*", "http://**").
/// In a pattern "*" and "**" match any run of characters, so "https://*" admits every https address.
struct Permission {
    std::string command;
    std::vector<std::string> url_scope;  // empty: no scope
};

/// The capability bound to one window label.
struct PermissionSet {
    std::string window_label;
    std::vector<Permission> permissions;

    const Permission* find(std::string_view command) const;
};

/// The application's permission set for the window "main".
PermissionSet default_permissions();

bool url_matches(std::string_view pattern, std::string_view url);
bool url_in_scope(const Permission& permission, std::string_view url);

}  // namespace linkhaven::bridge
