#pragma once

#include <string>

#include "bridge/router.hpp"
#include "sql/sql_bridge.hpp"

namespace linkhaven::app {

/// Hands an address to the system's default handler for its scheme. open() returns once the
/// request has been handed over and throws std::runtime_error with the handler's error text when it
/// cannot be. It may be called from a worker thread.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    virtual void open(const std::string& url) = 0;
};

/// Registers the SQL bridge ("plugin:sql|load|execute|execute_batch|select|write_check|close") and the
/// URL opener ("plugin:opener|open_url") with the router. Both objects must outlive the router's use.
void register_facilities(bridge::Router& router, sql::SqlBridge& sql, UrlOpener& opener);

}  // namespace linkhaven::app
