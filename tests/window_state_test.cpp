/*
 * Checks that window size, position, flags and zoom survive a trip through a JSON file keyed by
 * window name, and how damage to that file is handled. Reading is forgiving: an unusable file
 * gives an empty map, and an unusable entry is dropped while its neighbours stay. Writing is
 * strict: it throws on failure and must leave what was there before. Most tests go through the
 * disk, but those about single entries hand text straight to the parser.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "app/window_state.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;
using namespace linkhaven::app;

namespace {

using linkhaven::testing::TempDir;

// Opening truncates the file, so one path can be reused for many contents.
void write_text(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A complete entry that the parser must accept although it has no zoom. It has to end in the
// closing brace, because the zoom test cuts off the last character to append a field.
const std::string kMainEntry =
    R"({"width":1200,"height":800,"x":10,"y":20,"prev_x":10,"prev_y":20,"maximized":false,"visible":true,"decorations":true,"fullscreen":false})";

}  // namespace

TEST(WindowState, WritesAndReadsBackEveryAspect) {
    TempDir dir;
    const auto file = window_state_file(dir.path / "com.linkhaven.app");  // folder does not exist yet
    EXPECT_EQ(file.filename(), ".window-state.json");

    WindowStates states;
    // The negative x must come back with its sign, as a window may lie partly beyond the left edge
    // of the screen.
    states["main"] = WindowState{1300, 900, -40, 25, 100, 120, true, true, false, false, 1.5};
    // Zoom is left out here, so it is written with the default of the struct.
    states["other"] = WindowState{800, 600, 0, 0, 0, 0, false, false, true, true};
    write_window_states(file, states);
    EXPECT_EQ(read_window_states(file), states);

    // The file uses the facility's field names so a person can read and fix it.
    const auto text = read_text(file);
    // The quotes are part of the search text, so only a whole field name matches.
    for (const char* key : {"\"width\"", "\"height\"", "\"prev_x\"", "\"prev_y\"", "\"maximized\"", "\"visible\"",
                            "\"decorations\"", "\"fullscreen\"", "\"zoom\""})
        EXPECT_NE(text.find(key), std::string::npos) << key;

    // The second write to the same path tests replacing a file, where the first one had to create
    // the folder.
    states["main"].width = 1000;
    write_window_states(file, states);
    EXPECT_EQ(read_window_states(file).at("main").width, 1000u);
    // Replacing goes through a temporary file that must not be left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator{}), 1);
}

TEST(WindowState, MissingOrCorruptFileMeansNoSavedState) {
    TempDir dir;
    EXPECT_TRUE(read_window_states(dir.path / "absent.json").empty());
    // Opening a folder as a file must also end in an empty map, not an exception.
    EXPECT_TRUE(read_window_states(dir.path).empty());  // a folder where the file should be

    // The cases move from text that is not a JSON object, through entries with missing or mistyped
    // fields, to numbers out of range. Nothing is converted to fit: 1200.5 is not cut to 1200, and
    // 0 does not pass for false. A width of 32768 is refused although it fits in 32 bits, so the
    // accepted range is narrower than the integer type.
    const std::string corrupt[] = {
        "",
        "{",
        "[]",
        "null",
        "42",
        "\"main\"",
        "\x89PNG\r\n\x1a\n\xff\xfe",
        R"({"main": 5})",
        R"({"main": {"width": 1200}})",
        R"({"main": {"width":"1200","height":800,"x":0,"y":0,"prev_x":0,"prev_y":0,"maximized":false,"visible":true,"decorations":true,"fullscreen":false}})",
        R"({"main": {"width":0,"height":800,"x":0,"y":0,"prev_x":0,"prev_y":0,"maximized":false,"visible":true,"decorations":true,"fullscreen":false}})",
        R"({"main": {"width":-5,"height":800,"x":0,"y":0,"prev_x":0,"prev_y":0,"maximized":false,"visible":true,"decorations":true,"fullscreen":false}})",
        R"({"main": {"width":1200,"height":800,"x":99999999999,"y":0,"prev_x":0,"prev_y":0,"maximized":false,"visible":true,"decorations":true,"fullscreen":false}})",
        R"({"main": {"width":1200.5,"height":800,"x":0,"y":0,"prev_x":0,"prev_y":0,"maximized":false,"visible":true,"decorations":true,"fullscreen":false}})",
        R"({"main": {"width":1200,"height":800,"x":0,"y":0,"prev_x":0,"prev_y":0,"maximized":0,"visible":true,"decorations":true,"fullscreen":false}})",
        // Values that used to reach GTK wrapped negative, or whose conversion was undefined.
        R"({"main": {"width":4294967295,"height":800,"x":0,"y":0,"prev_x":0,"prev_y":0,"maximized":false,"visible":true,"decorations":true,"fullscreen":false}})",
        R"({"main": {"width":1200,"height":2147483648,"x":0,"y":0,"prev_x":0,"prev_y":0,"maximized":false,"visible":true,"decorations":true,"fullscreen":false}})",
        R"({"main": {"width":1e300,"height":800,"x":0,"y":0,"prev_x":0,"prev_y":0,"maximized":false,"visible":true,"decorations":true,"fullscreen":false}})",
        R"({"main": {"width":1200,"height":800,"x":-1e300,"y":0,"prev_x":0,"prev_y":0,"maximized":false,"visible":true,"decorations":true,"fullscreen":false}})",
        R"({"main": {"width":1200,"height":800,"x":0,"y":0,"prev_x":0,"prev_y":9.3e18,"maximized":false,"visible":true,"decorations":true,"fullscreen":false}})",
        R"({"main": {"width":32768,"height":800,"x":0,"y":0,"prev_x":0,"prev_y":0,"maximized":false,"visible":true,"decorations":true,"fullscreen":false}})",
    };
    const auto file = dir.path / ".window-state.json";
    for (const auto& text : corrupt) {
        write_text(file, text);
        // Each text holds at most the entry "main", so a single bad field must cost the whole
        // entry for the map to be empty.
        EXPECT_TRUE(read_window_states(file).empty()) << text;
    }
}

TEST(WindowState, OneBadEntryDoesNotLoseTheOthers) {
    // The broken entry comes second, so the good one must survive an error found after it.
    const auto states = parse_window_states(R"({"main": )" + kMainEntry + R"(, "broken": {"width": true}})");
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states.at("main"), (WindowState{1200, 800, 10, 20, 10, 20, false, true, true, false}));
}

TEST(WindowState, FailedWriteThrowsAndKeepsThePreviousFile) {
    TempDir dir;
    // A plain file stands where the parent folder should be, so that folder cannot be created.
    const auto blocker = dir.path / "not-a-folder";
    write_text(blocker, "x");
    EXPECT_THROW(write_window_states(blocker / ".window-state.json", {{"main", WindowState{1200, 800}}}),
                 std::runtime_error);

    // The target is a non-empty folder: the rename fails, the old content and the folder stay.
    const auto target = dir.path / "target";
    fs::create_directories(target / "inside");
    EXPECT_THROW(write_window_states(target, {{"main", WindowState{1200, 800}}}), std::runtime_error);
    EXPECT_TRUE(fs::is_directory(target / "inside"));
    // Only the blocker and the target may be left. A third entry would be a temporary file that
    // the failed write did not remove.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator{}), 2);
}

TEST(WindowState, AZoomMissingOrUnusableIsHundredPercentAndKeepsTheWindow) {
    const std::pair<const char*, double> cases[] = {
        {"", 1.0},                  // a file from before the zoom was kept
        {R"(,"zoom":2)", 2.0},      // kept
        {R"(,"zoom":"2")", 1.0},    // not a number
        {R"(,"zoom":0)", 1.0},      // would make the page vanish
        {R"(,"zoom":1e308)", 1.0},  // far out of range
    };
    for (const auto& [zoom, expected] : cases) {
        // Reopens the entry to add the field: the final brace is dropped, then for example
        // ,"zoom":2 and a new brace follow.
        const std::string entry = kMainEntry.substr(0, kMainEntry.size() - 1) + zoom + "}";
        const auto states = parse_window_states(R"({"main":)" + entry + "}");
        ASSERT_EQ(states.count("main"), 1u) << zoom;
        // Unlike a bad width, a bad zoom must not discard the entry; only the zoom falls back to
        // 1.0.
        EXPECT_EQ(states.at("main").width, 1200u) << zoom;
        EXPECT_DOUBLE_EQ(states.at("main").zoom, expected) << zoom;
    }
}
