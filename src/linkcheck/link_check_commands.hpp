#pragma once

#include <memory>

#include "bridge/router.hpp"
#include "linkcheck/link_check.hpp"

namespace linkhaven::linkcheck {

/// Registers "check_links" ({links: [{id, url}]} → {run}), "link_check_progress" ({run, from} →
/// {run, total, checked, running, stopped, results}) and "stop_link_check" ({run}). All three run on
/// the main thread and only hand over to or read from the checker, whose own thread does the network
/// work: none of them waits for a server.
void register_link_check_commands(bridge::Router& router, std::shared_ptr<LinkChecker> checker);

}  // namespace linkhaven::linkcheck
