#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "assets/embedded.hpp"

namespace linkhaven::assets {

struct Asset {
    std::string key;           // the table key that was served, e.g. "/index.html"
    std::string bytes;         // decompressed
    std::string content_type;  // e.g. "text/html; charset=utf-8"
};

/// Serves page files from the compressed table: normalises the request path, tries the fallbacks
/// (p.html, p/index.html, index.html) and decompresses the hit.
class AssetProvider {
public:
    using DebugLog = std::function<void(const std::string&)>;

    explicit AssetProvider(std::span<const EmbeddedAsset> table, DebugLog debug = {});

    std::optional<Asset> find(std::string_view request_path) const;

private:
    std::span<const EmbeddedAsset> table_;
    DebugLog debug_;
};

}  // namespace linkhaven::assets
