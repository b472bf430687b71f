/*
 * Decides whether a browser launch may go ahead, by checking the address and by matching the
 * program against detected browsers. Detection results are kept as canonical paths with a time
 * stamp, both under one mutex. A lookup tries that list first and runs detection again if it is
 * stale or lacks the path.
 */
#include "browsers/launch_guard.hpp"

#include <algorithm>
#include <filesystem>
#include <utility>

namespace linkhaven::browsers {

std::optional<std::string> launch_address_problem(std::string_view url) {
    const auto colon = url.find(':');
    // Without a colon the scheme is empty and fails the test below, so colon + 1 is computed only
    // for a real position.
    std::string scheme(url.substr(0, colon == std::string_view::npos ? 0 : colon));
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    const bool web = scheme == "http" || scheme == "https";
    const std::string_view rest = web ? url.substr(colon + 1) : std::string_view{};
    if (!web || !rest.starts_with("//") || rest.size() == 2 || rest[2] == '/')
        return "only an absolute http or https address can be opened in a browser";
    return std::nullopt;
}

std::optional<std::string> canonical_path(const std::string& path) {
    std::error_code ec;
    auto resolved = std::filesystem::canonical(path, ec);
    if (ec) return std::nullopt;
    return resolved.string();
}

DetectedBrowsers::DetectedBrowsers(Detect detect, Clock::duration max_age)
    : detect_(std::move(detect)), max_age_(max_age) {}

// Detection and path resolution run before the lock is taken, so slow disk work does not block
// other threads. A browser whose path cannot be resolved is still returned, but not remembered.
std::vector<BrowserInfo> DetectedBrowsers::refresh() {
    auto found = detect_ ? detect_() : std::vector<BrowserInfo>{};
    std::vector<std::string> paths;
    for (const auto& browser : found)
        if (auto canonical = canonical_path(browser.path)) paths.push_back(std::move(*canonical));
    std::lock_guard lock(mutex_);
    canonical_paths_ = std::move(paths);
    detected_at_ = Clock::now();
    return found;
}

// Takes the mutex itself, so callers must not hold it. An age of exactly max_age still counts as
// fresh.
bool DetectedBrowsers::known(const std::string& canonical, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    if (!detected_at_ || now - *detected_at_ > max_age_) return false;
    return std::find(canonical_paths_.begin(), canonical_paths_.end(), canonical) != canonical_paths_.end();
}

bool DetectedBrowsers::contains(const std::string& path) {
    // A bare name would be looked up in PATH, which detection never reports.
    if (!std::filesystem::path(path).is_absolute()) return false;
    const auto canonical = canonical_path(path);
    if (!canonical) return false;
    if (known(*canonical, Clock::now())) return true;
    // Each miss costs a full detection, even when the list is fresh.
    refresh();
    return known(*canonical, Clock::now());
}

}  // namespace linkhaven::browsers
