#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <string_view>

namespace linkhaven::pageinfo {

/// What one page fetch may cost and where it may go. The defaults are the program's own; tests
/// shorten the times and name their own loopback server.
struct PageLimits {
    std::chrono::milliseconds deadline{10000};  // the whole fetch, redirects included
    long low_speed_bytes = 100;                 // a transfer slower than this per second ...
    std::chrono::seconds low_speed_time{5};     // ... for this long is given up
    std::size_t max_body = 1024 * 1024;         // read at most this much of the page
    long max_redirects = 10;
    /// "ADDRESS:PORT" endpoints (IPv6 as "[ADDRESS]:PORT") that may be reached although they are not
    /// public. Empty in the program itself.
    std::set<std::string> allowed_local_endpoints;
    /// End-to-end tests only: "ADDRESS:PORT" that every connection goes to whatever the address
    /// names, so a page on any host name comes from the test's server. Empty in the program.
    std::string connect_everything_to;
    std::string user_agent = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Linkhaven/0.2";
};

/// What the server answered: where the redirects ended, the last status and content type, and the
/// page's first bytes, up to the end of its head (or the size limit). The body is empty for an
/// answer that is not a page (another status than 2xx, or a type other than HTML).
struct PageFetch {
    std::string final_url;
    long status = 0;
    std::string content_type;
    std::string body;
    bool head_complete = false;  // the body holds the whole head
    bool truncated = false;      // the size limit ended the read before the head did
};

/// Fetches the start of an http or https page (redirects too) within the limits. Unless
/// `allow_private`, every connection, the first and each one a redirect makes, must reach a public
/// address. `cancelled` is asked while the transfer runs; true ends it within about a second.
/// Throws bridge::CommandFailure with "KIND: detail", KIND one of invalid, unsupported, private,
/// dns, refused, tls, timeout, redirects, cancelled, error.
PageFetch fetch_page(std::string_view url, const PageLimits& limits, bool allow_private,
                     const std::function<bool()>& cancelled = {});

/// True for a content type (as the server sent it, parameters and all) that names an HTML page, and
/// for none at all: such a page is read and looked at.
bool is_page_type(std::string_view content_type);

}  // namespace linkhaven::pageinfo
