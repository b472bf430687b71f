#include "pageinfo/page_fetch.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>

#include <curl/curl.h>

#include "bridge/args.hpp"
#include "favicon/favicon.hpp"
#include "linkcheck/link_check.hpp"
#include "pageinfo/head_watch.hpp"

namespace linkhaven::pageinfo {
namespace {

struct CurlDeleter {
    void operator()(CURL* p) const { curl_easy_cleanup(p); }
};
using curl_ptr = std::unique_ptr<CURL, CurlDeleter>;
struct UrlDeleter {
    void operator()(CURLU* p) const { curl_url_cleanup(p); }
};
using url_ptr = std::unique_ptr<CURLU, UrlDeleter>;
struct ListDeleter {
    void operator()(curl_slist* p) const { curl_slist_free_all(p); }
};
using list_ptr = std::unique_ptr<curl_slist, ListDeleter>;

bool curl_ready() {
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

[[noreturn]] void fail(const std::string& kind, const std::string& detail) {
    throw bridge::CommandFailure(kind + ": " + detail);
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The address as the client will send it, or the failure. Spaces are taken (a stored address may
// hold them) and sent encoded, as a browser would.
std::string checked_address(std::string_view url) {
    // A scheme the parser would not even take ("javascript:…") is still a scheme, not a bad address.
    const auto colon = url.find(':');
    const bool has_scheme =
        colon != std::string_view::npos && colon > 0 &&
        std::all_of(url.begin(), url.begin() + static_cast<std::ptrdiff_t>(colon),
                    [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; });
    if (has_scheme) {
        const std::string scheme = lower(std::string(url.substr(0, colon)));
        if (scheme != "http" && scheme != "https") fail("unsupported", "only http and https addresses");
    }
    url_ptr parsed(curl_url());
    if (!parsed) fail("error", "out of memory");
    const std::string text(url);
    const auto set = curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), CURLU_ALLOW_SPACE | CURLU_URLENCODE);
    if (set != CURLUE_OK) fail("invalid", curl_url_strerror(set));
    char* scheme = nullptr;
    char* host = nullptr;
    char* full = nullptr;
    curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0);
    curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0);
    curl_url_get(parsed.get(), CURLUPART_URL, &full, 0);
    const std::string scheme_text = scheme ? lower(scheme) : "";
    const bool has_host = host && *host;
    std::string address = full ? full : "";
    curl_free(scheme);
    curl_free(host);
    curl_free(full);
    if (scheme_text != "http" && scheme_text != "https") fail("unsupported", "only http and https addresses");
    if (!has_host) fail("invalid", "the address has no host");
    return address;
}

struct Transfer {
    CURL* curl = nullptr;
    const PageLimits* limits = nullptr;
    bool allow_private = false;
    const std::function<bool()>* cancelled = nullptr;
    PageFetch* out = nullptr;
    HeadWatch watch;
    bool blocked = false;  // a connection was refused by the destination check
    bool looked = false;   // the answer's status and type have been looked at
    bool stopped = false;  // the transfer was ended here on purpose: what was read is the answer
};

// Every connection, the first and each one a redirect makes, is checked here against the address
// it is about to reach, after name resolution: a name that resolves inside cannot slip through.
curl_socket_t open_checked_socket(void* target, curlsocktype purpose, curl_sockaddr* address) {
    auto& transfer = *static_cast<Transfer*>(target);
    const auto* where = reinterpret_cast<const sockaddr*>(&address->addr);
    if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKET_BAD;
    const bool allowed = transfer.allow_private ? (where->sa_family == AF_INET || where->sa_family == AF_INET6)
                                                : favicon::is_public_address(where);
    if (!allowed && !transfer.limits->allowed_local_endpoints.contains(favicon::endpoint_text(where))) {
        transfer.blocked = true;
        return CURL_SOCKET_BAD;
    }
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

size_t take_body(char* data, size_t size, size_t count, void* target) {
    auto& transfer = *static_cast<Transfer*>(target);
    PageFetch& out = *transfer.out;
    const size_t length = size * count;
    if (!transfer.looked) {
        transfer.looked = true;
        long status = 0;
        char* type = nullptr;
        curl_easy_getinfo(transfer.curl, CURLINFO_RESPONSE_CODE, &status);
        curl_easy_getinfo(transfer.curl, CURLINFO_CONTENT_TYPE, &type);
        // Only a page is worth reading: an error page's title or a file's bytes say nothing.
        if (status < 200 || status > 299 || !is_page_type(type ? type : "")) {
            transfer.stopped = true;
            return 0;
        }
    }
    const size_t take = std::min(length, transfer.limits->max_body - out.body.size());
    out.body.append(data, take);
    if (transfer.watch.feed(data, take)) {
        out.head_complete = true;
        transfer.stopped = true;
        return 0;
    }
    if (out.body.size() >= transfer.limits->max_body) {
        out.truncated = true;
        transfer.stopped = true;
        return 0;
    }
    return length;
}

int keep_going(void* target, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* cancelled = static_cast<Transfer*>(target)->cancelled;
    return *cancelled && (*cancelled)() ? 1 : 0;
}

}  // namespace

bool is_page_type(std::string_view content_type) {
    std::string type = lower(std::string(content_type.substr(0, content_type.find(';'))));
    type.erase(std::remove_if(type.begin(), type.end(), [](unsigned char c) { return std::isspace(c); }), type.end());
    return type.empty() || type == "text/html" || type == "application/xhtml+xml";
}

PageFetch fetch_page(std::string_view url, const PageLimits& limits, bool allow_private,
                     const std::function<bool()>& cancelled) {
    const std::string address = checked_address(url);
    if (!curl_ready()) fail("error", "the network library could not start");
    curl_ptr curl(curl_easy_init());
    if (!curl) fail("error", "the network library could not start");

    PageFetch out;
    Transfer transfer;
    transfer.curl = curl.get();
    transfer.limits = &limits;
    transfer.allow_private = allow_private;
    transfer.cancelled = &cancelled;
    transfer.out = &out;

    list_ptr headers(curl_slist_append(nullptr, "Accept: text/html,application/xhtml+xml;q=0.9,*/*;q=0.8"));
    headers.reset(curl_slist_append(headers.release(), "Accept-Language: zh-CN,zh;q=0.9,en;q=0.8"));
    list_ptr connect_to;
    if (!limits.connect_everything_to.empty())
        connect_to.reset(curl_slist_append(nullptr, ("::" + limits.connect_everything_to).c_str()));

    char error_text[CURL_ERROR_SIZE] = {};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, address.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, limits.max_redirects);
    // A proxy would make the connected address the proxy's, which defeats the destination check.
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, open_checked_socket);
    curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, &transfer);
    if (connect_to) curl_easy_setopt(c, CURLOPT_CONNECT_TO, connect_to.get());
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(1, limits.deadline.count())));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, limits.low_speed_bytes);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.low_speed_time.count()));
    curl_easy_setopt(c, CURLOPT_USERAGENT, limits.user_agent.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);  // runs on threads of its own
    // A name still resolving when the fetch is cancelled is left to its resolver thread.
    curl_easy_setopt(c, CURLOPT_QUICK_EXIT, 1L);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, keep_going);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, take_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);

    CURLcode code = curl_easy_perform(c);
    // A transfer that ran to its end has read the whole document, head and all.
    if (code == CURLE_OK && transfer.looked) out.head_complete = true;
    if (code == CURLE_WRITE_ERROR && transfer.stopped) code = CURLE_OK;
    if (code != CURLE_OK) {
        const std::string detail = error_text[0] ? error_text : curl_easy_strerror(code);
        if (code == CURLE_ABORTED_BY_CALLBACK) fail("cancelled", "a newer request replaced this one");
        if (transfer.blocked) fail("private", "the address is on this computer or its local network");
        fail(linkcheck::error_kind(code), detail);
    }
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &out.status);
    char* type = nullptr;
    curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &type);
    out.content_type = type ? type : "";
    char* effective = nullptr;
    curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &effective);
    out.final_url = effective ? effective : address;
    return out;
}

}  // namespace linkhaven::pageinfo
