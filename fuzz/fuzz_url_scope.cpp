// The permission set's URL patterns against any address, and arbitrary patterns against it too.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "bridge/acl.hpp"

using namespace linkhaven;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bridge::PermissionSet permissions = bridge::default_permissions();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const auto& permission : permissions.permissions) (void)bridge::url_in_scope(permission, text);
    // The first line is a pattern, the rest an address.
    const auto newline = text.find('\n');
    if (newline != std::string_view::npos) (void)bridge::url_matches(text.substr(0, newline), text.substr(newline + 1));
    (void)permissions.find(text);
    return 0;
}
