/*
 * Checks the naming, rotation, copying, listing and restoring of SQLite backups. The first two
 * tests work on names alone; the others use a fixture with a temporary folder, a database path and
 * a BackupFolder driven by a clock that the test moves. The helpers write and read the database
 * files through SQLite directly, so a result is compared with what is really on disk and not with
 * what BackupFolder reports. A test has to create the database itself before a backup can succeed.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "backup/backup_commands.hpp"
#include "backup/backups.hpp"
#include "sql/sql_bridge.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;
using namespace linkhaven::backup;
using linkhaven::testing::TempDir;

namespace {

struct CloseDb {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Db = std::unique_ptr<sqlite3, CloseDb>;

Db open(const fs::path& file) {
    sqlite3* raw = nullptr;
    // SQLite normally hands out a handle even when opening fails, and that handle has to be closed
    // too, so raw goes into the Db in either case. A missing file is created.
    sqlite3_open(file.c_str(), &raw);
    return Db(raw);
}

void exec(sqlite3* db, const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        // The text is copied before sqlite3_free releases the buffer it came from.
        const std::string text = error ? error : "?";
        sqlite3_free(error);
        throw std::runtime_error(text + " in " + sql);
    }
}

std::vector<std::string> titles(const fs::path& file) {
    Db db = open(file);
    std::vector<std::string> out;
    // The lambda captures nothing so that it can be passed as a C callback, and the list travels
    // through the void pointer instead. Returning 0 lets the query go on to the next row, and a
    // NULL column arrives as a null pointer.
    sqlite3_exec(
        db.get(), "SELECT title FROM bookmarks ORDER BY id",
        [](void* list, int, char** values, char**) {
            static_cast<std::vector<std::string>*>(list)->push_back(values[0] ? values[0] : "");
            return 0;
        },
        &out, nullptr);
    return out;
}

void make_database(const fs::path& file, const std::vector<std::string>& rows) {
    Db db = open(file);
    exec(db.get(),
         "CREATE TABLE bookmarks (id INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT NOT NULL, "
         "url TEXT NOT NULL UNIQUE)");
    for (const auto& title : rows)
        exec(db.get(), "INSERT INTO bookmarks (title, url) VALUES ('" + title + "', 'https://" + title + ".example')");
}

std::vector<std::string> files_in(const fs::path& folder) {
    std::vector<std::string> names;
    // With the error code, a folder that does not exist gives an empty list instead of an
    // exception. The names are sorted because a directory is read in no fixed order.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A clock the test moves by hand; it starts at noon local time on 2026-12-16.
struct FakeClock {
    std::chrono::system_clock::time_point now;
    FakeClock() {
        // tm_year counts from 1900 and tm_mon from 0, so 11 is December. The -1 lets mktime work
        // out daylight saving time. Starting at noon leaves room for a clock change: steps of 24
        // hours still land on the next date.
        std::tm noon{};
        noon.tm_year = 2026 - 1900;
        noon.tm_mon = 11;
        noon.tm_mday = 16;
        noon.tm_hour = 12;
        noon.tm_isdst = -1;
        now = std::chrono::system_clock::from_time_t(std::mktime(&noon));
    }
    // The returned clock reads now through this pointer, so later changes to now take effect at
    // once. The FakeClock must therefore stay where it is for as long as the clock is in use.
    Clock clock() {
        return [this] { return now; };
    }
};

// The members are initialised in the order written, and the later ones use the earlier ones, so
// the order matters. No database or backups folder is made here; each test starts without them.
class BackupFolderTest : public ::testing::Test {
protected:
    TempDir tmp{"linkhaven-backup"};
    fs::path database = tmp.path / "linkhaven.db";
    fs::path folder = tmp.path / "backups";
    FakeClock time;
    BackupFolder backups{database, folder, time.clock()};
};

}  // namespace

TEST(BackupNames, AreParsedBackAndNothingElseIs) {
    // A daily name uses only the date, while the other two kinds add the time and the
    // milliseconds, padded to three digits: 42 becomes 042.
    std::tm local{};
    local.tm_year = 2026 - 1900;
    local.tm_mon = 0;
    local.tm_mday = 5;
    local.tm_hour = 7;
    local.tm_min = 8;
    local.tm_sec = 9;
    const std::pair<Kind, std::string> made[] = {
        {Kind::Daily, "linkhaven-2026-01-05.db"},
        {Kind::Manual, "linkhaven-2026-01-05-070809-042-manual.db"},
        {Kind::BeforeRestore, "linkhaven-2026-01-05-070809-042-before-restore.db"},
    };
    for (const auto& [kind, name] : made) {
        EXPECT_EQ(backup_file_name(kind, local, 42), name);
        const auto parsed = parse_backup_file_name(name);
        ASSERT_TRUE(parsed) << name;
        EXPECT_EQ(parsed->kind, kind);
    }
    // Most of these are near misses: a .part ending, a month with one digit, a manual copy without
    // a time, an unknown kind, a path in front of a good name.
    for (const char* other :
         {"linkhaven.db", "linkhaven-2026-01-05.db.part", "linkhaven-2026-1-05.db", "linkhaven-2026-01-05-manual.db",
          "linkhaven-2026-01-05-070809-042-weekly.db", "other-2026-01-05.db", "linkhaven-2026-01-05.sqlite",
          "../linkhaven-2026-01-05.db", "linkhaven-abcd-01-05.db", ""})
        EXPECT_FALSE(parse_backup_file_name(other)) << other;
}

TEST(BackupNames, RotationKeepsTheNewestOfEachKindAndNeverTouchesOtherFiles) {
    std::vector<std::string> names{"linkhaven.db", "notes.txt", "linkhaven-2026-01-05.db.part"};
    // With the December copy below there are ten daily names. The limit of 7 removes three of
    // them: 2025-12-31, 02-01 and 02-02.
    for (int day = 1; day <= 9; ++day) names.push_back("linkhaven-2026-02-0" + std::to_string(day) + ".db");
    names.push_back("linkhaven-2025-12-31.db");  // older than every February copy
    // This makes twelve names, numbered 10 to 21, with odd ones manual and even ones
    // before-restore. The limit of 10 covers both kinds together, so only the oldest two go,
    // number 10 and number 11. Counted separately, six of each would all have stayed.
    for (int i = 10; i < 22; ++i)
        names.push_back("linkhaven-2026-01-01-1200" + std::to_string(i) + "-000-" +
                        (i % 2 ? "manual" : "before-restore") + ".db");
    auto doomed = backups_to_delete(names, 7, 10);
    std::sort(doomed.begin(), doomed.end());
    EXPECT_EQ(doomed, (std::vector<std::string>{
                          "linkhaven-2025-12-31.db",
                          "linkhaven-2026-01-01-120010-000-before-restore.db",
                          "linkhaven-2026-01-01-120011-000-manual.db",
                          "linkhaven-2026-02-01.db",
                          "linkhaven-2026-02-02.db",
                      }));
    EXPECT_TRUE(backups_to_delete({"linkhaven-2026-02-01.db"}, 7, 10).empty());
}

TEST_F(BackupFolderTest, CopyHoldsTheCommittedStateWhileAnotherConnectionIsMidWrite) {
    make_database(database, {"a", "b"});
    Db writer = open(database);
    // The transaction stays open during the copy, so the new row exists only for this connection
    // and must not show up in copy.db.
    exec(writer.get(), "BEGIN; INSERT INTO bookmarks (title, url) VALUES ('uncommitted', 'https://u.example')");

    copy_database(database, tmp.path / "copy.db");
    EXPECT_EQ(titles(tmp.path / "copy.db"), (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(fs::exists(tmp.path / "copy.db.part"));
    exec(writer.get(), "ROLLBACK");
}

TEST_F(BackupFolderTest, CopyOfSomethingThatIsNotADatabaseFailsAndLeavesNoFile) {
    // The stream is a temporary that closes at the end of the statement, so the text is on disk
    // before the copy starts.
    std::ofstream(tmp.path / "junk.db") << "this is not a database, just text that is long enough to be read";
    EXPECT_THROW(copy_database(tmp.path / "junk.db", tmp.path / "copy.db"), std::runtime_error);
    EXPECT_THROW(copy_database(tmp.path / "missing.db", tmp.path / "copy.db"), std::runtime_error);
    // Besides the missing copy.db, this shows that trying to copy missing.db did not create that
    // file.
    EXPECT_EQ(files_in(tmp.path), (std::vector<std::string>{"junk.db"}));
}

TEST_F(BackupFolderTest, DailyCopyIsMadeOncePerDayAndOnlyOnceThereIsATable) {
    EXPECT_FALSE(backups.make_daily());  // no database yet
    // The returned Db is dropped at once, which closes the connection and leaves just the file
    // behind.
    open(database);                      // the first start: an empty file, no table yet
    EXPECT_FALSE(backups.make_daily());
    EXPECT_FALSE(fs::exists(folder / "linkhaven-2026-12-16.db"));

    make_database(database, {"a"});
    EXPECT_EQ(backups.make_daily(), "linkhaven-2026-12-16.db");
    EXPECT_FALSE(backups.make_daily());  // a second start the same day
    EXPECT_EQ(titles(folder / "linkhaven-2026-12-16.db"), std::vector<std::string>{"a"});
}

TEST_F(BackupFolderTest, DailyCopiesRotateToTheLastSeven) {
    make_database(database, {"a"});
    // The ten copies are dated 16 to 25 December. No clean-up is called here, so make_daily has to
    // rotate by itself, and the last seven, 19 to 25, remain.
    for (int day = 0; day < 10; ++day) {
        ASSERT_TRUE(backups.make_daily());
        time.now += std::chrono::hours(24);
    }
    std::vector<std::string> expected;
    for (int day = 19; day <= 25; ++day) expected.push_back("linkhaven-2026-12-" + std::to_string(day) + ".db");
    EXPECT_EQ(files_in(folder), expected);
}

TEST_F(BackupFolderTest, ManualCopiesInTheSameMillisecondDoNotOverwriteEachOther) {
    make_database(database, {"a"});
    // The clock does not move between the two calls, so the time alone would give both copies the
    // same name.
    const auto first = backups.make_now();
    const auto second = backups.make_now();
    EXPECT_NE(first.name, second.name);
    EXPECT_EQ(files_in(folder).size(), 2u);
    EXPECT_EQ(second.kind, Kind::Manual);
    EXPECT_EQ(second.bookmarks, 1);
}

TEST_F(BackupFolderTest, ListShowsNewestFirstWithSizeAndCountAndSkipsStrangers) {
    make_database(database, {"a", "b", "c"});
    ASSERT_TRUE(backups.make_daily());
    time.now += std::chrono::minutes(5);
    Db db = open(database);
    // The delete falls between the two backups, so the daily copy holds three rows and the manual
    // one two.
    exec(db.get(), "DELETE FROM bookmarks WHERE title = 'c'");
    backups.make_now();
    std::ofstream(folder / "readme.txt") << "kept by hand";
    std::ofstream(folder / "linkhaven-2026-12-01.db") << "damaged copy";
    fs::last_write_time(folder / "linkhaven-2026-12-01.db", fs::file_time_type::clock::now() + std::chrono::hours(1));

    const auto list = backups.list();
    ASSERT_EQ(list.size(), 3u);
    // The damaged file was written last (an hour ahead), so it is listed first; it has no count.
    EXPECT_EQ(list[0].name, "linkhaven-2026-12-01.db");
    // A copy that cannot be read is still listed, only without a count, and does not make the
    // whole listing fail. Its name carries the oldest date, so its first place comes from the file
    // time.
    EXPECT_FALSE(list[0].bookmarks);
    EXPECT_EQ(list[1].kind, Kind::Manual);
    EXPECT_EQ(list[1].bookmarks, 2);
    EXPECT_EQ(list[2].name, "linkhaven-2026-12-16.db");
    EXPECT_EQ(list[2].bookmarks, 3);
    EXPECT_GT(list[2].size, 0u);
    // 19 is the length of a date with a time, such as 2026-12-16 12:00:00. Only the length is
    // checked.
    EXPECT_EQ(list[2].created_at.size(), 19u);
}

TEST_F(BackupFolderTest, RestoreBringsBackTheRowsAndKeepsTheReplacedStateAsABackup) {
    make_database(database, {"old-1", "old-2"});
    // The program's own connection stays open across the restore, as it does in the running app.
    linkhaven::sql::SqlBridge bridge(tmp.path);
    bridge.load("sqlite:linkhaven.db");
    // The optional is read without a check, which relies on the table made above and on no daily
    // copy existing yet.
    const std::string daily = *backups.make_daily();
    bridge.execute("sqlite:linkhaven.db", "DELETE FROM bookmarks", linkhaven::sql::Json::array());
    bridge.execute("sqlite:linkhaven.db", "INSERT INTO bookmarks (title, url) VALUES ('new', 'https://new.example')",
                   linkhaven::sql::Json::array());

    // The returned name is that of the copy made of the state being replaced, here the single row
    // "new".
    const std::string before = backups.restore(daily);

    // The rows are read through the bridge loaded before the restore, so this also shows that a
    // program already running sees the restored data without loading again.
    const auto rows =
        bridge.select("sqlite:linkhaven.db", "SELECT title FROM bookmarks ORDER BY id", linkhaven::sql::Json::array());
    EXPECT_EQ(rows.dump(), R"([{"title":"old-1"},{"title":"old-2"}])");
    EXPECT_EQ(parse_backup_file_name(before)->kind, Kind::BeforeRestore);
    EXPECT_EQ(titles(folder / before), std::vector<std::string>{"new"});
    EXPECT_EQ(titles(folder / daily), (std::vector<std::string>{"old-1", "old-2"}));
}

TEST_F(BackupFolderTest, RestoreRefusesStrangeNamesAndDamagedCopiesAndChangesNothing) {
    make_database(database, {"kept"});
    // No backup has been made yet, so the folder has to be created before files can be placed in
    // it by hand.
    fs::create_directories(folder);
    std::ofstream(folder / "linkhaven-2026-12-01.db") << "damaged copy, not an SQLite file at all, long enough";
    make_database(folder / "linkhaven-2026-12-02.db", {});
    // This is a sound SQLite file without a bookmarks table, so being readable is not enough to be
    // accepted.
    Db stranger = open(folder / "linkhaven-2026-12-03.db");
    exec(stranger.get(), "CREATE TABLE other (x)");

    // Seen from the backups folder, "../linkhaven.db" is the live database, which exists and is
    // sound, yet the message complains about the name. The other rows cover a good name without a
    // file, a damaged file and a database of another kind.
    const std::pair<std::string, std::string> refused[] = {
        {"../linkhaven.db", "不是备份文件名: ../linkhaven.db"},
        {"linkhaven.db", "不是备份文件名: linkhaven.db"},
        {"linkhaven-2026-12-09.db", "找不到备份: linkhaven-2026-12-09.db"},
        {"linkhaven-2026-12-01.db", "备份文件已损坏或不是书签数据库: file is not a database"},
        {"linkhaven-2026-12-03.db", "备份文件已损坏或不是书签数据库: no such table: bookmarks"},
    };
    for (const auto& [name, message] : refused) {
        try {
            backups.restore(name);
            ADD_FAILURE() << name << " was restored";
        } catch (const std::runtime_error& e) {
            // The exact message is compared, which EXPECT_THROW cannot do. ADD_FAILURE only
            // records the failure and throws nothing, so the catch does not swallow it.
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
    EXPECT_EQ(titles(database), std::vector<std::string>{"kept"});
    // The three files are the ones placed above. A refused restore that had first saved the
    // current state would have left a fourth.
    EXPECT_EQ(files_in(folder).size(), 3u);  // no copy of the current state was needed
    // An empty but sound copy restores: the user may want exactly that.
    backups.restore("linkhaven-2026-12-02.db");
    EXPECT_TRUE(titles(database).empty());
}
