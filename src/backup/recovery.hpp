#pragma once

// A bookmark database that SQLite can no longer read whole. The damaged file is never deleted: it is
// moved aside under a name of its own, the newest backup that passes a full check takes its place,
// and every row that can still be read from the damaged file and is newer than that backup, or
// missing from it, is merged back in by address.
//
// The replacement is built beside the live file and only renamed into place while the program's own
// connection is released, so a failure while building it changes nothing and the page never opens
// half a database.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "backup/backups.hpp"

namespace linkhaven::backup {

/// What the start may spend on its check before the board loads; a longer check runs after the board shows.
inline constexpr std::chrono::milliseconds kStartCheckBudget{150};

enum class Health {
    Ok,
    Damaged,
    Unfinished,  // the check ran out of its time; nothing is known yet
};

struct CheckResult {
    Health health = Health::Ok;
    std::string detail;                 // SQLite's first complaint when damaged
    std::chrono::microseconds wall{0};  // what the check took
    std::chrono::microseconds cpu{0};   // of which its thread ran (the rest: waiting for a core or the disk)
};

/// `PRAGMA quick_check`, or `integrity_check` when `full`, stopped after `budget` (zero: no limit).
/// A file that is not a database at all counts as damaged; a file that does not exist is fine.
CheckResult check_database(const std::filesystem::path& file, std::chrono::milliseconds budget, bool full = false);

struct SalvageCount {
    std::int64_t inserted = 0;  // missing from the target, added
    std::int64_t updated = 0;   // present by address but older in the target, replaced
    std::int64_t read = 0;      // rows read from the damaged file at all
};

/// Reads every bookmark row of `damaged` that can still be read (in rowid order, stepping over the
/// stretches whose pages fail) and merges it into `target` by address, in one transaction. Columns
/// the target lacks are added first, so nothing read is dropped.
SalvageCount salvage_bookmarks(const std::filesystem::path& damaged, const std::filesystem::path& target);

/// "linkhaven-damaged-2026-12-17-141502.db"
std::string damaged_file_name(const std::tm& local);

struct RecoveryReport {
    std::string problem;               // what the check found
    std::string kept;                  // the damaged file, moved aside (full path)
    std::optional<BackupInfo> backup;  // the copy restored, when there was a good one
    std::int64_t from_backup = 0;      // bookmarks the restored copy held
    std::int64_t salvaged = 0;         // bookmarks taken from the damaged file
};

struct StartOutcome {
    Health health = Health::Ok;  // Damaged: `report` or `error` says what became of it
    CheckResult check;           // the check itself, with its times
    std::optional<RecoveryReport> report;
    std::optional<std::string> error;
};

class Recovery {
public:
    /// How the program's own connection lets go of the file and takes it up again.
    struct Live {
        std::function<void()> release;
        std::function<void()> reopen;
    };

    Recovery(BackupFolder& folder, std::filesystem::path database, Live live,
             Clock clock = std::chrono::system_clock::now);

    /// The start's check, bounded by `budget`, and the recovery when it finds damage. Once.
    void run_start(std::chrono::milliseconds budget);
    /// Waits for run_start's outcome; what it mended is answered to the first caller only.
    StartOutcome start_outcome();
    /// A check without a time limit; recovers when it finds damage. Nothing when the file is fine.
    std::optional<RecoveryReport> check_and_recover(CheckResult* seen = nullptr);
    /// Moves the file aside and brings back what can be brought back. Throws with a text for the
    /// user when nothing could be changed.
    RecoveryReport recover(const std::string& problem);

    const std::filesystem::path& backup_folder() const { return folder_.folder(); }

private:
    BackupFolder& folder_;
    std::filesystem::path database_;
    Live live_;
    Clock clock_;
    std::mutex busy_;  // one recovery at a time

    std::mutex start_mutex_;
    std::condition_variable start_done_;
    std::optional<StartOutcome> start_;
};

}  // namespace linkhaven::backup
