#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "backup/backups.hpp"
#include "backup/recovery.hpp"
#include "sql/sql_bridge.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;
using namespace linkhaven::backup;
using linkhaven::testing::TempDir;

namespace {

constexpr std::uintmax_t kPage = 4096;

struct CloseDb {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Db = std::unique_ptr<sqlite3, CloseDb>;

Db open(const fs::path& file) {
    sqlite3* raw = nullptr;
    sqlite3_open(file.c_str(), &raw);
    return Db(raw);
}

void exec(const fs::path& file, const std::string& sql) {
    Db db = open(file);
    char* error = nullptr;
    if (sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string text = error ? error : "?";
        sqlite3_free(error);
        throw std::runtime_error(text + " in " + sql);
    }
}

std::string one_value(const fs::path& file, const std::string& sql) {
    Db db = open(file);
    sqlite3_stmt* stmt = nullptr;
    std::string out = "<error>";
    if (sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        out = text ? text : "";
    }
    sqlite3_finalize(stmt);
    return out;
}

std::int64_t count(const fs::path& file) { return std::stoll(one_value(file, "SELECT COUNT(*) FROM bookmarks")); }

// The program's own table, rows long enough that a few thousand fill a few hundred pages, and the
// board's order index made last, so its pages sit at the end of the file.
void make_bookmarks(const fs::path& file, int rows) {
    exec(file, R"(CREATE TABLE bookmarks (
  id INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT NOT NULL, url TEXT NOT NULL UNIQUE, favicon_url TEXT,
  category TEXT DEFAULT 'default', description TEXT, sort_order INTEGER DEFAULT 0,
  created_at DATETIME DEFAULT CURRENT_TIMESTAMP, updated_at DATETIME DEFAULT CURRENT_TIMESTAMP,
  preferred_browser TEXT))");
    exec(file, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(rows) +
                   ") INSERT INTO bookmarks (title, url, description, sort_order, created_at, updated_at) "
                   "SELECT 'site' || i, 'https://site' || i || '.example/', printf('%.300c', 'x'), i, "
                   "'2026-12-01 00:00:00', '2026-12-01 00:00:00' FROM n");
    exec(file, "CREATE INDEX bookmarks_board_order ON bookmarks (sort_order ASC, created_at DESC)");
}

// What a failing disk or an interrupted copy leaves: whole pages overwritten.
void damage(const fs::path& file, std::uintmax_t offset, std::uintmax_t length) {
    std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(static_cast<std::streamoff>(offset));
    const std::string junk(length, '\xA5');
    out.write(junk.data(), static_cast<std::streamsize>(junk.size()));
}

void damage_middle(const fs::path& file) {
    const auto middle = fs::file_size(file) / 2 / kPage * kPage;
    damage(file, middle, 2 * kPage);  // 8 KiB
}

std::string bytes_of(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct FakeClock {
    std::chrono::system_clock::time_point now;
    explicit FakeClock(int day = 17) {
        std::tm noon{};
        noon.tm_year = 2026 - 1900;
        noon.tm_mon = 11;
        noon.tm_mday = day;
        noon.tm_hour = 12;
        noon.tm_isdst = -1;
        now = std::chrono::system_clock::from_time_t(std::mktime(&noon));
    }
    Clock clock() {
        return [this] { return now; };
    }
};

class RecoveryTest : public ::testing::Test {
protected:
    TempDir tmp{"linkhaven-recovery"};
    fs::path database = tmp.path / "linkhaven.db";
    fs::path folder = tmp.path / "backups";
    FakeClock time;
    BackupFolder backups{database, folder, time.clock()};
    int released = 0, reopened = 0;
    Recovery recovery{backups, database, {[this] { ++released; }, [this] { ++reopened; }}, time.clock()};

    // The damaged file was kept byte for byte, under the dated name, with nothing left in its place.
    void expect_kept(const RecoveryReport& report, const std::string& damaged_bytes) {
        EXPECT_EQ(fs::path(report.kept), folder / "linkhaven-damaged-2026-12-17-120000.db");
        EXPECT_EQ(bytes_of(report.kept), damaged_bytes);
        EXPECT_EQ(one_value(database, "PRAGMA integrity_check"), "ok");
        EXPECT_EQ(released, 1);
        EXPECT_EQ(reopened, 1);
        EXPECT_FALSE(fs::exists(tmp.path / "linkhaven.db.recovering"));
    }
};

}  // namespace

TEST_F(RecoveryTest, CheckTellsDamagedFilesFromHealthyOnesAndStopsAtItsBudget) {
    make_bookmarks(database, 3000);
    const fs::path middle = tmp.path / "middle.db", first = tmp.path / "first.db", index = tmp.path / "index.db";
    for (const auto& copy : {middle, first, index}) fs::copy_file(database, copy);
    damage_middle(middle);
    damage(first, 0, kPage);
    damage(index, fs::file_size(index) - 2 * kPage, 2 * kPage);

    const struct {
        fs::path file;
        Health health;
    } cases[] = {
        {database, Health::Ok},
        {tmp.path / "missing.db", Health::Ok},
        {middle, Health::Damaged},
        {first, Health::Damaged},
        {index, Health::Damaged},
        // Cannot be opened at all: not known to be damaged, so never moved aside on a guess.
        {tmp.path, Health::Unfinished},
    };
    for (const auto& c : cases) EXPECT_EQ(check_database(c.file, {}).health, c.health) << c.file;
    EXPECT_EQ(check_database(first, {}).detail, "file is not a database");

    make_bookmarks(tmp.path / "large.db", 60000);
    EXPECT_EQ(check_database(tmp.path / "large.db", std::chrono::milliseconds(1)).health, Health::Unfinished);
    EXPECT_EQ(check_database(tmp.path / "large.db", {}).health, Health::Ok);
}

TEST_F(RecoveryTest, GoodBackupComesBackWithTheRowsThatAreNewerOrMissingFromIt) {
    make_bookmarks(database, 3000);
    ASSERT_TRUE(backups.make_daily());
    // After the copy: five new bookmarks, two edited, one edit that is older than the copy's row.
    exec(database,
         "INSERT INTO bookmarks (title, url, updated_at) SELECT 'new' || value, 'https://new' || value || "
         "'.example/', '2026-12-17 08:00:00' FROM json_each('[1,2,3,4,5]')");
    exec(database, "UPDATE bookmarks SET title = 'edited', updated_at = '2026-12-17 09:00:00' WHERE id IN (1, 2)");
    exec(database, "UPDATE bookmarks SET title = 'stale', updated_at = '2026-11-01 00:00:00' WHERE id = 3");
    damage_middle(database);
    std::ofstream(tmp.path / "linkhaven.db-journal");  // an empty journal beside it goes along
    const std::string damaged = bytes_of(database);

    const auto report = recovery.check_and_recover();
    ASSERT_TRUE(report);
    ASSERT_TRUE(report->backup);
    EXPECT_EQ(report->backup->name, "linkhaven-2026-12-17.db");
    EXPECT_EQ(report->from_backup, 3000);
    EXPECT_EQ(report->salvaged, 7);
    expect_kept(*report, damaged);
    EXPECT_TRUE(fs::exists(report->kept + "-journal"));
    EXPECT_FALSE(fs::exists(tmp.path / "linkhaven.db-journal"));

    EXPECT_EQ(count(database), 3005);
    EXPECT_EQ(one_value(database, "SELECT group_concat(title) FROM bookmarks WHERE id <= 3"), "edited,edited,site3");
    EXPECT_EQ(one_value(database, "SELECT COUNT(*) FROM bookmarks WHERE url LIKE 'https://new%'"), "5");
    // Mended once: the next check finds nothing.
    EXPECT_FALSE(recovery.check_and_recover());
}

TEST_F(RecoveryTest, WithoutAGoodBackupTheReadableRowsComeBackAlone) {
    make_bookmarks(database, 3000);
    backups.make_now();
    const fs::path copy = backups.list().front().name;
    damage_middle(folder / copy);  // the only copy has gone bad as well
    damage_middle(database);
    const std::string damaged = bytes_of(database);

    const auto report = recovery.check_and_recover();
    ASSERT_TRUE(report);
    EXPECT_FALSE(report->backup);
    // Two pages hold a few dozen rows at most; every row on the other pages is read.
    EXPECT_GT(report->salvaged, 2900);
    EXPECT_LE(report->salvaged, 3000);
    EXPECT_EQ(count(database), report->salvaged);
    EXPECT_EQ(one_value(database, "SELECT COUNT(*) FROM bookmarks WHERE url = 'https://site3000.example/'"), "1");
    expect_kept(*report, damaged);
}

TEST_F(RecoveryTest, DamageInTheIndexOnlyLosesNoRow) {
    make_bookmarks(database, 3000);
    damage(database, fs::file_size(database) - 2 * kPage, 2 * kPage);
    const auto report = recovery.check_and_recover();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->salvaged, 3000);
    EXPECT_EQ(count(database), 3000);
    EXPECT_EQ(one_value(database, "SELECT title FROM bookmarks WHERE id = 3000"), "site3000");
}

TEST_F(RecoveryTest, FileThatIsNoLongerADatabaseIsKeptAndAnEmptyOneTakesItsPlace) {
    make_bookmarks(database, 300);
    damage(database, 0, kPage);
    const std::string damaged = bytes_of(database);
    const auto report = recovery.check_and_recover();
    ASSERT_TRUE(report);
    EXPECT_FALSE(report->backup);
    EXPECT_EQ(report->salvaged, 0);
    EXPECT_EQ(count(database), 0);
    expect_kept(*report, damaged);
}

TEST_F(RecoveryTest, StartOutcomeWaitsForTheStartsCheck) {
    make_bookmarks(database, 100);
    damage(database, 0, kPage);
    std::thread start([this] { recovery.run_start(kStartCheckBudget); });
    const StartOutcome outcome = recovery.start_outcome();
    start.join();
    EXPECT_EQ(outcome.health, Health::Damaged);
    ASSERT_TRUE(outcome.report);
    EXPECT_EQ(outcome.report->salvaged, 0);
    // A page loaded again later is not told a second time.
    EXPECT_FALSE(recovery.start_outcome().report);
}

// The program's own connection lets go of the file and reads the mended one afterwards.
TEST(RecoveryLive, TheSqlBridgeReadsTheRestoredFileAfterTheSwap) {
    TempDir tmp{"linkhaven-recovery-live"};
    const fs::path database = tmp.path / "linkhaven.db";
    make_bookmarks(database, 2000);
    FakeClock time;
    BackupFolder backups(database, tmp.path / "backups", time.clock());
    backups.make_now();
    linkhaven::sql::SqlBridge bridge(tmp.path);
    const std::string name = "sqlite:linkhaven.db";
    const auto none = linkhaven::sql::Json::array();
    bridge.load(name);
    const auto counted = [&] { return bridge.select(name, "SELECT COUNT(title) AS n FROM bookmarks", none)[0]["n"]; };
    EXPECT_EQ(counted(), 2000);

    // Another writer bumps the change counter, so the bridge's cached pages are read again.
    damage_middle(database);
    exec(database, "PRAGMA user_version = 7");
    EXPECT_THROW(counted(), std::runtime_error);

    Recovery recovery(backups, database, {[&] { bridge.close(name); }, [&] { bridge.load(name); }}, time.clock());
    const auto report = recovery.check_and_recover();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->from_backup, 2000);
    EXPECT_EQ(counted(), 2000);
    bridge.execute(name, "INSERT INTO bookmarks (title, url) VALUES ('after', 'https://after.example/')", none);
    EXPECT_EQ(counted(), 2001);
}

TEST_F(RecoveryTest, BackupsOfADamagedFileAreNotKeptAndTheNewestGoodCopyOutlivesTheRotation) {
    make_bookmarks(database, 3000);
    // Copies dated ahead of today (the clock was set back since) and gone bad on disk.
    fs::create_directories(folder);
    for (int day = 20; day <= 26; ++day) {
        const fs::path copy = folder / ("linkhaven-2026-12-" + std::to_string(day) + ".db");
        fs::copy_file(database, copy);
        damage_middle(copy);
    }
    // Today's good copy sorts oldest by its date, so the rotation names it, yet it is the one way
    // back: it stays (with the others, for now).
    ASSERT_EQ(backups.make_daily(), "linkhaven-2026-12-17.db");
    EXPECT_TRUE(fs::exists(folder / "linkhaven-2026-12-17.db"));
    EXPECT_EQ(backups.list().size(), 8u);

    std::map<std::string, bool> intact;
    for (const auto& info : backups.list()) intact[info.name] = info.intact;
    EXPECT_TRUE(intact.at("linkhaven-2026-12-17.db"));
    EXPECT_FALSE(intact.at("linkhaven-2026-12-21.db"));

    damage_middle(database);
    const auto before = backups.list().size();
    EXPECT_THROW(backups.make_now(), std::runtime_error);
    time.now += std::chrono::hours(24);
    try {
        // The damage may already stop the count that tells a file with bookmarks from a new one.
        EXPECT_FALSE(backups.make_daily());
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(backups.list().size(), before);
    for (const auto& entry : fs::directory_iterator(folder)) EXPECT_NE(entry.path().extension(), ".part");
}

TEST_F(RecoveryTest, SalvageAddsMissingColumnsAndLeavesOutRowsTheTableRefuses) {
    const fs::path damaged = tmp.path / "damaged.db", target = tmp.path / "target.db";
    // An older or stranger table: no NOT NULL on the title, a column the target lacks.
    exec(damaged, "CREATE TABLE bookmarks (id INTEGER PRIMARY KEY, title TEXT, url TEXT, \"odd \"\"name\" TEXT)");
    exec(damaged,
         "INSERT INTO bookmarks VALUES (1, 'kept', 'https://a.example/', 'x'), (2, NULL, 'https://b.example/', 'y'), "
         "(3, 'also', 'https://c.example/', 'z'), (4, 'no address', NULL, 'w')");
    exec(target,
         "CREATE TABLE bookmarks (id INTEGER PRIMARY KEY, title TEXT NOT NULL, url TEXT NOT NULL UNIQUE, "
         "updated_at DATETIME)");

    const SalvageCount counted = salvage_bookmarks(damaged, target);
    EXPECT_EQ(counted.read, 4);
    EXPECT_EQ(counted.inserted, 2);
    EXPECT_EQ(one_value(target, "SELECT group_concat(title || '=' || \"odd \"\"name\", ',') FROM bookmarks"),
              "kept=x,also=z");
}
