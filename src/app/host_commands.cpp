#include "app/host_commands.hpp"

#include <utility>

#include "bridge/args.hpp"
#include "browsers/launch_guard.hpp"

namespace linkhaven::app {
namespace {

bridge::Json to_json(const std::vector<browsers::BrowserInfo>& found) {
    auto list = bridge::Json::array();
    for (const auto& browser : found) {
        list.push_back({{"name", browser.name}, {"path", browser.path}, {"icon", browser.icon}});
    }
    return list;
}

}  // namespace

// A command's failure (bridge::CommandFailure, bridge::ArgumentError) is thrown: the router turns it
// into the call's rejection text.
void register_host_commands(bridge::Router& router, HostServices services) {
    auto shared = std::make_shared<const HostServices>(std::move(services));
    // What the page may launch is what detection reports, not whatever a stored row names.
    auto detected = std::make_shared<browsers::DetectedBrowsers>([shared] {
        const auto registry = shared->registry ? shared->registry() : nullptr;
        return registry ? browsers::detect_browsers(*registry, shared->path_exists)
                        : std::vector<browsers::BrowserInfo>{};
    });

    // Reading every desktop entry takes tens of milliseconds; on the main thread it held back the
    // answers of the start's other calls (the database check among them) by as much.
    router.add_host_command(
        "detect_browsers", bridge::RunsOn::Worker,
        [detected](const bridge::Call&, const bridge::Reply& reply) { reply.resolve(to_json(detected->refresh())); });

    router.add_host_command("open_with_browser", bridge::RunsOn::Worker,
                            [shared, detected](const bridge::Call& call, const bridge::Reply& reply) {
                                const std::string url = bridge::require_string(call, "url");
                                const std::string browser_path = bridge::require_string(call, "browserPath");
                                if (auto problem = browsers::launch_address_problem(url))
                                    throw bridge::CommandFailure("Failed to open browser: " + *problem);
                                if (!detected->contains(browser_path))
                                    throw bridge::CommandFailure("Failed to open browser: " + browser_path +
                                                                 " is not a browser detected on this system");
                                shared->launcher->launch(browser_path, url);
                                reply.resolve(nullptr);
                            });

    // The fetch runs on threads of its own: network waits must never hold the workers that SQL and
    // the openers share. Only the argument is read here, on the main thread.
    auto fetch_threads = shared->fetch_threads ? shared->fetch_threads : std::make_shared<favicon::FetchThreads>();
    router.add_host_command("fetch_favicon", bridge::RunsOn::MainThread,
                            [shared, fetch_threads](const bridge::Call& call, const bridge::Reply& reply) {
                                std::string url = bridge::require_string(call, "url");
                                const bool queued = fetch_threads->submit(
                                    [shared, reply, url = std::move(url)](const std::atomic<bool>& cancel) {
                                        try {
                                            reply.resolve(favicon::fetch_favicon(url, shared->favicon_sources,
                                                                                 shared->favicon_limits, &cancel));
                                        } catch (const std::exception& e) {
                                            reply.reject(e.what());
                                        }
                                    });
                                if (!queued) reply.reject("Failed to fetch favicon");
                            });
}

}  // namespace linkhaven::app
