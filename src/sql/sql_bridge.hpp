#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace linkhaven::sql {

using Json = nlohmann::ordered_json;  // keeps key order: rows list columns in order

/// The SQL facility: named SQLite connections ("sqlite:" + path relative to the config folder), each
/// with one worker thread that runs its statements in arrival order. Errors are thrown as
/// std::runtime_error whose what() is the rejection text.
class SqlBridge {
public:
    explicit SqlBridge(std::filesystem::path config_dir);
    ~SqlBridge();

    /// Opens (once) and answers the same name.
    std::string load(const std::string& db);
    /// [rowsAffected, lastInsertId]
    Json execute(const std::string& db, const std::string& query, const Json& values);
    /// Runs every {query, values} of `statements` in one transaction and answers the total rows
    /// affected. The first failure rolls everything back and is thrown with that statement's error
    /// text; a malformed entry is refused before anything runs.
    Json execute_batch(const std::string& db, const Json& statements);
    /// array of row objects, keys in column order
    Json select(const std::string& db, const std::string& query, const Json& values);
    /// The same array as JSON text, written once from the rows as they are read (what the page gets).
    std::string select_json(const std::string& db, const std::string& query, const Json& values);
    /// Whether changes can be written now: nothing when they can, else the reason (a read-only
    /// file, a folder that takes no new data such as a full disk, a write lock held elsewhere).
    /// Writes nothing to the database itself.
    std::optional<std::string> write_problem(const std::string& db);
    /// Closes one database, or all when db is empty. Answers true when something was closed.
    bool close(const std::string& db);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace linkhaven::sql
