/*
 * Supplies the wording for a page process that has ended and decides whether to reload or show a
 * message. The text functions depend on their arguments alone; the only state is the time of the
 * last reload.
 */
#include "app/page_recovery.hpp"

namespace linkhaven::app {

namespace {

constexpr std::string_view kBookmarksSafe = "书签都保存在数据库中，不会丢失。";

}  // namespace

std::string_view page_end_log_text(PageEnd end) {
    switch (end) {
        case PageEnd::Crashed:
            return "the page's web process crashed";
        case PageEnd::ExceededMemoryLimit:
            return "the page's web process exceeded its memory limit";
        case PageEnd::TerminatedByProgram:
            return "the page's web process was terminated by the program";
    }
    // Reached only by a value outside the enumerators.
    return "the page's web process ended";
}

std::string page_end_reason(PageEnd end) {
    switch (end) {
        case PageEnd::Crashed:
            return "页面进程崩溃";
        case PageEnd::ExceededMemoryLimit:
            return "页面进程超出内存限制";
        case PageEnd::TerminatedByProgram:
            return "页面进程被程序终止";
    }
    return "页面进程已退出";
}

PageProblem page_died_problem(PageEnd end) {
    return {
        .title = "页面进程反复意外退出",
        .reason = "原因: " + page_end_reason(end),
        .advice = std::string(kBookmarksSafe) + "编辑框中尚未保存的文字可能已经丢失。",
    };
}

PageProblem page_cannot_start_problem(std::string reason) {
    return {
        .title = "页面无法启动",
        .reason = "原因: " + std::move(reason),
        .advice = std::string(kBookmarksSafe) + "请释放磁盘空间或检查文件夹权限，然后重新加载。",
    };
}

PageRecovery::Action PageRecovery::on_page_ended(Clock::time_point now) {
    // With the default 30 seconds, a first death reloads, another 20 seconds later shows the
    // message, and one after exactly 30 reloads again. ShowMessage leaves last_reload_ alone, so
    // the time runs from the last real reload.
    if (last_reload_ && now - *last_reload_ < short_time_) return Action::ShowMessage;
    last_reload_ = now;
    return Action::Reload;
}

}  // namespace linkhaven::app
