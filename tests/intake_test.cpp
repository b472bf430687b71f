// What arrives from outside: incoming addresses, the host's event queue and the kept icons.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <variant>

#include <glib.h>

#include "app/host_events.hpp"
#include "app/incoming_address.hpp"
#include "bridge/router.hpp"
#include "favicon/icon_cache.hpp"
#include "test_support.hpp"

using namespace linkhaven;

namespace {

using linkhaven::testing::InlineExecutor;
using linkhaven::testing::TempDir;

struct IncomingCase {
    const char* argument;
    const char* url;  // nullptr: refused
    const char* title = "";
    const char* note = "";
};

TEST(IncomingAddress, ReadsTheSchemeAndBareAddressesAndRefusesTheRest) {
    const IncomingCase cases[] = {
        {"linkhaven://add?url=https%3A%2F%2Fexample.com%2Fa%3Fb%3D1%26c%3D2&title=Hi%20there&note=line1%0Aline2",
         "https://example.com/a?b=1&c=2", "Hi there", "line1\nline2"},
        {"LINKHAVEN://ADD/?url=http://example.com/&title=a+b", "http://example.com/", "a b"},
        {"linkhaven://add?title=%E4%B8%AD%E6%96%87&url=ftp%3A%2F%2Ffiles.example%2Fx", "ftp://files.example/x", "中文"},
        {"linkhaven://add?url=file%3A%2F%2F%2Fhome%2Fme%2Fa%20b.html", "file:///home/me/a b.html"},
        // A title keeps no line breaks; unknown parameters are ignored.
        {"linkhaven://add?url=https://e.example/&title=a%0Ab&x=1", "https://e.example/", "a b"},
        // Spaces, quotes and non-ASCII text are the user's to keep.
        {"  https://example.com/a b\"c'd/中文  ", "https://example.com/a b\"c'd/中文"},
        {"https://user@[::1]:8080/x", "https://user@[::1]:8080/x"},
        {"HTTP://EXAMPLE.COM", "HTTP://EXAMPLE.COM"},
        // Refused: other schemes, no address, no host, other linkhaven actions.
        {"javascript:alert(1)", nullptr},
        {"linkhaven://add?url=javascript%3Aalert(1)", nullptr},
        {"linkhaven://add?url=data%3Atext%2Fhtml%2Cx", nullptr},
        {"linkhaven://add?title=only", nullptr},
        {"linkhaven://remove?url=https://example.com/", nullptr},
        {"linkhaven://localhost/index.html", nullptr},
        {"mailto:someone@example.com", nullptr},
        {"https:///nohost", nullptr},
        {"https:example.com", nullptr},
        {"file:///", nullptr},
        {"example.com", nullptr},
        {"/home/me/page.html", nullptr},
        {"--help", nullptr},
        {"", nullptr},
        {"https://example.com/\n", "https://example.com/"},
        {"https://exa\nmple.com/", nullptr},
    };
    for (const auto& c : cases) {
        const auto read = app::read_incoming(c.argument);
        if (!c.url) {
            ASSERT_TRUE(std::holds_alternative<app::IncomingRefusal>(read)) << c.argument;
            EXPECT_FALSE(std::get<app::IncomingRefusal>(read).message.empty()) << c.argument;
            continue;
        }
        // std::get on the refusal would throw for an accepted address, but the streamed text is
        // evaluated only when the assertion fails, and then the variant holds the refusal.
        ASSERT_TRUE(std::holds_alternative<app::AddRequest>(read))
            << c.argument << ": " << std::get<app::IncomingRefusal>(read).message;
        const auto& request = std::get<app::AddRequest>(read);
        EXPECT_EQ(request.url, c.url) << c.argument;
        EXPECT_EQ(request.title, c.title) << c.argument;
        EXPECT_EQ(request.note, c.note) << c.argument;
    }
}

TEST(IncomingAddress, AParameterOverEightKibibytesIsRefusedWithAClearMessage) {
    // The prefix has 18 characters, so the filler brings the address to exactly the limit, which
    // is still accepted; one more letter goes over.
    const std::string at_limit(app::kMaxIncomingParameter - std::string("https://e.example/").size(), 'a');
    EXPECT_TRUE(std::holds_alternative<app::AddRequest>(app::read_incoming("https://e.example/" + at_limit)));
    const std::string over = "https://e.example/" + at_limit + "a";
    const std::string note(app::kMaxIncomingParameter + 1, 'n');
    // The limit holds for a bare address as well as for a single parameter. In the last two
    // arguments the url is short and valid, so the note or title alone causes the refusal.
    for (const auto& argument : {over, "linkhaven://add?url=https://e.example/&note=" + note,
                                 "linkhaven://add?url=https://e.example/&title=" + note}) {
        const auto read = app::read_incoming(argument);
        ASSERT_TRUE(std::holds_alternative<app::IncomingRefusal>(read)) << argument.substr(0, 60);
        EXPECT_NE(std::get<app::IncomingRefusal>(read).message.find("8 KiB"), std::string::npos);
    }
    // The quoted address in a refusal is cut short and stays valid UTF-8.
    const auto refused = app::read_incoming("gopher://" + std::string(500, 'x') + "\xff");
    const auto& message = std::get<app::IncomingRefusal>(refused).message;
    // 500 letters and a stray byte went in, so a message under 300 bytes shows the cut, and the
    // validity check rules out a raw bad byte in it.
    EXPECT_LT(message.size(), 300u);
    EXPECT_TRUE(g_utf8_validate(message.data(), static_cast<gssize>(message.size()), nullptr));
}

TEST(HostEvents, QueueUntilTakenWakeOnEachPushAndDropTheOldestBeyondCapacity) {
    app::HostEvents events(3);
    int wakes = 0;
    events.set_wake([&] { ++wakes; });
    // The type in the payload must lose to the name given to push. The reply below is compared as
    // text, so key order matters too: type comes first, then the payload's other fields.
    events.push("add-request", {{"url", "https://a.example/"}, {"type", "forged"}});
    events.push("incoming-refused", {{"message", "no"}});
    EXPECT_EQ(wakes, 2);

    InlineExecutor executor;
    bridge::Router router(executor, bridge::PermissionSet{});
    app::register_host_event_commands(router, events);
    std::string envelope;
    router.dispatch({"take_host_events", bridge::Json::object(), "main"},
                    bridge::Reply([&](std::string e) { envelope = std::move(e); }));
    EXPECT_EQ(
        envelope,
        R"({"ok":[{"type":"add-request","url":"https://a.example/"},{"type":"incoming-refused","message":"no"}]})");
    EXPECT_EQ(events.take(), bridge::Json::array());

    // With room for three, the pushes numbered 0 to 4 leave 2, 3 and 4: the two oldest go.
    for (int i = 0; i < 5; ++i) events.push("n", {{"i", i}});
    const auto kept = events.take();
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[0]["i"], 2);
    EXPECT_EQ(kept[2]["i"], 4);
}

// The smallest PNG there is: a 1×1 image.
constexpr unsigned char kPngBytes[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
    0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00,
    0x0d, 0x49, 0x44, 0x41, 0x54, 0x78, 0xda, 0x63, 0xfc, 0xcf, 0xc0, 0x50, 0x0f, 0x00, 0x04, 0x85, 0x01, 0x80,
    0x84, 0xa9, 0x8c, 0x21, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
// The length is passed because the image holds zero bytes, and a string built from the pointer
// alone would end at the first one.
const std::string kPng(reinterpret_cast<const char*>(kPngBytes), sizeof kPngBytes);

TEST(IconCache, KeepsAndFindsIconsByHostOnly) {
    TempDir tmp{"linkhaven-icons"};
    // The cache gets a subfolder so that a host of ../evil, if used as a path, would land in
    // tmp.path, where the test can look for evil.icon.
    favicon::IconCache cache(tmp.path / "icons");
    EXPECT_FALSE(cache.find("example.com"));
    ASSERT_TRUE(cache.keep("example.com", "https://icons.example/example.com.ico", kPng));
    const auto icon = cache.find("example.com");
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->bytes, kPng);
    // keep() is given no content type, so the type has to be worked out from the bytes.
    EXPECT_EQ(icon->content_type, "image/png");
    EXPECT_EQ(icon->source, "https://icons.example/example.com.ico");
    EXPECT_LT(std::chrono::system_clock::now() - icon->fetched, std::chrono::minutes(1));
    EXPECT_FALSE(cache.find("EXAMPLE.com"));  // the page asks by the host as written by the parser

    // Not an image, or not a host name: nothing is kept, nothing is written outside the folder.
    EXPECT_FALSE(cache.keep("html.example", "https://x/", "<!doctype html><title>x</title>"));
    EXPECT_FALSE(cache.keep("empty.example", "https://x/", ""));
    for (const char* host : {"../evil", "a/b", "", ".", "a b", "..", "x\ny"}) {
        // The image is valid here, so the host alone must cause the refusal, and find() has to
        // turn the same names down as well.
        EXPECT_FALSE(cache.keep(host, "https://x/", kPng)) << host;
        EXPECT_FALSE(cache.find(host)) << host;
    }
    EXPECT_TRUE(cache.keep("[::1]", "https://x/", kPng));
    EXPECT_TRUE(cache.find("[::1]"));
    EXPECT_FALSE(std::filesystem::exists(tmp.path / "evil.icon"));

    // A damaged file counts as none.
    std::ofstream(tmp.path / "icons" / "broken.example.icon") << "no line break";
    EXPECT_FALSE(cache.find("broken.example"));
}

TEST(IconCache, StaysWithinItsSizeDroppingTheOldestAndTellsWhenAnIconIsOld) {
    TempDir tmp{"linkhaven-icons"};
    favicon::IconCache::Limits limits;
    limits.max_icon = 4096;
    // A kept file is the source address, a line break and the image: 11 + 70 = 81 bytes. The total
    // of 3 * 81 + 40 = 283 holds three files (243) but not four (324).
    const auto one_file = kPng.size() + std::string("https://x/\n").size();
    limits.max_total = 3 * one_file + one_file / 2;  // room for three
    favicon::IconCache cache(tmp.path, limits);
    EXPECT_FALSE(cache.keep("big.example", "https://x/", kPng + std::string(5000, '\0')));
    const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 40);
    for (const char* host : {"a.example", "b.example", "c.example"}) ASSERT_TRUE(cache.keep(host, "https://x/", kPng));
    // The file's modification time serves as the icon's age, both for staleness and for the choice
    // of what to drop. Setting it back 40 days makes a.example the clear oldest, where files
    // written in quick succession could share a time.
    std::filesystem::last_write_time(tmp.path / "a.example.icon", old);
    const auto stale = cache.find("a.example");
    ASSERT_TRUE(stale);
    EXPECT_TRUE(cache.is_stale(*stale, std::chrono::system_clock::now()));
    EXPECT_FALSE(cache.is_stale(*cache.find("b.example"), std::chrono::system_clock::now()));

    ASSERT_TRUE(cache.keep("d.example", "https://x/", kPng));
    EXPECT_FALSE(cache.find("a.example")) << "the oldest gives way";
    for (const char* host : {"b.example", "c.example", "d.example"}) EXPECT_TRUE(cache.find(host)) << host;
}

}  // namespace
