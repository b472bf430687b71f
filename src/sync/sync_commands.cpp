/*
 * Connects the page's sync commands to one shared SyncFolder: a handler reads its arguments, calls
 * the folder and answers through its Reply, with file bytes turned to and from base64 on the way.
 * Commands that go to the disk are registered for the worker, while choosing and stopping start on
 * the main thread because they involve the dialog or the watcher. Choosing a folder goes main
 * thread, worker, main thread, and carries the same Reply along. The handlers keep references to
 * the folder, dialogs and executor, so these must outlive the registered commands.
 */
#include "sync/sync_commands.hpp"

#include <glib.h>

#include <memory>
#include <stdexcept>

#include "bridge/args.hpp"
#include "glib/handles.hpp"

namespace linkhaven::sync {

namespace {

// Not a pure read: problem() looks at the disk and may make the device folder again, so with sync
// on this belongs on a worker. With sync off both "folder" and "problem" are null, so a null
// problem alone does not mean that sync is running.
bridge::Json state_of(const SyncFolder& folder) {
    const auto chosen = folder.folder();
    const auto problem = folder.problem();
    return {
        {"folder", chosen ? bridge::Json(chosen->string()) : bridge::Json(nullptr)},
        {"device", folder.device_id()},
        // What the other computers call this one in their device list; the page keeps it in this
        // computer's own files, so a machine renamed shows its new name once it writes again.
        {"name", g_get_host_name()},
        {"problem", problem ? bridge::Json(*problem) : bridge::Json(nullptr)},
    };
}

// The length is passed explicitly, so zero bytes inside a file survive. Every 3 bytes become 4
// characters and a rest is padded: 4 bytes give 8 characters.
std::string to_base64(const std::string& bytes) {
    const glib::g_str_ptr text(g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size()));
    return text.get();
}

// The result is built from the decoded length, not up to the first zero byte, because file
// contents may be binary.
std::string from_base64(const std::string& text) {
    gsize length = 0;
    // g_base64_decode writes into a copy it makes; it never reads past the text's end.
    std::unique_ptr<guchar, decltype(&g_free)> bytes(g_base64_decode(text.c_str(), &length), g_free);
    return std::string(reinterpret_cast<const char*>(bytes.get()), length);
}

// Answers from the dialog's signal must not let an exception escape into GTK, and the call must
// still get its one answer.
void guarded(const bridge::Reply& reply, const std::function<void()>& task) {
    // The task answers the reply itself and should do so as its last step; a throw after that
    // would send a second answer from the handler below.
    try {
        task();
    } catch (const std::exception& e) {
        reply.reject(e.what());
    }
}

}  // namespace

void register_sync_commands(bridge::Router& router, SyncFolder& folder, app::FileDialogs& dialogs,
                            bridge::Executor& executor,
                            std::function<void(std::optional<std::filesystem::path>)> watch_area) {
    // Shared so that the choose and stop handlers, and the callbacks copied from them, all use the
    // same function object.
    auto watch = std::make_shared<std::function<void(std::optional<std::filesystem::path>)>>(std::move(watch_area));

    router.add_host_command(
        "sync_state", bridge::RunsOn::Worker,
        [&folder](const bridge::Call&, const bridge::Reply& reply) { reply.resolve(state_of(folder)); });

    router.add_host_command(
        "sync_choose_folder", bridge::RunsOn::MainThread,
        [&folder, &dialogs, &executor, watch](const bridge::Call&, const bridge::Reply& reply) {
            dialogs.choose_folder("选择同步文件夹", [&folder, &executor, watch, reply](auto chosen) {
                // A cancelled dialog leaves the current folder and its watch untouched.
                if (!chosen) {
                    reply.resolve(nullptr);
                    return;
                }
                guarded(reply, [&] {
                    // The path and reply are captured by value, since the dialog callback has
                    // returned by the time the worker runs this.
                    executor.run_on_worker([&folder, &executor, watch, reply, path = *chosen] {
                        // Each hop needs its own guard: an exception on the worker or in the later
                        // main-thread task cannot reach the guard of the callback that queued it.
                        guarded(reply, [&] {
                            folder.choose(path);
                            // Built here so that the disk checks in problem() stay off the main
                            // thread. When choose() throws, this is not reached and the old area
                            // stays watched.
                            auto state = state_of(folder);
                            executor.run_on_main([&folder, watch, reply, state = std::move(state)] {
                                guarded(reply, [&] {
                                    // The area is asked for now, not carried over from the worker,
                                    // so the watcher gets the folder in force at this moment.
                                    if (*watch) (*watch)(folder.area());
                                    reply.resolve(state);
                                });
                            });
                        });
                    });
                });
            });
        });

    router.add_host_command("sync_stop", bridge::RunsOn::MainThread,
                            [&folder, watch](const bridge::Call&, const bridge::Reply& reply) {
                                folder.stop();
                                // Reached only after stop() has saved; if that throws, sync is
                                // still on and the watch goes on too.
                                if (*watch) (*watch)(std::nullopt);
                                reply.resolve(state_of(folder));
                            });

    router.add_host_command("sync_list", bridge::RunsOn::Worker,
                            [&folder](const bridge::Call&, const bridge::Reply& reply) {
                                // Made an array up front so that an empty list, or sync being off,
                                // is answered as [] and not as null.
                                auto list = bridge::Json::array();
                                for (const auto& file : folder.list()) {
                                    list.push_back({{"device", file.device},
                                                    {"name", file.name},
                                                    {"size", file.size},
                                                    {"modified", file.modified_ms},
                                                    {"own", file.own}});
                                }
                                reply.resolve(list);
                            });

    router.add_host_command("sync_read", bridge::RunsOn::Worker,
                            [&folder](const bridge::Call& call, const bridge::Reply& reply) {
                                const std::string device = bridge::require_string(call, "device");
                                const std::string name = bridge::require_string(call, "name");
                                // The limit counts raw bytes; as base64 a full 256 MiB file grows
                                // to about 341 MiB of text.
                                reply.resolve(to_base64(folder.read(device, name, kMaxSyncFileBytes)));
                            });

    router.add_host_command("sync_write", bridge::RunsOn::Worker,
                            [&folder](const bridge::Call& call, const bridge::Reply& reply) {
                                // There is no device argument: the page can write only into this
                                // computer's own folder.
                                const std::string name = bridge::require_string(call, "name");
                                folder.write_own(name, from_base64(bridge::require_string(call, "data")));
                                reply.resolve(nullptr);
                            });

    router.add_host_command("sync_remove", bridge::RunsOn::Worker,
                            [&folder](const bridge::Call& call, const bridge::Reply& reply) {
                                std::vector<std::string> names;
                                for (const auto& name : bridge::require_array(call, "names")) {
                                    // All names are gathered before anything is removed, so one
                                    // entry that is not a string refuses the whole call with no
                                    // file deleted.
                                    if (!name.is_string())
                                        throw bridge::ArgumentError("invalid args `names` for command `sync_remove`");
                                    names.push_back(name.get<std::string>());
                                }
                                folder.remove_own(names);
                                reply.resolve(nullptr);
                            });
}

}  // namespace linkhaven::sync
