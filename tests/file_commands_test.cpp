/*
 * Exercises reading, writing and choosing bookmark files, first by calling the text functions
 * directly and then through commands sent to a router. In the command tests a scripted dialog
 * takes the user's choice from an answer file, so a test writes that file with choose() and then
 * sends the command with call(), which hands back the parsed reply envelope. An opened file is
 * known by the number in the reply, and later read and close commands must pass that number.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include <optional>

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

// Reads raw bytes, without the mark removal and repair of app::read_text_file, so that a written
// file is compared exactly.
std::string slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Members are built in the order declared: answers needs tmp.path, dialogs needs answers, and
// router needs executor. Moving one above what it uses would hand it an object not yet
// constructed.
struct FileCommandsTest : ::testing::Test {
    TempDir tmp{"linkhaven-files"};
    fs::path answers = tmp.path / "answer.txt";
    app::ScriptedFileDialogs dialogs{answers};
    InlineExecutor executor;
    bridge::Router router{executor, bridge::default_permissions()};

    FileCommandsTest() { app::register_file_commands(router, dialogs, executor); }

    // The stream is a temporary, so the line is flushed and closed before the next command runs,
    // and opening it truncates the former answer. An empty line stands for a cancelled dialog,
    // which the commands answer with null.
    void choose(const std::string& line) { std::ofstream(answers) << line << "\n"; }

    // The reply must arrive before dispatch returns, because the callback writes to a local vector
    // by reference. Exactly one envelope is expected; with none, a null Json is returned so that
    // front() isn't called on an empty vector.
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

namespace {

// Every piece of a file read `bytes` at a time, and the size reported when it proved too large.
std::pair<std::vector<std::string>, std::optional<std::uintmax_t>> pieces(const fs::path& file,
                                                                          std::uintmax_t max_bytes, std::size_t bytes) {
    app::PieceReader reader(file, max_bytes);
    std::vector<std::string> texts;
    // The cap turns a reader that doesn't end into a failed test instead of a hang. The text of a
    // piece is added before done is looked at, since the closing piece may carry text; a too-large
    // piece adds none.
    for (int i = 0; i < 1000; ++i) {
        auto piece = reader.next(bytes);
        if (piece.too_large) return {texts, piece.too_large};
        texts.push_back(std::move(piece.text));
        if (piece.done) return {texts, std::nullopt};
    }
    ADD_FAILURE() << "the reader never ended";
    return {texts, std::nullopt};
}

std::string joined(const std::vector<std::string>& texts) {
    std::string all;
    for (const auto& text : texts) all += text;
    return all;
}

}  // namespace

TEST(TextFiles, PiecesCutOnlyBetweenCharactersAndJoinToTheWholeRead) {
    TempDir tmp;
    // Three- and four-byte characters at every offset against pieces of 8 and 9 bytes, a mark at the
    // start, a stray byte and a character the file ends in the middle of.
    const std::string bytes =
        "\xEF\xBB\xBF<DT>书签😀a书\xFF"
        "b😀😀签签签"
        "\xE4\xB9";
    std::ofstream(tmp.path / "f.html", std::ios::binary) << bytes;
    const std::string whole = app::read_text_file(tmp.path / "f.html");
    // The small sizes cut the 42 bytes at different places, while 1 << 20 takes them in one piece.
    // Joining must give the same text as the whole read, so neither the mark nor a replacement
    // character may depend on where a cut falls.
    for (const std::size_t size : {8u, 9u, 10u, 11u, 1u << 20}) {
        const auto [texts, too_large] = pieces(tmp.path / "f.html", 1000, size);
        EXPECT_FALSE(too_large);
        EXPECT_EQ(joined(texts), whole) << size;
        for (const auto& text : texts)
            EXPECT_TRUE(g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) << size;
    }
    EXPECT_TRUE(
        whole.starts_with("<DT>书签😀a书\xEF\xBF\xBD"
                          "b"));
}

TEST(TextFiles, APieceReadStopsPastTheLimitAndSaysHowLargeTheFileIs) {
    TempDir tmp;
    std::ofstream(tmp.path / "f.html", std::ios::binary) << "\xEF\xBB\xBF<DL>0123456789";
    // The mark counts towards the limit though it isn't handed out: 3 + 4 + 10 bytes make 17,
    // which passes at 17 and is reported as 17 at a limit of 16.
    EXPECT_EQ(joined(pieces(tmp.path / "f.html", 17, 8).first), "<DL>0123456789");
    EXPECT_EQ(pieces(tmp.path / "f.html", 16, 8).second, 17u);
    // A device states no size and never ends: the read stops one byte past the limit.
    EXPECT_EQ(pieces("/dev/zero", 100000, 1 << 16).second, 100001u);
    EXPECT_THROW(app::PieceReader(tmp.path / "missing.html", 10), std::runtime_error);
}

TEST(TextFiles, WriteReplacesWholeFilesAndFailsCleanlyInAMissingFolder) {
    TempDir tmp;
    std::ofstream(tmp.path / "out.html") << "an older, longer export that must not shine through";
    app::write_text_file(tmp.path / "out.html", "新的");
    EXPECT_EQ(slurp(tmp.path / "out.html"), "新的");
    EXPECT_THROW(app::write_text_file(tmp.path / "no-such-folder" / "out.html", "x"), std::runtime_error);
    EXPECT_FALSE(fs::exists(tmp.path / "out.html.part"));
}

TEST_F(FileCommandsTest, OpenAnswersTheChosenFileWhichIsReadInPiecesUntilDone) {
    const std::string text = "<DL><DT><A HREF=\"https://a.example\">A</A></DL>";
    std::ofstream(tmp.path / "bookmarks.html") << text;
    choose((tmp.path / "bookmarks.html").string());
    // The text is 46 bytes, so a limit equal to the size still opens the file; the limit of 45
    // further down gives a null file.
    const Json opened = call("open_bookmark_file", {{"maxBytes", 46}});
    ASSERT_TRUE(opened["ok"]["file"].is_number_integer()) << opened;
    EXPECT_EQ(opened["ok"]["name"], "bookmarks.html");
    EXPECT_EQ(opened["ok"]["size"], 46);
    const Json file = opened["ok"]["file"];
    EXPECT_EQ(call("read_bookmark_file", {{"file", file}}), Json({{"ok", {{"text", text}, {"done", true}}}}));
    // Done closes it.
    EXPECT_EQ(call("read_bookmark_file", {{"file", file}})["err"], "书签文件已关闭，请重新选择文件");

    // A newer file closes the one before; closing is allowed twice.
    const Json first = call("open_bookmark_file")["ok"]["file"];
    const Json second = call("open_bookmark_file")["ok"]["file"];
    EXPECT_NE(first, second);
    EXPECT_TRUE(call("read_bookmark_file", {{"file", first}}).contains("err"));
    EXPECT_EQ(call("close_bookmark_file", {{"file", second}}), Json::parse(R"({"ok":null})"));
    EXPECT_EQ(call("close_bookmark_file", {{"file", second}}), Json::parse(R"({"ok":null})"));
    EXPECT_TRUE(call("read_bookmark_file", {{"file", second}}).contains("err"));
    EXPECT_TRUE(call("read_bookmark_file", {{"file", "1"}}).contains("err"));

    // Over the limit: the size only, and nothing to read.
    EXPECT_EQ(call("open_bookmark_file", {{"maxBytes", 45}}),
              Json::parse(R"({"ok":{"name":"bookmarks.html","size":46,"file":null}})"));
    for (const Json& bad : {Json("lots"), Json(-1), Json(1.5)}) {
        EXPECT_TRUE(call("open_bookmark_file", {{"maxBytes", bad}}).contains("err")) << bad;
    }

    choose("/dev/zero");
    // The size of a device isn't known at opening, so a file number is given all the same and the
    // excess shows on reading: 101 is the limit of 100 plus one byte.
    const Json endless = call("open_bookmark_file", {{"maxBytes", 100}})["ok"]["file"];
    EXPECT_EQ(call("read_bookmark_file", {{"file", endless}}),
              Json::parse(R"({"ok":{"text":null,"done":true,"size":101}})"));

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

    // The answer file still says cancel, so an error instead of null shows that a missing key is
    // reported and not taken for a cancelled save.
    EXPECT_EQ(
        call("save_bookmark_file", {{"suggestedName", "x.html"}})["err"],
        "invalid args `text` for command `save_bookmark_file`: command save_bookmark_file missing required key text");
}
