// Request paths against a small table of real brotli entries: normalising, fallbacks, decoding.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <brotli/encode.h>

#include "assets/asset_provider.hpp"

using namespace linkhaven;

namespace {

// Each entry holds a raw pointer into `compressed`, so the strings must stay in place and
// unchanged for as long as the entries are used. A copied Table would still point into the
// original.
struct Table {
    std::vector<std::string> keys;
    std::vector<std::string> compressed;
    std::vector<assets::EmbeddedAsset> entries;

    Table() {
        const std::vector<std::pair<std::string, std::string>> files{
            {"/index.html", "<!doctype html><div id=\"root\"></div>"},
            {"/assets/index.js", "export const x = 1;"},
            {"/settings/index.html", "settings"},
            {"/about.html", "about"},
            {"/页面.html", "非 ASCII"},
        };
        keys.reserve(files.size());
        compressed.reserve(files.size());
        for (const auto& [key, content] : files) {
            // The buffer starts at the largest size brotli can need. `out_size` goes in as that
            // capacity and comes back as the length written, to which the string is then cut.
            std::string out(BrotliEncoderMaxCompressedSize(content.size()), '\0');
            std::size_t out_size = out.size();
            BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, content.size(),
                                  reinterpret_cast<const std::uint8_t*>(content.data()), &out_size,
                                  reinterpret_cast<std::uint8_t*>(out.data()));
            out.resize(out_size);
            keys.push_back(key);
            compressed.push_back(std::move(out));
        }
        // Entries are built in a second loop, once both vectors have stopped growing. Short
        // strings keep their bytes inside the string object, so a later reallocation would move
        // them and leave the pointers dangling. The three vectors share one order, so index i
        // means the same file in each.
        for (std::size_t i = 0; i < keys.size(); ++i) {
            entries.push_back({keys[i], reinterpret_cast<const unsigned char*>(compressed[i].data()),
                               compressed[i].size(), files[i].second.size()});
        }
    }
};

}  // namespace

// The table is compressed once, on the first input, and reused for later ones. It must be declared
// before the provider, which is built from its entries.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Table table;
    static const assets::AssetProvider provider(table.entries);
    const std::string_view path(reinterpret_cast<const char*>(data), size);
    auto asset = provider.find(path);
    if (!asset) __builtin_trap();  // index.html is always the last fallback
    (void)assets::content_type_for(path);
    (void)assets::utf8_lossy(path);
    return 0;
}
