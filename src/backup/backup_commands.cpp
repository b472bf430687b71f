/*
 * Connects the page's backup and recovery commands to the objects that do the work, and shapes
 * their results as JSON. The handlers run on a worker, hold references to the folder or the
 * recovery object, and answer through the reply they are given. Making and restoring a copy share
 * one lock; listing and the health checks do not take it. Errors leave the handlers as exceptions,
 * apart from a failed start check, which is reported as a state.
 */
#include "backup/backup_commands.hpp"

#include <gio/gio.h>

#include <memory>
#include <mutex>

#include "bridge/args.hpp"

namespace linkhaven::backup {

// An absent bookmark count becomes null, so the page can tell "could not be counted" from a count
// of 0.
bridge::Json to_json(const BackupInfo& info) {
    return {
        {"name", info.name},
        {"kind", std::string(kind_id(info.kind))},
        {"createdAt", info.created_at},
        {"size", info.size},
        {"bookmarks", info.bookmarks ? bridge::Json(*info.bookmarks) : bridge::Json(nullptr)},
        {"intact", info.intact},
    };
}

bridge::Json to_json(const RecoveryReport& report, const std::filesystem::path& folder) {
    // Stays null when the report names no backup, so the key is present either way.
    bridge::Json backup = nullptr;
    if (report.backup) backup = {{"name", report.backup->name}, {"createdAt", report.backup->created_at}};
    return {
        {"problem", report.problem},        {"kept", report.kept},
        {"folder", folder.string()},        {"backup", backup},
        {"fromBackup", report.from_backup}, {"salvaged", report.salvaged},
    };
}

// The mutex is shared by pointer because it must live on inside the handlers after this function
// returns.
void register_backup_commands(bridge::Router& router, BackupFolder& folder) {
    // One backup or restore at a time: a second press must not read a file the first is replacing.
    auto busy = std::make_shared<std::mutex>();

    router.add_host_command("list_backups", bridge::RunsOn::Worker,
                            [&folder](const bridge::Call&, const bridge::Reply& reply) {
                                auto list = bridge::Json::array();
                                for (const auto& info : folder.list()) list.push_back(to_json(info));
                                reply.resolve(list);
                            });

    router.add_host_command("backup_now", bridge::RunsOn::Worker,
                            [&folder, busy](const bridge::Call&, const bridge::Reply& reply) {
                                std::lock_guard lock(*busy);
                                reply.resolve(to_json(folder.make_now(Kind::Manual)));
                            });

    router.add_host_command("restore_backup", bridge::RunsOn::Worker,
                            [&folder, busy](const bridge::Call& call, const bridge::Reply& reply) {
                                // The argument is read before locking, so a call without a name
                                // fails at once instead of waiting for a running backup.
                                const std::string name = bridge::require_string(call, "name");
                                std::lock_guard lock(*busy);
                                // The answer names the copy made of the data just replaced, which
                                // can itself be restored to undo this.
                                reply.resolve({{"before", folder.restore(name)}});
                            });
}

}  // namespace linkhaven::backup

namespace linkhaven::backup {

namespace {

// How long the check took, for the benchmark and for anyone wondering why a start was slow.
void add_times(bridge::Json& answer, const CheckResult& check) {
    // Dividing by 1000.0 keeps the fraction: a count of 1500 is sent as 1.5.
    answer["checkMs"] = static_cast<double>(check.wall.count()) / 1000.0;
    answer["checkCpuMs"] = static_cast<double>(check.cpu.count()) / 1000.0;
}

}  // namespace

void register_recovery_commands(bridge::Router& router, Recovery& recovery,
                                std::function<void(const std::string& uri)> open) {
    router.add_host_command(
        "check_database", bridge::RunsOn::Worker, [&recovery](const bridge::Call& call, const bridge::Reply& reply) {
            const std::string when = bridge::require_string(call, "when");
            const auto folder = recovery.backup_folder();
            if (when == "start") {
                const StartOutcome outcome = recovery.start_outcome();
                bridge::Json answer;
                // An error wins over a report, and health is looked at only when there is neither.
                if (outcome.error) {
                    answer = {{"state", "failed"}, {"error", *outcome.error}};
                } else if (outcome.report) {
                    answer = {{"state", "recovered"}, {"report", to_json(*outcome.report, folder)}};
                } else {
                    answer = {{"state", outcome.health == Health::Unfinished ? "unfinished" : "ok"}};
                }
                add_times(answer, outcome.check);
                reply.resolve(answer);
                return;
            }
            // Any other word is refused before a check starts, since a check can also lead to a
            // recovery.
            if (when != "now") throw std::runtime_error("未知的检查时机: " + when);
            CheckResult check;
            // An empty report means nothing was recovered, hence "ok". An exception from here
            // passes on instead of becoming a "failed" state.
            const auto report = recovery.check_and_recover(&check);
            bridge::Json answer = {{"state", "ok"}};
            if (report) answer = {{"state", "recovered"}, {"report", to_json(*report, folder)}};
            add_times(answer, check);
            reply.resolve(answer);
        });

    router.add_host_command("open_backup_folder", bridge::RunsOn::Worker,
                            [&recovery, open = std::move(open)](const bridge::Call&, const bridge::Reply& reply) {
                                std::error_code ec;
                                // The folder may not exist before the first backup. A failure to
                                // create it is not reported here.
                                std::filesystem::create_directories(recovery.backup_folder(), ec);
                                GError* error = nullptr;
                                char* uri = g_filename_to_uri(recovery.backup_folder().c_str(), nullptr, &error);
                                if (!uri) {
                                    const std::string reason = error ? error->message : "";
                                    if (error) g_error_free(error);
                                    throw std::runtime_error("无法打开备份文件夹: " + reason);
                                }
                                // Copying first lets the GLib string be freed before open runs, so
                                // an exception from open cannot leak it.
                                const std::string text = uri;
                                g_free(uri);
                                open(text);
                                reply.resolve(nullptr);
                            });
}

}  // namespace linkhaven::backup
