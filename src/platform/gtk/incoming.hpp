#pragma once

#include <functional>
#include <string>
#include <vector>

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include "app/host_events.hpp"

namespace linkhaven::platform::gtk {

/// Host event types the page knows.
inline constexpr const char* kAddRequestEvent = "add-request";
inline constexpr const char* kIncomingRefusedEvent = "incoming-refused";

/// Hands every address on the command line to the page: this start's own, and every later start's,
/// which the session bus forwards to this one while it runs. Each argument becomes an add request
/// for the page (or the reason it was refused, also printed on the starting side), and `present`
/// brings the window to the front. `application` must have G_APPLICATION_HANDLES_COMMAND_LINE;
/// `events` must outlive it.
void connect_command_line(GApplication* application, app::HostEvents& events, std::function<void()> present);

/// The same for a start without a session bus: this start's own arguments. Refusals go to
/// standard error.
void hand_over_arguments(const std::vector<std::string>& arguments, app::HostEvents& events);

/// Tells the page in `view` that host events are waiting (a window event it listens for). Main thread.
void wake_page(WebKitWebView* view);

}  // namespace linkhaven::platform::gtk
