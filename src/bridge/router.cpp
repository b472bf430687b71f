/*
 * Routes each call by its command name to a registered handler and turns failures into rejections.
 * Host commands are looked up first and run either inline or on a worker; names with the facility
 * prefix must pass the permission set before their handler is looked up, and then go to a worker.
 * Both paths run the handler through the same guard. The two maps have no lock, so registration
 * must not overlap with dispatch.
 */
#include "bridge/router.hpp"

#include <exception>
#include <utility>

#include "bridge/args.hpp"

namespace linkhaven::bridge {

namespace {

constexpr std::string_view kFacilityPrefix = "plugin:";

// Runs a handler so that whatever it throws becomes the call's rejection, never an escape into the
// event loop or a worker.
void run_guarded(const CommandHandler& handler, const Call& call, const Reply& reply) {
    try {
        handler(call, reply);
    } catch (const std::exception& e) {
        // The exception text reaches the page as it is. If the handler had already answered before
        // throwing, this rejection is ignored.
        reply.reject(e.what());
    } catch (...) {
        reply.reject("Command " + call.command + " failed");
    }
}

}  // namespace

// The executor is held by reference and must outlive the router.
Router::Router(Executor& executor, PermissionSet permissions)
    : executor_(executor), permissions_(std::move(permissions)) {}

// Registering a name again replaces the earlier handler.
void Router::add_host_command(std::string name, RunsOn where, CommandHandler handler) {
    host_commands_.insert_or_assign(std::move(name), std::make_pair(where, std::move(handler)));
}

void Router::add_facility_command(std::string name, CommandHandler handler) {
    facility_commands_.insert_or_assign(std::move(name), std::move(handler));
}

void Router::dispatch(Call call, const Reply& reply) {
    // The references captured here are used only while dispatch runs; the queued task owns its
    // call, reply and handler, since it may run after dispatch has returned.
    auto on_worker = [this, &reply, &call](CommandHandler handler) {
        // Kept for the message below: once queued, the call belongs to the task.
        std::string command = call.command;
        try {
            executor_.run_on_worker(
                [c = std::move(call), reply, handler = std::move(handler)] { run_guarded(handler, c, reply); });
        } catch (const std::exception& e) {
            reply.reject("Command " + command + " could not be started: " + e.what());
        }
    };

    // Host names win over facility names, so a host command registered with the "plugin:" prefix
    // would run without the permission check.
    if (auto host = host_commands_.find(call.command); host != host_commands_.end()) {
        const auto& [where, handler] = host->second;
        if (where == RunsOn::MainThread)
            run_guarded(handler, call, reply);
        else
            on_worker(handler);
        return;
    }

    if (call.command.starts_with(kFacilityPrefix)) {
        // A call from a window other than the one the set is bound to gets no permission at all,
        // whatever the command.
        const Permission* permission =
            call.window_label == permissions_.window_label ? permissions_.find(call.command) : nullptr;
        if (!permission) {
            reply.reject("Command " + call.command + " not allowed by ACL");
            return;
        }
        if (!permission->url_scope.empty() && call.args.is_object()) {
            auto url = call.args.find("url");
            if (url != call.args.end() && url->is_string() &&
                !url_in_scope(*permission, url->get_ref<const std::string&>())) {
                reply.reject("Command " + call.command + " not allowed by ACL: url `" + url->get<std::string>() +
                             "` is outside the permitted scope");
                return;
            }
        }
        // A permitted command without a handler falls through to "not found", while one that is
        // not permitted is rejected above whether or not a handler exists.
        if (auto facility = facility_commands_.find(call.command); facility != facility_commands_.end()) {
            on_worker(facility->second);
            return;
        }
    }

    reply.reject("Command " + call.command + " not found");
}

}  // namespace linkhaven::bridge
