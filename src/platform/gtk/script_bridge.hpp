#pragma once

#include <string>

#include <webkit2/webkit2.h>

#include "bridge/call.hpp"
#include "bridge/router.hpp"

namespace linkhaven::platform::gtk {

/// The name the page posts to: window.webkit.messageHandlers.linkhaven.
inline constexpr const char* kBridgeName = "linkhaven";

/// Connects the page's message handler to the router. Each message becomes a Call from
/// `window_label`; its one envelope is delivered on the main thread. Messages sent while `view` shows
/// anything but the application's own origin are rejected without reaching the router.
/// `router` and `executor` must outlive `manager`.
void connect_script_bridge(WebKitUserContentManager* manager, WebKitWebView* view, std::string window_label,
                           bridge::Router& router, bridge::Executor& executor);

/// Called once the main loop has ended: answers that arrive later are dropped, and none already
/// queued touches WebKit any more.
void stop_reply_delivery();

/// A second handler ("linkhaven_echo") that answers every message at once on the main thread with
/// the message itself: the floor the bridge is measured against. Automation flavour only.
inline constexpr const char* kEchoName = "linkhaven_echo";
void connect_echo_handler(WebKitUserContentManager* manager);

}  // namespace linkhaven::platform::gtk
