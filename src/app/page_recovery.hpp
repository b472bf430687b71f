#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace linkhaven::app {

/// Why the page's content process went away, as the web view reports it.
enum class PageEnd {
    Crashed,
    ExceededMemoryLimit,
    TerminatedByProgram,
};

/// One English line for standard error, naming the reason.
std::string_view page_end_log_text(PageEnd end);
/// The reason as the window's message shows it.
std::string page_end_reason(PageEnd end);

/// What the window shows instead of the page when the page cannot be brought back by itself.
struct PageProblem {
    std::string title;
    std::string reason;
    std::string advice;
};

/// The message after the page's process died and could not be revived by reloading.
PageProblem page_died_problem(PageEnd end);
/// The message when the page cannot start at all; `reason` is the cause as found.
PageProblem page_cannot_start_problem(std::string reason);

/// Decides between reloading a page whose process died and giving up with a message. A death soon
/// after the previous reload means reloading is not helping (a page that dies while it starts, or
/// a machine out of memory), so the user is told instead of watching the window flicker.
class PageRecovery {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kShortTime{30};

    enum class Action { Reload, ShowMessage };

    explicit PageRecovery(std::chrono::milliseconds short_time = kShortTime) : short_time_(short_time) {}

    /// The page's process ended at `now`. On Reload the caller reloads, and that counts as a reload.
    Action on_page_ended(Clock::time_point now);
    /// The page was loaded again on the user's request at `now`.
    void on_reload(Clock::time_point now) { last_reload_ = now; }

private:
    std::chrono::milliseconds short_time_;
    std::optional<Clock::time_point> last_reload_;
};

}  // namespace linkhaven::app
