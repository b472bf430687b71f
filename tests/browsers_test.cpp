/*
 * Checks how installed browsers are found: cutting the program path out of an open command,
 * choosing an icon by name, walking a registry tree and answering the detect_browsers command.
 * Detection sees only a registry interface and a function that says whether a path exists, so the
 * tests feed it either a MemoryRegistry filled by hand or a FreedesktopRegistry that presents
 * .desktop files in the same key layout. The fixture for the latter puts its own programs at the
 * front of PATH and restores the old value afterwards. The last test goes through the router and
 * compares the JSON reply.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/host_commands.hpp"
#include "browsers/browsers.hpp"
#include "browsers/memory_registry.hpp"
#include "platform/registry/freedesktop_registry.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;
using namespace linkhaven;
using browsers::BrowserInfo;

namespace linkhaven::browsers {
// This operator and PrintTo sit in the namespace of BrowserInfo because GoogleTest finds them
// through the argument's type. In the unnamed namespace below they would not be found when vectors
// of BrowserInfo are compared or printed.
bool operator==(const BrowserInfo& a, const BrowserInfo& b) {
    return a.name == b.name && a.path == b.path && a.icon == b.icon;
}
void PrintTo(const BrowserInfo& b, std::ostream* os) {
    *os << "{" << b.name << ", " << b.path << ", " << b.icon << "}";
}
}  // namespace linkhaven::browsers

namespace {

using linkhaven::testing::InlineExecutor;
using linkhaven::testing::TempDir;

constexpr const char* kRoot = "SOFTWARE\\Clients\\StartMenuInternet";
// TEST_FIXTURES_DIR is a macro that has to be defined when this file is compiled.
const fs::path kFixtures = fs::path(TEST_FIXTURES_DIR) / "browsers";

TEST(ExecutableFromCommand, QuotedAndUnquotedForms) {
    struct Case {
        std::string command;
        std::string path;
    };
    // White space around the command is dropped first. A path in quotes then runs to the closing
    // quote, and any other ends at the first white space, so an unquoted C:\Program Files is cut
    // to C:\Program. Without a closing quote the whole text comes back, with its opening quote,
    // and variables such as %ProgramFiles% are not expanded.
    const std::vector<Case> cases{
        {R"("C:\Program Files\Google\Chrome\Application\chrome.exe" -- "%1")",
         R"(C:\Program Files\Google\Chrome\Application\chrome.exe)"},
        {R"(C:\Program Files\Browser\browser.exe --flag)", R"(C:\Program)"},
        {R"(C:\browser.exe)", R"(C:\browser.exe)"},
        {"  \t\"C:\\b.exe\"\r\n", R"(C:\b.exe)"},
        {R"("C:\no closing quote.exe --x)", R"("C:\no closing quote.exe --x)"},
        {"\"\"", ""},
        {"", ""},
        {"   ", ""},
        {"/usr/bin/firefox\t%u", "/usr/bin/firefox"},
        // Unicode white space: no-break space, ideographic space, U+0085, U+2028, vertical tab.
        {"\u00A0\u3000/opt/b/browser\u00A0%u", "/opt/b/browser"},
        {"\u2028/opt/b/browser\u0085", "/opt/b/browser"},
        {"/opt/b/browser\v--x", "/opt/b/browser"},
        // A zero-width space is no white space; text that is not UTF-8 is cut only at real space.
        {"/opt/\u200Bb --x", "/opt/\u200Bb"},
        {"/opt/\xff\xfe b", "/opt/\xff\xfe"},
        {"%ProgramFiles%\\b.exe --x", "%ProgramFiles%\\b.exe"},
    };
    for (const auto& c : cases) EXPECT_EQ(browsers::executable_from_command(c.command), c.path) << c.command;
}

TEST(IconForName, FirstKeywordOfTheTableWinsOverLowerCasedName) {
    // The order of the keyword table decides, not the position in the name: "Edge with Chrome
    // inside" gets the Chrome icon although Edge comes first. "Chromium" does not contain
    // "chrome", so it gets the general icon.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"Google Chrome", "🌐"},
        {"Chrome Edge Hybrid", "🌐"},
        {"Edge with Chrome inside", "🌐"},
        {"Microsoft Edge", "🌊"},
        {"Mozilla Firefox", "🦊"},
        {"OPERA", "🎭"},
        {"Brave", "🦁"},
        {"VIVALDI", "🎨"},
        {"Firefox Opera", "🦊"},
        {"Chromium", "🌍"},
        {"", "🌍"},
        {"浏览器", "🌍"},
        // Full Unicode lower-casing: dotted capital I becomes "i" plus a combining dot, so this is
        // not "vivaldi"; fullwidth letters stay fullwidth.
        {"V\u0130VALDI", "🌍"},
        {"ＥＤＧＥ", "🌍"},
        {"\xff\xfe", "🌍"},
    };
    for (const auto& [name, icon] : cases) EXPECT_EQ(browsers::icon_for_name(name), icon) << name;
}

TEST(DetectBrowsers, WalksTheRegistryInOrderAndSkipsEveryBrokenEntry) {
    browsers::MemoryRegistry registry;
    const std::string root = kRoot;
    // Without a name the key exists but has no default value; without a command the command key is
    // never made. These are two different kinds of broken entry, and only the second one costs the
    // browser its place in the list.
    auto browser = [&](const std::string& key, std::optional<std::string> name, std::optional<std::string> command) {
        registry.at(root + "\\" + key).default_value = std::move(name);
        if (command) registry.at(root + "\\" + key + "\\shell\\open\\command").default_value = std::move(command);
    };
    browser("Google Chrome", "Google Chrome", R"("C:\Chrome\chrome.exe" -- "%1")");
    browser("Spaced", "Spaced Browser", R"(C:\Program Files\Spaced\spaced.exe --url %1)");
    browser("Deleted", "Deleted Firefox", R"("C:\Gone\firefox.exe")");
    // This entry has no display name, so the key name is shown instead, and the icon is chosen
    // from that as well.
    browser("FIREFOX.EXE", std::nullopt, R"(C:\Firefox\firefox.exe)");
    browser("Opera", "OPERA", "  \"C:\\Opera\\opera.exe\"  ");
    browser("No command", "Brave", std::nullopt);
    registry.at(root + "\\Unreadable command\\shell\\open\\command");  // key exists, value does not
    registry.at(root + "\\Unreadable command").default_value = "Vivaldi";
    // The Vivaldi path is in the existing set below, so this entry and the two locked ones drop
    // out because of the flags set on their keys and not because of a missing program.
    browser("Hidden name", "Vivaldi", R"(C:\Vivaldi\vivaldi.exe)");
    registry.at(root + "\\Hidden name").name_readable = false;
    browser("Locked", "Vivaldi", R"(C:\Vivaldi\vivaldi.exe)");
    registry.at(root + "\\Locked").openable = false;
    browser("Locked command", "Vivaldi", R"(C:\Vivaldi\vivaldi.exe)");
    registry.at(root + "\\Locked command\\shell\\open\\command").openable = false;
    browser("Edge twin", "Chrome and Edge", R"("C:\Chrome\chrome.exe")");
    browser("Microsoft Edge", "Microsoft Edge", R"("C:\Edge\msedge.exe" --single-argument %1)");

    // The full path of the Spaced browser is in the set on purpose. The entry is still dropped,
    // since the path looked up is the cut one, C:\Program, which is not there. The Firefox of the
    // "Deleted" entry is left out.
    const std::set<std::string> existing{R"(C:\Chrome\chrome.exe)", R"(C:\Firefox\firefox.exe)",
                                         R"(C:\Opera\opera.exe)",   R"(C:\Vivaldi\vivaldi.exe)",
                                         R"(C:\Edge\msedge.exe)",   R"(C:\Program Files\Spaced\spaced.exe)"};
    std::vector<std::string> asked;
    // Each path asked for is recorded, so the test can also check what was looked up for an entry
    // that never reaches the result.
    const auto exists = [&](const std::string& path) {
        asked.push_back(path);
        return existing.contains(path);
    };

    const std::vector<BrowserInfo> expected{
        {"Google Chrome", R"(C:\Chrome\chrome.exe)", "🌐"},
        {"FIREFOX.EXE", R"(C:\Firefox\firefox.exe)", "🦊"},
        {"OPERA", R"(C:\Opera\opera.exe)", "🎭"},
        {"Chrome and Edge", R"(C:\Chrome\chrome.exe)", "🌐"},  // same program twice: both kept
        {"Microsoft Edge", R"(C:\Edge\msedge.exe)", "🌊"},
    };
    // The comparison includes the order, which is the order in which the keys were added and not
    // the alphabet: FIREFOX.EXE comes before Opera, and Microsoft Edge last.
    EXPECT_EQ(browsers::detect_browsers(registry, exists), expected);
    // The unquoted path with a space is cut at the space, and that cut path is what is looked up.
    EXPECT_NE(std::find(asked.begin(), asked.end(), R"(C:\Program)"), asked.end());
}

TEST(DetectBrowsers, MissingOrUnopenableRootGivesAnEmptyList) {
    // Each path counts as existing here, so an empty list can only come from the root key.
    const auto anything_exists = [](const std::string&) { return true; };
    browsers::MemoryRegistry empty;
    EXPECT_TRUE(browsers::detect_browsers(empty, anything_exists).empty());

    browsers::MemoryRegistry elsewhere;  // registered only under another key
    elsewhere.at("SOFTWARE\\Clients\\Mail\\Client\\shell\\open\\command").default_value = "C:\\mail.exe";
    EXPECT_TRUE(browsers::detect_browsers(elsewhere, anything_exists).empty());

    browsers::MemoryRegistry locked;
    // A complete browser entry lies below the root, so without the lock on the next line it would
    // be found.
    locked.at(std::string(kRoot) + "\\B\\shell\\open\\command").default_value = "C:\\b.exe";
    locked.at(kRoot).openable = false;
    EXPECT_TRUE(browsers::detect_browsers(locked, anything_exists).empty());
}

TEST(PathExists, AsksTheFileSystem) {
    TempDir tmp;
    std::ofstream(tmp.path / "file").put('x');
    // The target is never created. The link itself is there, but path_exists follows it and so has
    // to answer false.
    fs::create_symlink(tmp.path / "gone", tmp.path / "dangling");
    EXPECT_TRUE(browsers::path_exists((tmp.path / "file").string()));
    EXPECT_TRUE(browsers::path_exists(tmp.path.string()));
    EXPECT_FALSE(browsers::path_exists((tmp.path / "missing").string()));
    EXPECT_FALSE(browsers::path_exists((tmp.path / "dangling").string()));
    EXPECT_FALSE(browsers::path_exists(""));
}

TEST(OpenCommandFromExec, OnlyFieldCodesMayFollowTheProgram) {
    // Stands in for the search in PATH and knows just two programs. The absolute paths in the
    // table are unknown to it and still give a command, so they are taken as written and not
    // looked up.
    const auto find = [](const std::string& name) -> std::optional<std::string> {
        if (name == "firefox") return "/usr/bin/firefox";
        if (name == "my browser") return "/opt/My Apps/my browser";
        return std::nullopt;
    };
    // The program is put in quotes in each result, which keeps a path with spaces in one piece
    // when executable_from_command reads it later. Any literal argument leads to no command at
    // all, even a harmless one such as --new-window, and so do %i, %c, %k, %% and two codes run
    // together as in %u%U.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"firefox %u", R"("/usr/bin/firefox" %u)"},
        {"firefox", R"("/usr/bin/firefox")"},
        {"firefox %U %f %F", R"("/usr/bin/firefox" %U %f %F)"},
        {"firefox %d %D %n %N %v %m", R"("/usr/bin/firefox" %d %D %n %N %v %m)"},
        {"/opt/b/browser %u", R"("/opt/b/browser" %u)"},
        {R"("my browser" %U)", R"("/opt/My Apps/my browser" %U)"},
        {R"("/opt/with space/b" %u)", R"("/opt/with space/b" %u)"},
        {"firefox --new-window %u", std::nullopt},
        {"firefox %i %u", std::nullopt},
        {"firefox %c", std::nullopt},
        {"firefox %k", std::nullopt},
        {"firefox %%", std::nullopt},
        {"firefox %u%U", std::nullopt},
        {"env MOZ_X=1 firefox %u", std::nullopt},
        {"unknown-browser %u", std::nullopt},
        {R"(/opt/quote"d/b %u)", std::nullopt},
        {R"("unterminated %u)", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [exec, command] : cases) {
        EXPECT_EQ(platform::open_command_from_exec(exec, find), command) << exec;
    }
}

// Gives each test a private bin folder with two programs in it, one of them with a space in its
// name, so that a path has to survive quoting on its way through the registry.
class FreedesktopRegistryTest : public ::testing::Test {
protected:
    TempDir tmp;
    fs::path bin = tmp.path / "bin";
    // getenv returns null for an unset variable, and a std::string must not be built from null,
    // hence the check.
    std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";

    void SetUp() override {
        fs::create_directories(bin);
        for (const char* program : {"fixture-firefox", "fixture browser"}) {
            fs::copy_file(kFixtures / "record-args.sh", bin / program);
        }
        ::setenv("PATH", (bin.string() + ":" + saved_path).c_str(), 1);
    }
    // The environment belongs to the whole process, so without this the tests that run later would
    // search a temporary folder.
    void TearDown() override { ::setenv("PATH", saved_path.c_str(), 1); }

    // This is a function because the program paths depend on the temporary folder of the running
    // test. The last entry gets the general icon although its program is fixture-firefox: the icon
    // follows the shown name and not the path.
    std::vector<BrowserInfo> expected() const {
        const std::string firefox = (bin / "fixture-firefox").string();
        return {
            {"Firefox Nightly", firefox, "🦊"},  // the earlier data dir's entry hides the later one
            {"Chromium Web Browser", (bin / "fixture browser").string(), "🌍"},
            {"c-noname.desktop", firefox, "🌍"},
        };
    }
};

TEST_F(FreedesktopRegistryTest, MapsBrowserEntriesOfTheDataDirsOntoTheRegistryShape) {
    // The middle folder does not exist and has to be skipped without stopping the search, since
    // entries from the third are expected too. The order of the folders matters, as an earlier one
    // wins when both have the same entry.
    const platform::FreedesktopRegistry registry(
        {(kFixtures / "xdg/local").string(), (tmp.path / "absent").string(), (kFixtures / "xdg/system").string()},
        platform::find_program_in_path);
    EXPECT_EQ(browsers::detect_browsers(registry, browsers::path_exists), expected());

    // The shape itself, as the detection reads it: names, default values and open commands.
    const auto root = registry.open_machine_key(kRoot);
    // The lines below use root without a further check, so the test has to stop here if it is
    // null.
    ASSERT_TRUE(root);
    std::vector<std::string> names;
    // A name that cannot be read would show up as "?" and fail the comparison instead of
    // vanishing.
    for (const auto& name : root->subkey_names()) names.push_back(name.value_or("?"));
    // Seven keys are listed while detection returns three browsers. The registry does not filter
    // out unusable entries; that is left to detect_browsers.
    EXPECT_EQ(names, (std::vector<std::string>{"a-firefox.desktop", "b-chromium.desktop", "c-noname.desktop",
                                               "d-extra-args.desktop", "g-not-on-path.desktop", "h-deleted.desktop",
                                               "i-icon-code.desktop"}));
    // No default value is what makes detection show the key name for this entry.
    EXPECT_EQ(root->open("c-noname.desktop")->default_value(), std::nullopt);
    // One open call goes down several levels through a path joined with backslashes. The quotes
    // around the program matter here, because its name contains a space.
    EXPECT_EQ(root->open("b-chromium.desktop\\shell\\open\\command")->default_value(),
              "\"" + (bin / "fixture browser").string() + "\" %U");
    // An Exec line that gives no command leaves the key out altogether, so detection skips the
    // entry as one without a command.
    EXPECT_EQ(root->open("d-extra-args.desktop\\shell\\open\\command"), nullptr);
    // An absolute path is passed on even if the program is gone. The entry is dropped only later,
    // when path_exists is asked about it.
    EXPECT_EQ(root->open("h-deleted.desktop\\shell\\open\\command")->default_value(),
              "\"/nonexistent/linkhaven/deleted-browser\" %u");
    // Only the browser root is answered; any other machine key looks as if it did not exist.
    EXPECT_EQ(registry.open_machine_key("SOFTWARE\\Clients\\Mail"), nullptr);
}

TEST_F(FreedesktopRegistryTest, NoApplicationFoldersGiveAnEmptyList) {
    const platform::FreedesktopRegistry registry({(tmp.path / "absent").string()}, platform::find_program_in_path);
    EXPECT_TRUE(browsers::detect_browsers(registry, browsers::path_exists).empty());
}

// The production registry reads the system data dirs, never the user's own data home. GLib reads
// XDG_DATA_DIRS once per process, so this is the only test here that relies on it.
TEST_F(FreedesktopRegistryTest, DefaultRegistryReadsOnlyTheSystemDataDirs) {
    ::setenv("XDG_DATA_HOME", (kFixtures / "xdg/home").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", ((kFixtures / "xdg/local").string() + ":" + (kFixtures / "xdg/system").string()).c_str(),
             1);
    // Built without arguments, the registry takes its folders from the environment set above.
    // XDG_DATA_HOME points to a third fixture folder, and the result must be the same as with the
    // two system folders alone.
    const platform::FreedesktopRegistry registry;
    EXPECT_EQ(browsers::detect_browsers(registry, browsers::path_exists), expected());
}

TEST(DetectBrowsersCommand, AnswersTheListAsNamePathIconObjects) {
    InlineExecutor executor;
    bridge::Router router(executor, bridge::default_permissions());
    app::HostServices services;
    // The command gets its registry from this function, so the test can put a MemoryRegistry in
    // place of the one of the system. /bin/sh serves as a program that exists on a Unix system,
    // and /gone/browser as one that does not, so it must be missing from the reply.
    services.registry = [] {
        auto registry = std::make_unique<browsers::MemoryRegistry>();
        registry->at(std::string(kRoot) + "\\B\\shell\\open\\command").default_value = "\"/bin/sh\" %u";
        registry->at(std::string(kRoot) + "\\B").default_value = "Brave";
        registry->at(std::string(kRoot) + "\\Gone\\shell\\open\\command").default_value = "/gone/browser";
        return registry;
    };
    app::register_host_commands(router, services);

    std::vector<std::string> replies;
    // The replies are read right after dispatch, with no waiting, so the executor has to run the
    // handler and deliver the reply before dispatch returns.
    router.dispatch({"detect_browsers", bridge::Json::object(), "main"},
                    bridge::Reply([&](std::string envelope) { replies.push_back(std::move(envelope)); }));
    // Comparing the whole vector also checks that exactly one reply came, and comparing the text
    // fixes the order of the fields: name, path, icon.
    EXPECT_EQ(replies, std::vector<std::string>{R"({"ok":[{"name":"Brave","path":"/bin/sh","icon":"🦁"}]})"});

    // With no browsers at all the command still succeeds and answers an empty array, not an error
    // or null.
    services.registry = [] { return std::make_unique<browsers::MemoryRegistry>(); };
    bridge::Router empty_router(executor, bridge::default_permissions());
    app::register_host_commands(empty_router, services);
    // Both routers reply into the same vector, so the first reply has to go before the second is
    // compared.
    replies.clear();
    empty_router.dispatch({"detect_browsers", bridge::Json::object(), "main"},
                          bridge::Reply([&](std::string envelope) { replies.push_back(std::move(envelope)); }));
    EXPECT_EQ(replies, std::vector<std::string>{R"({"ok":[]})"});
}

}  // namespace
