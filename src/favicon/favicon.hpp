#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace linkhaven::favicon {

/// The icon addresses for a host H, tried in order.
using SourceList = std::function<std::vector<std::string>(const std::string& host)>;

/// The icon services, then the site itself.
std::vector<std::string> default_sources(const std::string& host);

/// The host part H of an absolute address: lower case, without port, IPv6 literals in brackets.
/// Throws bridge::CommandFailure with the address parser's text when `url` is not an absolute
/// address, or "Invalid domain" when it has no host.
std::string host_of(std::string_view url);

/// The site's icon as "data:image/png;base64,<Base64 of the first 2xx body>". Sources are tried one
/// after another, each with a fresh client; any transport error or non-2xx status moves on.
/// Throws bridge::CommandFailure: see host_of, or "Failed to fetch favicon" when every source failed.
std::string fetch_favicon(std::string_view url, const SourceList& sources = default_sources);

}  // namespace linkhaven::favicon
