/*
 * Turns an address into a checked host name, tries that host's candidate icon addresses in turn
 * and returns the first successful body as a Base64 data URL. fetch_favicon and fetch_address
 * share fetch_body, which hands one Transfer to three libcurl callbacks: one vets each destination
 * before its socket exists, one caps the body size, one watches the cancel flag. A callback
 * refuses through its return value, so a refusal surfaces as a failed curl_easy_perform and an
 * empty optional. Both entry points call curl_ready before a handle is made.
 */
#include "favicon/favicon.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>

#include <curl/curl.h>
#include <glib.h>

#include "bridge/args.hpp"
#include "glib/handles.hpp"

namespace linkhaven::favicon {
namespace {

using glib::g_error_ptr;
using glib::g_str_ptr;
using glib::g_uri_ptr;
struct CurlDeleter {
    void operator()(CURL* p) const { curl_easy_cleanup(p); }
};
using curl_ptr = std::unique_ptr<CURL, CurlDeleter>;

constexpr long kMaxRedirects = 10;

bool curl_ready() {
    // A function-local static is initialised once even when several threads arrive together. The
    // result is kept, so after a failed initialisation later calls also return false without
    // trying again.
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

// State shared by the callbacks of one transfer. The limits and the cancel flag are borrowed and
// must stay valid until curl_easy_perform returns; cancel may be null.
struct Transfer {
    const FetchLimits* limits;
    const std::atomic<bool>* cancel;
    std::string body;
};

size_t append_body(char* data, size_t size, size_t count, void* target) {
    auto& transfer = *static_cast<Transfer*>(target);
    const size_t length = size * count;
    // Returning a count other than the one offered makes libcurl fail the transfer. The test comes
    // before the append, so the cap holds whatever length the server announced.
    if (transfer.body.size() + length > transfer.limits->max_body) return 0;  // ends the transfer
    transfer.body.append(data, length);
    return length;
}

// A nonzero return aborts the transfer. With a null flag the transfer cannot be cancelled and ends
// only by finishing, failing or reaching a limit.
int keep_going(void* target, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* cancel = static_cast<Transfer*>(target)->cancel;
    return cancel && cancel->load() ? 1 : 0;
}

// Every connection, the first and each one a redirect makes, is checked here against the address
// it is about to reach, after name resolution: a name that resolves inside cannot slip through.
curl_socket_t open_checked_socket(void* target, curlsocktype purpose, curl_sockaddr* address) {
    const auto& limits = *static_cast<Transfer*>(target)->limits;
    const auto* where = reinterpret_cast<const sockaddr*>(&address->addr);
    if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKET_BAD;
    if (!is_public_address(where) && !limits.allowed_local_endpoints.contains(endpoint_text(where)))
        return CURL_SOCKET_BAD;
    // SOCK_CLOEXEC keeps the descriptor from leaking into programs the process starts. libcurl
    // does the connecting itself, to the address just checked.
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

std::optional<std::string> fetch_body(const std::string& address, const FetchLimits& limits,
                                      std::chrono::milliseconds time_left, const std::atomic<bool>* cancel) {
    curl_ptr curl(curl_easy_init());
    if (!curl) return std::nullopt;
    Transfer transfer{&limits, cancel, {}};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, address.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
    // A proxy would make the connected address the proxy's, which defeats the destination check.
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, open_checked_socket);
    curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_timeout.count()));
    // libcurl reads a timeout of 0 as no timeout at all, so the remaining time is raised to at
    // least one millisecond.
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(1, time_left.count())));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, limits.low_speed_bytes);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.low_speed_time.count()));
    // Lets libcurl give up early when the announced length is already too large; append_body
    // enforces the same limit on the bytes that arrive.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_body));
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);  // runs on its own threads
    // Progress reporting is off by default, and keep_going would then not be called, leaving the
    // cancel flag unread.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, keep_going);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, append_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    if (curl_easy_perform(c) != CURLE_OK) return std::nullopt;
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    // An HTTP error still counts as a completed transfer for libcurl, so a 404 page would
    // otherwise be returned as an icon. After redirects this is the status of the last response.
    if (status < 200 || status > 299) return std::nullopt;
    return std::move(transfer.body);
}

bool in_v4_range(std::uint32_t address, std::uint32_t network, int prefix) {
    const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
    return (address & mask) == (network & mask);
}

// Expects the address in host byte order, the order in which the table below is written; callers
// convert first. One matching range is enough to refuse.
bool is_public_v4(std::uint32_t a) {
    struct Range {
        std::uint32_t network;
        int prefix;
    };
    static constexpr Range kInside[] = {
        {0x00000000, 8},  {0x0A000000, 8},  {0x64400000, 10}, {0x7F000000, 8},  {0xA9FE0000, 16},
        {0xAC100000, 12}, {0xC0000000, 24}, {0xC0000200, 24}, {0xC0A80000, 16}, {0xC6120000, 15},
        {0xC6336400, 24}, {0xCB007100, 24}, {0xE0000000, 4},  {0xF0000000, 4},
    };
    for (const auto& range : kInside)
        if (in_v4_range(a, range.network, range.prefix)) return false;
    return true;
}

// Reads four bytes in network order into the host-order value is_public_v4 expects: C0 A8 00 01
// becomes 0xC0A80001. Widening before the shift keeps a high first byte out of the sign bit of an
// int.
std::uint32_t v4_at(const std::uint8_t* bytes) {
    return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 | std::uint32_t{bytes[2]} << 8 | bytes[3];
}

bool is_public_v6(const std::uint8_t (&b)[16]) {
    auto starts = [&b](std::initializer_list<std::uint8_t> prefix) {
        return std::equal(prefix.begin(), prefix.end(), b);
    };
    const bool first_ten_zero = std::all_of(b, b + 10, [](std::uint8_t x) { return x == 0; });
    if (first_ten_zero && b[10] == 0xFF && b[11] == 0xFF) return is_public_v4(v4_at(b + 12));  // mapped
    if (first_ten_zero && b[10] == 0 && b[11] == 0) return false;              // unspecified, loopback, compatible
    if (starts({0x00, 0x64, 0xFF, 0x9B})) return is_public_v4(v4_at(b + 12));  // NAT64
    if (starts({0x20, 0x02})) return is_public_v4(v4_at(b + 2));               // 6to4
    if ((b[0] & 0xFE) == 0xFC) return false;                                   // unique local
    // The mask keeps the top two bits of the second byte, so the test covers fe80 to febf: 0x9A &
    // 0xC0 is 0x80 and matches.
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return false;                   // link-local
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0xC0) return false;                   // site-local
    if (b[0] == 0xFF) return false;                                            // multicast
    if (starts({0x20, 0x01, 0x0D, 0xB8})) return false;                        // documentation
    return true;
}

}  // namespace

std::vector<std::string> default_sources(const std::string& host) {
    return {
        "https://www.google.com/s2/favicons?domain=" + host + "&sz=128",
        "https://icons.duckduckgo.com/ip3/" + host + ".ico",
        "https://" + host + "/favicon.ico",
    };
}

std::string host_of(std::string_view url) {
    // GLib needs a terminated string, which a string_view does not promise.
    const std::string text(url);
    GError* raw_error = nullptr;
    g_uri_ptr uri(g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, &raw_error));
    if (!uri) {
        g_error_ptr error(raw_error);
        throw bridge::CommandFailure(error ? error->message : "Invalid URL");
    }
    const gchar* host = g_uri_get_host(uri.get());
    if (host == nullptr || *host == '\0') throw bridge::CommandFailure("Invalid domain");
    // Internationalised names become their ASCII form, as an address bar would send them. The host
    // is spliced into the source addresses, so only characters of a host name may pass: GUri
    // itself lets through a space, a slash or an ampersand decoded from the address.
    g_str_ptr ascii(g_hostname_to_ascii(host));
    if (!ascii) throw bridge::CommandFailure("Invalid domain");
    g_str_ptr lower(g_ascii_strdown(ascii.get(), -1));
    std::string name(lower.get());
    // GUri returns an IPv6 literal without its brackets, so a colon selects the character set to
    // check against. The brackets go back on only after the check: "[::1]:8080" in an address
    // arrives as "::1" and leaves as "[::1]".
    const bool ipv6 = name.find(':') != std::string::npos;
    const bool plain = std::all_of(name.begin(), name.end(), [ipv6](char c) {
        return g_ascii_isalnum(c) || c == '.' || (ipv6 ? c == ':' : (c == '-' || c == '_'));
    });
    if (!plain) throw bridge::CommandFailure("Invalid domain");
    if (ipv6) name = "[" + name + "]";
    return name;
}

bool is_public_address(const sockaddr* address) {
    if (address == nullptr) return false;
    if (address->sa_family == AF_INET) {
        sockaddr_in v4{};
        // Copying into a typed local avoids reading through a pointer of another type or
        // alignment. The family field decides how many bytes are read, so the caller's storage
        // must be large enough for it.
        std::memcpy(&v4, address, sizeof v4);
        return is_public_v4(ntohl(v4.sin_addr.s_addr));
    }
    if (address->sa_family == AF_INET6) {
        sockaddr_in6 v6{};
        std::memcpy(&v6, address, sizeof v6);
        std::uint8_t bytes[16];
        std::memcpy(bytes, &v6.sin6_addr, sizeof bytes);
        return is_public_v6(bytes);
    }
    return false;
}

// The text is compared literally with allowed_local_endpoints, so entries there need inet_ntop's
// spelling: "[::1]:8080" matches, the same address with its zeros written out does not.
std::string endpoint_text(const sockaddr* address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address != nullptr && address->sa_family == AF_INET) {
        sockaddr_in v4{};
        std::memcpy(&v4, address, sizeof v4);
        inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        return std::string(text) + ":" + std::to_string(ntohs(v4.sin_port));
    }
    if (address != nullptr && address->sa_family == AF_INET6) {
        sockaddr_in6 v6{};
        std::memcpy(&v6, address, sizeof v6);
        inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        return "[" + std::string(text) + "]:" + std::to_string(ntohs(v6.sin6_port));
    }
    return {};
}

std::string fetch_favicon(std::string_view url, const SourceList& sources, const FetchLimits& limits,
                          const std::atomic<bool>* cancel) {
    const std::string host = host_of(url);
    using Clock = std::chrono::steady_clock;
    // One deadline covers all sources: with 30 seconds in total, a first source that takes 12
    // leaves 18 for the second. The steady clock is unaffected by changes to the system time.
    const auto give_up_at = Clock::now() + limits.deadline;
    if (curl_ready()) {
        for (const auto& address : sources(host)) {
            const auto time_left = std::chrono::duration_cast<std::chrono::milliseconds>(give_up_at - Clock::now());
            // Running out of time and being cancelled both leave the loop and end in the same
            // exception as having no source left.
            if (time_left.count() <= 0 || (cancel && cancel->load())) break;
            if (const auto body = fetch_body(address, limits, time_left, cancel)) {
                g_str_ptr encoded(g_base64_encode(reinterpret_cast<const guchar*>(body->data()), body->size()));
                return "data:image/png;base64," + std::string(encoded.get());
            }
        }
    }
    throw bridge::CommandFailure("Failed to fetch favicon");
}

std::optional<std::string> fetch_address(const std::string& address, const FetchLimits& limits,
                                         const std::atomic<bool>* cancel) {
    // Unlike fetch_favicon this does not throw for a failed fetch; a libcurl that could not start
    // and a failed transfer both give an empty result.
    if (!curl_ready()) return std::nullopt;
    return fetch_body(address, limits, limits.deadline, cancel);
}

}  // namespace linkhaven::favicon
