#include "sql/sql_bridge.hpp"

#include <sqlite3.h>

#include "app/folder_check.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace linkhaven::sql {

namespace {

constexpr std::string_view kScheme = "sqlite:";
// Several engineers' processes or a second window may touch the same file; wait instead of failing.
constexpr int kBusyTimeoutMs = 5000;

struct CloseDb {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct FinalizeStmt {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using DbPtr = std::unique_ptr<sqlite3, CloseDb>;
using StmtPtr = std::unique_ptr<sqlite3_stmt, FinalizeStmt>;

[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

std::string upper(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return out;
}

// Statements the page sends again and again (the list query, the position update of a drop) are
// prepared once per connection and kept, so a reload or a batch of thousands of position writes
// does not parse the same SQL each time. Older entries give way once the cache is full.
class StatementCache {
public:
    explicit StatementCache(sqlite3* db) : db_(db) {}

    // The statement is reset and its bindings cleared when the lease ends, however the caller left
    // it: a statement left mid-step would keep a read transaction open.
    class Lease {
    public:
        explicit Lease(sqlite3_stmt* stmt) : stmt_(stmt) {}
        ~Lease() {
            sqlite3_reset(stmt_);
            sqlite3_clear_bindings(stmt_);
        }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        sqlite3_stmt* get() const { return stmt_; }

    private:
        sqlite3_stmt* stmt_;
    };

    sqlite3_stmt* get(const std::string& query);

private:
    static constexpr std::size_t kCapacity = 64;
    sqlite3* db_;
    std::unordered_map<std::string, StmtPtr> statements_;
    std::list<std::string> age_;  // oldest first
};

// What a statement runs against on the connection's thread.
struct Session {
    sqlite3* db;
    StatementCache& statements;
};

// One open database and the single thread that runs all its statements, in arrival order.
class Connection {
public:
    explicit Connection(DbPtr db) : db_(std::move(db)), statements_(db_.get()), worker_([this] { loop(); }) {}

    // Statements already queued still run before the connection closes.
    ~Connection() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        worker_.join();
    }

    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Blocks the caller until the statement has run on the connection's thread. A failure comes
    // back as its text and is thrown anew on the caller's thread, so no exception object is shared
    // between threads.
    template <typename Task>
    auto run(Task task) -> decltype(task(std::declval<Session&>())) {
        using Value = decltype(task(std::declval<Session&>()));
        struct Outcome {
            Value value{};
            std::optional<std::string> error;
        };
        auto promise = std::make_shared<std::promise<Outcome>>();
        auto result = promise->get_future();
        {
            std::lock_guard lock(mutex_);
            queue_.push_back([this, promise, task = std::move(task)]() mutable {
                Outcome outcome;
                try {
                    Session session{db_.get(), statements_};
                    outcome.value = task(session);
                } catch (const std::exception& e) {
                    outcome.error = e.what();
                } catch (...) {
                    outcome.error = "the statement failed";
                }
                promise->set_value(std::move(outcome));
            });
        }
        wake_.notify_one();
        Outcome outcome = result.get();
        if (outcome.error) fail(*outcome.error);
        return std::move(outcome.value);
    }

private:
    void loop() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
                if (queue_.empty()) return;
                job = std::move(queue_.front());
                queue_.pop_front();
            }
            job();
        }
    }

    DbPtr db_;
    StatementCache statements_;  // after db_: finalized before the database closes
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::thread worker_;  // last: starts once everything it uses exists
};

StmtPtr prepare_single(sqlite3* db, const std::string& query) {
    if (query.find('\0') != std::string::npos) fail("the query contains a NUL character");
    if (query.size() >= static_cast<std::size_t>(INT_MAX)) fail("the query is too long");
    const char* const end = query.data() + query.size();
    const char* tail = nullptr;
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, query.data(), static_cast<int>(query.size()), &raw, &tail) != SQLITE_OK) {
        sqlite3_finalize(raw);
        fail(sqlite3_errmsg(db));
    }
    StmtPtr stmt(raw);
    if (!stmt) fail("the query holds no statement");
    // A second statement would run unseen by whoever checked the first: accept only whitespace and
    // comments after it.
    if (tail && tail < end) {
        sqlite3_stmt* rest = nullptr;
        const int rc = sqlite3_prepare_v2(db, tail, static_cast<int>(end - tail), &rest, nullptr);
        const bool more = rc != SQLITE_OK || rest != nullptr;
        sqlite3_finalize(rest);
        if (more) fail("the query holds more than one statement; send one statement per call");
    }
    return stmt;
}

const char* kind_of(const Json& value) {
    switch (value.type()) {
        case Json::value_t::array:
            return "array";
        case Json::value_t::object:
            return "object";
        case Json::value_t::binary:
            return "binary";
        default:
            return "unknown";
    }
}

void bind_values(sqlite3* db, sqlite3_stmt* stmt, const Json& values) {
    const int expected = sqlite3_bind_parameter_count(stmt);
    if (values.size() != static_cast<std::size_t>(expected))
        fail("the query has " + std::to_string(expected) + " placeholder(s) but " + std::to_string(values.size()) +
             " value(s) were given");
    for (int i = 0; i < expected; ++i) {
        const Json& value = values[static_cast<std::size_t>(i)];
        const int index = i + 1;
        int rc = SQLITE_OK;
        if (value.is_null()) {
            rc = sqlite3_bind_null(stmt, index);
        } else if (value.is_string()) {
            const auto& text = value.get_ref<const std::string&>();
            rc = sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        } else if (value.is_number()) {
            // Every number travels as a double; column affinity turns whole values into integers.
            rc = sqlite3_bind_double(stmt, index, value.get<double>());
        } else if (value.is_boolean()) {
            rc = sqlite3_bind_int64(stmt, index, value.get<bool>() ? 1 : 0);
        } else {
            fail("unsupported value for parameter " + std::to_string(index) + ": " + kind_of(value));
        }
        if (rc != SQLITE_OK) fail(sqlite3_errmsg(db));
    }
}

sqlite3_stmt* StatementCache::get(const std::string& query) {
    if (auto it = statements_.find(query); it != statements_.end()) return it->second.get();
    StmtPtr stmt = prepare_single(db_, query);
    if (statements_.size() >= kCapacity) {
        statements_.erase(age_.front());
        age_.pop_front();
    }
    sqlite3_stmt* raw = stmt.get();
    statements_.emplace(query, std::move(stmt));
    age_.push_back(query);
    return raw;
}

bool is_date_or_time(const char* declared) {
    if (!declared) return false;
    const std::string type = upper(declared);
    return type == "DATE" || type == "TIME" || type == "DATETIME" || type == "TIMESTAMP";
}

// The select's answer is written as JSON text straight from the statement, one buffer for every
// row: a list of tens of thousands of rows is not first built as a tree of values and then
// serialised. Text that is not valid UTF-8 gets U+FFFD for each bad sequence, so the answer always
// parses; everything outside ASCII is written as \u escapes.
void append_json_string(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = p + text.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            switch (c) {
                case '"':
                    out += "\\\"";
                    break;
                case '\\':
                    out += "\\\\";
                    break;
                case '\b':
                    out += "\\b";
                    break;
                case '\f':
                    out += "\\f";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                default:
                    if (c < 0x20) {
                        out += "\\u00";
                        out.push_back(kHex[c >> 4]);
                        out.push_back(kHex[c & 0xF]);
                    } else {
                        out.push_back(static_cast<char>(c));
                    }
            }
            ++p;
            continue;
        }
        // Length and the allowed range of the second byte (no overlong forms, no surrogates, nothing
        // above U+10FFFF), as in the Unicode standard's table of well-formed sequences.
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0) low = 0xA0;
            if (c == 0xED) high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0) low = 0x90;
            if (c == 0xF4) high = 0x8F;
        }
        std::size_t valid = length == 0 ? 0 : 1;
        if (valid && static_cast<std::size_t>(end - p) > 1 && p[1] >= low && p[1] <= high) {
            valid = 2;
            while (valid < length && p + valid < end && (p[valid] & 0xC0) == 0x80) ++valid;
        }
        if (length != 0 && valid == length) {
            // Written as escapes, the whole answer stays ASCII: the web view then keeps it as a
            // one-byte string all the way into the page instead of converting it to two bytes per
            // character (bookmark text is mostly ASCII addresses).
            std::uint32_t code = c & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
            for (std::size_t k = 1; k < length; ++k) code = (code << 6) | (p[k] & 0x3F);
            const auto unit = [&out](std::uint32_t u) {
                out += "\\u";
                for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(u >> shift) & 0xF]);
            };
            if (code >= 0x10000) {
                unit(0xD800 + ((code - 0x10000) >> 10));
                unit(0xDC00 + ((code - 0x10000) & 0x3FF));
            } else {
                unit(code);
            }
            p += length;
        } else {
            out += "\\ufffd";
            p += valid == 0 ? 1 : valid;
        }
    }
    out.push_back('"');
}

// `dated`: the column is declared with a date or time type (its values always travel as text).
void append_json_value(std::string& out, sqlite3_stmt* stmt, int column, bool dated) {
    const int storage = sqlite3_column_type(stmt, column);
    if (storage == SQLITE_NULL) {
        out += "null";
        return;
    }
    const auto text = [&] {
        const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
        append_json_string(
            out, std::string_view(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, column))));
    };
    if (dated) return text();
    switch (storage) {
        case SQLITE_INTEGER: {
            char digits[24];
            const auto written = std::to_chars(digits, digits + sizeof digits, sqlite3_column_int64(stmt, column));
            out.append(digits, written.ptr);
            return;
        }
        case SQLITE_FLOAT:
            // Shortest text that reads back as the same double; infinities become null as in any JSON.
            out += Json(sqlite3_column_double(stmt, column)).dump();
            return;
        case SQLITE_TEXT:
            return text();
        default: {
            const char* declared = sqlite3_column_decltype(stmt, column);
            fail("unsupported datatype: " + (declared && *declared ? std::string(declared) : std::string("BLOB")));
        }
    }
}

// Rows changed by the statement that just finished; 0 for a statement that changes no rows, where
// sqlite3_changes would repeat the count of the last data change.
std::int64_t rows_changed_by_last(sqlite3* db, sqlite3_int64 total_before) {
    return sqlite3_total_changes64(db) == total_before ? 0 : sqlite3_changes64(db);
}

std::int64_t run_to_completion(sqlite3* db, sqlite3_stmt* stmt) {
    const auto before = sqlite3_total_changes64(db);
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) fail(sqlite3_errmsg(db));
    return rows_changed_by_last(db, before);
}

// The first keyword of a statement, upper-cased, after white space and comments.
std::string first_keyword(std::string_view sql) {
    std::size_t i = 0;
    while (i < sql.size()) {
        if (std::isspace(static_cast<unsigned char>(sql[i]))) {
            ++i;
        } else if (sql.substr(i, 2) == "--") {
            const auto end = sql.find('\n', i);
            i = end == std::string_view::npos ? sql.size() : end + 1;
        } else if (sql.substr(i, 2) == "/*") {
            const auto end = sql.find("*/", i + 2);
            i = end == std::string_view::npos ? sql.size() : end + 2;
        } else {
            break;
        }
    }
    std::size_t j = i;
    while (j < sql.size() && std::isalpha(static_cast<unsigned char>(sql[j]))) ++j;
    return upper(sql.substr(i, j - i));
}

// A statement that ends or nests a transaction would break the batch's all-or-nothing promise.
bool controls_transactions(std::string_view sql) {
    static const std::string_view kControl[] = {"BEGIN", "COMMIT", "END", "ROLLBACK", "SAVEPOINT", "RELEASE"};
    const std::string keyword = first_keyword(sql);
    return std::find(std::begin(kControl), std::end(kControl), keyword) != std::end(kControl);
}

struct BatchStatement {
    const std::string* query;
    const Json* values;
};

// Checks the whole batch before anything runs, so a malformed entry changes nothing.
std::vector<BatchStatement> batch_statements(const Json& statements) {
    if (!statements.is_array()) fail("statements must be an array");
    std::vector<BatchStatement> out;
    out.reserve(statements.size());
    for (std::size_t i = 0; i < statements.size(); ++i) {
        const Json& entry = statements[i];
        const std::string where = "statement " + std::to_string(i + 1) + ": ";
        if (!entry.is_object()) fail(where + "each statement must be an object {query, values}");
        const auto query = entry.find("query");
        if (query == entry.end() || !query->is_string()) fail(where + "query must be a string");
        const auto values = entry.find("values");
        if (values == entry.end() || !values->is_array()) fail(where + "values must be an array");
        if (controls_transactions(query->get_ref<const std::string&>()))
            fail(where + "transaction control is not allowed inside a batch");
        out.push_back({&query->get_ref<const std::string&>(), &*values});
    }
    return out;
}

void exec_plain(sqlite3* db, const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail(sqlite3_errmsg(db));
}

std::filesystem::path database_file(const std::filesystem::path& config_dir, const std::string& name) {
    if (!name.starts_with(kScheme)) fail("invalid database name `" + name + "`: it must begin with \"sqlite:\"");
    const std::string relative = name.substr(kScheme.size());
    if (relative.empty()) fail("invalid database name `" + name + "`: no file name after \"sqlite:\"");
    if (relative.find('\0') != std::string::npos)
        fail("invalid database name `" + name + "`: it contains a NUL character");
    const std::filesystem::path path(relative);
    // The page names databases; it must not reach files outside the application's own folder.
    bool escapes = path.is_absolute() || path.has_root_name() || path.has_root_directory();
    for (const auto& part : path) escapes = escapes || part == "..";
    if (escapes) fail("invalid database name `" + name + "`: the path must stay inside the configuration folder");
    // A link inside the folder would lead the file elsewhere; the file itself is opened without
    // following one (SQLITE_OPEN_NOFOLLOW).
    std::filesystem::path walked = config_dir;
    for (const auto& part : path.parent_path()) {
        walked /= part;
        std::error_code ec;
        if (std::filesystem::is_symlink(std::filesystem::symlink_status(walked, ec)))
            fail("invalid database name `" + name + "`: " + walked.string() + " is a symbolic link");
    }
    return config_dir / path;
}

// Statements may read and write this one database only: no other file is attached (VACUUM INTO
// attaches its target too), no extension is loaded, no folder setting is changed.
int keep_inside(void*, int action, const char* first, const char* second, const char*, const char*) {
    const auto is = [](const char* text, std::string_view name) {
        return text && upper(text) == upper(std::string(name));
    };
    switch (action) {
        case SQLITE_ATTACH:
            return SQLITE_DENY;
        case SQLITE_FUNCTION:
            return is(second, "load_extension") ? SQLITE_DENY : SQLITE_OK;
        case SQLITE_PRAGMA:
            return is(first, "temp_store_directory") || is(first, "data_store_directory") ? SQLITE_DENY : SQLITE_OK;
        default:
            return SQLITE_OK;
    }
}

}  // namespace

struct SqlBridge::Impl {
    std::filesystem::path config_dir;
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<Connection>, std::less<>> connections;

    std::shared_ptr<Connection> find(const std::string& db) {
        std::lock_guard lock(mutex);
        auto it = connections.find(db);
        if (it == connections.end()) fail("database " + db + " not loaded");
        return it->second;
    }
};

SqlBridge::SqlBridge(std::filesystem::path config_dir) : impl_(std::make_unique<Impl>()) {
    impl_->config_dir = std::move(config_dir);
}

SqlBridge::~SqlBridge() = default;

std::string SqlBridge::load(const std::string& db) {
    std::lock_guard lock(impl_->mutex);
    if (impl_->connections.contains(db)) return db;
    const auto file = database_file(impl_->config_dir, db);

    std::error_code ec;
    std::filesystem::create_directories(impl_->config_dir, ec);
    if (ec) fail("cannot create the folder " + impl_->config_dir.string() + ": " + ec.message());

    sqlite3* raw = nullptr;
    const int rc =
        sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW, nullptr);
    DbPtr handle(raw);
    if (rc != SQLITE_OK)
        fail("cannot open database " + db + ": " + (handle ? sqlite3_errmsg(handle.get()) : sqlite3_errstr(rc)));
    sqlite3_busy_timeout(handle.get(), kBusyTimeoutMs);
    sqlite3_limit(handle.get(), SQLITE_LIMIT_ATTACHED, 0);
    sqlite3_db_config(handle.get(), SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    sqlite3_set_authorizer(handle.get(), keep_inside, nullptr);
    try {
        impl_->connections.emplace(db, std::make_shared<Connection>(std::move(handle)));
    } catch (const std::system_error& e) {
        fail("cannot start the worker for database " + db + ": " + e.what());
    }
    return db;
}

Json SqlBridge::execute(const std::string& db, const std::string& query, const Json& values) {
    auto connection = impl_->find(db);
    if (!values.is_array()) fail("values must be an array");
    return connection->run([&query, &values](Session& s) -> Json {
        StatementCache::Lease stmt(s.statements.get(query));
        bind_values(s.db, stmt.get(), values);
        const auto changed = run_to_completion(s.db, stmt.get());
        return Json::array({changed, sqlite3_last_insert_rowid(s.db)});
    });
}

Json SqlBridge::execute_batch(const std::string& db, const Json& statements) {
    auto connection = impl_->find(db);
    const auto batch = batch_statements(statements);
    if (batch.empty()) return 0;
    return connection->run([&batch](Session& s) -> Json {
        // IMMEDIATE takes the write lock up front: waiting for it happens before anything runs, and
        // no other connection can slip a write in between the batch's statements.
        exec_plain(s.db, "BEGIN IMMEDIATE");
        std::int64_t total = 0;
        try {
            for (const auto& statement : batch) {
                StatementCache::Lease stmt(s.statements.get(*statement.query));
                bind_values(s.db, stmt.get(), *statement.values);
                total += run_to_completion(s.db, stmt.get());
            }
            exec_plain(s.db, "COMMIT");
        } catch (...) {
            // Some errors (a full disk, an interrupt) already rolled back on their own.
            if (!sqlite3_get_autocommit(s.db)) sqlite3_exec(s.db, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
        return total;
    });
}

std::string SqlBridge::select_json(const std::string& db, const std::string& query, const Json& values) {
    auto connection = impl_->find(db);
    if (!values.is_array()) fail("values must be an array");
    return connection->run([&query, &values](Session& s) -> std::string {
        StatementCache::Lease stmt(s.statements.get(query));
        bind_values(s.db, stmt.get(), values);
        const int columns = sqlite3_column_count(stmt.get());
        // Every row starts with the same keys: their quoted text is made once.
        std::vector<std::string> keys(static_cast<std::size_t>(columns));
        std::vector<char> dated(static_cast<std::size_t>(columns));
        for (int c = 0; c < columns; ++c) {
            dated[static_cast<std::size_t>(c)] = is_date_or_time(sqlite3_column_decltype(stmt.get(), c));
            const char* name = sqlite3_column_name(stmt.get(), c);
            append_json_string(keys[static_cast<std::size_t>(c)], name ? name : "");
            keys[static_cast<std::size_t>(c)].push_back(':');
        }
        std::string out = "[";
        int rc;
        while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
            if (out.size() > 1) out.push_back(',');
            out.push_back('{');
            for (int c = 0; c < columns; ++c) {
                if (c > 0) out.push_back(',');
                out += keys[static_cast<std::size_t>(c)];
                append_json_value(out, stmt.get(), c, dated[static_cast<std::size_t>(c)] != 0);
            }
            out.push_back('}');
        }
        if (rc != SQLITE_DONE) fail(sqlite3_errmsg(s.db));
        out.push_back(']');
        return out;
    });
}

Json SqlBridge::select(const std::string& db, const std::string& query, const Json& values) {
    return Json::parse(select_json(db, query, values));
}

std::optional<std::string> SqlBridge::write_problem(const std::string& db) {
    auto connection = impl_->find(db);
    const auto folder = database_file(impl_->config_dir, db).parent_path();
    Json answer = connection->run([&folder](Session& s) -> Json {
        sqlite3* h = s.db;
        if (sqlite3_db_readonly(h, "main") == 1) return "attempt to write a readonly database";
        // A change needs room for its journal beside the database before it touches the file.
        if (auto problem = app::folder_write_problem(folder)) return *problem;
        // Takes the write lock (waiting out the busy timeout like any change) and gives it back.
        if (sqlite3_exec(h, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return sqlite3_errmsg(h);
        sqlite3_exec(h, "ROLLBACK", nullptr, nullptr, nullptr);
        return nullptr;
    });
    if (answer.is_null()) return std::nullopt;
    return answer.get<std::string>();
}

bool SqlBridge::close(const std::string& db) {
    std::vector<std::shared_ptr<Connection>> closing;
    {
        std::lock_guard lock(impl_->mutex);
        if (db.empty()) {
            for (auto& [name, connection] : impl_->connections) closing.push_back(std::move(connection));
            impl_->connections.clear();
        } else {
            auto it = impl_->connections.find(db);
            if (it == impl_->connections.end()) fail("database " + db + " not loaded");
            closing.push_back(std::move(it->second));
            impl_->connections.erase(it);
        }
    }
    // Joining the workers happens outside the lock so other databases stay usable meanwhile.
    const bool closed = !closing.empty();
    closing.clear();
    return closed;
}

}  // namespace linkhaven::sql
