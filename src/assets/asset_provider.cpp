/*
 * Turns the path of a page request into a decoded file from a table compiled into the program. The
 * path is cleaned into a name, the name is looked up with fallbacks, and the hit is decompressed
 * and given a content type taken from its key. Nothing is cached, so each request scans the table
 * and decodes again. The provider only views the table, which must outlive it.
 */
#include "assets/asset_provider.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <stdexcept>

namespace linkhaven::assets {

namespace {

// The -1 for a non-hex character lets the caller tell it from the digit 0.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A "%" not followed by two hex digits is kept as it is.
std::string percent_decode(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        // Both digits must lie inside the input: in "%4" the second is absent, so the "%" is
        // copied. Decoded output is not scanned again, so "%2541" gives "%41", not "A".
        if (in[i] == '%' && i + 2 < in.size()) {
            const int hi = hex_value(in[i + 1]);
            const int lo = hex_value(in[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += in[i];
    }
    return out;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

std::string utf8_lossy(std::string_view in) {
    // Each maximal ill-formed subsequence becomes one U+FFFD (the Unicode "substitution of maximal
    // subparts" practice), so a stray byte costs one character and never swallows valid text.
    std::string out;
    out.reserve(in.size());
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(in[i]); };
    std::size_t i = 0;
    while (i < in.size()) {
        const unsigned char b0 = byte(i);
        if (b0 < 0x80) {
            out += static_cast<char>(b0);
            ++i;
            continue;
        }
        std::size_t need = 0;
        // Bounds for the first continuation byte. The exceptions below shut out overlong forms
        // (E0, F0), surrogates (ED) and values above U+10FFFF (F4).
        unsigned char lo = 0x80, hi = 0xBF;
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            need = 1;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            need = 2;
            if (b0 == 0xE0) lo = 0xA0;
            if (b0 == 0xED) hi = 0x9F;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            need = 3;
            if (b0 == 0xF0) lo = 0x90;
            if (b0 == 0xF4) hi = 0x8F;
        } else {
            // A continuation byte without a lead, C0, C1, or F5 and above cannot start a
            // character.
            out += kReplacement;
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        std::size_t got = 0;
        while (got < need && j < in.size()) {
            const unsigned char b = byte(j);
            const unsigned char min = got == 0 ? lo : 0x80;
            const unsigned char max = got == 0 ? hi : 0xBF;
            if (b < min || b > max) break;
            ++j;
            ++got;
        }
        if (got == need) {
            out.append(in.substr(i, j - i));
        } else {
            out += kReplacement;
        }
        // Resume at the byte that broke the sequence, not after it: E2 82 41 yields one U+FFFD and
        // then "A". j is at least i + 1, so the loop always advances.
        i = j;
    }
    return out;
}

std::string normalize_asset_path(std::string_view request_path) {
    // The trailing slash goes before decoding and the leading one after, so an encoded slash is
    // dropped only at the front: "/docs%2F" becomes "docs/", while "%2Fdocs" becomes "docs".
    if (request_path.ends_with('/')) request_path.remove_suffix(1);
    std::string p = utf8_lossy(percent_decode(request_path));
    if (p.starts_with('/')) p.erase(0, 1);
    if (p.empty()) p = "index.html";
    return p;
}

std::string content_type_for(std::string_view key) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kTypes{{
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".ico", "image/x-icon"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},
        {".otf", "font/otf"},
        {".txt", "text/plain; charset=utf-8"},
        {".wasm", "application/wasm"},
    }};
    const auto slash = key.rfind('/');
    const auto dot = key.rfind('.');
    // A dot in a folder name is no extension: in "/v1.2/readme" the last dot lies before the last
    // slash.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return "application/octet-stream";
    std::string ext(key.substr(dot));
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& [suffix, type] : kTypes)
        if (suffix == ext) return std::string(type);
    return "application/octet-stream";
}

std::string decompress(const EmbeddedAsset& asset) {
    std::string out(asset.decompressed, '\0');
    std::size_t size = out.size();
    // size goes in as the buffer's capacity and comes back as the bytes written. A longer stream
    // fails in the decoder; a shorter one succeeds, and the size comparison catches it.
    const auto result = BrotliDecoderDecompress(asset.size, asset.data, &size, reinterpret_cast<uint8_t*>(out.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || size != asset.decompressed)
        throw std::runtime_error("embedded asset " + std::string(asset.key) + " cannot be decoded");
    return out;
}

AssetProvider::AssetProvider(std::span<const EmbeddedAsset> table, DebugLog debug)
    : table_(table), debug_(std::move(debug)) {}

std::optional<Asset> AssetProvider::find(std::string_view request_path) const {
    const std::string p = normalize_asset_path(request_path);
    const auto lookup = [&](std::string_view name) -> const EmbeddedAsset* {
        const std::string key = "/" + std::string(name);
        auto it = std::find_if(table_.begin(), table_.end(), [&](const EmbeddedAsset& a) { return a.key == key; });
        return it == table_.end() ? nullptr : &*it;
    };

    const EmbeddedAsset* hit = lookup(p);
    if (!hit) {
        // For "about" this tries "/about.html", "/about/index.html", then "/index.html". While the
        // table holds the last, an unknown path gets that page rather than nothing.
        for (const std::string& name : {p + ".html", p + "/index.html", std::string("index.html")}) {
            if (debug_) debug_("Asset `" + p + "` not found; fallback to " + name);
            if ((hit = lookup(name))) break;
        }
    }
    if (!hit) return std::nullopt;
    // The type follows the key that was hit, not the request: "about" served from "/about.html" is
    // HTML.
    return Asset{std::string(hit->key), decompress(*hit), content_type_for(hit->key)};
}

}  // namespace linkhaven::assets
