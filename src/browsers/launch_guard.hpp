#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browsers/browsers.hpp"

namespace linkhaven::browsers {

/// Why an address may not be handed to a browser, or nullopt when it may. A browser reads its first
/// argument as an option when it begins with "-", and a stored address can come from a file made
/// elsewhere, so only absolute http and https addresses pass. Everything after the scheme (spaces,
/// quotes, non-ASCII text) passes unchanged.
std::optional<std::string> launch_address_problem(std::string_view url);

/// The browsers detection reports, by canonical path, so that a launch can start only one of them.
/// The list is read again when it is older than `max_age`, and on a miss, since a browser may have
/// been installed since the last look. Safe to use from any thread.
class DetectedBrowsers {
public:
    using Detect = std::function<std::vector<BrowserInfo>()>;
    using Clock = std::chrono::steady_clock;

    explicit DetectedBrowsers(Detect detect, Clock::duration max_age = std::chrono::seconds(30));

    /// Runs detection now and remembers its answer.
    std::vector<BrowserInfo> refresh();
    /// True when `path` is absolute and names, after resolving links, a browser detection reports.
    bool contains(const std::string& path);

private:
    bool known(const std::string& canonical, Clock::time_point now);

    Detect detect_;
    Clock::duration max_age_;
    std::mutex mutex_;
    std::vector<std::string> canonical_paths_;
    std::optional<Clock::time_point> detected_at_;
};

/// The path with every link and "." or ".." resolved, or nullopt when it does not exist.
std::optional<std::string> canonical_path(const std::string& path);

}  // namespace linkhaven::browsers
