#include "backup/backup_commands.hpp"

#include <mutex>

#include "bridge/args.hpp"

namespace linkhaven::backup {

bridge::Json to_json(const BackupInfo& info) {
    return {
        {"name", info.name},
        {"kind", std::string(kind_id(info.kind))},
        {"createdAt", info.created_at},
        {"size", info.size},
        {"bookmarks", info.bookmarks ? bridge::Json(*info.bookmarks) : bridge::Json(nullptr)},
    };
}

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
                                const std::string name = bridge::require_string(call, "name");
                                std::lock_guard lock(*busy);
                                reply.resolve({{"before", folder.restore(name)}});
                            });
}

}  // namespace linkhaven::backup
