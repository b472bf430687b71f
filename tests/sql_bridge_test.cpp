/*
 * Runs SqlBridge against real SQLite files in a temporary folder and checks its JSON results and
 * exact error texts. A database must be loaded first; load answers with the name it was given, and
 * that string is the handle for execute, select, execute_batch, write_problem and close. The
 * fixture loads one database and creates the bookmarks table before each of its tests. Failures
 * arrive as exceptions, which error_of turns into text, and tests often read the table afterwards
 * to show that a refused or failed call changed nothing.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/mount.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "sql/sql_bridge.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;
using linkhaven::sql::Json;
using linkhaven::sql::SqlBridge;

namespace {

using linkhaven::testing::TempDir;

// Gives the exception's text, or "(no error)" when the call succeeds, so one comparison covers
// both a missing error and a wrong one.
template <typename F>
std::string error_of(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no error)";
}

// The empty parameter list for statements without placeholders.
const Json none = Json::array();

// The program's own table, as the view layer creates it.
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

// Members are built from top to bottom and destroyed in reverse. config needs tmp, and sql needs
// config, so the order of declaration matters; it also ends the bridge before its temporary folder
// object.
class SqlBridgeTest : public ::testing::Test {
protected:
    TempDir tmp;
    fs::path config = tmp.path / "config" / "com.linkhaven.app";  // created by the first load
    SqlBridge sql{config};
    const std::string db = "sqlite:linkhaven.db";

    // A failed ASSERT here makes the framework skip the test body, so tests can rely on the handle
    // being loaded.
    void SetUp() override {
        ASSERT_EQ(sql.load(db), db);
        sql.execute(db, kCreateBookmarks, none);
    }

    // Answers with execute's pair of rows affected and last insert id. The description is bound as
    // null, and sort_order and the two timestamps are left to their column defaults. url is
    // UNIQUE, so each call in a test needs a new one.
    Json add(const std::string& title, const std::string& url) {
        return sql.execute(
            db, "INSERT INTO bookmarks (title, url, favicon_url, category, description) VALUES (?, ?, ?, ?, ?)",
            Json::array({title, url, "", "默认", nullptr}));
    }
};

}  // namespace

TEST_F(SqlBridgeTest, LoadCreatesTheFolderAndFileAndIsIdempotent) {
    EXPECT_TRUE(fs::is_regular_file(config / "linkhaven.db"));
    // SetUp has loaded this name already; a second load gives the same handle back and is no
    // error.
    EXPECT_EQ(sql.load(db), db);
    EXPECT_EQ(sql.load("sqlite:sub.db"), "sqlite:sub.db");
    EXPECT_TRUE(fs::is_regular_file(config / "sub.db"));
}

TEST_F(SqlBridgeTest, NamesOutsideTheFolderAreRefused) {
    // The prefix is compared with its case. A path that starts by going down is refused as well if
    // it ends up outside: "a/../../evil.db" enters one folder and climbs two.
    const std::pair<std::string, std::string> cases[] = {
        {"linkhaven.db", "invalid database name `linkhaven.db`: it must begin with \"sqlite:\""},
        {"SQLITE:linkhaven.db", "invalid database name `SQLITE:linkhaven.db`: it must begin with \"sqlite:\""},
        {"sqlite:", "invalid database name `sqlite:`: no file name after \"sqlite:\""},
        {"sqlite:/tmp/evil.db",
         "invalid database name `sqlite:/tmp/evil.db`: the path must stay inside the configuration folder"},
        {"sqlite:../evil.db",
         "invalid database name `sqlite:../evil.db`: the path must stay inside the configuration folder"},
        {"sqlite:a/../../evil.db",
         "invalid database name `sqlite:a/../../evil.db`: the path must stay inside the configuration folder"},
    };
    // A structured binding cannot portably be captured by a lambda directly, so it is given a name
    // of its own in the capture list.
    for (const auto& [name, text] : cases) EXPECT_EQ(error_of([&, &name = name] { sql.load(name); }), text) << name;
    // The folder is config/com.linkhaven.app, so both names with ".." would have landed here, one
    // level up.
    EXPECT_FALSE(fs::exists(tmp.path / "config" / "evil.db"));
    EXPECT_FALSE(fs::exists("/tmp/evil.db"));
}

TEST_F(SqlBridgeTest, StatementsAndLinksCannotReachFilesOutsideTheFolder) {
    const fs::path outside = tmp.path / "outside.db";
    const std::string quoted = "'" + outside.string() + "'";
    // Each statement names a file or folder outside in a different way and goes through both
    // execute and select, so neither entry point is a way round. The wording of the errors is left
    // open.
    for (const std::string& query :
         {"ATTACH DATABASE " + quoted + " AS other", "VACUUM INTO " + quoted, "SELECT load_extension(" + quoted + ")",
          "PRAGMA temp_store_directory = " + quoted}) {
        EXPECT_NE(error_of([&, &query = query] { sql.execute(db, query, none); }), "(no error)") << query;
        EXPECT_NE(error_of([&] { sql.select(db, query, none); }), "(no error)") << query;
    }
    EXPECT_FALSE(fs::exists(outside));

    // A link inside the folder, to a file or to a folder elsewhere, is not followed.
    sql.execute(db, "INSERT INTO bookmarks (title, url) VALUES ('t', 'u')", none);
    fs::create_directory(tmp.path / "elsewhere");
    // This link points at a database inside the folder, so the refusal is about the link itself
    // and not about where it leads.
    fs::create_symlink(config / "linkhaven.db", config / "link.db");
    fs::create_directory_symlink(tmp.path / "elsewhere", config / "dir");
    EXPECT_NE(error_of([&] { sql.load("sqlite:link.db"); }), "(no error)");
    EXPECT_NE(error_of([&] { sql.load("sqlite:dir/x.db"); }), "(no error)");
    // Shows that x.db was not created through the linked folder before load gave up.
    EXPECT_TRUE(fs::is_empty(tmp.path / "elsewhere"));
    // The refused statements and loads left the first connection working, with its single row.
    EXPECT_EQ(sql.select(db, "SELECT count(*) AS n FROM bookmarks", none), Json::parse(R"([{"n":1}])"));
}

TEST_F(SqlBridgeTest, UnknownHandleIsNotLoaded) {
    const std::string expected = "database sqlite:other.db not loaded";
    EXPECT_EQ(error_of([&] { sql.execute("sqlite:other.db", "SELECT 1", none); }), expected);
    EXPECT_EQ(error_of([&] { sql.select("sqlite:other.db", "SELECT 1", none); }), expected);
    EXPECT_EQ(error_of([&] { sql.close("sqlite:other.db"); }), expected);
    // A handle is the exact string load answered with.
    EXPECT_EQ(error_of([&] { sql.select("linkhaven.db", "SELECT 1", none); }), "database linkhaven.db not loaded");
}

TEST_F(SqlBridgeTest, ExecuteAnswersRowsAffectedAndLastInsertId) {
    // The pair is rows affected, then last insert id.
    EXPECT_EQ(add("a", "https://a.example"), Json::array({1, 1}));
    EXPECT_EQ(add("b", "https://b.example"), Json::array({1, 2}));
    // Both rows change, so the first number is 2. The second stays at 2 because an UPDATE does not
    // alter the connection's last insert id.
    EXPECT_EQ(sql.execute(db, "UPDATE bookmarks SET category = ?", Json::array({"x"})), Json::array({2, 2}));
    // A schema change touches no rows, even right after a data change.
    EXPECT_EQ(sql.execute(db, "CREATE TABLE t (v)", none)[0], 0);
    EXPECT_EQ(sql.execute(db, "DELETE FROM bookmarks WHERE id = ?", Json::array({99}))[0], 0);
}

TEST_F(SqlBridgeTest, NumbersBindAsFloatsAndStillMatchIntegerIds) {
    // The ids become 1 to 4, so id 3 belongs to "t2".
    for (int i = 0; i < 4; ++i) add("t" + std::to_string(i), "https://" + std::to_string(i) + ".example");
    // 3 and 3.0 both arrive as the double 3.0 and match integer id 3.
    for (const Json& id : {Json(3), Json(3.0)}) {
        EXPECT_EQ(sql.execute(db, "UPDATE bookmarks SET sort_order = ? WHERE id = ?", Json::array({7, id}))[0], 1)
            << id.dump();
    }
    const Json rows = sql.select(db, "SELECT id, sort_order, typeof(sort_order) AS kind FROM bookmarks WHERE id = ?",
                                 Json::array({3}));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0]["id"].is_number_integer());
    EXPECT_EQ(rows[0]["sort_order"], 7);
    EXPECT_TRUE(rows[0]["sort_order"].is_number_integer());  // INTEGER affinity stored the whole double as integer
    EXPECT_EQ(rows[0]["kind"], "integer");

    // A bare placeholder has no column affinity to convert it, so typeof shows how each value was
    // bound: a number as real even when written 5, a boolean as integer, with false read back as
    // 0.
    const Json bound = sql.select(db, "SELECT typeof(?) AS a, typeof(?) AS b, typeof(?) AS c, typeof(?) AS d, ? AS e",
                                  Json::array({nullptr, "text", 5, true, false}));
    EXPECT_EQ(bound, Json::parse(R"([{"a":"null","b":"text","c":"real","d":"integer","e":0}])"));
}

TEST_F(SqlBridgeTest, SelectConvertsByTypeInColumnOrder) {
    add("标题", "https://a.example");
    sql.execute(db, "CREATE TABLE mixed (r REAL, i INTEGER, d DATETIME, b BLOB, dt DATE)", none);
    // 2.0 becomes the integer 2 in the INTEGER column. 2460000.5 stays a number in the DATETIME
    // column, and NULL goes into the BLOB column to show that null is accepted there.
    sql.execute(db, "INSERT INTO mixed VALUES (?, ?, ?, NULL, ?)", Json::array({1.5, 2.0, 2460000.5, "2024-01-02"}));

    const Json rows = sql.select(db, "SELECT * FROM bookmarks", none);
    ASSERT_EQ(rows.size(), 1u);
    std::vector<std::string> keys;
    // The keys are collected in iteration order, so this checks that a row keeps the table's
    // column order and is not sorted by name.
    for (const auto& [key, value] : rows[0].items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "title", "url", "favicon_url", "category", "description",
                                              "sort_order", "created_at", "updated_at"}));
    EXPECT_EQ(rows[0]["title"], "标题");
    EXPECT_EQ(rows[0]["favicon_url"], "");
    EXPECT_TRUE(rows[0]["description"].is_null());
    EXPECT_EQ(rows[0]["sort_order"], 0);
    ASSERT_TRUE(rows[0]["created_at"].is_string());
    // The default timestamp depends on the clock, so only its length of 19 characters is compared.
    EXPECT_EQ(rows[0]["created_at"].get<std::string>().size(), std::string("2024-01-02 03:04:05").size());

    // A declared type steers the conversion: the number in the DATETIME column comes back as the
    // text "2460000.5". The two expressions have no declared type and are converted by the value
    // they hold, giving 2 and "xy".
    const Json mixed = sql.select(db, "SELECT r, i, d, b, dt, 1 + 1 AS two, 'x' || 'y' AS xy FROM mixed", none);
    EXPECT_EQ(mixed, Json::parse(R"([{"r":1.5,"i":2,"d":"2460000.5","b":null,"dt":"2024-01-02","two":2,"xy":"xy"}])"));
    EXPECT_TRUE(mixed[0]["i"].is_number_integer());
    EXPECT_TRUE(mixed[0]["r"].is_number_float());

    // No matching row gives an empty array, not null and not an error.
    EXPECT_EQ(sql.select(db, "SELECT * FROM bookmarks WHERE id = ?", Json::array({42})), Json::array());
}

TEST_F(SqlBridgeTest, UnconvertibleValuesAreRejected) {
    // PICTURE is not a type that SQLite knows, but it accepts any name in a column declaration.
    sql.execute(db, "CREATE TABLE files (data BLOB, icon PICTURE)", none);
    sql.execute(db, "INSERT INTO files VALUES (x'00ff', x'01')", none);
    // The error names the declared type of the column, hence PICTURE for the second query.
    // zeroblob has no declaration behind it, so there the type of the value is named.
    EXPECT_EQ(error_of([&] { sql.select(db, "SELECT data FROM files", none); }), "unsupported datatype: BLOB");
    EXPECT_EQ(error_of([&] { sql.select(db, "SELECT icon FROM files", none); }), "unsupported datatype: PICTURE");
    EXPECT_EQ(error_of([&] { sql.select(db, "SELECT zeroblob(2) AS z", none); }), "unsupported datatype: BLOB");

    // Parameters are numbered from 1 in these texts, so a bad second value is reported as
    // parameter 2.
    EXPECT_EQ(error_of([&] { sql.select(db, "SELECT ?", Json::array({Json::object()})); }),
              "unsupported value for parameter 1: object");
    EXPECT_EQ(error_of([&] {
                  sql.select(db, "SELECT ?, ?", Json::array({1, Json::array()}));
              }),
              "unsupported value for parameter 2: array");
    // The counts must be equal: too few values and too many are both refused, so no placeholder is
    // silently left as NULL.
    EXPECT_EQ(error_of([&] { sql.select(db, "SELECT ?, ?", Json::array({1})); }),
              "the query has 2 placeholder(s) but 1 value(s) were given");
    EXPECT_EQ(error_of([&] { sql.execute(db, "SELECT 1", Json::array({1})); }),
              "the query has 0 placeholder(s) but 1 value(s) were given");
}

TEST_F(SqlBridgeTest, ErrorsCarrySqliteTextAndLeaveTheConnectionUsable) {
    add("a", "https://a.example");
    // The constraint cases are valid SQL that fails while running; the others name things SQLite
    // cannot accept in the statement itself. Both kinds pass on SQLite's message unchanged.
    const std::pair<std::string, std::string> cases[] = {
        {"SELEC 1", "near \"SELEC\": syntax error"},
        {"SELECT * FROM missing", "no such table: missing"},
        {"ALTER TABLE bookmarks ADD COLUMN title TEXT", "duplicate column name: title"},
        {"INSERT INTO bookmarks (title, url) VALUES ('x', 'https://a.example')",
         "UNIQUE constraint failed: bookmarks.url"},
        {"INSERT INTO bookmarks (url) VALUES ('https://z.example')", "NOT NULL constraint failed: bookmarks.title"},
    };
    for (const auto& [query, text] : cases) {
        EXPECT_EQ(error_of([&, &query = query] { sql.execute(db, query, none); }), text) << query;
        // The count after each failure shows that no row was added or lost and that the connection
        // still answers.
        EXPECT_EQ(sql.select(db, "SELECT count(*) AS n FROM bookmarks", none), Json::parse(R"([{"n":1}])"));
    }
    EXPECT_EQ(add("b", "https://b.example")[0], 1);
}

TEST_F(SqlBridgeTest, OneStatementPerCall) {
    add("a", "https://a.example");
    // The check comes before anything runs, since the DELETE in the first query leaves the row in
    // place. What follows the separator need not be valid SQL: "garbage" gives this text and not a
    // syntax error.
    for (const char* query :
         {"DELETE FROM bookmarks; DROP TABLE bookmarks", "SELECT 1; SELECT 2", "SELECT 1; garbage"}) {
        EXPECT_EQ(error_of([&, &query = query] { sql.execute(db, query, none); }),
                  "the query holds more than one statement; send one statement per call")
            << query;
    }
    EXPECT_EQ(sql.select(db, "SELECT count(*) AS n FROM bookmarks", none), Json::parse(R"([{"n":1}])"));
    // Trailing separators, white space and comments are not statements.
    EXPECT_EQ(sql.select(db, "SELECT 1 AS one;  -- done\n /* end */ ;", none), Json::parse(R"([{"one":1}])"));
    EXPECT_EQ(error_of([&] { sql.execute(db, "  -- nothing", none); }), "the query holds no statement");
    // The length is passed because a string built from the literal alone would end at the NUL and
    // hold just "SELECT 1".
    EXPECT_EQ(error_of([&] { sql.execute(db, std::string("SELECT 1\0; DROP TABLE bookmarks", 32), none); }),
              "the query contains a NUL character");
}

TEST_F(SqlBridgeTest, CloseThenReloadKeepsTheData) {
    add("a", "https://a.example");
    EXPECT_TRUE(sql.close(db));
    // After close the handle is as unknown as one that was never loaded, and it takes a new load
    // before the row on disk can be read again.
    EXPECT_EQ(error_of([&] { sql.select(db, "SELECT 1", none); }), "database sqlite:linkhaven.db not loaded");
    EXPECT_FALSE(sql.close(""));
    sql.load(db);
    EXPECT_EQ(sql.select(db, "SELECT title FROM bookmarks", none), Json::parse(R"([{"title":"a"}])"));
    EXPECT_TRUE(sql.close(""));
}

TEST_F(SqlBridgeTest, ConcurrentCallersAllSucceedInTheirOwnOrder) {
    // Two names reach the same file through two connections: writers must wait for each other's
    // locks instead of failing with "database is locked".
    const std::string alias = "sqlite:./linkhaven.db";
    sql.load(alias);
    sql.execute(db, "CREATE TABLE log (writer INTEGER, seq INTEGER)", none);
    constexpr int kWriters = 4, kRows = 25;
    std::vector<std::thread> writers;
    // One slot per writer, sized before the threads start, so each thread writes to its own
    // element without a lock. The exception has to be caught inside the thread, because one that
    // escapes a thread ends the program.
    std::vector<std::string> failures(kWriters);
    for (int w = 0; w < kWriters; ++w) {
        // Even writers use the first handle and odd ones the alias, so the calls compete both
        // within one connection and between two.
        writers.emplace_back([&, w] {
            try {
                for (int i = 0; i < kRows; ++i)
                    sql.execute(w % 2 ? alias : db, "INSERT INTO log VALUES (?, ?)", Json::array({w, i}));
            } catch (const std::exception& e) {
                failures[w] = e.what();
            }
        });
    }
    // Joining first makes the failure slots and all 100 rows visible to this thread.
    for (auto& t : writers) t.join();
    for (const auto& f : failures) EXPECT_EQ(f, "");
    for (int w = 0; w < kWriters; ++w) {
        // rowid follows the order of insertion. The writers' rows may be mixed with each other,
        // but those of one writer must read 0 to 24 without a gap.
        const Json seqs = sql.select(db, "SELECT seq FROM log WHERE writer = ? ORDER BY rowid", Json::array({w}));
        ASSERT_EQ(seqs.size(), static_cast<std::size_t>(kRows));
        for (int i = 0; i < kRows; ++i) EXPECT_EQ(seqs[i]["seq"], i);
    }
}

namespace {

// Builds one batch entry. values defaults to an empty array and not to null, because a batch
// refuses an entry whose values are not an array.
Json statement(const std::string& query, Json values = Json::array()) {
    return Json{{"query", query}, {"values", std::move(values)}};
}

}  // namespace

TEST_F(SqlBridgeTest, BatchCommitsEveryStatementAndCountsTheRows) {
    add("a", "https://a.example");
    add("b", "https://b.example");
    add("c", "https://c.example");
    const Json batch = Json::array({
        statement("UPDATE bookmarks SET sort_order = ? WHERE id = ?", Json::array({2, 1})),
        statement("UPDATE bookmarks SET sort_order = ? WHERE id = ?", Json::array({0, 2.0})),
        statement("UPDATE bookmarks SET sort_order = ? WHERE id = ?", Json::array({1, 3})),
        statement("UPDATE bookmarks SET sort_order = ? WHERE id = ?", Json::array({9, 404})),  // matches nothing
        statement("CREATE TABLE IF NOT EXISTS extra (x)"),                                     // changes no rows
    });
    // The total is 1 + 1 + 1 + 0 + 0. The new sort orders are 2 for a, 0 for b and 1 for c, which
    // gives b, c, a in the next query.
    EXPECT_EQ(sql.execute_batch(db, batch), 3);
    EXPECT_EQ(sql.select(db, "SELECT title FROM bookmarks ORDER BY sort_order", none),
              Json::parse(R"([{"title":"b"},{"title":"c"},{"title":"a"}])"));
    // An empty batch is accepted and counts no rows.
    EXPECT_EQ(sql.execute_batch(db, Json::array()), 0);
}

TEST_F(SqlBridgeTest, BatchFailureRollsBackEverythingWithThatStatementsError) {
    add("a", "https://a.example");
    add("b", "https://b.example");
    // Each failing statement is put third in a batch of four. The first one below is valid SQL
    // that gives the second row the url of the first.
    const std::pair<Json, std::string> cases[] = {
        {statement("UPDATE bookmarks SET url = ? WHERE id = ?", Json::array({"https://a.example", 2})),
         "UNIQUE constraint failed: bookmarks.url"},
        {statement("UPDATE nowhere SET x = 1"), "no such table: nowhere"},
        {statement("UPDATE bookmarks SET sort_order = ?", Json::array({1, 2})),
         "the query has 1 placeholder(s) but 2 value(s) were given"},
        {statement("DELETE FROM bookmarks; DELETE FROM categories"),
         "the query holds more than one statement; send one statement per call"},
    };
    for (const auto& [failing, text] : cases) {
        // The two statements before the failing one succeed by themselves, so there is an update
        // and an insert to undo.
        const Json batch = Json::array({
            statement("UPDATE bookmarks SET sort_order = 7 WHERE id = 1"),
            statement("INSERT INTO bookmarks (title, url) VALUES ('c', 'https://c.example')"),
            failing,
            statement("UPDATE bookmarks SET sort_order = 8 WHERE id = 2"),
        });
        EXPECT_EQ(error_of([&, &batch = batch] { sql.execute_batch(db, batch); }), text) << failing.dump();
        // Both sort orders are back at 0 and there is no third row, so neither the earlier
        // statements nor the one after the failure left a trace.
        EXPECT_EQ(sql.select(db, "SELECT id, sort_order FROM bookmarks ORDER BY id", none),
                  Json::parse(R"([{"id":1,"sort_order":0},{"id":2,"sort_order":0}])"))
            << failing.dump();
    }
    // No transaction was left open: a plain write commits and a later batch runs.
    EXPECT_EQ(add("c", "https://c.example")[0], 1);
    EXPECT_EQ(sql.execute_batch(db, Json::array({statement("DELETE FROM bookmarks WHERE id = 1")})), 1);
    // Closing and loading again reads the file through a new connection, which shows that the last
    // two writes were committed and not just visible to the connection that made them.
    sql.close(db);
    sql.load(db);
    EXPECT_EQ(sql.select(db, "SELECT title FROM bookmarks ORDER BY id", none),
              Json::parse(R"([{"title":"b"},{"title":"c"}])"));
}

TEST_F(SqlBridgeTest, MalformedBatchIsRefusedBeforeAnythingRuns) {
    add("a", "https://a.example");
    // Put first in all but the last two cases, so a batch that ran entries while checking them
    // would empty the table.
    const Json first = statement("DELETE FROM bookmarks");
    // Entries are counted from 1 in the texts. Transaction control is recognised after leading
    // white space and comments and in any case, as "rollback" after a comment line shows. A COMMIT
    // in the middle would end the batch's transaction, and the statements before it could no
    // longer be undone.
    const std::pair<Json, std::string> cases[] = {
        {Json::array({first, "DELETE FROM bookmarks"}),
         "statement 2: each statement must be an object {query, values}"},
        {Json::array({first, Json{{"values", none}}}), "statement 2: query must be a string"},
        {Json::array({first, Json{{"query", 5}, {"values", none}}}), "statement 2: query must be a string"},
        {Json::array({first, Json{{"query", "SELECT 1"}}}), "statement 2: values must be an array"},
        {Json::array({first, Json{{"query", "SELECT ?"}, {"values", 1}}}), "statement 2: values must be an array"},
        {Json::array({first, statement("COMMIT")}), "statement 2: transaction control is not allowed inside a batch"},
        {Json::array({first, statement(" -- end early\n  rollback;")}),
         "statement 2: transaction control is not allowed inside a batch"},
        {Json::array({statement("/* x */ SAVEPOINT s"), first}),
         "statement 1: transaction control is not allowed inside a batch"},
        {Json::object(), "statements must be an array"},
    };
    for (const auto& [batch, text] : cases) {
        EXPECT_EQ(error_of([&, &batch = batch] { sql.execute_batch(db, batch); }), text) << batch.dump();
        EXPECT_EQ(sql.select(db, "SELECT count(*) AS n FROM bookmarks", none), Json::parse(R"([{"n":1}])"));
    }
    // Names that merely begin like a keyword are ordinary statements.
    EXPECT_EQ(sql.execute_batch(
                  db, Json::array({statement("CREATE TABLE ending (x)"), statement("INSERT INTO ending VALUES (1)")})),
              1);
    // The handle is checked even when the batch has nothing to run.
    EXPECT_EQ(error_of([&] { sql.execute_batch("sqlite:other.db", Json::array()); }),
              "database sqlite:other.db not loaded");
}

TEST_F(SqlBridgeTest, WriteCheckNamesALockHeldElsewhereAndClearsWhenItIsGone) {
    // Hides the fixture's member of the same name and value; loading and creating the table a
    // second time changes nothing.
    const std::string db = sql.load("sqlite:linkhaven.db");
    sql.execute(db, kCreateBookmarks, none);
    EXPECT_EQ(sql.write_problem(db), std::nullopt);

    // A second connection opened with SQLite directly, so the lock is held by someone the bridge
    // knows nothing about.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open((config / "linkhaven.db").c_str(), &other), SQLITE_OK);
    // BEGIN IMMEDIATE takes the write lock at once, without having to change a row. Other
    // connections may still read while it is held.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(sql.write_problem(db), std::optional<std::string>("database is locked"));
    // Reading still works while writing cannot.
    EXPECT_EQ(sql.select(db, "SELECT COUNT(*) AS n FROM bookmarks", none)[0]["n"], 0);
    // Ending the transaction gives up the lock, and the next check has to find that out for
    // itself: the earlier problem is not remembered.
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_EQ(sql.write_problem(db), std::nullopt);
}

// A real full file system: a tiny tmpfs, which needs the right to mount (root in CI and here).
TEST(SqlBridgeFullDisk, AChangeFailsWithTheReasonLeavesTheRowsAndWorksOnceSpaceReturns) {
    TempDir tmp;
    const fs::path mount_point = tmp.path / "small";
    fs::create_directories(mount_point);
    // Mounting needs a privilege that many machines do not give, so the test is skipped there and
    // not failed.
    if (::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=256k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    // Created after a successful mount and declared after tmp, so the file system is detached
    // before tmp is destroyed, also when an ASSERT leaves the test early. MNT_DETACH lets this
    // succeed even if a file on it is still open.
    struct Unmount {
        fs::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{mount_point};
    {
        // The bridge lives in this inner block so that it is gone before the unmount.
        SqlBridge sql{mount_point};
        const std::string db = sql.load("sqlite:linkhaven.db");
        sql.execute(db, kCreateBookmarks, none);
        sql.execute(db, "INSERT INTO bookmarks (title, url) VALUES ('a', 'https://a.example/')", none);

        // Fill what is left of the file system.
        const fs::path filler = mount_point / "filler";
        {
            std::FILE* f = std::fopen(filler.c_str(), "w");
            ASSERT_NE(f, nullptr);
            const std::vector<char> block(4096, 'x');
            // Each block is flushed at once; otherwise the C library could hold it in its buffer
            // and the full disk would show up late. The loop ends at the first short write or
            // failed flush.
            while (std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) {
            }
            std::fclose(f);
        }
        const auto problem = sql.write_problem(db);
        ASSERT_TRUE(problem.has_value());
        // Only part of the text is compared: the system's reason must be in it, whatever stands
        // around it. The failing insert below gives SQLite's own message instead.
        EXPECT_NE(problem->find("No space left on device"), std::string::npos) << *problem;

        const std::string insert = "INSERT INTO bookmarks (title, url) VALUES (?, ?)";
        const Json row = Json::array({"b", "https://b.example/"});
        const std::string failure = error_of([&] { sql.execute(db, insert, row); });
        EXPECT_EQ(failure, "database or disk is full");
        // The failed insert left the earlier row readable and added nothing.
        EXPECT_EQ(sql.select(db, "SELECT url FROM bookmarks", none), Json::parse(R"([{"url":"https://a.example/"}])"));

        // Space returns while the same connection stays open, so the check and the insert must
        // recover without a new load.
        fs::remove(filler);
        EXPECT_EQ(sql.write_problem(db), std::nullopt);
        sql.execute(db, insert, row);
        EXPECT_EQ(sql.select(db, "SELECT COUNT(*) AS n FROM bookmarks", none)[0]["n"], 2);
    }
}

// The page parses the select's text with JSON.parse: every byte SQLite can hand back must leave it
// valid JSON, with the same values the rows hold.
TEST_F(SqlBridgeTest, SelectTextIsValidJsonForAnyStoredText) {
    // The stored bytes, then the text the page should see. EF BF BD is the replacement character.
    // A sequence that starts well but is cut off becomes one of them, while bytes that cannot form
    // a character are replaced one by one: two for C0 AF, three for ED A0 80.
    const std::pair<std::string, std::string> cases[] = {
        {"plain 标题 😀", "plain 标题 😀"},
        {"quote \" back \\ slash", "quote \" back \\ slash"},
        {std::string("ctl \x01\x1f\b\f\n\r\t end"), std::string("ctl \x01\x1f\b\f\n\r\t end")},
        {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},
        {"cut \xE4\xB8", "cut \xEF\xBF\xBD"},                        // a sequence cut short at the end
        {"overlong \xC0\xAF", "overlong \xEF\xBF\xBD\xEF\xBF\xBD"},  // never a valid lead byte
        {"surrogate \xED\xA0\x80", "surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"too high \xF4\x90\x80\x80", "too high \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"lead then ascii \xE4x", "lead then ascii \xEF\xBF\xBDx"},
    };
    for (const auto& [stored, shown] : cases) {
        // A bound string reaches the table byte for byte, unchecked.
        sql.execute(db, "DELETE FROM bookmarks", none);
        // The url is the same in each round and must be unique, so the row of the round before has
        // to be deleted first.
        sql.execute(db, "INSERT INTO bookmarks (title, url) VALUES (?, 'u')", Json::array({stored}));
        const std::string text = sql.select_json(db, "SELECT title, 1.5 AS f, 7 AS i, NULL AS n FROM bookmarks", none);
        // Without exceptions a parse error gives a discarded value, so the failure message can
        // show the offending text.
        const Json parsed = Json::parse(text, nullptr, /*allow_exceptions=*/false);
        ASSERT_FALSE(parsed.is_discarded()) << text;
        // The text is plain ASCII, so characters beyond it have to be written as JSON escapes.
        // Parsing turns them back, which is why the next check compares values and not text.
        EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
            << text;
        EXPECT_EQ(parsed, Json::parse(R"([{"title":)" + Json(shown).dump() + R"(,"f":1.5,"i":7,"n":null}])")) << text;
    }
}

// Statements are kept per connection: the same text with new values, a failure half-way through a
// read, and a changed schema all behave as with a freshly prepared statement.
TEST_F(SqlBridgeTest, KeptStatementsBehaveLikeFreshOnes) {
    for (int i = 0; i < 3; ++i) add("t" + std::to_string(i), "https://" + std::to_string(i) + ".example");
    // The same text is used four times with different values, so a kept statement has to be reset
    // and bound anew each time.
    const std::string by_id = "SELECT title FROM bookmarks WHERE id = ?";
    EXPECT_EQ(sql.select(db, by_id, Json::array({1})), Json::parse(R"([{"title":"t0"}])"));
    EXPECT_EQ(sql.select(db, by_id, Json::array({3})), Json::parse(R"([{"title":"t2"}])"));
    EXPECT_NE(error_of([&] { sql.select(db, by_id, none); }), "(no error)");  // missing value: nothing stays bound
    EXPECT_EQ(sql.select(db, by_id, Json::array({2})), Json::parse(R"([{"title":"t1"}])"));

    // A read that fails on its second row leaves no transaction open behind it: a batch can begin.
    const std::string failing =
        "SELECT CASE WHEN id = 2 THEN CAST(x'00' AS BLOB) ELSE title END AS v FROM bookmarks ORDER BY id";
    // Row 1 yields its title and row 2 a blob, so the error comes when the read is already under
    // way.
    EXPECT_EQ(error_of([&] { sql.select(db, failing, none); }), "unsupported datatype: BLOB");
    // All three rows are updated, which needs the write transaction that an unfinished read could
    // have blocked.
    EXPECT_EQ(
        sql.execute_batch(db, Json::array({Json{{"query", "UPDATE bookmarks SET sort_order = 5"}, {"values", none}}})),
        3);

    sql.execute(db, "ALTER TABLE bookmarks ADD COLUMN extra TEXT DEFAULT 'x'", none);
    // The rows were added before the column existed, so they show its default.
    EXPECT_EQ(sql.select(db, "SELECT * FROM bookmarks WHERE id = ?", Json::array({1}))[0]["extra"], "x");

    // Far more distinct statements than are kept: each still answers its own rows.
    for (int i = 0; i < 200; ++i) EXPECT_EQ(sql.select(db, "SELECT " + std::to_string(i) + " AS n", none)[0]["n"], i);
}
