#pragma once

#include <functional>
#include <map>
#include <string>

#include "bridge/acl.hpp"
#include "bridge/call.hpp"

namespace linkhaven::bridge {

/// Where a host command runs.
enum class RunsOn { MainThread, Worker };

/// A host command: reads its arguments (throwing ArgumentError for bad ones) and answers through
/// the reply. Commands that run on a worker may block.
using CommandHandler = std::function<void(const Call&, const Reply&)>;

/// Dispatches every call from the page. Host commands ("detect_browsers", ...) are matched by exact
/// name and are not subject to the permission set; facility commands ("plugin:NAME|OP") are checked
/// against the permission set of the calling window first. Anything else: "Command NAME not found".
class Router {
public:
    Router(Executor& executor, PermissionSet permissions);

    void add_host_command(std::string name, RunsOn where, CommandHandler handler);
    /// Facility operations, registered by full name, e.g. "plugin:sql|execute". They run on a worker
    /// unless the facility itself hands work elsewhere.
    void add_facility_command(std::string name, CommandHandler handler);

    /// Called on the main thread for each message; the reply may be delivered later, from any thread.
    /// The call is taken by value so that a worker receives its arguments without a copy.
    void dispatch(Call call, const Reply& reply);

private:
    Executor& executor_;
    PermissionSet permissions_;
    std::map<std::string, std::pair<RunsOn, CommandHandler>, std::less<>> host_commands_;
    std::map<std::string, CommandHandler, std::less<>> facility_commands_;
};

}  // namespace linkhaven::bridge
