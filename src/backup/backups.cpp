/*
 * Keeps dated copies of a live SQLite database and puts one back on request. Data moves both ways
 * through SQLite's backup interface, so other connections may stay open meanwhile. A new copy is
 * built under a temporary name, checked, renamed into place, has its verdict remembered, and only
 * then sets off the rotation. File names carry the kind and time, so writing and parsing them must
 * stay in step. The remembered verdicts are shared between threads under a mutex; the copying
 * itself takes no lock here, so keeping two runs apart is the caller's job.
 */
#include "backup/backups.hpp"

#include "backup/recovery.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <thread>
#include <tuple>

namespace linkhaven::backup {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrefix = "linkhaven-";
constexpr std::string_view kSuffix = ".db";
constexpr std::string_view kManual = "-manual";
constexpr std::string_view kBeforeRestore = "-before-restore";
// The program's own connection may be writing; a backup or restore waits for it this long.
constexpr auto kBusyWait = std::chrono::seconds(10);
// SQLite waits up to this long inside a call that meets a lock. run_backup looks at its own 10 s
// limit only between steps, so the total wait can be longer.
constexpr int kBusyTimeoutMs = 5000;

[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

struct CloseDb {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using DbPtr = std::unique_ptr<sqlite3, CloseDb>;

DbPtr open_database(const fs::path& file, int flags) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(file.c_str(), &raw, flags, nullptr);
    // SQLite usually hands back a handle even when opening fails, and that must be closed too. So
    // it is owned before the result is tested; a null handle means memory ran out.
    DbPtr db(raw);
    if (rc != SQLITE_OK) fail(db ? sqlite3_errmsg(db.get()) : sqlite3_errstr(rc));
    sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
    return db;
}

bool all_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// "YYYY-MM-DD"
bool is_date(std::string_view text) {
    // Only the shape is tested, so "0000-99-99" passes. The length test comes first and keeps the
    // fixed positions in range.
    return text.size() == 10 && all_digits(text.substr(0, 4)) && text[4] == '-' && all_digits(text.substr(5, 2)) &&
           text[7] == '-' && all_digits(text.substr(8, 2));
}

// "YYYY-MM-DD-HHMMSS-mmm"
bool is_moment(std::string_view text) {
    return text.size() == 21 && is_date(text.substr(0, 10)) && text[10] == '-' && all_digits(text.substr(11, 6)) &&
           text[17] == '-' && all_digits(text.substr(18, 3));
}

std::tm local_time(std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    localtime_r(&seconds, &local);
    return local;
}

std::string format_time(const std::tm& local, const char* format) {
    char text[64];
    const std::size_t n = std::strftime(text, sizeof text, format, &local);
    return std::string(text, n);
}

// Runs one whole backup step, waiting while another connection holds a lock. The destination's
// own transaction makes the copy all or nothing.
void run_backup(sqlite3* destination, sqlite3* source) {
    sqlite3_backup* backup = sqlite3_backup_init(destination, "main", source, "main");
    if (!backup) fail(sqlite3_errmsg(destination));
    const auto deadline = std::chrono::steady_clock::now() + kBusyWait;
    int rc;
    for (;;) {
        // -1 copies all remaining pages in one step. Only BUSY and LOCKED are worth another try;
        // other results end the loop.
        rc = sqlite3_backup_step(backup, -1);
        if ((rc == SQLITE_BUSY || rc == SQLITE_LOCKED) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        break;
    }
    // Finishing rolls back an incomplete copy and frees the backup object, so it comes before the
    // throw. The message is then read from the destination connection, with the step's own code as
    // fallback.
    sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE) {
        const int code = sqlite3_errcode(destination);
        fail(code != SQLITE_OK ? sqlite3_errmsg(destination) : sqlite3_errstr(rc));
    }
}

std::int64_t count_bookmarks(sqlite3* db) {
    sqlite3_stmt* stmt = nullptr;
    // A file without the table fails here, and callers use that as their test for a bookmark
    // database.
    if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM bookmarks", -1, &stmt, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt);
        fail(sqlite3_errmsg(db));
    }
    std::int64_t count = 0;
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) count = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    if (rc != SQLITE_ROW) fail(sqlite3_errmsg(db));
    return count;
}

// A copy fit to restore: SQLite reads it without complaint and it holds the bookmark table.
void check_restorable(const fs::path& file) {
    DbPtr db = open_database(file, SQLITE_OPEN_READONLY);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db.get(), "PRAGMA quick_check", -1, &stmt, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt);
        fail(sqlite3_errmsg(db.get()));
    }
    const int rc = sqlite3_step(stmt);
    const auto* first = rc == SQLITE_ROW ? reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)) : nullptr;
    // Copied because finalizing frees SQLite's text. quick_check answers "ok" or one row per
    // problem, so the first row is enough to decide.
    const std::string verdict = first ? first : "";
    sqlite3_finalize(stmt);
    if (rc != SQLITE_ROW) fail(sqlite3_errmsg(db.get()));
    if (verdict != "ok") fail(verdict);
    count_bookmarks(db.get());
}

}  // namespace

// A daily name ignores the time, so each day has one name: linkhaven-YYYY-MM-DD.db. The other
// kinds add time and milliseconds, such as -HHMMSS-007-manual for millisecond 7. Zero padding and
// the clamp keep the stamp at the width is_moment expects.
std::string backup_file_name(Kind kind, const std::tm& local, int millisecond) {
    const std::string date = format_time(local, "%Y-%m-%d");
    if (kind == Kind::Daily) return std::string(kPrefix) + date + std::string(kSuffix);
    char ms[8];
    std::snprintf(ms, sizeof ms, "%03d", std::clamp(millisecond, 0, 999));
    const std::string moment = date + format_time(local, "-%H%M%S-") + ms;
    const std::string_view tail = kind == Kind::Manual ? kManual : kBeforeRestore;
    return std::string(kPrefix) + moment + std::string(tail) + std::string(kSuffix);
}

std::optional<BackupName> parse_backup_file_name(std::string_view name) {
    if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return std::nullopt;
    // The prefix holds no ".", so prefix and suffix cannot overlap and the length never
    // underflows. An unfinished ".db.part" file fails the suffix test above and so stays out of
    // listing and rotation.
    std::string_view middle = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
    if (is_date(middle)) return BackupName{Kind::Daily, std::string(middle)};
    for (const auto& [tail, kind] :
         {std::pair{kManual, Kind::Manual}, std::pair{kBeforeRestore, Kind::BeforeRestore}}) {
        if (middle.ends_with(tail)) {
            const auto moment = middle.substr(0, middle.size() - tail.size());
            if (is_moment(moment)) return BackupName{kind, std::string(moment)};
        }
    }
    return std::nullopt;
}

std::vector<std::string> backups_to_delete(const std::vector<std::string>& names, std::size_t keep_daily,
                                           std::size_t keep_other) {
    std::vector<std::pair<std::string, std::string>> daily, other;  // (stamp, name)
    for (const auto& name : names) {
        const auto parsed = parse_backup_file_name(name);
        // Names of another form are never offered for deletion, so foreign files in the folder
        // survive.
        if (!parsed) continue;
        (parsed->kind == Kind::Daily ? daily : other).emplace_back(parsed->stamp, name);
    }
    std::vector<std::string> doomed;
    auto keep_newest = [&doomed](auto& list, std::size_t keep) {
        // Stamps within a list have a fixed width, so text order is time order. With three entries
        // and keep at 2, only index 2, the oldest, is doomed; a list no longer than keep loses
        // nothing.
        std::sort(list.begin(), list.end(), std::greater<>());
        for (std::size_t i = keep; i < list.size(); ++i) doomed.push_back(list[i].second);
    };
    keep_newest(daily, keep_daily);
    // Manual and before-restore copies share this allowance, so a run of restores can push out
    // manual copies.
    keep_newest(other, keep_other);
    return doomed;
}

std::string_view kind_id(Kind kind) {
    switch (kind) {
        case Kind::Daily:
            return "daily";
        case Kind::Manual:
            return "manual";
        case Kind::BeforeRestore:
            return "beforeRestore";
    }
    return "daily";
}

void copy_database(const fs::path& from, const fs::path& to) {
    fs::path partial = to;
    partial += ".part";
    std::error_code ec;
    // A leftover from an interrupted run is cleared first, so the copy starts from an empty file.
    fs::remove(partial, ec);
    try {
        DbPtr source = open_database(from, SQLITE_OPEN_READONLY);
        DbPtr destination = open_database(partial, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        run_backup(destination.get(), source.get());
        // Closed by hand because the deleter would drop the result. On failure sqlite3_close
        // leaves the handle open, so its message can still be read before sqlite3_close_v2
        // releases it.
        sqlite3* raw = destination.release();
        if (sqlite3_close(raw) != SQLITE_OK) {
            const std::string reason = sqlite3_errmsg(raw);
            sqlite3_close_v2(raw);
            fail(reason);
        }
        // A copy of a file that is already damaged would rotate good copies out; it is not kept.
        const CheckResult check = check_database(partial, std::chrono::milliseconds(0));
        if (check.health == Health::Damaged) fail("副本未通过完整性检查，未保留: " + check.detail);
    } catch (...) {
        fs::remove(partial, ec);
        throw;
    }
    // Both names are in one folder, so the rename replaces the target in one step and no reader
    // meets a half-written copy under the final name.
    fs::rename(partial, to, ec);
    if (ec) {
        fs::remove(partial, ec);
        fail("cannot move the copy into place: " + ec.message());
    }
}

BackupFolder::BackupFolder(fs::path database, fs::path folder, Clock clock)
    : database_(std::move(database)), folder_(std::move(folder)), clock_(std::move(clock)) {}

// Returns nothing when there is no database, no readable bookmark table, or already a copy for
// today's local date. Failures in making the folder or the copy are thrown.
std::optional<std::string> BackupFolder::make_daily() {
    std::error_code ec;
    if (!fs::exists(database_, ec)) return std::nullopt;
    try {
        // On the very first start the file exists but holds no table yet: nothing to keep.
        DbPtr db = open_database(database_, SQLITE_OPEN_READONLY);
        count_bookmarks(db.get());
    } catch (const std::exception&) {
        return std::nullopt;
    }
    const std::string name = backup_file_name(Kind::Daily, local_time(clock_()), 0);
    if (fs::exists(folder_ / name, ec)) return std::nullopt;
    fs::create_directories(folder_, ec);
    if (ec) fail("cannot create " + folder_.string() + ": " + ec.message());
    copy_database(database_, folder_ / name);
    // The verdict is stored before pruning, so prune can find it and need not check the new file
    // again.
    remember(folder_ / name, true);  // checked on its way in
    prune();
    return name;
}

BackupInfo BackupFolder::make_now(Kind kind) {
    std::error_code ec;
    fs::create_directories(folder_, ec);
    if (ec) fail("无法创建文件夹 " + folder_.string() + ": " + ec.message());
    const auto now = clock_();
    const auto local = local_time(now);
    int ms =
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    // On a clash the loop below tries the following milliseconds; 999 wraps to 0 while the second
    // stays the same.
    std::string name = backup_file_name(kind, local, ms);
    // Two copies within one millisecond (a quick double press) must not overwrite each other.
    for (int tries = 0; fs::exists(folder_ / name, ec) && tries < 1000; ++tries)
        name = backup_file_name(kind, local, ms = (ms + 1) % 1000);
    copy_database(database_, folder_ / name);
    remember(folder_ / name, true);  // checked on its way in
    prune();
    // Parsing cannot come back empty as long as backup_file_name and the parser agree; change both
    // together.
    return info_of(folder_ / name, *parse_backup_file_name(name));
}

std::vector<std::pair<fs::path, BackupName>> BackupFolder::newest_first() const {
    struct Found {
        std::int64_t written_ns;
        std::string stamp;
        fs::path file;
        BackupName parsed;
    };
    std::vector<Found> found;
    std::error_code ec;
    // A folder that does not exist sets ec and yields no entries, so the result is empty rather
    // than an error.
    for (const auto& entry : fs::directory_iterator(folder_, ec)) {
        const std::string name = entry.path().filename().string();
        const auto parsed = parse_backup_file_name(name);
        struct stat status {};
        if (!parsed || ::stat(entry.path().c_str(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
        // A daily copy's name holds no time of day; when it was written places it among the others.
        const std::int64_t written = std::int64_t(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec;
        found.push_back({written, parsed->stamp, entry.path(), *parsed});
    }
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        return std::tie(a.written_ns, a.stamp) > std::tie(b.written_ns, b.stamp);
    });
    std::vector<std::pair<fs::path, BackupName>> files;
    for (auto& entry : found) files.emplace_back(std::move(entry.file), std::move(entry.parsed));
    return files;
}

std::vector<BackupInfo> BackupFolder::list() const {
    std::vector<BackupInfo> list;
    for (const auto& [file, parsed] : newest_first()) list.push_back(info_of(file, parsed));
    return list;
}

std::string BackupFolder::restore(const std::string& name) {
    const fs::path source = file_for(name);
    try {
        check_restorable(source);
    } catch (const std::exception& e) {
        fail("备份文件已损坏或不是书签数据库: " + std::string(e.what()));
    }
    // The state being replaced becomes one more backup before anything is touched.
    std::string before;
    try {
        // Without this copy the restore stops. copy_database also refuses damaged data, so a
        // damaged live database is not replaced by this route.
        before = make_now(Kind::BeforeRestore).name;
    } catch (const std::exception& e) {
        fail("无法先备份当前数据: " + std::string(e.what()));
    }
    DbPtr from = open_database(source, SQLITE_OPEN_READONLY);
    // No CREATE flag: an absent database is an error, not silently made new. Writing into the
    // existing file lets connections already open on it see the restored data.
    DbPtr into = open_database(database_, SQLITE_OPEN_READWRITE);
    run_backup(into.get(), from.get());
    return before;
}

BackupInfo BackupFolder::info_of(const fs::path& file, const BackupName& parsed) const {
    BackupInfo info;
    info.name = file.filename().string();
    info.kind = parsed.kind;
    struct stat status {};
    if (::stat(file.c_str(), &status) == 0) {
        info.size = static_cast<std::uintmax_t>(status.st_size);
        // The time shown is the file's write time, not the stamp in its name, since a daily stamp
        // has no time of day.
        info.created_at =
            format_time(local_time(std::chrono::system_clock::from_time_t(status.st_mtime)), "%Y-%m-%d %H:%M:%S");
    }
    try {
        DbPtr db = open_database(file, SQLITE_OPEN_READONLY);
        info.bookmarks = count_bookmarks(db.get());
    } catch (const std::exception&) {
        // Shown without a count; restoring it reports why.
    }
    info.intact = intact(file);
    return info;
}

bool BackupFolder::intact(const fs::path& file) const {
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0) return false;
    const std::int64_t written = std::int64_t(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec;
    const auto size = static_cast<std::uintmax_t>(status.st_size);
    const std::string name = file.filename().string();
    {
        // Held only for the lookup, so a slow check does not block other threads. Two of them may
        // then check the same file at once, and each stores its verdict.
        std::lock_guard lock(verdicts_mutex_);
        const auto it = verdicts_.find(name);
        if (it != verdicts_.end() && it->second.written_ns == written && it->second.size == size)
            return it->second.intact;
    }
    const CheckResult check = check_database(file, std::chrono::milliseconds(0));
    // A copy locked by a restore running now is not known to be damaged.
    if (check.health == Health::Unfinished) return true;
    // An unfinished check was answered above without being remembered, so the next call tries
    // again.
    const bool ok = check.health == Health::Ok;
    remember(file, ok);
    return ok;
}

// Ties the verdict to the write time and size on disk at this moment, so a new copy is remembered
// after its rename, under its final name.
void BackupFolder::remember(const fs::path& file, bool ok) const {
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0) return;
    const std::int64_t written = std::int64_t(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec;
    std::lock_guard lock(verdicts_mutex_);
    verdicts_[file.filename().string()] = {written, static_cast<std::uintmax_t>(status.st_size), ok};
}

fs::path BackupFolder::file_for(const std::string& name) const {
    // The page names a backup; only a name this folder could hold is turned into a path.
    if (!parse_backup_file_name(name) || name.find('/') != std::string::npos) fail("不是备份文件名: " + name);
    fs::path file = folder_ / name;
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) fail("找不到备份: " + name);
    return file;
}

void BackupFolder::prune() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder_, ec)) names.push_back(entry.path().filename().string());
    auto doomed = backups_to_delete(names, kKeepDaily, kKeepOther);
    if (doomed.empty()) return;
    // Whatever the rotation says, the newest copy that passes its check stays: after a run of
    // damaged copies it is the only way back.
    for (const auto& [file, parsed] : newest_first()) {
        if (!intact(file)) continue;
        // Has an effect only when that copy was doomed; otherwise the list stays as it is. Older
        // intact copies still go by the rotation.
        std::erase(doomed, file.filename().string());
        break;
    }
    for (const auto& name : doomed) fs::remove(folder_ / name, ec);
}

}  // namespace linkhaven::backup
