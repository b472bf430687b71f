/*
 * Keeps a registry-like tree in memory and serves it through the RegistryView interface. Writers
 * build it with at(), which creates missing nodes; readers go through open_machine_key() and the
 * keys it returns, which only walk existing nodes. Keys refer to nodes instead of copying them, so
 * the registry must outlive its keys.
 */
#include "browsers/memory_registry.hpp"

namespace linkhaven::browsers {
namespace {

// Empty parts are dropped, so leading, trailing or doubled backslashes make no difference:
// "\a\\b\" gives a and b. The parts are views into the caller's text.
std::vector<std::string_view> split_path(std::string_view path) {
    std::vector<std::string_view> parts;
    while (!path.empty()) {
        const auto separator = path.find('\\');
        const auto part = path.substr(0, separator);
        if (!part.empty()) parts.push_back(part);
        if (separator == std::string_view::npos) break;
        path.remove_prefix(separator + 1);
    }
    return parts;
}

// Each node on the way must be openable, not just the last. The starting node is not tested, and
// an empty path returns it.
const MemoryRegistry::Node* walk(const MemoryRegistry::Node& from, std::string_view path) {
    const MemoryRegistry::Node* node = &from;
    for (const auto part : split_path(path)) {
        node = node->find(part);
        if (node == nullptr || !node->openable) return nullptr;
    }
    return node;
}

class MemoryKey final : public browsers::RegistryView::Key {
public:
    explicit MemoryKey(const MemoryRegistry::Node& node) : node_(node) {}

    std::vector<std::optional<std::string>> subkey_names() const override {
        std::vector<std::optional<std::string>> names;
        for (const auto& child : node_.children) {
            // An unreadable name still takes its place in the list as nullopt, though the child
            // can be opened by anyone who knows its name.
            names.push_back(child->name_readable ? std::optional(child->name) : std::nullopt);
        }
        return names;
    }

    std::unique_ptr<Key> open(std::string_view subpath) const override {
        const auto* node = walk(node_, subpath);
        return node ? std::make_unique<MemoryKey>(*node) : nullptr;
    }

    std::optional<std::string> default_value() const override { return node_.default_value; }

private:
    const MemoryRegistry::Node& node_;
};

}  // namespace

// Names match exactly, including case. A new child goes to the end, so listing follows creation
// order.
MemoryRegistry::Node& MemoryRegistry::Node::child(std::string_view child_name) {
    for (auto& existing : children) {
        if (existing->name == child_name) return *existing;
    }
    // Each node has its own allocation, so references handed out earlier stay valid when siblings
    // are added.
    children.push_back(std::make_unique<Node>());
    children.back()->name = std::string(child_name);
    return *children.back();
}

const MemoryRegistry::Node* MemoryRegistry::Node::find(std::string_view child_name) const {
    for (const auto& existing : children) {
        if (existing->name == child_name) return existing.get();
    }
    return nullptr;
}

// Ignores the openable flag, so a node can still be reached and changed after it was marked as not
// openable.
MemoryRegistry::Node& MemoryRegistry::at(std::string_view path) {
    Node* node = &root_;
    for (const auto part : split_path(path)) node = &node->child(part);
    return *node;
}

std::unique_ptr<browsers::RegistryView::Key> MemoryRegistry::open_machine_key(std::string_view path) const {
    const auto* node = walk(root_, path);
    return node ? std::make_unique<MemoryKey>(*node) : nullptr;
}

}  // namespace linkhaven::browsers
