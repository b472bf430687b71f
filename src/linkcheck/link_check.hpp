#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace linkhaven::linkcheck {

/// What a check may cost. The defaults are the program's own; tests and benchmarks shorten the
/// times.
struct CheckLimits {
    std::chrono::milliseconds deadline{10000};  // one request, redirects included
    long low_speed_bytes = 10;                  // a transfer slower than this per second ...
    std::chrono::seconds low_speed_time{5};     // ... for this long is given up
    int max_transfers = 8;
    int max_per_host = 2;
    long max_redirects = 10;
    /// Before the second try of a timeout or a 5xx answer.
    std::chrono::milliseconds retry_pause{1000};
    std::string user_agent =
        "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Linkhaven/0.2 (link check)";
};

/// One address to check; `id` is the page's and comes back unchanged.
struct Target {
    nlohmann::ordered_json id;
    std::string url;
};

/// What the network said about one address. The page turns it into a verdict.
struct Outcome {
    nlohmann::ordered_json id;
    long status = 0;        // the last HTTP status after redirects; 0 when none arrived
    std::string error;      // "" or one of: unsupported, invalid, dns, refused, tls, timeout, redirects, error
    std::string final_url;  // where the redirects ended (the address itself without any)
    int attempts = 0;       // requests made, HEAD, GET and second tries together
};

/// The error kind a libcurl result code falls in ("" for CURLE_OK).
std::string error_kind(int curl_code);

/// True for http and https addresses (scheme case-insensitive) that have a host.
bool checkable(const std::string& url);

/// Checks addresses over HTTP on one thread of its own that drives every transfer without blocking,
/// so a stalled server holds nothing but its own slot. One check runs at a time; starting another
/// stops the first. The thread starts with the first check and ends with shutdown().
class LinkChecker {
public:
    explicit LinkChecker(CheckLimits limits = {});
    ~LinkChecker();
    LinkChecker(const LinkChecker&) = delete;
    LinkChecker& operator=(const LinkChecker&) = delete;

    /// Starts checking `targets` and returns the new check's number. Throws std::runtime_error once
    /// shut down.
    std::uint64_t start(std::vector<Target> targets);

    struct Progress {
        std::uint64_t run = 0;
        std::size_t total = 0;
        std::size_t checked = 0;
        bool running = false;
        bool stopped = false;          // ended by stop() or by a newer check
        std::vector<Outcome> results;  // those from index `from` on, in the order they ended
    };
    /// The state of check `run`; an unknown or replaced run reports stopped with no results.
    Progress progress(std::uint64_t run, std::size_t from) const;

    /// Stops check `run` if it is the current one: transfers in flight are dropped and nothing more
    /// is reported for it.
    void stop(std::uint64_t run);

    /// Stops any check and ends the thread within `wait`. Returns false when the thread did not end
    /// in time (it is then left to finish on its own and touches nothing of this object's owner).
    bool shutdown(std::chrono::milliseconds wait);

private:
    struct State;
    static void work(const std::shared_ptr<State>& state);

    std::shared_ptr<State> state_;  // shared with the thread, which may outlive this object
    std::thread thread_;
};

}  // namespace linkhaven::linkcheck
