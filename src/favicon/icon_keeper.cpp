/*
 * Downloads icons on the fetch threads, stores them in the cache and reports the outcome through a
 * callback. Both the page command and the background refresh go through IconKeeper::keep; the
 * refresh passes a callback that ignores the result. The callback runs on the calling thread when
 * a request is refused at once, otherwise on a fetch thread.
 */
#include "favicon/icon_keeper.hpp"

#include <algorithm>
#include <utility>

#include "bridge/args.hpp"

namespace linkhaven::favicon {

IconKeeper::IconKeeper(std::shared_ptr<IconCache> cache, std::shared_ptr<FetchThreads> threads, FetchLimits limits)
    : cache_(std::move(cache)), threads_(std::move(threads)), limits_(std::move(limits)) {
    // Stops an oversized body during the download instead of after it; the smaller limit wins, so
    // defaults of 1 MiB and 256 KiB give 256 KiB.
    limits_.max_body = std::min(limits_.max_body, cache_->limits().max_icon);
}

void IconKeeper::keep(std::string host, std::string source,
                      std::function<void(std::optional<std::string> problem)> done) {
    if (IconCache::file_name(host).empty()) {
        done("Invalid domain");
        return;
    }
    // Keeps this object alive until the job ends. It must already be owned by a shared_ptr, or
    // shared_from_this throws.
    auto self = shared_from_this();
    const bool queued = threads_->submit(
        [self, host = std::move(host), source = std::move(source), done](const std::atomic<bool>& cancel) {
            const auto body = fetch_address(source, self->limits_, &cancel);
            if (!body) {
                done("Failed to fetch icon");
            } else if (!self->cache_->keep(host, source, *body)) {
                done("Not an image within the size limit");
            } else {
                done(std::nullopt);
            }
        });
    if (!queued) done("Failed to fetch icon");
}

void IconKeeper::refresh_if_stale(const std::string& host, const KeptIcon& icon) {
    if (!cache_->is_stale(icon, std::chrono::system_clock::now())) return;
    {
        const std::lock_guard lock(mutex_);
        // The host is marked before the fetch, so a failed refresh is not repeated in this run.
        if (!refreshed_.insert(host).second) return;
    }
    keep(host, icon.source, [](const std::optional<std::string>&) {});
}

void register_icon_commands(bridge::Router& router, std::shared_ptr<IconKeeper> keeper) {
    router.add_host_command(
        "keep_icon", bridge::RunsOn::MainThread, [keeper](const bridge::Call& call, const bridge::Reply& reply) {
            std::string host = bridge::require_string(call, "host");
            std::string url = bridge::require_string(call, "url");
            // The callback can run after this handler has returned, so it holds its own copy of
            // the reply.
            keeper->keep(std::move(host), std::move(url), [reply](const std::optional<std::string>& problem) {
                if (problem) {
                    reply.reject(*problem);
                } else {
                    reply.resolve(true);
                }
            });
        });
}

}  // namespace linkhaven::favicon
