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

    /// The asset for a request path, or nothing when neither it nor a fallback exists. Throws
    /// std::runtime_error when the table entry cannot be decoded (a broken build, not a user error).
    std::optional<Asset> find(std::string_view request_path) const;

private:
    std::span<const EmbeddedAsset> table_;
    DebugLog debug_;
};

/// The lookup name of a request path: one trailing "/" dropped, percent-decoded (ill-formed UTF-8
/// becomes U+FFFD), one leading "/" dropped, empty → "index.html".
std::string normalize_asset_path(std::string_view request_path);
/// Bytes as UTF-8 text, each ill-formed sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
/// The content type served for a table key, by its extension.
std::string content_type_for(std::string_view key);
/// The decompressed bytes of one table entry; throws std::runtime_error when they cannot be decoded.
std::string decompress(const EmbeddedAsset& asset);

}  // namespace linkhaven::assets
