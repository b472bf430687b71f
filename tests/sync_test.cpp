/*
 * Exercises folder sync in three layers: the folder object alone, the same object behind the
 * command router, and the watcher that reports changes on disk. Other computers are played by
 * writing straight into sibling folders under "linkhaven", while this device's files go through
 * write_own or the sync_write command. The choice of folder lives in a JSON file, so building a
 * second object on the same path stands for a restart. Writing needs a chosen folder that exists,
 * and the watcher test must turn the GLib main context itself.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "app/file_commands.hpp"
#include "bridge/acl.hpp"
#include "bridge/router.hpp"
#include "sync/sync_commands.hpp"
#include "sync/sync_folder.hpp"
#include "sync/sync_watch.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;
using namespace linkhaven;
using bridge::Json;
using linkhaven::testing::TempDir;

namespace {

// Creates missing parents, so naming a file is enough to invent a device folder. The temporary
// stream closes at the end of the statement, so the bytes are written before the next line runs.
void put(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

// Folds device, name and ownership into one string, such as "laptop/u-7.lhsync", so a single
// comparison checks all three. The order of the input is kept, which lets callers check sorting
// too.
std::vector<std::string> names(const std::vector<sync::SyncFile>& files) {
    std::vector<std::string> result;
    for (const auto& file : files) result.push_back(file.device + "/" + file.name + (file.own ? " (own)" : ""));
    return result;
}

}  // namespace

TEST(SyncFolder, WritesItsOwnFilesWholeAndListsEveryDevicesUsableFiles) {
    TempDir tmp;
    const fs::path shared = tmp.path / "shared";
    fs::create_directories(shared);
    sync::SyncFolder folder(tmp.path / "config" / "sync.json");
    folder.choose(shared);
    const std::string me = folder.device_id();
    // The length is explicit because the data starts with a zero byte; built from the literal
    // alone, the string would be empty.
    folder.write_own("u-1.lhsync", std::string("\0\1binary", 8));

    const fs::path area = shared / "linkhaven";
    put(area / "laptop" / "u-7.lhsync", "theirs");
    put(area / "laptop" / ".u-8.lhsync.tmp", "half");  // another computer's file still being written
    put(area / "laptop" / "bad name", "x");            // nothing this program writes
    put(area / "notes.txt", "a file beside the device folders");
    // A folder inside a device folder must not be listed as a file.
    fs::create_directories(area / "laptop" / "sub");

    std::vector<std::string> expected{"laptop/u-7.lhsync", me + "/u-1.lhsync (own)"};
    // How the device id sorts against "laptop" is not known here, so the expected side is sorted.
    // The result of list() is not, so it has to arrive in order by itself.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names(folder.list()), expected);
    EXPECT_EQ(folder.read(me, "u-1.lhsync", 100), std::string("\0\1binary", 8));
    EXPECT_EQ(folder.read("laptop", "u-7.lhsync", 100), "theirs");
    // Only the finished file may remain in the device folder, with no temporary file beside it.
    for (const auto& entry : fs::directory_iterator(area / me)) EXPECT_EQ(entry.path().filename(), "u-1.lhsync");

    // The choice and the device id outlive the run; stopping keeps every file.
    sync::SyncFolder again(tmp.path / "config" / "sync.json");
    EXPECT_EQ(again.device_id(), me);
    EXPECT_EQ(again.folder(), fs::absolute(shared));
    again.stop();
    // A new object reads the file again, which shows that stop() was saved and not just applied in
    // memory.
    EXPECT_FALSE(sync::SyncFolder(tmp.path / "config" / "sync.json").folder());
    EXPECT_TRUE(fs::exists(area / me / "u-1.lhsync"));
}

TEST(SyncFolder, RefusesNamesAndLinksThatLeaveTheFolder) {
    TempDir tmp;
    const fs::path shared = tmp.path / "shared";
    fs::create_directories(shared);
    put(tmp.path / "secret" / "key", "not for the page");
    sync::SyncFolder folder(tmp.path / "sync.json");
    folder.choose(shared);
    // The link has an acceptable name and leads to a real file, so a read that followed it would
    // succeed. choose() must already have created "linkhaven", since making a link does not create
    // its parent.
    fs::create_directory_symlink(tmp.path / "secret", shared / "linkhaven" / "elsewhere");

    const std::pair<std::string, std::string> reads[] = {
        {"..", "secret"}, {"elsewhere", "key"}, {"laptop", "../../secret/key"}, {"", "key"}, {".hidden", "key"},
    };
    for (const auto& [device, name] : reads) {
        EXPECT_THROW(folder.read(device, name, 1000), std::runtime_error) << device << "/" << name;
    }
    for (const std::string& name : std::vector<std::string>{"../escape", ".tmp", "a/b", std::string(200, 'a')}) {
        EXPECT_THROW(folder.write_own(name, "x"), std::runtime_error) << name;
    }
    // Neither the linked folder nor any refused write shows up in the list.
    EXPECT_TRUE(names(folder.list()).empty());
    // A file larger than asked for is not read.
    folder.write_own("big", std::string(2000, 'b'));
    // The last argument is a limit in bytes: 2000 exceeds 1000, so the read throws and does not
    // return a shortened file.
    EXPECT_THROW(folder.read(folder.device_id(), "big", 1000), std::runtime_error);
}

TEST(SyncFolder, SaysWhyTheFolderIsUnusableAndRecoversWhenItReturns) {
    TempDir tmp;
    const fs::path shared = tmp.path / "shared";
    sync::SyncFolder folder(tmp.path / "sync.json");
    EXPECT_THROW(folder.choose(shared), std::runtime_error);  // not there
    EXPECT_FALSE(folder.folder());
    EXPECT_FALSE(folder.problem());  // sync off: nothing to report

    fs::create_directories(shared);
    folder.choose(shared);
    EXPECT_FALSE(folder.problem());
    // The folder vanishes without the object being told, so problem() has to look at the disk when
    // called.
    fs::remove_all(shared);
    const auto problem = folder.problem();
    ASSERT_TRUE(problem);
    EXPECT_NE(problem->find("文件夹不存在"), std::string::npos) << *problem;
    EXPECT_THROW(folder.write_own("u-2", "x"), std::runtime_error);
    // Listing treats a lost folder as empty, while writing to it throws.
    EXPECT_TRUE(folder.list().empty());

    fs::create_directories(shared);
    // No second choose() is needed. The new folder is empty, so the subfolders for this device
    // must be made again before the write can succeed.
    EXPECT_FALSE(folder.problem());
    folder.write_own("u-2", "x");
    EXPECT_EQ(folder.list().size(), 1u);
}

TEST(SyncCommands, ChooseWriteListReadAndStopThroughTheRouter) {
    TempDir tmp;
    const fs::path shared = tmp.path / "shared";
    fs::create_directories(shared);
    const fs::path answers = tmp.path / "answers.txt";
    app::ScriptedFileDialogs dialogs{answers};
    linkhaven::testing::InlineExecutor executor;
    bridge::Router router{executor, bridge::default_permissions()};
    sync::SyncFolder folder(tmp.path / "sync.json");
    std::vector<std::optional<fs::path>> watched;
    sync::register_sync_commands(router, folder, dialogs, executor, [&](auto area) { watched.push_back(area); });
    // Sends one command and returns its parsed reply. This works without waiting because the
    // inline executor finishes every task before dispatch returns; exactly one reply is expected
    // per command.
    auto call = [&](const std::string& command, Json args = Json::object()) {
        std::vector<std::string> envelopes;
        router.dispatch({command, std::move(args), "main"},
                        bridge::Reply([&](std::string text) { envelopes.push_back(std::move(text)); }));
        EXPECT_EQ(envelopes.size(), 1u) << command;
        return envelopes.empty() ? Json() : Json::parse(envelopes.front());
    };

    std::ofstream(answers) << "\n";  // cancelled
    // Cancelling the dialog is a success with a null result, and the watch callback must not run.
    EXPECT_EQ(call("sync_choose_folder"), Json::parse(R"({"ok":null})"));
    EXPECT_TRUE(watched.empty());

    std::ofstream(answers) << shared.string() << "\n";
    EXPECT_EQ(call("sync_choose_folder"), Json({{"ok",
                                                 {{"folder", fs::absolute(shared).string()},
                                                  {"device", folder.device_id()},
                                                  {"name", g_get_host_name()},
                                                  {"problem", nullptr}}}}));
    ASSERT_EQ(watched.size(), 1u);
    // The callback receives the "linkhaven" subfolder, not the folder the user picked.
    EXPECT_EQ(watched[0], fs::absolute(shared) / "linkhaven");

    // "AAEC/w==" is the bytes 0, 1, 2, 255.
    EXPECT_EQ(call("sync_write", {{"name", "u-1"}, {"data", "AAEC/w=="}}), Json::parse(R"({"ok":null})"));
    const Json listed = call("sync_list")["ok"];
    ASSERT_EQ(listed.size(), 1u) << listed.dump();
    EXPECT_EQ(listed[0]["name"], "u-1");
    // The size counts the decoded bytes, not the eight base64 characters.
    EXPECT_EQ(listed[0]["size"], 4);
    EXPECT_EQ(listed[0]["own"], true);
    EXPECT_EQ(call("sync_read", {{"device", folder.device_id()}, {"name", "u-1"}}), Json({{"ok", "AAEC/w=="}}));
    const Json refused = call("sync_read", {{"device", ".."}, {"name", "sync.json"}});
    ASSERT_TRUE(refused.contains("err")) << refused.dump();
    // Checking the message proves that the name was refused, not merely that the file was absent.
    EXPECT_NE(refused.dump().find("同步文件名无效"), std::string::npos) << refused.dump();

    call("sync_remove", {{"names", {"u-1"}}});
    EXPECT_EQ(call("sync_list"), Json::parse(R"({"ok":[]})"));
    call("sync_stop");
    ASSERT_EQ(watched.size(), 2u);
    // Stopping passes an empty optional, which tells the receiver to watch nothing.
    EXPECT_FALSE(watched[1]);
}

TEST(SyncWatch, HearsFilesArriveInADeviceFolderMadeAfterWatchingBegan) {
    TempDir tmp;
    const fs::path area = tmp.path / "linkhaven";
    fs::create_directories(area);
    int changes = 0;
    sync::SyncWatch watch([&] { ++changes; }, 60, 20);
    watch.watch(area);
    // Only the area itself is watched, as it holds no device folders yet.
    EXPECT_EQ(watch.watched(), 1u);

    // Runs pending main context work without blocking until the count is reached. After ten
    // seconds it gives up and returns false, so a lost event fails the test instead of hanging it.
    auto wait_for = [&](int count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (changes < count && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, FALSE);
        return changes >= count;
    };
    fs::create_directories(area / "laptop");
    // Waiting here keeps the new folder and the file below apart; merged into one change, they
    // would never bring the count to 2.
    ASSERT_TRUE(wait_for(1));
    EXPECT_EQ(watch.watched(), 2u);
    put(area / "laptop" / "u-1", "x");
    ASSERT_TRUE(wait_for(2));

    watch.watch(std::nullopt);
    EXPECT_EQ(watch.watched(), 0u);
    const int before = changes;
    put(area / "laptop" / "u-2", "x");
    // The number of turns is fixed because no event is expected that could end the wait.
    for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
    EXPECT_EQ(changes, before);
}
