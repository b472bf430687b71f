#pragma once

#include <functional>
#include <memory>

#include "bridge/router.hpp"
#include "browsers/browsers.hpp"
#include "browsers/launcher.hpp"
#include "favicon/favicon.hpp"
#include "favicon/fetch_threads.hpp"

namespace linkhaven::app {

/// What the host's own commands reach outside the process. The platform supplies the real ones;
/// tests hand in fixtures.
struct HostServices {
    /// A fresh view of the machine's browser registrations for each detection.
    std::function<std::unique_ptr<browsers::RegistryView>()> registry;
    browsers::PathExists path_exists = browsers::path_exists;
    std::shared_ptr<browsers::BrowserLauncher> launcher;
    favicon::SourceList favicon_sources = favicon::default_sources;
    favicon::FetchLimits favicon_limits;
    /// Where fetches run; one of its own is made when none is given. Whoever shuts it down ends
    /// the fetches still running.
    std::shared_ptr<favicon::FetchThreads> fetch_threads;
};

/// Registers "detect_browsers" (main thread), "open_with_browser" (worker) and "fetch_favicon" (its own
/// network threads).
void register_host_commands(bridge::Router& router, HostServices services);

/// The same with this platform's registry and launcher. Defined by the platform library, which
/// owns those backends.
void register_host_commands(bridge::Router& router);
HostServices platform_host_services();

}  // namespace linkhaven::app
