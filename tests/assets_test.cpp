/*
 * Checks how embedded web files are looked up, unpacked and given a content type. Table compresses
 * each file with Brotli and keeps the bytes that its entries point to, and AssetProvider gets a
 * span over those entries, so the table has to outlive the provider. The lookup tests then send
 * request paths through find and compare the key served, the bytes, the content type and the
 * logged fallback lines. The last two tests call content_type_for and utf8_lossy directly, without
 * a table.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

#include "assets/asset_provider.hpp"

using namespace linkhaven::assets;

namespace {

std::string brotli(const std::string& raw) {
    // size has two roles: it goes into the encoder as the capacity of out and comes back as the
    // number of bytes written, which is why the string is cut to it afterwards.
    std::size_t size = BrotliEncoderMaxCompressedSize(raw.size());
    // Brotli returns 0 when the worst-case bound does not fit in size_t. The raw size plus 1024
    // then serves as the buffer size, and the encoder reports failure if that is too small.
    if (size == 0) size = raw.size() + 1024;
    std::string out(size, '\0');
    if (!BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                               reinterpret_cast<const uint8_t*>(raw.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data())))
        throw std::runtime_error("brotli failed");
    out.resize(size);
    return out;
}

// A compressed table as the embedding tool would generate it.
class Table {
public:
    void add(std::string key, std::string raw) {
        keys_.push_back(std::move(key));
        packed_.push_back(brotli(raw));
        // Both pushes come first because the entry only borrows the key and the packed bytes from
        // the back of the deques. The last field is the size before compression.
        entries_.push_back(EmbeddedAsset{keys_.back(), reinterpret_cast<const unsigned char*>(packed_.back().data()),
                                         packed_.back().size(), raw.size()});
    }
    // The span points into entries_, which may move when it grows, so take it only after the last
    // add.
    std::span<const EmbeddedAsset> span() const { return entries_; }

private:
    std::deque<std::string> keys_;  // deque: stable addresses for the string_views in the entries
    std::deque<std::string> packed_;
    std::vector<EmbeddedAsset> entries_;
};

std::string big_script() {
    std::string s;
    // The loop stops on length, not on a line count. It takes roughly ten thousand lines, so i *
    // 7919 stays near 80 million and fits an int. The values jump about: i = 2 gives 15838, and i
    // = 14 gives 110866 % 104729 = 6137.
    for (int i = 0; s.size() < 300000; ++i)
        s += "export const v" + std::to_string(i) + " = " + std::to_string(i * 7919 % 104729) + ";\n";
    return s;
}

struct Site {
    Table table;
    std::string script = big_script();
    Site() {
        table.add("/index.html", "<!doctype html><div id=\"root\"></div>");
        table.add("/about.html", "about");
        table.add("/docs/index.html", "docs");
        table.add("/assets/index-B9M10L8a.js", script);
        table.add("/assets/index-NTuHLog4.css", "body{}");
        table.add("/page-icon.svg", "<svg/>");
        // The key holds the decoded UTF-8 bytes and a real space, so the percent-encoded request
        // for it matches only after decoding.
        table.add("/\xE4\xB8\xAD \xE6\x96\x87.txt", "zh");
    }
};

std::string fallbacks(const std::string& p, int count) {
    // These are the fallbacks in the order they are tried, and count says how many were needed.
    // For "docs" and 2 the log names docs.html and then docs/index.html, where the search ends.
    // The array has three names, so count must not exceed 3.
    const std::string names[] = {p + ".html", p + "/index.html", "index.html"};
    std::string out;
    for (int i = 0; i < count; ++i) out += "Asset `" + p + "` not found; fallback to " + names[i] + "\n";
    return out;
}

}  // namespace

TEST(AssetLookup, ServesKeysAndFallbacksInOrder) {
    struct Case {
        std::string request;
        std::string served;
        std::string log;
    };
    // An empty log means the key matched without a fallback. "%2Fabout.html" shows that decoding
    // happens before the leading slash is dropped, "%FF" becomes a replacement character in the
    // logged name, and the incomplete escape in "/100%" stays as it is.
    const std::vector<Case> cases = {
        {"/", "/index.html", ""},
        {"", "/index.html", ""},
        {"//", "/index.html", ""},
        {"/index.html", "/index.html", ""},
        {"/page-icon.svg/", "/page-icon.svg", ""},
        {"/settings", "/index.html", fallbacks("settings", 3)},
        {"/about", "/about.html", fallbacks("about", 1)},
        {"/docs", "/docs/index.html", fallbacks("docs", 2)},
        {"/docs/", "/docs/index.html", fallbacks("docs", 2)},
        // Only one trailing slash goes; the second stays part of the name.
        {"/docs//", "/index.html", fallbacks("docs/", 3)},
        {"/assets/index-NTuHLog4.css", "/assets/index-NTuHLog4.css", ""},
        {"/%E4%B8%AD%20%E6%96%87.txt", "/\xE4\xB8\xAD \xE6\x96\x87.txt", ""},
        {"%2Fabout.html", "/about.html", ""},
        {"/bad%FFname", "/index.html", fallbacks("bad\xEF\xBF\xBDname", 3)},
        {"/100%", "/index.html", fallbacks("100%", 3)},
    };
    Site site;
    for (const auto& c : cases) {
        std::string log;
        AssetProvider provider(site.table.span(), [&](const std::string& line) { log += line + "\n"; });
        const auto asset = provider.find(c.request);
        ASSERT_TRUE(asset) << c.request;
        EXPECT_EQ(asset->key, c.served) << c.request;
        EXPECT_EQ(log, c.log) << c.request;
    }
}

TEST(AssetLookup, ReturnsDecompressedBytesAndContentType) {
    Site site;
    AssetProvider provider(site.table.span());
    const auto script = provider.find("/assets/index-B9M10L8a.js");
    ASSERT_TRUE(script);
    EXPECT_EQ(script->bytes.size(), site.script.size());
    EXPECT_EQ(script->bytes, site.script);
    EXPECT_EQ(script->content_type, "text/javascript; charset=utf-8");

    const auto page = provider.find("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->bytes, "<!doctype html><div id=\"root\"></div>");
    EXPECT_EQ(page->content_type, "text/html; charset=utf-8");
}

TEST(AssetLookup, NotFoundWhenNoFallbackExists) {
    // With no index.html in the table, even the last fallback misses and find has nothing to
    // return.
    Table table;
    table.add("/assets/app.js", "x");
    std::vector<std::string> log;
    AssetProvider provider(table.span(), [&](const std::string& line) { log.push_back(line); });
    EXPECT_FALSE(provider.find("/settings"));
    // One line for each name tried: settings.html, settings/index.html and index.html.
    EXPECT_EQ(log.size(), 3u);
    EXPECT_FALSE(provider.find("/"));
}

TEST(AssetLookup, CorruptEntryIsAnErrorNotGarbage) {
    const unsigned char junk[] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The entry is built by hand because Table would compress its input properly. It promises 100
    // bytes of content behind eight bytes of junk.
    const EmbeddedAsset table[] = {{"/index.html", junk, sizeof junk, 100}};
    AssetProvider provider(table);
    EXPECT_THROW(provider.find("/"), std::runtime_error);
}

TEST(AssetLookup, ContentTypesByExtension) {
    // "/s.CSS" shows that the case of the extension does not matter, and "/dir.v2/file" that a dot
    // in a folder name is not taken for one.
    const std::pair<const char*, const char*> cases[] = {
        {"/index.html", "text/html; charset=utf-8"},
        {"/a/b.js", "text/javascript; charset=utf-8"},
        {"/m.mjs", "text/javascript; charset=utf-8"},
        {"/s.CSS", "text/css; charset=utf-8"},
        {"/p.svg", "image/svg+xml"},
        {"/i.png", "image/png"},
        {"/f.ico", "image/x-icon"},
        {"/d.json", "application/json"},
        {"/f.woff2", "font/woff2"},
        {"/noext", "application/octet-stream"},
        {"/dir.v2/file", "application/octet-stream"},
        {"/x.unknown", "application/octet-stream"},
    };
    for (const auto& [key, type] : cases) EXPECT_EQ(content_type_for(key), type) << key;
}

TEST(AssetLookup, IllFormedUtf8BecomesReplacementCharacters) {
    const std::string R = "\xEF\xBF\xBD";
    // A valid but unfinished prefix counts as one error, while a byte that cannot follow its lead
    // byte is an error of its own. So E4 B8 gives one mark and F4 90 80 80 gives four. The "a\xFF"
    // literal is split because the b would otherwise be read as another hex digit.
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"\xE4\xB8\xAD\xF0\x9F\x93\x8C", "\xE4\xB8\xAD\xF0\x9F\x93\x8C"},  // 中📌 unchanged
        {"a\xFF"
         "b",
         "a" + R + "b"},
        {"\xE4\xB8", R},                      // truncated sequence: one replacement
        {"\xE4\xB8z", R + "z"},               // the next valid byte survives
        {"\xC0\xAF", R + R},                  // overlong
        {"\xED\xA0\x80", R + R + R},          // surrogate
        {"\xF4\x90\x80\x80", R + R + R + R},  // above U+10FFFF
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(utf8_lossy(in), out);
}
