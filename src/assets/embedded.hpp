#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace linkhaven::assets {

/// One page file as compiled into the executable: brotli-compressed bytes under its site path.
struct EmbeddedAsset {
    std::string_view key;  // path from the site root, always beginning with "/"
    const unsigned char* data;
    std::size_t size;          // compressed size
    std::size_t decompressed;  // size after decoding, so decoding can allocate once
};

/// The table generated at build time from the built view layer.
std::span<const EmbeddedAsset> embedded_assets();

}  // namespace linkhaven::assets
