/*
 * Turns command-line arguments into host events and nudges the page to collect them. Both ways in,
 * the GApplication signal and the plain argument list, pass each argument through hand_over, which
 * queues an add request or a refusal. The events travel only in the HostEvents queue: the script
 * wake_page runs carries no data, just the news that something waits.
 */
#include "platform/gtk/incoming.hpp"

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "app/app_origin.hpp"
#include "app/incoming_address.hpp"
#include "glib/handles.hpp"
#include "platform/gtk/c_boundary.hpp"

namespace linkhaven::platform::gtk {

namespace {

// Owned by the signal connection: the closure's destroy notify in connect_command_line deletes it.
// `events` is only borrowed.
struct CommandLineTarget {
    app::HostEvents* events;
    std::function<void()> present;
};

/// Queues what `argument` asks for; the refusal's text when it asks for nothing that may open.
std::optional<std::string> hand_over(const char* argument, app::HostEvents& events) {
    const auto incoming = app::read_incoming(argument);
    if (const auto* request = std::get_if<app::AddRequest>(&incoming)) {
        events.push(kAddRequestEvent, {{"url", request->url}, {"title", request->title}, {"note", request->note}});
        return std::nullopt;
    }
    const auto& refusal = std::get<app::IncomingRefusal>(incoming);
    events.push(kIncomingRefusedEvent, {{"message", refusal.message}});
    return refusal.message;
}

int handle_command_line(GApplicationCommandLine* command_line, const CommandLineTarget& target) {
    int argc = 0;
    glib::g_strv_ptr argv(g_application_command_line_get_arguments(command_line, &argc));
    // A refusal sets the status but does not end the loop: with one bad argument between two good
    // ones, two add requests and one refusal are queued and the starting process exits with 1.
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        if (const auto refused = hand_over(argv.get()[i], *target.events)) {
            g_application_command_line_printerr(command_line, "linkhaven: %s\n", refused->c_str());
            status = 1;
        }
    }
    if (target.present) target.present();
    return status;
}

int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer data) {
    // Stays 1 when the handler throws before it returns a status, so that start reports failure.
    int status = 1;
    at_c_boundary("cannot take the command line",
                  [&] { status = handle_command_line(command_line, *static_cast<CommandLineTarget*>(data)); });
    return status;
}

}  // namespace

void connect_command_line(GApplication* application, app::HostEvents& events, std::function<void()> present) {
    auto* target = new CommandLineTarget{&events, std::move(present)};
    g_signal_connect_data(
        application, "command-line", G_CALLBACK(on_command_line), target,
        [](gpointer data, GClosure*) { delete static_cast<CommandLineTarget*>(data); }, GConnectFlags{});
}

void hand_over_arguments(const std::vector<std::string>& arguments, app::HostEvents& events) {
    for (const auto& argument : arguments) {
        if (const auto refused = hand_over(argument.c_str(), events)) g_printerr("linkhaven: %s\n", refused->c_str());
    }
}

void wake_page(WebKitWebView* view) {
    if (!view) return;
    const char* current = webkit_web_view_get_uri(view);
    // A page that is still loading takes the queue once it has started.
    if (!current || !app::is_app_uri(current)) return;
    // The name goes into a quoted JavaScript string unescaped, so it must hold no quote or
    // backslash.
    const std::string script = std::string("window.dispatchEvent(new CustomEvent('") + app::kHostEventsWakeName + "'))";
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace linkhaven::platform::gtk
