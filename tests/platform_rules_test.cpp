/*
 * Pins two sets of rules with table-driven tests: what a web view may do with an address it is
 * asked to follow, and how a JSON message becomes a command call. Each navigation row passes an
 * address and a click flag through decide_navigation and compares the verdict. Each message goes
 * through parse_message, whose result holds either a Call or a rejection text, so the tests check
 * which alternative is present before reading it. The tests share no state and can run in any
 * order.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "app/app_origin.hpp"
#include "bridge/message.hpp"

namespace {

using linkhaven::app::decide_navigation;
using linkhaven::app::Navigation;

struct NavigationCase {
    const char* uri;
    bool user_initiated;
    Navigation expected;
};

TEST(NavigationGuard, KeepsTheViewOnTheApplicationOrigin) {
    const NavigationCase cases[] = {
        {"linkhaven://localhost/index.html", false, Navigation::Allow},
        {"linkhaven://localhost/", false, Navigation::Allow},
        {"linkhaven://localhost/assets/index-B9M10L8a.js", true, Navigation::Allow},
        {"LINKHAVEN://LOCALHOST/index.html", false, Navigation::Allow},
        // Same scheme, another origin.
        {"linkhaven://elsewhere/index.html", false, Navigation::Refuse},
        {"linkhaven://localhost:8080/index.html", true, Navigation::Refuse},
        {"linkhaven://user@localhost/index.html", true, Navigation::Refuse},
        {"linkhaven:index.html", true, Navigation::Refuse},
        // Outside addresses a person clicked go to the URL opener; a script or frame opens nothing.
        {"https://example.com/", true, Navigation::OpenExternally},
        {"http://example.com/path?q=1", true, Navigation::OpenExternally},
        {"HTTPS://EXAMPLE.COM/", true, Navigation::OpenExternally},
        {"mailto:someone@example.com", true, Navigation::OpenExternally},
        {"tel:+861234567", true, Navigation::OpenExternally},
        {"https://example.com/", false, Navigation::Refuse},
        {"mailto:someone@example.com", false, Navigation::Refuse},
        // Never followed, never opened.
        {"file:///etc/passwd", true, Navigation::Refuse},
        {"javascript:alert(1)", true, Navigation::Refuse},
        {"data:text/html,<b>x</b>", true, Navigation::Refuse},
        {"about:blank", true, Navigation::Refuse},
        {"ftp://example.com/", true, Navigation::Refuse},
        {"httpx://example.com/", true, Navigation::Refuse},
        {"", true, Navigation::Refuse},
        {"not a uri", true, Navigation::Refuse},
    };
    for (const auto& c : cases) {
        // Names the row on failure; the suffix is needed because the same address appears with
        // both flag values.
        EXPECT_EQ(decide_navigation(c.uri, c.user_initiated), c.expected)
            << c.uri << (c.user_initiated ? " (clicked)" : " (scripted)");
    }
}

TEST(NavigationGuard, AppUrlIsOnTheAppOrigin) {
    EXPECT_EQ(linkhaven::app::app_url("index.html"), "linkhaven://localhost/index.html");
    // Feeds the built address back into the origin check, so the two functions cannot drift apart
    // unnoticed.
    EXPECT_TRUE(linkhaven::app::is_app_uri(linkhaven::app::app_url("index.html")));
}

TEST(BridgeMessage, ReadsCommandAndArguments) {
    auto parsed = linkhaven::bridge::parse_message(
        R"({"cmd":"plugin:sql|select","args":{"db":"sqlite:linkhaven.db","values":[3,null,"x"]},"extra":1})", "main");
    // The streamed std::get runs only when the assertion fails; with a Call held it would throw.
    ASSERT_TRUE(std::holds_alternative<linkhaven::bridge::Call>(parsed)) << std::get<std::string>(parsed);
    const auto& call = std::get<linkhaven::bridge::Call>(parsed);
    EXPECT_EQ(call.command, "plugin:sql|select");
    EXPECT_EQ(call.window_label, "main");
    // Comparing the serialised text shows that the null inside values survives and that the
    // unknown key "extra" does not leak into the arguments.
    EXPECT_EQ(call.args.dump(), R"({"db":"sqlite:linkhaven.db","values":[3,null,"x"]})");
}

TEST(BridgeMessage, MissingOrNullArgumentsAreAnEmptyObject) {
    // One message has no args key and the other has an explicit null; both must give {}, so
    // handlers can look up keys without a null check.
    for (const char* text : {R"({"cmd":"detect_browsers"})", R"({"cmd":"detect_browsers","args":null})"}) {
        auto parsed = linkhaven::bridge::parse_message(text, "main");
        ASSERT_TRUE(std::holds_alternative<linkhaven::bridge::Call>(parsed)) << text;
        EXPECT_TRUE(std::get<linkhaven::bridge::Call>(parsed).args.is_object()) << text;
        EXPECT_TRUE(std::get<linkhaven::bridge::Call>(parsed).args.empty()) << text;
    }
}

TEST(BridgeMessage, DeeplyNestedArgumentsAreReadWithoutExhaustingTheStack) {
    constexpr int kDepth = 200000;
    std::string text = R"({"cmd":"plugin:sql|execute","args":{"values":)";
    text.append(kDepth, '[');
    text.append(kDepth, ']');
    text += "}}";
    auto parsed = linkhaven::bridge::parse_message(text, "main");
    ASSERT_TRUE(std::holds_alternative<linkhaven::bridge::Call>(parsed)) << std::get<std::string>(parsed);
    EXPECT_TRUE(std::get<linkhaven::bridge::Call>(parsed).args.at("values").is_array());

    // Removes 100000 characters: the two braces and 99998 brackets, leaving 99998 arrays open. The
    // parser must reject this from deep inside the nesting, not just accept well-formed depth.
    text.resize(text.size() - kDepth / 2);  // the same, cut off in the middle of its closing brackets
    parsed = linkhaven::bridge::parse_message(text, "main");
    ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
    EXPECT_EQ(std::get<std::string>(parsed), "invalid message: expected {cmd, args}");
}

TEST(BridgeMessage, MalformedMessagesAreRejectedWithAReason) {
    // The reasons follow the order of the checks: the text must be one whole JSON object, then cmd
    // must be a string (42 counts as missing), then args must be an object. The last reason quotes
    // the command, so the name has to be read first.
    const struct {
        const char* text;
        const char* reason;
    } cases[] = {
        {"", "invalid message: expected {cmd, args}"},
        {"{not json", "invalid message: expected {cmd, args}"},
        {R"(["detect_browsers"])", "invalid message: expected {cmd, args}"},
        {R"("detect_browsers")", "invalid message: expected {cmd, args}"},
        {R"({"args":{}})", "invalid message: missing command name"},
        {R"({"cmd":42})", "invalid message: missing command name"},
        {R"({"cmd":"fetch_favicon","args":[1]})", "invalid message: arguments of fetch_favicon must be an object"},
        {R"({"cmd":"fetch_favicon","args":"https://x"})",
         "invalid message: arguments of fetch_favicon must be an object"},
        // Half a message, two messages in one text, and bytes that are not UTF-8.
        {R"({"cmd":"plugin:sql|execute_batch","args":{"statements":[{"query":"INSERT)",
         "invalid message: expected {cmd, args}"},
        {R"({"cmd":"detect_browsers"}{"cmd":"detect_browsers"})", "invalid message: expected {cmd, args}"},
        {"{\"cmd\":\"detect_\xff\"}", "invalid message: expected {cmd, args}"},
    };
    for (const auto& c : cases) {
        auto parsed = linkhaven::bridge::parse_message(c.text, "main");
        // Stops the test at a wrongly accepted message, because the std::get below would throw on
        // a Call.
        ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << c.text;
        EXPECT_EQ(std::get<std::string>(parsed), c.reason) << c.text;
    }
}

}  // namespace
