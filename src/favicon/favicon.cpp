#include "favicon/favicon.hpp"

#include <algorithm>
#include <memory>
#include <optional>

#include <curl/curl.h>
#include <glib.h>

#include "bridge/args.hpp"

namespace linkhaven::favicon {
namespace {

struct GFreeDeleter {
    void operator()(void* p) const { g_free(p); }
};
using g_str_ptr = std::unique_ptr<gchar, GFreeDeleter>;

struct UriDeleter {
    void operator()(GUri* p) const { g_uri_unref(p); }
};
using g_uri_ptr = std::unique_ptr<GUri, UriDeleter>;

struct ErrorDeleter {
    void operator()(GError* p) const { g_error_free(p); }
};
using g_error_ptr = std::unique_ptr<GError, ErrorDeleter>;

struct CurlDeleter {
    void operator()(CURL* p) const { curl_easy_cleanup(p); }
};
using curl_ptr = std::unique_ptr<CURL, CurlDeleter>;

// Without it a machine with no route to the services waits for the kernel's own connect limit
// (minutes) on each of three sources; a server that accepts and then stalls is still waited for.
constexpr long kConnectTimeoutSeconds = 20;
constexpr long kMaxRedirects = 10;

bool curl_ready() {
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

size_t append_body(char* data, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

std::optional<std::string> fetch_body(const std::string& address) {
    curl_ptr curl(curl_easy_init());
    if (!curl) return std::nullopt;
    std::string body;
    curl_easy_setopt(curl.get(), CURLOPT_URL, address.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);  // runs on worker threads
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, append_body);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
    if (curl_easy_perform(curl.get()) != CURLE_OK) return std::nullopt;
    long status = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) return std::nullopt;
    return body;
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
    const bool ipv6 = name.find(':') != std::string::npos;
    const bool plain = std::all_of(name.begin(), name.end(), [ipv6](char c) {
        return g_ascii_isalnum(c) || c == '.' || (ipv6 ? c == ':' : (c == '-' || c == '_'));
    });
    if (!plain) throw bridge::CommandFailure("Invalid domain");
    if (ipv6) name = "[" + name + "]";
    return name;
}

std::string fetch_favicon(std::string_view url, const SourceList& sources) {
    const std::string host = host_of(url);
    if (curl_ready()) {
        for (const auto& address : sources(host)) {
            if (const auto body = fetch_body(address)) {
                g_str_ptr encoded(g_base64_encode(reinterpret_cast<const guchar*>(body->data()), body->size()));
                return "data:image/png;base64," + std::string(encoded.get());
            }
        }
    }
    throw bridge::CommandFailure("Failed to fetch favicon");
}

}  // namespace linkhaven::favicon
