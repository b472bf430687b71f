#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "app/file_commands.hpp"
#include "bridge/acl.hpp"
#include "bridge/router.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;
using namespace linkhaven;
using bridge::Json;
using linkhaven::testing::TempDir;

namespace {

using linkhaven::testing::InlineExecutor;

std::string slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct FileCommandsTest : ::testing::Test {
    TempDir tmp{"linkhaven-files"};
    fs::path answers = tmp.path / "answer.txt";
    app::ScriptedFileDialogs dialogs{answers};
    InlineExecutor executor;
    bridge::Router router{executor, bridge::default_permissions()};

    FileCommandsTest() { app::register_file_commands(router, dialogs, executor); }

    void choose(const std::string& line) { std::ofstream(answers) << line << "\n"; }

    Json call(const std::string& command, Json args = Json::object()) {
        std::vector<std::string> envelopes;
        router.dispatch({command, std::move(args), "main"},
                        bridge::Reply([&](std::string text) { envelopes.push_back(std::move(text)); }));
        EXPECT_EQ(envelopes.size(), 1u);
        return envelopes.empty() ? Json() : Json::parse(envelopes.front());
    }
};

}  // namespace

TEST(TextFiles, ReadDropsTheByteOrderMarkAndRepairsBadBytes) {
    TempDir tmp;
    const std::pair<std::string, std::string> cases[] = {
        {"<!DOCTYPE x>书签", "<!DOCTYPE x>书签"},
        {"\xEF\xBB\xBF<DL>", "<DL>"},
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},  // U+FFFD in place of the stray byte, the rest kept
        {"", ""},
    };
    for (const auto& [bytes, text] : cases) {
        std::ofstream(tmp.path / "f.html", std::ios::binary) << bytes;
        EXPECT_EQ(app::read_text_file(tmp.path / "f.html"), text);
    }
    EXPECT_THROW(app::read_text_file(tmp.path / "missing.html"), std::runtime_error);
}

TEST(TextFiles, ABoundedReadStopsAtTheLimitAndSaysHowLargeTheFileIs) {
    TempDir tmp;
    std::ofstream(tmp.path / "f.html", std::ios::binary) << "\xEF\xBB\xBF<DL>0123456789";
    const auto whole = app::read_text_file(tmp.path / "f.html", 17);
    EXPECT_EQ(whole.size, 17u);
    EXPECT_EQ(whole.text, "<DL>0123456789");
    const auto over = app::read_text_file(tmp.path / "f.html", 16);
    EXPECT_EQ(over.size, 17u);
    EXPECT_FALSE(over.text.has_value());
    // A device states no size and never ends: the read stops one byte past the limit.
    const auto endless = app::read_text_file("/dev/zero", 100000);
    EXPECT_EQ(endless.size, 100001u);
    EXPECT_FALSE(endless.text.has_value());
    EXPECT_THROW(app::read_text_file(tmp.path / "missing.html", 10), std::runtime_error);
}

TEST(TextFiles, WriteReplacesWholeFilesAndFailsCleanlyInAMissingFolder) {
    TempDir tmp;
    std::ofstream(tmp.path / "out.html") << "an older, longer export that must not shine through";
    app::write_text_file(tmp.path / "out.html", "新的");
    EXPECT_EQ(slurp(tmp.path / "out.html"), "新的");
    EXPECT_THROW(app::write_text_file(tmp.path / "no-such-folder" / "out.html", "x"), std::runtime_error);
    EXPECT_FALSE(fs::exists(tmp.path / "out.html.part"));
}

TEST_F(FileCommandsTest, OpenAnswersTheChosenFileOrNullWhenCancelled) {
    std::ofstream(tmp.path / "bookmarks.html") << "<DL><DT><A HREF=\"https://a.example\">A</A></DL>";
    choose((tmp.path / "bookmarks.html").string());
    EXPECT_EQ(call("open_bookmark_file"),
              Json::parse(R"({"ok":{"name":"bookmarks.html","size":46,)"
                          R"("text":"<DL><DT><A HREF=\"https://a.example\">A</A></DL>"}})"));
    EXPECT_EQ(call("open_bookmark_file", {{"maxBytes", 46}})["ok"]["text"],
              "<DL><DT><A HREF=\"https://a.example\">A</A></DL>");
    EXPECT_EQ(call("open_bookmark_file", {{"maxBytes", 45}}),
              Json::parse(R"({"ok":{"name":"bookmarks.html","size":46,"text":null}})"));
    for (const Json& bad : {Json("lots"), Json(-1), Json(1.5)}) {
        EXPECT_TRUE(call("open_bookmark_file", {{"maxBytes", bad}}).contains("err")) << bad;
    }

    choose("");
    EXPECT_EQ(call("open_bookmark_file"), Json::parse(R"({"ok":null})"));

    choose((tmp.path / "gone.html").string());
    const auto failed = call("open_bookmark_file");
    ASSERT_TRUE(failed.contains("err"));
    EXPECT_TRUE(failed["err"].get<std::string>().starts_with("无法读取文件 ")) << failed;
}

TEST_F(FileCommandsTest, SaveWritesWhereTheUserChoseOnly) {
    choose((tmp.path / "export.html").string());
    EXPECT_EQ(call("save_bookmark_file", {{"suggestedName", "linkhaven-bookmarks.html"}, {"text", "<DL>"}}),
              Json({{"ok", (tmp.path / "export.html").string()}}));
    EXPECT_EQ(slurp(tmp.path / "export.html"), "<DL>");

    choose("");
    EXPECT_EQ(call("save_bookmark_file", {{"suggestedName", "x.html"}, {"text", "later"}}),
              Json::parse(R"({"ok":null})"));
    EXPECT_EQ(slurp(tmp.path / "export.html"), "<DL>");

    EXPECT_EQ(
        call("save_bookmark_file", {{"suggestedName", "x.html"}})["err"],
        "invalid args `text` for command `save_bookmark_file`: command save_bookmark_file missing required key text");
}
