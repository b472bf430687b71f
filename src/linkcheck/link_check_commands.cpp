/*
 * Connects three page commands to one LinkChecker. Each handler turns JSON arguments into typed
 * values, throwing bridge::ArgumentError on a bad shape before the checker is called, and resolves
 * the reply with JSON. The number that check_links returns ties the other two commands to that
 * check. The handlers share ownership of the checker, so it lives at least as long as they do.
 */
#include "linkcheck/link_check_commands.hpp"

#include <string>
#include <utility>
#include <vector>

#include "bridge/args.hpp"

namespace linkhaven::linkcheck {
namespace {

// The unsigned test comes first so that values above the int64 range are not read as negative.
// Fractions such as 1.5, strings and null fail both tests.
bool non_negative(const bridge::Json& value) {
    return value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
}

std::uint64_t require_run(const bridge::Call& call) {
    const auto it = call.args.is_object() ? call.args.find("run") : call.args.end();
    if (!call.args.is_object() || it == call.args.end())
        throw bridge::ArgumentError("invalid args `run` for command `" + call.command + "`: command " + call.command +
                                    " missing required key run");
    if (!non_negative(*it))
        throw bridge::ArgumentError("invalid args `run` for command `" + call.command +
                                    "`: invalid type, expected a check number");
    return it->get<std::uint64_t>();
}

// A missing or null index means 0. On arguments that are not an object find() returns end(), so
// this yields 0 as well and leaves the complaint to require_run(), whichever of the two runs
// first.
std::size_t optional_from(const bridge::Call& call) {
    const auto it = call.args.find("from");
    if (it == call.args.end() || it->is_null()) return 0;
    if (!non_negative(*it))
        throw bridge::ArgumentError("invalid args `from` for command `" + call.command +
                                    "`: invalid type, expected a result index");
    return it->get<std::size_t>();
}

bridge::Json to_json(const Outcome& outcome) {
    return {{"id", outcome.id},
            {"status", outcome.status},
            {"error", outcome.error},
            {"finalUrl", outcome.final_url},
            {"attempts", outcome.attempts}};
}

}  // namespace

void register_link_check_commands(bridge::Router& router, std::shared_ptr<LinkChecker> checker) {
    router.add_host_command(
        "check_links", bridge::RunsOn::MainThread, [checker](const bridge::Call& call, const bridge::Reply& reply) {
            const auto& links = bridge::require_array(call, "links");
            std::vector<Target> targets;
            targets.reserve(links.size());
            // The whole list is validated before start() is called, so one bad entry leaves a
            // check already running untouched. The id may be any JSON value, even null, as long as
            // the key is there.
            for (const auto& link : links) {
                const auto url = link.is_object() ? link.find("url") : link.end();
                if (!link.is_object() || !link.contains("id") || url == link.end() || !url->is_string())
                    throw bridge::ArgumentError(
                        "invalid args `links` for command `check_links`: every entry needs an id "
                        "and a url string");
                targets.push_back({link.at("id"), url->get<std::string>()});
            }
            reply.resolve({{"run", checker->start(std::move(targets))}});
        });

    router.add_host_command("link_check_progress", bridge::RunsOn::MainThread,
                            [checker](const bridge::Call& call, const bridge::Reply& reply) {
                                // A caller can page by passing the last checked count as from:
                                // after 3 results it asks from 3, and with 5 done it gets entries
                                // 3 and 4.
                                const auto p = checker->progress(require_run(call), optional_from(call));
                                auto results = bridge::Json::array();
                                for (const auto& outcome : p.results) results.push_back(to_json(outcome));
                                reply.resolve({{"run", p.run},
                                               {"total", p.total},
                                               {"checked", p.checked},
                                               {"running", p.running},
                                               {"stopped", p.stopped},
                                               {"results", std::move(results)}});
                            });

    router.add_host_command("stop_link_check", bridge::RunsOn::MainThread,
                            [checker](const bridge::Call& call, const bridge::Reply& reply) {
                                // The reply is null whether or not the run was still the current
                                // one.
                                checker->stop(require_run(call));
                                reply.resolve(nullptr);
                            });
}

}  // namespace linkhaven::linkcheck
