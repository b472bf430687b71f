#pragma once

// Copies of the bookmark database in a folder beside it. Every copy is made with SQLite's online
// backup API, so a copy taken while the program writes is still one consistent state, and a restore
// goes through the same API into the live file, so open connections see the restored data at once.

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace linkhaven::backup {

enum class Kind {
    Daily,          // made at the first start of a day; one per date
    Manual,         // made when the user asks
    BeforeRestore,  // the state a restore replaced
};

/// What a backup file's name says about it. Names are the only record kept: the folder can be
/// read, copied or pruned by hand without confusing the program.
struct BackupName {
    Kind kind;
    std::string stamp;  // "YYYY-MM-DD" for daily copies, "YYYY-MM-DD-HHMMSS-mmm" otherwise: sorts by time
};

/// "linkhaven-2026-12-16.db", "linkhaven-2026-12-16-175012-345-manual.db",
/// "linkhaven-2026-12-16-175012-345-before-restore.db".
std::string backup_file_name(Kind kind, const std::tm& local, int millisecond);
std::optional<BackupName> parse_backup_file_name(std::string_view file_name);

/// The files of `names` that fall outside the newest `keep_daily` daily copies and the newest
/// `keep_other` other copies. Names that are not backups are never chosen.
std::vector<std::string> backups_to_delete(const std::vector<std::string>& names, std::size_t keep_daily,
                                           std::size_t keep_other);

struct BackupInfo {
    std::string name;
    Kind kind;
    std::string created_at;  // local time of the file's last write, "YYYY-MM-DD HH:MM:SS"
    std::uintmax_t size = 0;
    std::optional<std::int64_t> bookmarks;  // absent when the copy cannot be read
    bool intact = true;                     // false when the copy fails SQLite's quick check
};

std::string_view kind_id(Kind kind);  // "daily", "manual", "beforeRestore"

/// Copies one SQLite database file into another with the online backup API. The copy is written
/// to a temporary file beside `to`, checked with SQLite's quick check, and renamed into place, so
/// `to` never holds half a copy nor a damaged one. Throws std::runtime_error with the reason.
void copy_database(const std::filesystem::path& from, const std::filesystem::path& to);

using Clock = std::function<std::chrono::system_clock::time_point()>;

inline constexpr std::size_t kKeepDaily = 7;
inline constexpr std::size_t kKeepOther = 10;

/// The backups of one database file. Errors are thrown as std::runtime_error whose what() is the
/// text shown to the user.
class BackupFolder {
public:
    BackupFolder(std::filesystem::path database, std::filesystem::path folder,
                 Clock clock = std::chrono::system_clock::now);

    const std::filesystem::path& folder() const { return folder_; }

    /// Makes today's daily copy unless it exists or there is no database yet, then prunes old
    /// copies. Answers the name of the copy it made.
    std::optional<std::string> make_daily();
    /// A copy of the database as it is now.
    BackupInfo make_now(Kind kind = Kind::Manual);
    /// Every backup in the folder, newest first.
    std::vector<BackupInfo> list() const;
    /// Keeps the current state as one more backup, then replaces the database's contents with the
    /// named copy. Answers the name of the copy of the replaced state.
    std::string restore(const std::string& name);

private:
    BackupInfo info_of(const std::filesystem::path& file, const BackupName& parsed) const;
    std::filesystem::path file_for(const std::string& name) const;
    std::vector<std::pair<std::filesystem::path, BackupName>> newest_first() const;
    bool intact(const std::filesystem::path& file) const;
    void remember(const std::filesystem::path& file, bool intact) const;
    void prune();

    std::filesystem::path database_;
    std::filesystem::path folder_;
    Clock clock_;
    // Verdicts of the quick check by file name, valid while the file's size and time stay the same.
    struct Verdict {
        std::int64_t written_ns;
        std::uintmax_t size;
        bool intact;
    };
    mutable std::mutex verdicts_mutex_;
    mutable std::map<std::string, Verdict> verdicts_;
};

}  // namespace linkhaven::backup
