#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browsers/browsers.hpp"

namespace linkhaven::browsers {

/// A registry tree held in memory. Subkeys keep the order they were added in, so a test decides
/// the enumeration order; a subkey may be marked unreadable (its name cannot be read) or
/// unopenable, and a default value may be absent.
class MemoryRegistry final : public browsers::RegistryView {
public:
    struct Node {
        std::string name;
        std::optional<std::string> default_value;
        bool name_readable = true;
        bool openable = true;
        std::vector<std::unique_ptr<Node>> children;

        /// The child with this name, created when missing.
        Node& child(std::string_view child_name);
        const Node* find(std::string_view child_name) const;
    };

    /// The node at a backslash-separated path under HKEY_LOCAL_MACHINE, created when missing.
    Node& at(std::string_view path);

    std::unique_ptr<Key> open_machine_key(std::string_view path) const override;

private:
    Node root_;
};

}  // namespace linkhaven::browsers
