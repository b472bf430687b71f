#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "bridge/router.hpp"
#include "favicon/favicon.hpp"
#include "favicon/fetch_threads.hpp"
#include "favicon/icon_cache.hpp"

namespace linkhaven::favicon {

/// Fetches icons into the cache: once when the page has found a site's icon ("keep_icon"), and
/// again in the background when a kept one has grown old. Fetches run on the network threads,
/// never on the workers that carry SQL.
class IconKeeper : public std::enable_shared_from_this<IconKeeper> {
public:
    IconKeeper(std::shared_ptr<IconCache> cache, std::shared_ptr<FetchThreads> threads, FetchLimits limits);

    /// Fetches `source` and keeps it as the icon of `host`; `done` hears whether it was kept
    /// (or the reason it was not).
    void keep(std::string host, std::string source, std::function<void(std::optional<std::string> problem)> done);
    /// Fetches a stale icon again from where it came, at most once per run and host. The old icon
    /// stays until a new one has arrived.
    void refresh_if_stale(const std::string& host, const KeptIcon& icon);

    IconCache& cache() { return *cache_; }

private:
    std::shared_ptr<IconCache> cache_;
    std::shared_ptr<FetchThreads> threads_;
    FetchLimits limits_;
    std::mutex mutex_;
    std::set<std::string> refreshed_;
};

/// Registers "keep_icon" {host, url}: answers true once the icon is kept; rejects with the reason.
void register_icon_commands(bridge::Router& router, std::shared_ptr<IconKeeper> keeper);

}  // namespace linkhaven::favicon
