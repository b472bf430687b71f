#pragma once

#include <functional>
#include <memory>

#include "bridge/router.hpp"
#include "browsers/browsers.hpp"
#include "browsers/launcher.hpp"
#include "favicon/favicon.hpp"
#include "favicon/fetch_threads.hpp"

namespace linkhaven::app {

/// What the host's own commands reach outside the process. The program's start-up (platform/gtk/run.cpp)
/// hands in the real backends; tests hand in fixtures.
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

/// Registers "detect_browsers" (worker), "open_with_browser" (worker) and "fetch_favicon" (its own
/// network threads).
void register_host_commands(bridge::Router& router, HostServices services);

}  // namespace linkhaven::app
