// The SQL bridge's conversions: JSON values bound to placeholders and the result columns read back,
// through plain expressions and through columns declared with a date, text, number or blob type.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

#include "sql/sql_bridge.hpp"

using namespace linkhaven;

namespace {

constexpr const char* kDb = "sqlite:fuzz.db";

sql::SqlBridge& bridge() {
    static sql::SqlBridge* instance = [] {
        char pattern[] = "/tmp/linkhaven-fuzz-sql-XXXXXX";
        auto* made = new sql::SqlBridge(std::filesystem::path(::mkdtemp(pattern) ? pattern : "/tmp"));
        made->load(kDb);
        made->execute(kDb, "CREATE TABLE IF NOT EXISTS typed (d DATE, t TEXT, i INTEGER, r REAL, b BLOB, x)",
                      sql::Json::array());
        made->execute(kDb, "DELETE FROM typed", sql::Json::array());
        made->execute(kDb, "INSERT INTO typed VALUES (NULL, NULL, NULL, NULL, NULL, NULL)", sql::Json::array());
        return made;
    }();
    return *instance;
}

// The page parses the answer as it is: it must be valid JSON, and ASCII, whatever was bound.
void answered(const std::string& text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) __builtin_trap();
    if (sql::Json::parse(text, nullptr, /*allow_exceptions=*/false).is_discarded()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const auto values = sql::Json::parse(data + 1, data + size, nullptr, /*allow_exceptions=*/false);
    if (values.is_discarded() || !values.is_array() || values.size() > 16) return 0;
    std::string placeholders;
    for (std::size_t i = 0; i < values.size(); ++i) placeholders += i ? ", ?" : "?";
    // Null, booleans, numbers and text are what the page binds: the bridge must take every one of
    // them. The worker turns any failure into an exception, so an exception there is a finding.
    // Only an array or object among the values may be refused, and only with the refusal itself.
    const bool scalars = std::all_of(values.begin(), values.end(), [](const sql::Json& v) { return v.is_primitive(); });
    try {
        if (data[0] % 2 == 0) {
            answered(bridge().select_json(kDb, "SELECT " + (placeholders.empty() ? std::string("1") : placeholders), values));
        } else if (values.size() == 6) {
            bridge().execute(kDb, "UPDATE typed SET d = ?, t = ?, i = ?, r = ?, b = ?, x = ?", values);
            answered(bridge().select_json(kDb, "SELECT * FROM typed", sql::Json::array()));
        }
    } catch (const std::exception& e) {
        if (scalars || std::string_view(e.what()).find("unsupported value for parameter") == std::string_view::npos)
            __builtin_trap();
    }
    return 0;
}
