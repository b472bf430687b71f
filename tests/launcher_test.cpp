/*
 * Launches fixture scripts as real child processes and judges each launch by what the child writes
 * to disk. The fixture class names a fresh folder in RECORD_ARGS_DIR, the launcher starts a script
 * with one argument, and wait_for_records polls that folder until the script's `<pid>.args` files
 * appear. One test goes the longer way, sending open_with_browser through the router with an
 * in-memory registry in place of installed browsers. The Windows quoting test starts no process:
 * it compares the quoted text, then splits the command line again to get the argument back.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <glib.h>

#include "app/host_commands.hpp"
#include "bridge/args.hpp"
#include "browsers/memory_registry.hpp"
#include "browsers/windows_command_line.hpp"
#include "platform/process/posix_launcher.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;
using namespace linkhaven;

namespace {

using linkhaven::testing::InlineExecutor;
using linkhaven::testing::TempDir;

const fs::path kFixtures = fs::path(TEST_FIXTURES_DIR) / "browsers";
// Built from kFixtures, so it has to stay below it: namespace-scope objects in one source file are
// initialized from top to bottom.
const std::string kRecorder = (kFixtures / "record-args.sh").string();

struct Record {
    int pid = 0;
    // Empty arguments are kept as empty strings, so the vector's size is the number of arguments
    // received.
    std::vector<std::string> args;  // as the process received them, its own name left out
};

// Every record the fixture browser wrote into `dir`, once `count` of them exist (bounded wait).
std::vector<Record> wait_for_records(const fs::path& dir, std::size_t count) {
    std::vector<Record> records;
    // 500 rounds with 20 ms sleeps give a child about ten seconds before the wait is given up.
    for (int attempt = 0; attempt < 500; ++attempt) {
        // Each round reads the whole folder again; without this a record seen in two rounds would
        // count twice.
        records.clear();
        for (const auto& entry : fs::directory_iterator(dir)) {
            // Also keeps std::stoi below to stems that are process ids, since it throws on a name
            // that does not begin with a number.
            if (entry.path().extension() != ".args") continue;
            std::ifstream in(entry.path(), std::ios::binary);
            const std::string content{std::istreambuf_iterator<char>(in), {}};
            Record record;
            record.pid = std::stoi(entry.path().stem().string());
            std::vector<std::string> fields;
            std::size_t start = 0;
            // Fields end with a NUL rather than being separated by one: "2\0a\0\0" gives "2", "a"
            // and "". Bytes after the last NUL belong to no field and are dropped.
            for (std::size_t end; (end = content.find('\0', start)) != std::string::npos; start = end + 1) {
                fields.push_back(content.substr(start, end - start));
            }
            // The first field is the argument count, so a record cut short is noticed: "2\0a\0"
            // has two fields, the count says 2 but only one argument follows, and this throws.
            if (fields.empty() || std::stoul(fields.front()) != fields.size() - 1) {
                throw std::runtime_error("malformed record " + entry.path().string());
            }
            record.args.assign(fields.begin() + 1, fields.end());
            records.push_back(std::move(record));
        }
        // More records than asked for are returned too, so the caller's check for an exact size
        // can catch an extra process.
        if (records.size() >= count) return records;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Running out of time is no exception here: the caller gets what was found and its own size
    // check fails.
    return records;
}

// True once the process is gone from the process table, i.e. it has ended and been reaped.
bool reaped_within_seconds(int pid, int seconds) {
    for (int attempt = 0; attempt < seconds * 50; ++attempt) {
        // A child that has exited but was not waited for remains a zombie and keeps its /proc
        // entry, so this also tells whether the launcher collects its children.
        if (!fs::exists("/proc/" + std::to_string(pid))) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Children learn where to write from the environment they inherit, so the variable must be set
// before a launch. GoogleTest builds a new fixture object for each test, which gives each its own
// folder.
class LauncherTest : public ::testing::Test {
protected:
    TempDir records;
    platform::PosixLauncher launcher;
    // The launcher member is already constructed at this point, so the tests rely on a launch
    // using the environment as it is at that moment.
    void SetUp() override { ::setenv("RECORD_ARGS_DIR", records.path.c_str(), 1); }
    void TearDown() override { ::unsetenv("RECORD_ARGS_DIR"); }
};

TEST_F(LauncherTest, AddressArrivesAsExactlyOneUninterpretedArgument) {
    // Each entry would change if something split, unquoted or expanded it: blanks, quotes and
    // backslashes, shell syntax, an option look-alike, non-ASCII text, control characters. The
    // empty one must arrive as one empty argument, not as none.
    const std::vector<std::string> urls{
        "https://example.com/",
        "https://example.com/a b  c",
        R"(https://example.com/?q="quoted" and \"escaped\")",
        "",
        "$(touch pwned); `id` | cat > x & echo $HOME",
        "--help",
        "https://例子.测试/路径?标题=书签",
        "tab\tand\nnewline",
    };
    for (const auto& url : urls) {
        // Emptied for each address, or the wait below would return at once with the previous
        // child's record.
        fs::remove_all(records.path);
        fs::create_directory(records.path);
        ASSERT_NO_THROW(launcher.launch(kRecorder, url)) << url;
        const auto got = wait_for_records(records.path, 1);
        ASSERT_EQ(got.size(), 1u) << url;
        EXPECT_EQ(got[0].args, std::vector<std::string>{url});
        EXPECT_TRUE(reaped_within_seconds(got[0].pid, 10)) << "child " << got[0].pid << " left behind";
    }
    // Would exist if a shell had run the `$(touch pwned)` entry in this working directory.
    EXPECT_FALSE(fs::exists("pwned"));
}

// The host sets some variables for its own web view only: the browser must not take them, and
// must still get everything else, including a variable whose name only begins like a withheld one.
TEST_F(LauncherTest, WithheldVariablesStayOutOfTheBrowsersEnvironment) {
    // This script takes a variable's name as its argument and records that variable's value, or
    // "(unset)", as its single field.
    const std::string recorder = (kFixtures / "record-env.sh").string();
    ::setenv("LINKHAVEN_TEST_WITHHELD", "1", 1);
    ::setenv("LINKHAVEN_TEST_WITHHELD_NOT", "kept", 1);
    ::setenv("LINKHAVEN_TEST_OTHER", "other", 1);
    // RECORD_ARGS_DIR is a case of its own and also a condition for the others: a child without it
    // would not know where to record.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"LINKHAVEN_TEST_WITHHELD", "(unset)"},
        {"LINKHAVEN_TEST_WITHHELD_NOT", "kept"},
        {"LINKHAVEN_TEST_OTHER", "other"},
        {"RECORD_ARGS_DIR", records.path.string()},
    };
    platform::PosixLauncher withholding({"LINKHAVEN_TEST_WITHHELD"});
    for (const auto& [name, expected] : cases) {
        fs::remove_all(records.path);
        fs::create_directory(records.path);
        withholding.launch(recorder, name);
        const auto got = wait_for_records(records.path, 1);
        ASSERT_EQ(got.size(), 1u) << name;
        EXPECT_EQ(got[0].args, std::vector<std::string>{expected}) << name;
    }
    // Withheld from that launcher's children only: the host keeps it, and a launcher told nothing passes it on.
    EXPECT_STREQ(::getenv("LINKHAVEN_TEST_WITHHELD"), "1");
    fs::remove_all(records.path);
    fs::create_directory(records.path);
    // The fixture's launcher was built with no names to withhold, so the same variable reaches
    // this child with its value "1".
    launcher.launch(recorder, "LINKHAVEN_TEST_WITHHELD");
    const auto plain = wait_for_records(records.path, 1);
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain[0].args, std::vector<std::string>{"1"});
    for (const char* name : {"LINKHAVEN_TEST_WITHHELD", "LINKHAVEN_TEST_WITHHELD_NOT", "LINKHAVEN_TEST_OTHER"})
        ::unsetenv(name);
}

TEST_F(LauncherTest, TwoQuickCallsStartTwoProcesses) {
    launcher.launch(kRecorder, "https://one.example/");
    launcher.launch(kRecorder, "https://two.example/");
    const auto got = wait_for_records(records.path, 2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_NE(got[0].pid, got[1].pid);
    std::vector<std::string> urls{got[0].args.at(0), got[1].args.at(0)};
    // Neither the children's finishing order nor the directory listing's order is fixed, so the
    // addresses are sorted before comparing.
    std::sort(urls.begin(), urls.end());
    EXPECT_EQ(urls, (std::vector<std::string>{"https://one.example/", "https://two.example/"}));
}

TEST_F(LauncherTest, ProgramsThatCannotStartFailWithTheSystemText) {
    TempDir tmp;
    // ENOENT stands for a path that leads nowhere, the empty one included; EACCES for something
    // that exists but cannot be executed, here a plain text file and a directory.
    const std::vector<std::pair<std::string, int>> cases{
        {(tmp.path / "no-such-browser").string(), ENOENT},    {"/nonexistent-dir/browser", ENOENT}, {"", ENOENT},
        {(kFixtures / "not-a-program.txt").string(), EACCES}, {tmp.path.string(), EACCES},
    };
    for (const auto& [program, error] : cases) {
        try {
            launcher.launch(program, "https://example.com/");
            // Without this, a launch that returned normally would skip the catch block and the
            // case would pass.
            ADD_FAILURE() << program << " started";
        } catch (const bridge::CommandFailure& failure) {
            EXPECT_EQ(failure.what(), "Failed to open browser: " + std::string(g_strerror(error))) << program;
        }
    }
    EXPECT_TRUE(fs::is_empty(records.path));
}

// Detection fixture: the registry lists whatever `installed` names when it is read.
struct InstalledBrowsers {
    // Shared with the factory that registry() returns, so a browser added after the commands were
    // registered shows up the next time the registry is read.
    std::shared_ptr<std::vector<std::string>> installed = std::make_shared<std::vector<std::string>>();
    std::function<std::unique_ptr<browsers::RegistryView>()> registry() const {
        return [installed = installed] {
            auto registry = std::make_unique<browsers::MemoryRegistry>();
            for (std::size_t i = 0; i < installed->size(); ++i) {
                // Browser number 0 with path /x/b is listed under the key ending in
                // `B0\shell\open\command` with the value `"/x/b" %u`. The quotes keep a path with
                // blanks in one piece.
                registry->at("SOFTWARE\\Clients\\StartMenuInternet\\B" + std::to_string(i) + "\\shell\\open\\command")
                    .default_value = "\"" + (*installed)[i] + "\" %u";
            }
            return registry;
        };
    }
};

TEST_F(LauncherTest, OpenWithBrowserStartsOnlyDetectedBrowsersWithWebAddresses) {
    InlineExecutor executor;
    bridge::Router router(executor, bridge::default_permissions());
    InstalledBrowsers machine;
    machine.installed->push_back(kRecorder);
    app::HostServices services;
    services.registry = machine.registry();
    services.launcher = std::make_shared<platform::PosixLauncher>();
    app::register_host_commands(router, services);
    // The reply callback refers to a local vector, so the answer has to come before dispatch
    // returns; the inline executor is there for that. Exactly one reply is expected per call.
    auto call = [&](bridge::Json args) {
        std::vector<std::string> replies;
        router.dispatch({"open_with_browser", std::move(args), "main"},
                        bridge::Reply([&](std::string envelope) { replies.push_back(std::move(envelope)); }));
        EXPECT_EQ(replies.size(), 1u);
        return bridge::Json::parse(replies.at(0));
    };

    EXPECT_EQ(call({{"url", "https://example.com/x y"}, {"browserPath", kRecorder}}), bridge::Json({{"ok", nullptr}}));
    const auto got = wait_for_records(records.path, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].args, std::vector<std::string>{"https://example.com/x y"});

    const std::string not_detected = " is not a browser detected on this system";
    const std::string not_web =
        "Failed to open browser: only an absolute http or https address can be opened in a browser";
    const std::string recorder_via_dots = (kFixtures / ".." / "browsers" / "record-args.sh").string();
    const std::vector<std::tuple<std::string, std::string, std::string>> refused{
        {"-c", "python3", not_web},
        {"https://example.com/", "python3", "Failed to open browser: python3" + not_detected},
        {"https://example.com/", "sh", "Failed to open browser: sh" + not_detected},
        {"https://example.com/", "/bin/sh", "Failed to open browser: /bin/sh" + not_detected},
        {"https://example.com/", "/nonexistent/browser", "Failed to open browser: /nonexistent/browser" + not_detected},
        {"-c import os", kRecorder, not_web},
        {"--user-data-dir=/tmp/x", kRecorder, not_web},
        {"", kRecorder, not_web},
        {"file:///etc/passwd", kRecorder, not_web},
        {"javascript:alert(1)", kRecorder, not_web},
        {"https:/example.com", kRecorder, not_web},
        {"http://", kRecorder, not_web},
        {"example.com", kRecorder, not_web},
    };
    for (const auto& [url, program, text] : refused)
        EXPECT_EQ(call({{"url", url}, {"browserPath", program}}), bridge::Json({{"err", text}}))
            << url << " " << program;
    EXPECT_EQ(wait_for_records(records.path, 1).size(), 1u);  // nothing refused was started

    // The same file by another spelling, and a browser installed after the first detection.
    const std::string second_browser = (kFixtures / "not-a-program.txt").string();
    EXPECT_EQ(call({{"url", "HTTP://例子.测试/\"q\""}, {"browserPath", recorder_via_dots}}),
              bridge::Json({{"ok", nullptr}}));
    // Refused while the registry does not list it. Once it is added below, the same call gets as
    // far as starting the file and fails with EACCES, which shows that detection ran again.
    EXPECT_EQ(call({{"url", "https://example.com/"}, {"browserPath", second_browser}})["err"],
              "Failed to open browser: " + second_browser + not_detected);
    machine.installed->push_back(second_browser);
    EXPECT_EQ(call({{"url", "https://example.com/"}, {"browserPath", second_browser}})["err"],
              "Failed to open browser: " + std::string(g_strerror(EACCES)));
    // The folder is not emptied during this test, so the count adds up: the first launch and the
    // one through the dotted path.
    EXPECT_EQ(wait_for_records(records.path, 2).size(), 2u);

    // With both keys absent the error names `url`, so that argument is read first.
    EXPECT_EQ(call(bridge::Json::object())["err"],
              "invalid args `url` for command `open_with_browser`: command open_with_browser missing required key url");
    EXPECT_EQ(call({{"url", "https://example.com/"}})["err"],
              "invalid args `browserPath` for command `open_with_browser`: command open_with_browser missing required "
              "key browserPath");
    EXPECT_EQ(call({{"url", 5}, {"browserPath", kRecorder}})["err"],
              "invalid args `url` for command `open_with_browser`: invalid type: integer `5`, expected a string");
}

// The reverse of the quoting: how the Windows C runtime splits a command line into arguments.
std::vector<std::string> parse_windows_arguments(std::string_view line) {
    // Backslashes are special only in front of a double quote. Windows reads the program name by
    // simpler rules, but the one used here has no backslash before a quote, so both readings
    // agree.
    std::vector<std::string> args;
    std::size_t i = 0;
    while (true) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i == line.size()) return args;
        std::string arg;
        bool quoted = false;
        while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
            std::size_t backslashes = 0;
            while (i < line.size() && line[i] == '\\') ++backslashes, ++i;
            if (i < line.size() && line[i] == '"') {
                // Two backslashes before a quote stand for one, and an odd one left over makes the
                // quote literal. With three, as in `a\\\"b`, one backslash and a quote are added,
                // giving `a\"b`; with two, one backslash is added and the quote opens or closes a
                // quoted part.
                arg.append(backslashes / 2, '\\');
                if (backslashes % 2 == 1) {
                    arg += '"';
                } else {
                    quoted = !quoted;
                }
                ++i;
            } else {
                arg.append(backslashes, '\\');
                if (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) arg += line[i++];
            }
        }
        // Reached for `""` as well, where the loop only toggled the quoting, so an empty argument
        // is not lost.
        args.push_back(std::move(arg));
    }
}

TEST(WindowsCommandLine, QuotesOneArgumentByTheStandardRules) {
    // `C:\dir\` stays as it is, since no quote follows its last backslash. `C:\my dir\` needs
    // quotes for its blank, and its last backslash is doubled so that it does not escape the
    // closing quote.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"https://example.com/a?b=c", "https://example.com/a?b=c"},
        {"", R"("")"},
        {"a b", R"("a b")"},
        {"a\tb", "\"a\tb\""},
        {"a\nb", "\"a\nb\""},
        {R"(a"b)", R"(a\"b)"},
        {R"(")", R"(\")"},
        {R"(a\"b)", R"(a\\\"b)"},
        {R"(a\\"b)", R"(a\\\\\"b)"},
        {R"(C:\dir\)", R"(C:\dir\)"},
        {R"(C:\my dir\)", R"("C:\my dir\\")"},
        {R"(a b\\)", R"("a b\\\\")"},
        {R"(a\b c)", R"("a\b c")"},
        {R"(say "hi" now)", R"("say \"hi\" now")"},
        {R"(https://x/?q="a b"\)", R"("https://x/?q=\"a b\"\\")"},
    };
    for (const auto& [argument, quoted] : cases) {
        EXPECT_EQ(browsers::quote_windows_argument(argument), quoted) << argument;
        const auto line = browsers::windows_command_line(R"(C:\Program Files\B\b.exe)", argument);
        EXPECT_EQ(line, R"("C:\Program Files\B\b.exe" )" + quoted);
        // The round trip checks the quoting by its effect, independently of the expected strings
        // in the table.
        EXPECT_EQ(parse_windows_arguments(line), (std::vector<std::string>{R"(C:\Program Files\B\b.exe)", argument}))
            << line;
    }
}

}  // namespace
