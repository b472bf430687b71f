#include "backup/recovery.hpp"

#include <sqlite3.h>

#include <time.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace linkhaven::backup {

namespace fs = std::filesystem;

namespace {

constexpr int kBusyTimeoutMs = 5000;

[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

struct CloseDb {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct FinalizeStmt {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using DbPtr = std::unique_ptr<sqlite3, CloseDb>;
using StmtPtr = std::unique_ptr<sqlite3_stmt, FinalizeStmt>;

DbPtr open_database(const fs::path& file, int flags) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(file.c_str(), &raw, flags, nullptr);
    DbPtr db(raw);
    if (rc != SQLITE_OK) fail(db ? sqlite3_errmsg(db.get()) : sqlite3_errstr(rc));
    sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
    return db;
}

StmtPtr prepare(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
        sqlite3_finalize(raw);
        fail(sqlite3_errmsg(db));
    }
    return StmtPtr(raw);
}

void exec(sqlite3* db, const std::string& sql) {
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) fail(sqlite3_errmsg(db));
}

std::string text_of(sqlite3_stmt* stmt, int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column))) : std::string();
}

// A name read from a file goes into SQL only as a quoted identifier.
std::string sql_name(const std::string& name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    return out + "\"";
}

struct Column {
    std::string name;
    std::string type;
};

std::vector<Column> columns_of(sqlite3* db, const std::string& table) {
    StmtPtr stmt = prepare(db, "SELECT name, type FROM pragma_table_info(?1)");
    sqlite3_bind_text(stmt.get(), 1, table.c_str(), -1, SQLITE_TRANSIENT);
    std::vector<Column> columns;
    int rc;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW)
        columns.push_back({text_of(stmt.get(), 0), text_of(stmt.get(), 1)});
    if (rc != SQLITE_DONE) fail(sqlite3_errmsg(db));
    return columns;
}

// Only the plain types the program declares travel to a column added during a merge.
std::string safe_type(const std::string& declared) {
    std::string upper(declared);
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    static const std::set<std::string> kTypes = {"TEXT", "INTEGER", "REAL", "NUMERIC", "BLOB", "DATETIME"};
    return kTypes.contains(upper) ? upper : std::string();
}

// The table as the program creates it; a merge with no backup to start from begins here, and the
// page adds its later columns at the next start as it does for any older file.
constexpr const char* kCreateBookmarks = R"(CREATE TABLE IF NOT EXISTS bookmarks (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  title TEXT NOT NULL,
  url TEXT NOT NULL UNIQUE,
  favicon_url TEXT,
  category TEXT DEFAULT 'default',
  description TEXT,
  sort_order INTEGER DEFAULT 0,
  created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
  updated_at DATETIME DEFAULT CURRENT_TIMESTAMP
))";

std::int64_t count_rows(sqlite3* db) {
    StmtPtr stmt = prepare(db, "SELECT COUNT(*) FROM bookmarks");
    if (sqlite3_step(stmt.get()) != SQLITE_ROW) fail(sqlite3_errmsg(db));
    return sqlite3_column_int64(stmt.get(), 0);
}

// Walks a table in rowid order. A damaged page makes a step fail; the scan then looks for the first
// rowid past the damage whose lookup works again (doubling the distance, then halving back), so one
// bad page costs the rows on it and not the rest of the table.
class RowidScan {
public:
    RowidScan(sqlite3* db, const std::string& table)
        : stmt_(prepare(db,
                        "SELECT rowid, * FROM " + sql_name(table) + " NOT INDEXED WHERE rowid >= ?1 ORDER BY rowid")) {}

    sqlite3_stmt* statement() const { return stmt_.get(); }

    // Calls `row` for every readable row; the statement's columns are the row's (column 0 its rowid).
    template <typename Row>
    void run(Row row) {
        std::int64_t next = LLONG_MIN;
        for (;;) {
            sqlite3_reset(stmt_.get());
            sqlite3_bind_int64(stmt_.get(), 1, next);
            int rc;
            bool ended = false;
            while ((rc = sqlite3_step(stmt_.get())) == SQLITE_ROW) {
                const std::int64_t rowid = sqlite3_column_int64(stmt_.get(), 0);
                row(stmt_.get());
                if (rowid == LLONG_MAX) {
                    ended = true;
                    break;
                }
                next = rowid + 1;
            }
            if (ended || rc == SQLITE_DONE) break;
            const auto resumed = resume_after(next);
            if (!resumed) break;
            next = *resumed;
        }
        sqlite3_reset(stmt_.get());
    }

private:
    // Whether a scan starting at `from` gets past its first step.
    bool readable_from(std::int64_t from) {
        sqlite3_reset(stmt_.get());
        sqlite3_bind_int64(stmt_.get(), 1, from);
        const int rc = sqlite3_step(stmt_.get());
        return rc == SQLITE_ROW || rc == SQLITE_DONE;
    }

    std::optional<std::int64_t> resume_after(std::int64_t bad) {
        std::int64_t lo = bad;  // a scan from here fails
        std::int64_t step = 1;
        std::int64_t hi;
        for (;;) {
            if (lo > LLONG_MAX - step) return std::nullopt;
            hi = lo + step;
            if (readable_from(hi)) break;
            lo = hi;
            if (step < (LLONG_MAX >> 1)) step *= 2;
        }
        while (hi - lo > 1) {
            const std::int64_t mid = lo + (hi - lo) / 2;
            (readable_from(mid) ? hi : lo) = mid;
        }
        return hi;
    }

    StmtPtr stmt_;
};

}  // namespace

namespace {

std::chrono::microseconds thread_cpu() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) +
           std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::nanoseconds(now.tv_nsec));
}

CheckResult check_once(const fs::path& file, std::chrono::milliseconds budget, bool full);

}  // namespace

CheckResult check_database(const fs::path& file, std::chrono::milliseconds budget, bool full) {
    const auto wall = std::chrono::steady_clock::now();
    const auto cpu = thread_cpu();
    CheckResult result = check_once(file, budget, full);
    result.wall = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - wall);
    result.cpu = thread_cpu() - cpu;
    return result;
}

namespace {

CheckResult check_once(const fs::path& file, std::chrono::milliseconds budget, bool full) {
    std::error_code ec;
    if (!fs::exists(file, ec)) return {};
    DbPtr db;
    try {
        db = open_database(file, SQLITE_OPEN_READONLY);
    } catch (const std::exception& e) {
        return {Health::Unfinished, e.what()};  // opening reads nothing of the file's contents
    }
    // The check is one step of SQLite's machine, so a progress handler never runs inside it; a
    // watchdog interrupts it from outside instead.
    struct Watchdog {
        std::mutex mutex;
        std::condition_variable wake;
        bool done = false;
        bool fired = false;
    } watchdog;
    std::thread guard;
    if (budget.count() > 0) {
        guard = std::thread([&watchdog, &db, budget] {
            std::unique_lock lock(watchdog.mutex);
            if (watchdog.wake.wait_for(lock, budget, [&watchdog] { return watchdog.done; })) return;
            watchdog.fired = true;
            sqlite3_interrupt(db.get());
        });
    }
    const auto finish = [&watchdog, &guard] {
        {
            std::lock_guard lock(watchdog.mutex);
            watchdog.done = true;
        }
        watchdog.wake.notify_all();
        if (guard.joinable()) guard.join();
        return watchdog.fired;
    };

    sqlite3_stmt* raw = nullptr;
    const char* sql = full ? "PRAGMA integrity_check(1)" : "PRAGMA quick_check(1)";
    int rc = sqlite3_prepare_v2(db.get(), sql, -1, &raw, nullptr);
    StmtPtr stmt(raw);
    std::string verdict;
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(stmt.get());
        if (rc == SQLITE_ROW) verdict = text_of(stmt.get(), 0);
    }
    const bool interrupted = finish();
    // A verdict of "ok" stands however late it came; anything else after an interrupt may be the
    // interrupt's own doing.
    if (rc == SQLITE_ROW && verdict == "ok") return {};
    if (interrupted) return {Health::Unfinished, {}};
    if (rc == SQLITE_ROW) return {Health::Damaged, verdict};
    // Preparing reads the schema: a file whose first page is gone fails there. Only SQLite's own
    // word for a broken file counts: a file that cannot be read now (no permission, a lock, a
    // failing read) is not moved aside on a guess.
    const int code = sqlite3_errcode(db.get()) & 0xFF;
    if (code == SQLITE_CORRUPT || code == SQLITE_NOTADB) return {Health::Damaged, sqlite3_errmsg(db.get())};
    return {Health::Unfinished, sqlite3_errmsg(db.get())};
}

}  // namespace

SalvageCount salvage_bookmarks(const fs::path& damaged, const fs::path& target) {
    SalvageCount count;
    DbPtr from;
    std::vector<Column> source_columns;
    try {
        from = open_database(damaged, SQLITE_OPEN_READONLY);
        source_columns = columns_of(from.get(), "bookmarks");
    } catch (const std::exception&) {
        return count;  // not even the schema can be read: nothing to save
    }
    const auto has = [](const std::vector<Column>& list, const std::string& name) {
        return std::any_of(list.begin(), list.end(), [&](const Column& c) { return c.name == name; });
    };
    if (!has(source_columns, "url")) return count;

    DbPtr into = open_database(target, SQLITE_OPEN_READWRITE);
    exec(into.get(), "BEGIN IMMEDIATE");
    try {
        exec(into.get(), kCreateBookmarks);
        auto target_columns = columns_of(into.get(), "bookmarks");
        for (const auto& column : source_columns) {
            if (has(target_columns, column.name)) continue;
            const std::string type = safe_type(column.type);
            exec(into.get(),
                 "ALTER TABLE bookmarks ADD COLUMN " + sql_name(column.name) + (type.empty() ? "" : " " + type));
            target_columns.push_back(column);
        }

        // The scan's columns: 0 is the rowid, then the table's own in order.
        std::vector<std::string> names;
        for (const auto& column : source_columns) names.push_back(column.name);
        const auto index_of = [&names](const std::string& name) {
            return static_cast<int>(std::find(names.begin(), names.end(), name) - names.begin()) + 1;
        };
        const int url_column = index_of("url");
        const bool dated = has(source_columns, "updated_at");
        const int updated_column = dated ? index_of("updated_at") : -1;

        std::string insert_all = "INSERT INTO bookmarks (", insert_new = insert_all, update = "UPDATE bookmarks SET ";
        std::string all_values, new_values;
        std::vector<int> all_sources, new_sources;
        for (std::size_t i = 0; i < names.size(); ++i) {
            const std::string name = sql_name(names[i]);
            const int source = static_cast<int>(i) + 1;
            insert_all += (all_sources.empty() ? "" : ", ") + name;
            all_values += all_sources.empty() ? "?" : ", ?";
            all_sources.push_back(source);
            if (names[i] == "id") continue;
            insert_new += (new_sources.empty() ? "" : ", ") + name;
            update += (new_sources.empty() ? "" : ", ") + name + " = ?";
            new_values += new_sources.empty() ? "?" : ", ?";
            new_sources.push_back(source);
        }
        StmtPtr find = prepare(into.get(), "SELECT id, updated_at FROM bookmarks WHERE url = ?1");
        StmtPtr id_taken = prepare(into.get(), "SELECT 1 FROM bookmarks WHERE id = ?1");
        StmtPtr add_with_id = prepare(into.get(), insert_all + ") VALUES (" + all_values + ")");
        StmtPtr add_new = prepare(into.get(), insert_new + ") VALUES (" + new_values + ")");
        StmtPtr replace = prepare(into.get(), update + " WHERE id = ?");
        const bool with_id = has(source_columns, "id");

        // A row the table refuses (a damaged page can still decode into a row without a title) is
        // left out; any other failure, such as a full disk, stops the merge.
        const auto run = [&into](sqlite3_stmt* stmt) {
            const int rc = sqlite3_step(stmt);
            const std::string reason = sqlite3_errmsg(into.get());
            sqlite3_reset(stmt);
            sqlite3_clear_bindings(stmt);
            if (rc == SQLITE_DONE) return true;
            if ((rc & 0xFF) == SQLITE_CONSTRAINT) return false;
            fail(reason);
        };
        const auto bind_from = [](sqlite3_stmt* stmt, sqlite3_stmt* row, const std::vector<int>& sources) {
            for (std::size_t i = 0; i < sources.size(); ++i)
                sqlite3_bind_value(stmt, static_cast<int>(i) + 1, sqlite3_column_value(row, sources[i]));
        };

        RowidScan scan(from.get(), "bookmarks");
        scan.run([&](sqlite3_stmt* row) {
            ++count.read;
            if (sqlite3_column_type(row, url_column) == SQLITE_NULL) return;  // no address to merge by
            sqlite3_bind_value(find.get(), 1, sqlite3_column_value(row, url_column));
            const int found = sqlite3_step(find.get());
            std::optional<std::int64_t> existing;
            std::string existing_updated;
            if (found == SQLITE_ROW) {
                existing = sqlite3_column_int64(find.get(), 0);
                existing_updated = text_of(find.get(), 1);
            }
            sqlite3_reset(find.get());
            if (found != SQLITE_ROW && found != SQLITE_DONE) fail(sqlite3_errmsg(into.get()));
            if (existing) {
                // Timestamps are stored as "YYYY-MM-DD HH:MM:SS", which sorts as text.
                if (!dated || text_of(row, updated_column) <= existing_updated) return;
                bind_from(replace.get(), row, new_sources);
                sqlite3_bind_int64(replace.get(), static_cast<int>(new_sources.size()) + 1, *existing);
                if (run(replace.get())) ++count.updated;
                return;
            }
            bool id_free = false;
            if (with_id) {
                sqlite3_bind_value(id_taken.get(), 1, sqlite3_column_value(row, index_of("id")));
                id_free = sqlite3_step(id_taken.get()) == SQLITE_DONE;
                sqlite3_reset(id_taken.get());
            }
            sqlite3_stmt* add = id_free ? add_with_id.get() : add_new.get();
            bind_from(add, row, id_free ? all_sources : new_sources);
            if (run(add)) ++count.inserted;
        });
        exec(into.get(), "COMMIT");
    } catch (...) {
        sqlite3_exec(into.get(), "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    return count;
}

std::string damaged_file_name(const std::tm& local) {
    char text[64];
    const std::size_t n = std::strftime(text, sizeof text, "linkhaven-damaged-%Y-%m-%d-%H%M%S.db", &local);
    return std::string(text, n);
}

Recovery::Recovery(BackupFolder& folder, fs::path database, Live live, Clock clock)
    : folder_(folder), database_(std::move(database)), live_(std::move(live)), clock_(std::move(clock)) {}

void Recovery::run_start(std::chrono::milliseconds budget) {
    StartOutcome outcome;
    try {
        outcome.check = check_database(database_, budget);
        outcome.health = outcome.check.health;
        if (outcome.health == Health::Damaged) outcome.report = recover(outcome.check.detail);
    } catch (const std::exception& e) {
        outcome.error = e.what();
    }
    {
        std::lock_guard lock(start_mutex_);
        start_ = std::move(outcome);
    }
    start_done_.notify_all();
}

StartOutcome Recovery::start_outcome() {
    std::unique_lock lock(start_mutex_);
    start_done_.wait(lock, [this] { return start_.has_value(); });
    // What the start mended is told once: a page loaded again later (after its process was lost)
    // does not show the message a second time.
    StartOutcome outcome = *start_;
    start_->report.reset();
    start_->error.reset();
    if (start_->health == Health::Damaged) start_->health = Health::Ok;
    return outcome;
}

std::optional<RecoveryReport> Recovery::check_and_recover(CheckResult* seen) {
    const CheckResult check = check_database(database_, std::chrono::milliseconds(0));
    if (seen) *seen = check;
    if (check.health != Health::Damaged) return std::nullopt;
    return recover(check.detail);
}

RecoveryReport Recovery::recover(const std::string& problem) {
    std::lock_guard lock(busy_);
    RecoveryReport report;
    report.problem = problem;

    std::error_code ec;
    fs::create_directories(folder_.folder(), ec);
    if (ec) fail("无法创建备份文件夹 " + folder_.folder().string() + ": " + ec.message());

    std::time_t seconds = std::chrono::system_clock::to_time_t(clock_());
    std::tm local{};
    localtime_r(&seconds, &local);
    fs::path kept = folder_.folder() / damaged_file_name(local);
    for (int n = 2; fs::exists(kept, ec); ++n) {
        std::string name = damaged_file_name(local);
        name.insert(name.size() - 3, "-" + std::to_string(n));
        kept = folder_.folder() / name;
    }

    // The replacement is made whole beside the live file first.
    fs::path building = database_;
    building += ".recovering";
    fs::remove(building, ec);
    try {
        for (const auto& info : folder_.list()) {
            const CheckResult check = check_database(folder_.folder() / info.name, std::chrono::milliseconds(0), true);
            if (check.health != Health::Ok) continue;
            try {
                copy_database(folder_.folder() / info.name, building);
                DbPtr db = open_database(building, SQLITE_OPEN_READONLY);
                report.from_backup = count_rows(db.get());
                report.backup = info;
                break;
            } catch (const std::exception&) {
                fs::remove(building, ec);  // a copy without the bookmark table is no copy of ours
            }
        }
        if (!report.backup) {
            DbPtr db = open_database(building, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
            exec(db.get(), kCreateBookmarks);
        }
        const SalvageCount salvaged = salvage_bookmarks(database_, building);
        report.salvaged = salvaged.inserted + salvaged.updated;
    } catch (const std::exception& e) {
        fs::remove(building, ec);
        fail("无法修复损坏的数据库: " + std::string(e.what()));
    }

    // Swap: the damaged file and its journal move aside together, the replacement moves in.
    if (live_.release) live_.release();
    const auto put_back_live = [this] {
        if (live_.reopen) live_.reopen();
    };
    fs::rename(database_, kept, ec);
    if (ec) {
        fs::remove(building, ec);
        put_back_live();
        fail("无法移走损坏的数据库文件: " + ec.message());
    }
    for (const char* tail : {"-journal", "-wal", "-shm"}) {
        fs::path journal = database_;
        journal += tail;
        fs::path aside = kept;
        aside += tail;
        if (fs::exists(journal, ec)) fs::rename(journal, aside, ec);
    }
    fs::rename(building, database_, ec);
    if (ec) {
        const std::string reason = ec.message();
        std::error_code ignored;
        fs::rename(kept, database_, ignored);
        fs::remove(building, ignored);
        put_back_live();
        fail("无法放回修复后的数据库: " + reason);
    }
    put_back_live();
    report.kept = kept.string();
    return report;
}

}  // namespace linkhaven::backup
