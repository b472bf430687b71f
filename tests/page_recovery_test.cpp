#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "app/folder_check.hpp"
#include "app/page_recovery.hpp"

namespace {

using linkhaven::app::folder_write_problem;
using linkhaven::app::PageEnd;
using linkhaven::app::PageRecovery;
using namespace std::chrono_literals;

TEST(PageRecovery, ReloadsUnlessThePageDiesAgainSoonAfterAReload) {
    const auto t0 = PageRecovery::Clock::now();
    struct Step {
        std::chrono::milliseconds at;
        bool user_reload;  // the user pressed the message's button at `at` instead of the page ending
        PageRecovery::Action expected;
    };
    const Step steps[] = {
        {0ms, false, PageRecovery::Action::Reload},        // first death: reload
        {45s, false, PageRecovery::Action::Reload},        // long after that reload: reload again
        {50s, false, PageRecovery::Action::ShowMessage},   // 5 s after the last reload: give up
        {55s, false, PageRecovery::Action::ShowMessage},   // still no automatic reload
        {120s, true, PageRecovery::Action::Reload},        // (user reloads)
        {125s, false, PageRecovery::Action::ShowMessage},  // dies right after the user's reload
        {200s, true, PageRecovery::Action::Reload},        // (user reloads)
        {231s, false, PageRecovery::Action::Reload},       // survived longer than the short time
    };
    PageRecovery recovery(30s);
    for (const auto& step : steps) {
        SCOPED_TRACE(step.at.count());
        if (step.user_reload) {
            recovery.on_reload(t0 + step.at);
            continue;
        }
        EXPECT_EQ(recovery.on_page_ended(t0 + step.at), step.expected);
    }
}

TEST(PageRecovery, MessagesNameTheReasonAndWhatMayBeLost) {
    const auto died = linkhaven::app::page_died_problem(PageEnd::ExceededMemoryLimit);
    EXPECT_EQ(died.reason, "原因: 页面进程超出内存限制");
    EXPECT_NE(died.advice.find("尚未保存"), std::string::npos);
    EXPECT_EQ(linkhaven::app::page_died_problem(PageEnd::Crashed).reason, "原因: 页面进程崩溃");
    const auto blocked = linkhaven::app::page_cannot_start_problem("/x: No space left on device");
    EXPECT_EQ(blocked.reason, "原因: /x: No space left on device");
}

class FolderCheck : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = std::filesystem::temp_directory_path() / ("page-recovery-" + std::to_string(::getpid()));
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_);
    }
    void TearDown() override {
        std::filesystem::permissions(root_, std::filesystem::perms::owner_all);
        std::filesystem::remove_all(root_);
    }
    std::filesystem::path root_;
};

TEST_F(FolderCheck, CreatesAMissingFolderAndLeavesNoProbeBehind) {
    const auto folder = root_ / "a" / "b";
    EXPECT_EQ(folder_write_problem(folder), std::nullopt);
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_TRUE(std::filesystem::is_empty(folder));
}

TEST_F(FolderCheck, NamesTheFolderAndTheReasonWhenItCannotBeWritten) {
    const auto blocker = root_ / "file";
    {
        std::FILE* f = std::fopen(blocker.c_str(), "w");
        std::fclose(f);
    }
    // A plain file where the folder should be: refused whoever runs the test (root included).
    const auto problem = folder_write_problem(blocker / "data");
    ASSERT_TRUE(problem.has_value());
    EXPECT_NE(problem->find((blocker / "data").string()), std::string::npos);
    EXPECT_GT(problem->size(), (blocker / "data").string().size() + 2);
}

}  // namespace
