/*
 * Connects the page's named commands to the SQL bridge and the URL opener. Each handler reads its
 * arguments, makes one call on the object it captured by reference and passes the result to the
 * reply. An argument that is refused throws before that call, so by then nothing has been run or
 * opened.
 */
#include "app/facilities.hpp"

#include "bridge/args.hpp"

namespace linkhaven::app {

using bridge::Call;
using bridge::Reply;

void register_facilities(bridge::Router& router, sql::SqlBridge& sql, UrlOpener& opener) {
    router.add_facility_command("plugin:sql|load", [&sql](const Call& call, const Reply& reply) {
        reply.resolve(sql.load(bridge::require_string(call, "db")));
    });
    router.add_facility_command("plugin:sql|execute", [&sql](const Call& call, const Reply& reply) {
        const auto db = bridge::require_string(call, "db");
        const auto query = bridge::require_string(call, "query");
        const auto& values = bridge::require_array(call, "values");
        reply.resolve(sql.execute(db, query, values));
    });
    // The statements go on as one JSON array instead of being looped over here, so how they are
    // grouped is decided by the SQL bridge alone.
    router.add_facility_command("plugin:sql|execute_batch", [&sql](const Call& call, const Reply& reply) {
        const auto db = bridge::require_string(call, "db");
        const auto& statements = bridge::require_array(call, "statements");
        reply.resolve(sql.execute_batch(db, statements));
    });
    router.add_facility_command("plugin:sql|select", [&sql](const Call& call, const Reply& reply) {
        const auto db = bridge::require_string(call, "db");
        const auto query = bridge::require_string(call, "query");
        const auto& values = bridge::require_array(call, "values");
        // select_json returns finished JSON text, so it is answered with resolve_json; resolve
        // would treat it as a string value.
        reply.resolve_json(sql.select_json(db, query, values));
    });
    router.add_facility_command("plugin:sql|write_check", [&sql](const Call& call, const Reply& reply) {
        // Answers null when changes can be written, else the reason they cannot.
        const auto problem = sql.write_problem(bridge::require_string(call, "db"));
        if (problem) {
            reply.resolve(*problem);
        } else {
            reply.resolve(nullptr);
        }
    });
    router.add_facility_command("plugin:sql|close", [&sql](const Call& call, const Reply& reply) {
        // Unlike in the other SQL commands, `db` may be left out here without an error from the
        // argument check.
        reply.resolve(sql.close(bridge::optional_string(call, "db")));
    });
    router.add_facility_command("plugin:opener|open_url", [&opener](const Call& call, const Reply& reply) {
        const auto url = bridge::require_string(call, "url");
        // Only the system default handler is offered; silently ignoring a named program would
        // report success for something that was not done.
        if (!bridge::optional_string(call, "with").empty())
            throw bridge::CommandFailure("opening with a named program is not supported");
        // Null is answered only after open() has returned. When it throws, the line below is not
        // reached, so a failed hand-over is never reported as done.
        opener.open(url);
        reply.resolve(nullptr);
    });
}

}  // namespace linkhaven::app
