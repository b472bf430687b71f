/*
 * Drives the SQL and URL-opening commands through a real router, in the JSON form a caller uses,
 * and compares whole reply envelopes. Each test gets a fresh temporary folder, an SQL bridge on it
 * and a fake opener; SetUp registers the commands, and invoke sends one call and returns its
 * single reply. A reply is either `{"ok": value}` or `{"err": text}`, so the exact error wording
 * is part of what is checked.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/facilities.hpp"
#include "bridge/acl.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;
using namespace linkhaven;
using bridge::Json;

namespace {

using linkhaven::testing::InlineExecutor;
using linkhaven::testing::TempDir;

// Stands in for the desktop's opener. With `failure` empty it records the address; otherwise it
// throws before recording, so a failed open leaves no trace in `opened`.
class FakeOpener : public app::UrlOpener {
public:
    void open(const std::string& url) override {
        if (!failure.empty()) throw std::runtime_error(failure);
        opened.push_back(url);
    }
    std::vector<std::string> opened;
    std::string failure;
};

class FacilitiesTest : public ::testing::Test {
protected:
    // Order matters here: members are built top to bottom, sql needs tmp.path and router needs
    // executor. Destruction runs the other way, so the router goes before what was registered with
    // it.
    TempDir tmp;
    InlineExecutor executor;
    sql::SqlBridge sql{tmp.path};
    FakeOpener opener;
    bridge::Router router{executor, bridge::default_permissions()};

    void SetUp() override { app::register_facilities(router, sql, opener); }

    // The callback writes to a local by reference, so the reply has to arrive before dispatch
    // returns; the inline executor is there for that. Exactly one reply is expected, and with none
    // the result is a null Json instead of a read from an empty vector.
    Json invoke(const std::string& cmd, Json args = Json::object()) {
        std::vector<std::string> out;
        router.dispatch(bridge::Call{cmd, std::move(args), "main"},
                        bridge::Reply([&](std::string text) { out.push_back(std::move(text)); }));
        EXPECT_EQ(out.size(), 1u) << cmd;
        return out.empty() ? Json() : Json::parse(out.front());
    }
};

Json ok(const Json& value) { return Json{{"ok", value}}; }
Json err(const std::string& text) { return Json{{"err", text}}; }

}  // namespace

// The steps build on each other: the same database is loaded, filled, changed by batches and
// closed, so moving one changes the numbers expected later.
TEST_F(FacilitiesTest, SqlCommandsThroughTheBridge) {
    EXPECT_EQ(invoke("plugin:sql|load", {{"db", "sqlite:linkhaven.db"}}), ok("sqlite:linkhaven.db"));
    EXPECT_TRUE(fs::exists(tmp.path / "linkhaven.db"));
    const Json db = "sqlite:linkhaven.db";
    EXPECT_EQ(
        invoke("plugin:sql|execute",
               {{"db", db}, {"query", "CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)"}, {"values", Json::array()}}),
        ok(Json::array({0, 0})));
    EXPECT_EQ(invoke("plugin:sql|execute",
                     {{"db", db}, {"query", "INSERT INTO t (v) VALUES (?)"}, {"values", Json::array({"x"})}}),
              ok(Json::array({1, 1})));
    // The id is bound as 1.0, a floating-point number, and still has to match the integer key 1.
    EXPECT_EQ(invoke("plugin:sql|select",
                     {{"db", db}, {"query", "SELECT * FROM t WHERE id = ?"}, {"values", Json::array({1.0})}}),
              ok(Json::parse(R"([{"id":1,"v":"x"}])")));
    EXPECT_EQ(invoke("plugin:sql|select", {{"db", "sqlite:nope.db"}, {"query", "SELECT 1"}, {"values", Json::array()}}),
              err("database sqlite:nope.db not loaded"));
    // The batch reports the sum of changed rows: the INSERT adds 1, making two rows, and the
    // UPDATE touches both, so 1 + 2 = 3.
    EXPECT_EQ(
        invoke("plugin:sql|execute_batch",
               {{"db", db},
                {"statements", Json::array({Json{{"query", "INSERT INTO t (v) VALUES (?)"}, {"values", {"y"}}},
                                            Json{{"query", "UPDATE t SET v = 'z'"}, {"values", Json::array()}}})}}),
        ok(3));
    // Text cannot go into an INTEGER PRIMARY KEY, so the second statement fails after the DELETE
    // has run. The select that follows still finds both rows, which shows that the batch is undone
    // as a whole.
    EXPECT_EQ(
        invoke("plugin:sql|execute_batch",
               {{"db", db},
                {"statements", Json::array({Json{{"query", "DELETE FROM t"}, {"values", Json::array()}},
                                            Json{{"query", "INSERT INTO t (id) VALUES (?)"}, {"values", {"q"}}}})}}),
        err("datatype mismatch"));
    EXPECT_EQ(
        invoke("plugin:sql|select", {{"db", db}, {"query", "SELECT v FROM t ORDER BY id"}, {"values", Json::array()}}),
        ok(Json::parse(R"([{"v":"z"},{"v":"z"}])")));
    EXPECT_EQ(invoke("plugin:sql|execute_batch", {{"db", db}}),
              err("invalid args `statements` for command `plugin:sql|execute_batch`: command plugin:sql|execute_batch "
                  "missing required key statements"));
    EXPECT_EQ(invoke("plugin:sql|close", {{"db", db}}), ok(true));
}

TEST_F(FacilitiesTest, SqlArgumentErrors) {
    // Each of the first three cases supplies one key more than the last, which pins the checking
    // order db, query, values. No database is loaded in this test, so the replies also show that
    // arguments are checked before the database is looked up.
    const std::pair<Json, std::string> cases[] = {
        {Json::object(),
         "invalid args `db` for command `plugin:sql|execute`: command plugin:sql|execute missing required key db"},
        {{{"db", "sqlite:a.db"}},
         "invalid args `query` for command `plugin:sql|execute`: command plugin:sql|execute missing required key "
         "query"},
        {{{"db", "sqlite:a.db"}, {"query", "SELECT 1"}},
         "invalid args `values` for command `plugin:sql|execute`: command plugin:sql|execute missing required key "
         "values"},
        {{{"db", "sqlite:a.db"}, {"query", "SELECT 1"}, {"values", "1"}},
         "invalid args `values` for command `plugin:sql|execute`: invalid type: string \"1\", expected a sequence"},
        {{{"db", 7}, {"query", "SELECT 1"}, {"values", Json::array()}},
         "invalid args `db` for command `plugin:sql|execute`: invalid type: integer `7`, expected a string"},
    };
    for (const auto& [args, text] : cases) EXPECT_EQ(invoke("plugin:sql|execute", args), err(text)) << args.dump();
    EXPECT_EQ(invoke("plugin:sql|load"),
              err("invalid args `db` for command `plugin:sql|load`: command plugin:sql|load missing required key db"));
}

TEST_F(FacilitiesTest, OpenerHandsOverOnlyScopedAddresses) {
    EXPECT_EQ(invoke("plugin:opener|open_url", {{"url", "https://example.com/a"}}), ok(nullptr));
    // A null `with` counts as no program named; a string there is refused further down.
    EXPECT_EQ(invoke("plugin:opener|open_url", {{"url", "mailto:a@b.example"}, {"with", nullptr}}), ok(nullptr));
    EXPECT_EQ(invoke("plugin:opener|open_url", {{"url", "javascript:alert(1)"}}),
              err("Command plugin:opener|open_url not allowed by ACL: url `javascript:alert(1)` is outside the "
                  "permitted scope"));
    EXPECT_EQ(invoke("plugin:opener|open_url", {{"url", "file:///etc/passwd"}}),
              err("Command plugin:opener|open_url not allowed by ACL: url `file:///etc/passwd` is outside the "
                  "permitted scope"));
    EXPECT_EQ(invoke("plugin:opener|open_url", {{"url", "https://example.com/b"}, {"with", "firefox"}}),
              err("opening with a named program is not supported"));
    EXPECT_EQ(invoke("plugin:opener|open_url"),
              err("invalid args `url` for command `plugin:opener|open_url`: command plugin:opener|open_url missing "
                  "required key url"));
    // Only the two accepted addresses reached the opener; the refused calls above stopped before
    // it.
    EXPECT_EQ(opener.opened, (std::vector<std::string>{"https://example.com/a", "mailto:a@b.example"}));

    // From here on the opener throws, and its message must come back unchanged as the err text.
    opener.failure = "No application is registered as handling this file";
    EXPECT_EQ(invoke("plugin:opener|open_url", {{"url", "https://example.com/c"}}),
              err("No application is registered as handling this file"));
}
