#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

struct sockaddr;

namespace linkhaven::favicon {

/// The icon addresses for a host H, tried in order.
using SourceList = std::function<std::vector<std::string>(const std::string& host)>;

/// The icon services, then the site itself.
std::vector<std::string> default_sources(const std::string& host);

/// What one fetch may cost and where it may go. The defaults are the program's own; only tests
/// change them (a short deadline, or their own loopback server in `allowed_local_endpoints`).
struct FetchLimits {
    std::chrono::milliseconds deadline{30000};  // the whole command, all sources together
    std::chrono::milliseconds connect_timeout{10000};
    long low_speed_bytes = 100;               // a transfer slower than this per second ...
    std::chrono::seconds low_speed_time{10};  // ... for this long is given up
    std::size_t max_body = 1024 * 1024;       // an icon is small
    /// "ADDRESS:PORT" endpoints (IPv6 as "[ADDRESS]:PORT") that may be reached although they are not
    /// public. Empty in the program itself.
    std::set<std::string> allowed_local_endpoints;
};

/// The host part H of an absolute address: lower case, without port, IPv6 literals in brackets.
/// Throws bridge::CommandFailure with the address parser's text when `url` is not an absolute
/// address, or "Invalid domain" when it has no host.
std::string host_of(std::string_view url);

/// True for an address on the public internet; false for loopback, private, link-local, shared,
/// multicast, documentation and reserved ranges (IPv4-mapped and NAT64 forms judged by their
/// IPv4 address), and for anything that is not IPv4 or IPv6.
bool is_public_address(const sockaddr* address);
/// "1.2.3.4:80" or "[::1]:8080"; empty for anything that is not IPv4 or IPv6.
std::string endpoint_text(const sockaddr* address);

/// The site's icon as "data:image/png;base64,<Base64 of the first 2xx body>". Sources are tried one
/// after another over http or https only (redirects too), each connection only to a public address,
/// within the limits; any failure moves on. Setting `cancel` ends the fetch within about a second.
/// Throws bridge::CommandFailure: see host_of, or "Failed to fetch favicon" when every source failed.
std::string fetch_favicon(std::string_view url, const SourceList& sources = default_sources,
                          const FetchLimits& limits = {}, const std::atomic<bool>* cancel = nullptr);

/// The body of a 2xx answer for one address, under the same rules as the sources above (http or
/// https, public addresses only, within the limits, `limits.deadline` for the whole), or nothing.
std::optional<std::string> fetch_address(const std::string& address, const FetchLimits& limits,
                                         const std::atomic<bool>* cancel = nullptr);

}  // namespace linkhaven::favicon
