#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace linkhaven::browsers {

/// One detected browser, serialised as {"name", "path", "icon"} in that key order.
struct BrowserInfo {
    std::string name;
    std::string path;
    std::string icon;
};

/// Read-only view of a registry-like tree: machine-wide registrations of programs. The Windows
/// backend reads HKEY_LOCAL_MACHINE; the freedesktop backend maps desktop entries onto it; the
/// in-memory one serves tests.
class RegistryView {
public:
    class Key {
    public:
        virtual ~Key() = default;  // closing a key is releasing it
        /// Subkey names in the order the registry returns them; an unreadable name is std::nullopt.
        virtual std::vector<std::optional<std::string>> subkey_names() const = 0;
        virtual std::unique_ptr<Key> open(std::string_view subpath) const = 0;  // nullptr on failure
        virtual std::optional<std::string> default_value() const = 0;           // nullopt: unreadable
    };
    virtual ~RegistryView() = default;
    /// Opens a key under HKEY_LOCAL_MACHINE read-only; nullptr when it cannot be opened.
    virtual std::unique_ptr<Key> open_machine_key(std::string_view path) const = 0;
};

using PathExists = std::function<bool(const std::string&)>;

/// The file-system metadata query of detection: true when something exists at `path`.
bool path_exists(const std::string& path);

/// The browsers registered under "SOFTWARE\Clients\StartMenuInternet", in registry order. Never fails.
std::vector<BrowserInfo> detect_browsers(const RegistryView& registry, const PathExists& exists);

/// The executable path of an open command (trimmed; quoted or up to the first white space).
std::string executable_from_command(std::string_view command);
/// The emoji for a display name (first keyword found in the lower-cased name).
std::string icon_for_name(std::string_view name);

}  // namespace linkhaven::browsers
