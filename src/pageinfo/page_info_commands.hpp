#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "bridge/router.hpp"
#include "favicon/fetch_threads.hpp"
#include "pageinfo/page_fetch.hpp"

namespace linkhaven::pageinfo {

/// Runs page fetches on network threads of their own (never the workers SQL uses). A fetch may
/// name a slot, such as the one editor: a newer fetch in the same slot cancels the older.
class PageInfoFetcher {
public:
    explicit PageInfoFetcher(PageLimits limits = {}, int max_threads = 4);

    using Done = std::function<void(const PageFetch&)>;
    using Failed = std::function<void(const std::string& text)>;
    /// False when no thread took the fetch (shut down); neither callback is then called.
    bool start(std::string url, const std::string& slot, bool allow_private, Done done, Failed failed);
    /// Cancels the slot's fetch, if one runs; it fails with "cancelled: …".
    void cancel(const std::string& slot);
    /// Cancels every fetch and waits up to `wait` for the threads; later starts are refused.
    bool shutdown(std::chrono::milliseconds wait);

private:
    using Flag = std::shared_ptr<std::atomic<bool>>;
    // Shared with the jobs, which may outlive this object on their detached threads.
    struct Shared {
        PageLimits limits;
        std::mutex mutex;
        std::map<std::string, Flag, std::less<>> slots;
    };
    std::shared_ptr<Shared> shared_;
    favicon::FetchThreads threads_;
};

/// Registers "fetch_page_info" ({url, slot?, allowPrivate?} → {url, status, contentType, body,
/// complete, truncated}, body in Base64) and "cancel_page_info" ({slot} → null). Both only hand over
/// on the main thread; the fetch answers from its own thread.
void register_page_info_commands(bridge::Router& router, std::shared_ptr<PageInfoFetcher> fetcher);

}  // namespace linkhaven::pageinfo
