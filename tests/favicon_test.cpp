/*
 * Tests favicon fetching against small loopback HTTP servers, from the fetch function up to the
 * router command and the icon cache. IconServer answers from a table and records what it was
 * asked, so a test can check both the result and which sources were tried, in order; StalledServer
 * lets a client connect and then stays silent. local_sources points a fetch at such a server, and
 * the server's own limits() must go with it, because the default limits refuse loopback addresses.
 * Answers of commands and of the keeper arrive on other threads, so those tests wait on promises,
 * atomics or a shutdown.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <glib.h>

#include "app/facilities.hpp"
#include "app/host_commands.hpp"
#include "bridge/args.hpp"
#include "favicon/favicon.hpp"
#include "favicon/icon_cache.hpp"
#include "favicon/icon_keeper.hpp"
#include "glib/handles.hpp"
#include "platform/gtk/glib_executor.hpp"
#include "sql/sql_bridge.hpp"
#include "test_support.hpp"

using namespace linkhaven;

namespace {

using linkhaven::testing::InlineExecutor;

// A listening socket on a free port of 127.0.0.1: {descriptor, port}.
std::pair<int, int> listen_on_loopback() {
    // The port in the zeroed address is 0, which asks the kernel to pick a free one; getsockname
    // then reads back which it was. The caller owns the returned descriptor and has to close it.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 64) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("cannot listen on 127.0.0.1");
    return {listener, ntohs(address.sin_port)};
}

// A one-connection-at-a-time HTTP server on 127.0.0.1 with canned answers per path. It records
// every request line and header block it receives, and stops with the test.
class IconServer {
public:
    // `extra_headers` is pasted into the response as it stands, so each header in it must end with
    // its own `\r\n`.
    struct Answer {
        int status = 200;
        std::string body;
        std::string extra_headers;
    };

    IconServer() {
        std::tie(listener_, port_) = listen_on_loopback();
        // Started in the body rather than the initializer list, so the members declared after
        // thread_, such as the mutex and the stop flag, already exist when serve() uses them.
        thread_ = std::thread([this] { serve(); });
    }
    ~IconServer() {
        // The thread sees the flag after its current poll, at most 50 ms when idle. The listener
        // is closed only after the join, so serve() cannot poll a descriptor that is closed or
        // already reused.
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }

    void answer(const std::string& path, Answer a) {
        std::lock_guard lock(mutex_);
        answers_[path] = std::move(a);
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::string endpoint() const { return "127.0.0.1:" + std::to_string(port_); }
    /// The program's limits with this server, and only it, let through the destination check.
    favicon::FetchLimits limits() const {
        favicon::FetchLimits allowed;
        allowed.allowed_local_endpoints = {endpoint()};
        return allowed;
    }
    std::vector<std::string> paths() const {
        std::lock_guard lock(mutex_);
        return paths_;
    }
    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    void serve() {
        while (!stop_) {
            pollfd waiting{listener_, POLLIN, 0};
            // A timeout or an error just goes round again, which is what lets the loop notice
            // stop_ without a connection arriving.
            if (::poll(&waiting, 1, 50) <= 0) continue;
            const int client = ::accept(listener_, nullptr, nullptr);
            if (client < 0) continue;
            std::string request;
            char buffer[4096];
            // Reads up to the blank line that ends the headers, as a request may come in several
            // pieces. A client that sends nothing for two seconds or hangs up ends the loop with
            // whatever has arrived.
            while (request.find("\r\n\r\n") == std::string::npos) {
                pollfd readable{client, POLLIN, 0};
                if (::poll(&readable, 1, 2000) <= 0) break;
                const auto got = ::recv(client, buffer, sizeof buffer, 0);
                if (got <= 0) break;
                request.append(buffer, static_cast<std::size_t>(got));
            }
            // Takes the text between the first two spaces: in `GET /icon HTTP/1.1` they are at 3
            // and 9, so 5 characters from position 4 give `/icon`. With no space at all, npos + 1
            // wraps to 0 and the path is the whole text, empty for an empty request.
            const auto first_space = request.find(' ');
            const std::string path =
                request.substr(first_space + 1, request.find(' ', first_space + 1) - first_space - 1);
            // Paths without a canned answer get this 404, so a test needs to set up only the
            // sources that should behave otherwise.
            Answer a{404, "not here", ""};
            {
                // The request is recorded before the response goes out, so once a fetch has its
                // answer, paths() already includes it. The answer is copied, which lets the
                // sending happen without the lock.
                std::lock_guard lock(mutex_);
                paths_.push_back(path);
                requests_.push_back(request);
                if (auto found = answers_.find(path); found != answers_.end()) a = found->second;
            }
            // Content-Length comes from the real body size, so an empty body is announced as 0.
            // MSG_NOSIGNAL makes a client that has already hung up cause an error return instead
            // of a SIGPIPE that would end the test program.
            const std::string response = "HTTP/1.1 " + std::to_string(a.status) +
                                         " Canned\r\nContent-Length: " + std::to_string(a.body.size()) + "\r\n" +
                                         a.extra_headers + "Connection: close\r\n\r\n" + a.body;
            ::send(client, response.data(), response.size(), MSG_NOSIGNAL);
            ::close(client);
        }
    }

    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    // Guards answers_, paths_ and requests_, which the test thread and the server thread both
    // touch. It is mutable so that the const getters can lock it.
    mutable std::mutex mutex_;
    std::map<std::string, Answer> answers_;
    std::vector<std::string> paths_;
    std::vector<std::string> requests_;
};

// The three sources on the local server, with H in each path so a test sees what H was.
favicon::SourceList local_sources(const std::string& base) {
    // `base` is captured by value because the returned function is kept and called after this one
    // has returned.
    return [base](const std::string& host) {
        return std::vector<std::string>{base + "/one/" + host, base + "/two/" + host + ".ico", base + "/three/" + host};
    };
}

std::string base64(const std::string& bytes) {
    const glib::g_str_ptr encoded(g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size()));
    return std::string(encoded.get());
}

// Turns the expected kind of failure into text that can be compared. Only CommandFailure is
// caught; an exception of another type goes on to the test framework and fails the test.
std::string failure_text(const std::function<void()>& action) {
    try {
        action();
    } catch (const bridge::CommandFailure& failure) {
        return failure.what();
    }
    return "(no failure)";
}

const std::string kPngSignature("\x89PNG\r\n\x1a\n", 8);

// `/one` has no canned answer and gives 404, so the second source wins. Its body comes back
// labelled image/png although the server called it image/x-icon, and `/three` must not be asked
// even though it would have answered.
TEST(FetchFavicon, FirstTwoXxAnswerWinsAndLaterSourcesAreNotContacted) {
    IconServer server;
    server.answer("/two/example.com.ico", {200, kPngSignature, "Content-Type: image/x-icon\r\n"});
    server.answer("/three/example.com", {200, "third", ""});
    EXPECT_EQ(favicon::fetch_favicon("https://example.com/page", local_sources(server.base()), server.limits()),
              "data:image/png;base64,iVBORw0KGgo=");
    EXPECT_EQ(server.paths(), (std::vector<std::string>{"/one/example.com", "/two/example.com.ico"}));
    // A plain GET: nothing of our own such as a User-Agent.
    for (const auto& request : server.requests()) {
        EXPECT_TRUE(request.starts_with("GET ")) << request;
        EXPECT_EQ(request.find("User-Agent"), std::string::npos) << request;
    }
}

TEST(FetchFavicon, BodyIsReturnedAsPngWhateverItIs) {
    const std::string html = "<!doctype html><html><body>not an icon</body></html>";
    // All 256 byte values, including zero, so a body cut at the first NUL or handled as text would
    // show up.
    std::string binary;
    for (int i = 0; i < 256; ++i) binary += static_cast<char>(i);
    const std::vector<std::pair<std::string, std::string>> cases{
        {html, "data:image/png;base64," + base64(html)},
        {"", "data:image/png;base64,"},
        {"a", "data:image/png;base64,YQ=="},
        {binary, "data:image/png;base64," + base64(binary)},
    };
    for (const auto& [body, expected] : cases) {
        // A new server for each case keeps the recorded paths down to that case's one request.
        IconServer server;
        server.answer("/one/example.com", {200, body, "Content-Type: text/html\r\n"});
        EXPECT_EQ(favicon::fetch_favicon("https://example.com/", local_sources(server.base()), server.limits()),
                  expected);
        EXPECT_EQ(server.paths(), std::vector<std::string>{"/one/example.com"});
    }
}

TEST(FetchFavicon, RedirectsAreFollowedAndOtherStatusesMoveOn) {
    IconServer server;
    // The first source redirects to a page that fails with 500, which fails that source as a whole
    // and moves on to the second. A 204 there counts as success, so the result is the bare prefix
    // with no data after it.
    server.answer("/one/example.com", {302, "", "Location: /moved\r\n"});
    server.answer("/moved", {500, "broken", ""});
    server.answer("/two/example.com.ico", {204, "", ""});
    EXPECT_EQ(favicon::fetch_favicon("https://example.com/", local_sources(server.base()), server.limits()),
              "data:image/png;base64,");
    EXPECT_EQ(server.paths(), (std::vector<std::string>{"/one/example.com", "/moved", "/two/example.com.ico"}));

    IconServer failing;
    failing.answer("/one/example.com", {301, "", "Location: /icon\r\n"});
    failing.answer("/icon", {200, "icon", ""});
    EXPECT_EQ(favicon::fetch_favicon("https://example.com/", local_sources(failing.base()), failing.limits()),
              "data:image/png;base64," + base64("icon"));
}

TEST(FetchFavicon, AllSourcesFailing) {
    IconServer server;  // every path answers 404 or 5xx
    server.answer("/two/example.com.ico", {503, "busy", ""});
    EXPECT_EQ(failure_text([&] {
                  favicon::fetch_favicon("https://example.com/", local_sources(server.base()), server.limits());
              }),
              "Failed to fetch favicon");
    EXPECT_EQ(server.paths(),
              (std::vector<std::string>{"/one/example.com", "/two/example.com.ico", "/three/example.com"}));

    // Nothing listening: a port that was just free.
    std::string closed_base;
    // Taken while the server still exists. The closed port stays on the allowed list, so the fetch
    // fails on the connection and not on the destination check.
    favicon::FetchLimits closed_limits;
    {
        IconServer gone;
        closed_base = gone.base();
        closed_limits = gone.limits();
    }
    EXPECT_EQ(failure_text(
                  [&] { favicon::fetch_favicon("https://example.com/", local_sources(closed_base), closed_limits); }),
              "Failed to fetch favicon");
    // Addresses the client rejects outright count as failed sources too.
    const favicon::SourceList unusable = [](const std::string&) {
        return std::vector<std::string>{"", "notascheme://x", "http://"};
    };
    EXPECT_EQ(failure_text([&] { favicon::fetch_favicon("https://example.com/", unusable); }),
              "Failed to fetch favicon");
}

TEST(FaviconHost, LowerCaseHostWithoutPort) {
    // Scheme, user info, port, path and query are dropped and letters lowered, while an IPv6
    // address keeps its brackets and an international name takes its `xn--` form. The scheme need
    // not be http, as the ftp case shows.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"https://Example.COM:8080/path?q=1#f", "example.com"},
        {"http://user:pw@www.example.com/", "www.example.com"},
        {"http://127.0.0.1:9999/", "127.0.0.1"},
        {"http://[::1]:8080/", "[::1]"},
        {"https://bücher.example/", "xn--bcher-kva.example"},
        {"ftp://files.example.org", "files.example.org"},
    };
    for (const auto& [url, host] : cases) EXPECT_EQ(favicon::host_of(url), host) << url;

    IconServer server;
    server.answer("/one/example.com", {200, "ok", ""});
    EXPECT_EQ(favicon::fetch_favicon("https://EXAMPLE.com:8080/x", local_sources(server.base()), server.limits()),
              "data:image/png;base64," + base64("ok"));
    EXPECT_EQ(server.paths(), std::vector<std::string>{"/one/example.com"});
}

TEST(FaviconHost, AddressesWithoutHostOrNotAddressesAtAll) {
    IconServer server;
    // Some of these have no host, others have one that cannot be used. `a%2Fb%26c` would decode to
    // a name with a slash and an ampersand in it, which would change the path of a source address
    // built from it.
    for (const std::string url : {"mailto:x@y.z", "file:///etc/hosts", "urn:isbn:0451450523", "data:,hello",
                                  "http://exa mple.com/", "http://a%2Fb%26c/", "http://a%3Fb/"}) {
        EXPECT_EQ(failure_text([&] { favicon::fetch_favicon(url, local_sources(server.base()), server.limits()); }),
                  "Invalid domain")
            << url;
    }
    for (const std::string text : {"not an address", "example.com", "/relative/path", "", "http://[::1/"}) {
        // GLib's parser is asked first and its message becomes the expected text, so the test does
        // not depend on how the installed GLib words its errors. g_uri_parse fills raw_error only
        // when it fails, and the handle then frees it.
        GError* raw_error = nullptr;
        const glib::g_uri_ptr uri(g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, &raw_error));
        const glib::g_error_ptr error(raw_error);
        ASSERT_EQ(uri.get(), nullptr) << text;
        const std::string parser_text = error->message;
        EXPECT_EQ(failure_text([&] { favicon::fetch_favicon(text, local_sources(server.base()), server.limits()); }),
                  parser_text)
            << text;
        EXPECT_NE(parser_text, "Failed to fetch favicon");
    }
    // Covers both loops: a rejected address must be turned down before a source is contacted.
    EXPECT_TRUE(server.paths().empty());
}

class NoOpener : public app::UrlOpener {
public:
    void open(const std::string&) override {}
};

// Answers arrive from the fetch threads: wait for the one answer of each call.
bridge::Json answer_of(bridge::Router& router, const std::string& command, bridge::Json args) {
    // Shared with the callback, because a reply may still arrive after the wait below has given up
    // and this function has returned. The counter lets only the first reply set the promise, as
    // setting it twice would throw.
    auto promise = std::make_shared<std::promise<std::string>>();
    auto count = std::make_shared<std::atomic<int>>(0);
    router.dispatch({command, std::move(args), "main"}, bridge::Reply([promise, count](std::string envelope) {
                        if (count->fetch_add(1) == 0) promise->set_value(std::move(envelope));
                    }));
    auto future = promise->get_future();
    // The timeout yields a plain JSON string, which matches neither an ok nor an err object, so
    // the caller's comparison fails instead of the test hanging.
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return "no answer";
    return bridge::Json::parse(future.get());
}

TEST(FetchFaviconCommand, AnswersTheDataAddressOrTheFailureText) {
    IconServer server;
    server.answer("/three/example.com", {200, "icon", ""});
    InlineExecutor executor;
    bridge::Router router(executor, bridge::default_permissions());
    app::HostServices services;
    // Sources and limits have to be set before register_host_commands is given the services.
    services.favicon_sources = local_sources(server.base());
    services.favicon_limits = server.limits();
    app::register_host_commands(router, services);
    auto call = [&](bridge::Json args) { return answer_of(router, "fetch_favicon", std::move(args)); };
    EXPECT_EQ(call({{"url", "https://example.com/"}}), bridge::Json({{"ok", "data:image/png;base64,aWNvbg=="}}));
    EXPECT_EQ(call({{"url", "mailto:a@b.c"}}), bridge::Json({{"err", "Invalid domain"}}));
    EXPECT_EQ(call({{"url", "https://other.example/"}}), bridge::Json({{"err", "Failed to fetch favicon"}}));
    EXPECT_EQ(call(bridge::Json::object()),
              bridge::Json({{"err",
                             "invalid args `url` for command `fetch_favicon`: command fetch_favicon missing "
                             "required key url"}}));
}

TEST(FaviconDestination, OnlyPublicAddressesAreReachable) {
    const std::vector<std::pair<std::string, bool>> cases{
        {"8.8.8.8", true},
        {"93.184.216.34", true},
        {"172.32.0.1", true},
        {"127.0.0.1", false},
        {"127.255.0.9", false},
        {"0.0.0.0", false},
        {"10.1.2.3", false},
        {"172.16.0.1", false},
        {"172.31.255.255", false},
        {"192.168.1.1", false},
        {"169.254.169.254", false},
        {"100.64.0.1", false},
        {"224.0.0.1", false},
        {"239.255.255.250", false},
        {"255.255.255.255", false},
        {"2606:4700::1111", true},
        {"::ffff:8.8.8.8", true},
        {"::1", false},
        {"::", false},
        {"::ffff:127.0.0.1", false},
        {"::ffff:169.254.169.254", false},
        {"fe80::1", false},
        {"fc00::1", false},
        {"fd12:3456::1", false},
        {"ff02::1", false},
        {"2001:db8::1", false},
        {"64:ff9b::7f00:1", false},
        {"2002:7f00:1::", false},
        {"2002:808:808::", true},
        {"fec0::1", false},
    };
    for (const auto& [text, expected] : cases) {
        sockaddr_storage storage{};
        auto* address = reinterpret_cast<sockaddr*>(&storage);
        if (text.find(':') == std::string::npos) {
            auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
            v4->sin_family = AF_INET;
            ASSERT_EQ(inet_pton(AF_INET, text.c_str(), &v4->sin_addr), 1) << text;
        } else {
            auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
            v6->sin6_family = AF_INET6;
            ASSERT_EQ(inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr), 1) << text;
        }
        EXPECT_EQ(favicon::is_public_address(address), expected) << text;
    }
}

TEST(FaviconDestination, LocalServersAndRedirectsOutOfBoundsAreRefused) {
    IconServer server;
    IconServer secret;
    secret.answer("/secret", {200, "the secret", ""});
    // Each source leads somewhere forbidden: a loopback port that is not on the allowed list, then
    // an ftp address, then a local file. The limits name only `server`, so `secret` is out of
    // bounds although it is on the same machine.
    server.answer("/one/example.com", {302, "", "Location: " + secret.base() + "/secret\r\n"});
    server.answer("/two/example.com.ico", {302, "", "Location: ftp://" + secret.endpoint() + "/secret\r\n"});
    server.answer("/three/example.com", {301, "", "Location: file:///etc/hostname\r\n"});
    EXPECT_EQ(failure_text([&] {
                  favicon::fetch_favicon("https://example.com/", local_sources(server.base()), server.limits());
              }),
              "Failed to fetch favicon");
    // Three requests show that every source was really asked and that it was the redirects that
    // were refused.
    EXPECT_EQ(server.paths().size(), 3u);
    EXPECT_TRUE(secret.paths().empty());

    // With the program's own limits a loopback server is never contacted, by address or by name.
    secret.answer("/one/example.com", {200, "icon", ""});
    for (const std::string& base : {secret.base(), "http://localhost:" + secret.endpoint().substr(10)}) {
        EXPECT_EQ(failure_text([&] { favicon::fetch_favicon("https://example.com/", local_sources(base)); }),
                  "Failed to fetch favicon")
            << base;
    }
    EXPECT_TRUE(secret.paths().empty());
}

TEST(FaviconLimits, ABodyOverOneMebibyteIsRefused) {
    const std::size_t cap = favicon::FetchLimits{}.max_body;
    EXPECT_EQ(cap, 1024u * 1024u);
    // The limit is inclusive: a body of exactly `cap` bytes is accepted and one byte more is
    // refused.
    for (const auto& [body_size, accepted] : std::vector<std::pair<std::size_t, bool>>{{cap, true}, {cap + 1, false}}) {
        const std::size_t size = body_size;
        IconServer server;
        server.answer("/one/example.com", {200, std::string(size, 'x'), ""});
        const std::string text = failure_text([&] {
            const auto icon =
                favicon::fetch_favicon("https://example.com/", local_sources(server.base()), server.limits());
            // Base64 turns each started group of 3 bytes into 4 characters. For 1,048,576 bytes
            // that is 349,526 groups, or 1,398,104 characters after the 22 of the prefix.
            EXPECT_EQ(icon.size(), std::string("data:image/png;base64,").size() + (size + 2) / 3 * 4);
        });
        EXPECT_EQ(text, accepted ? "(no failure)" : "Failed to fetch favicon") << size;
    }
}

// Accepts connections and never answers, the way a stalled source behaves.
class StalledServer {
public:
    // Nothing here calls accept. The kernel completes connections from the listen backlog of 64,
    // so a client connects and sends its request, then waits for an answer that does not come.
    StalledServer() { std::tie(listener_, port_) = listen_on_loopback(); }
    ~StalledServer() { ::close(listener_); }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    favicon::FetchLimits limits() const {
        favicon::FetchLimits allowed;
        allowed.allowed_local_endpoints = {"127.0.0.1:" + std::to_string(port_)};
        return allowed;
    }

private:
    int listener_ = -1;
    int port_ = 0;
};

TEST(FaviconLimits, AStalledSourceEndsAtTheDeadlineOrWhenCancelled) {
    StalledServer stalled;
    auto limits = stalled.limits();
    // The first half lets the deadline end the transfer. The second half raises both time limits
    // to an hour, leaving the cancel flag as the only thing that can end it within the test.
    limits.deadline = std::chrono::milliseconds(1500);
    EXPECT_EQ(
        failure_text([&] { favicon::fetch_favicon("https://example.com/", local_sources(stalled.base()), limits); }),
        "Failed to fetch favicon");

    limits.deadline = std::chrono::hours(1);
    limits.low_speed_time = std::chrono::hours(1);
    std::atomic<bool> cancel{false};
    std::string text;
    std::thread fetch([&] {
        text = failure_text(
            [&] { favicon::fetch_favicon("https://example.com/", local_sources(stalled.base()), limits, &cancel); });
    });
    // Gives the fetch time to connect and stall, so that the flag interrupts a running transfer.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cancel = true;
    // The join also makes it correct to read `text` here, since the other thread wrote it without
    // a lock.
    fetch.join();  // returns: the stalled transfer was abandoned
    EXPECT_EQ(text, "Failed to fetch favicon");
}

// Four fetches used to fill the pool of four that also carries every SQL call.
TEST(FetchFaviconCommand, StalledFetchesLeaveSqlAnsweringAndStopAtShutdown) {
    StalledServer stalled;
    // Held outside the block as well as in the services, so the test can shut the fetches down
    // itself while the router and the counters they report to still exist.
    auto fetch_threads = std::make_shared<favicon::FetchThreads>();
    {
        platform::gtk::GlibExecutor executor(4);
        bridge::Router router(executor, bridge::default_permissions());
        const auto folder =
            std::filesystem::temp_directory_path() / ("linkhaven-favicon-" + std::to_string(::getpid()));
        sql::SqlBridge sql(folder);
        NoOpener opener;
        app::register_facilities(router, sql, opener);
        app::HostServices services;
        services.favicon_sources = local_sources(stalled.base());
        services.favicon_limits = stalled.limits();
        services.favicon_limits.deadline = std::chrono::hours(1);
        services.favicon_limits.low_speed_time = std::chrono::hours(1);
        services.fetch_threads = fetch_threads;
        app::register_host_commands(router, services);

        std::atomic<int> fetch_answers{0};
        // Eight stalled fetches are twice the executor's four threads, so if fetches ran there,
        // the select below would get no thread.
        for (int i = 0; i < 8; ++i)
            router.dispatch({"fetch_favicon", {{"url", "https://example.com/"}}, "main"},
                            bridge::Reply([&](std::string) { ++fetch_answers; }));
        std::string select_answer;
        std::atomic<bool> answered{false};
        sql.load("sqlite:t.db");
        router.dispatch({"plugin:sql|select",
                         {{"db", "sqlite:t.db"}, {"query", "SELECT 1 AS one"}, {"values", bridge::Json::array()}},
                         "main"},
                        bridge::Reply([&](std::string envelope) {
                            // The text is stored before the flag is set, so the waiting thread,
                            // once it sees `answered`, reads a complete answer.
                            select_answer = std::move(envelope);
                            answered = true;
                        }));
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!answered && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(select_answer, R"({"ok":[{"one":1}]})");
        // Still zero, so the select was answered while all eight fetches were pending and not
        // because some of them had ended.
        EXPECT_EQ(fetch_answers.load(), 0);

        // This has to finish before the block ends: the reply callbacks refer to the local
        // fetch_answers. Both time limits are an hour, so ending within five seconds means that
        // the shutdown itself stopped the transfers.
        EXPECT_TRUE(fetch_threads->shutdown(std::chrono::seconds(5)));
        EXPECT_EQ(fetch_answers.load(), 8);  // each stalled call was answered (as failed) and ended
        std::filesystem::remove_all(folder);
    }
}

TEST(IconKeeper, KeepsWhatTheSourceAnswersWhenItIsAnImageAndRefreshesAnOldIconOnce) {
    IconServer server;
    // A 1×1 PNG, and a page that is no image.
    gsize length = 0;
    // The decoded bytes are copied with their explicit length, because a PNG contains zero bytes,
    // and the buffer GLib allocated is then freed.
    guchar* decoded = g_base64_decode(
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==", &length);
    const std::string image(reinterpret_cast<const char*>(decoded), length);
    g_free(decoded);
    server.answer("/icon.png", {200, image, "Content-Type: image/png\r\n"});
    server.answer("/page", {200, "<!doctype html><p>hello</p>", ""});
    const auto folder = std::filesystem::temp_directory_path() / ("linkhaven-kept-" + std::to_string(::getpid()));
    auto cache = std::make_shared<favicon::IconCache>(folder);
    auto keeper =
        std::make_shared<favicon::IconKeeper>(cache, std::make_shared<favicon::FetchThreads>(), server.limits());
    // Makes the asynchronous keep() blocking. Waiting for the promise here also keeps the local
    // that the callback refers to alive. No value means the icon was kept; a text says why it was
    // not.
    const auto keep = [&](const std::string& host, const std::string& source) {
        std::promise<std::optional<std::string>> done;
        keeper->keep(host, source, [&done](std::optional<std::string> problem) { done.set_value(std::move(problem)); });
        return done.get_future().get();
    };
    EXPECT_EQ(keep("k.example", server.base() + "/icon.png"), std::nullopt);
    ASSERT_TRUE(cache->find("k.example"));
    EXPECT_EQ(cache->find("k.example")->bytes, image);
    EXPECT_TRUE(keep("h.example", server.base() + "/page").has_value());
    EXPECT_TRUE(keep("m.example", server.base() + "/missing").has_value());
    // The source is the same good image as before, so it is the host name with its `../` that gets
    // refused.
    EXPECT_TRUE(keep("../x", server.base() + "/icon.png").has_value());
    EXPECT_FALSE(cache->find("h.example"));

    // Without the test's permission the loopback server is out of reach, as every private address is.
    auto strict =
        std::make_shared<favicon::IconKeeper>(cache, std::make_shared<favicon::FetchThreads>(), favicon::FetchLimits{});
    std::promise<std::optional<std::string>> refused;
    strict->keep("s.example", server.base() + "/icon.png",
                 [&refused](std::optional<std::string> problem) { refused.set_value(std::move(problem)); });
    EXPECT_TRUE(refused.get_future().get().has_value());

    // An old icon is fetched again in the background, once per run.
    const auto requests_before = server.paths().size();
    // Only this copy is made 31 days older; the entry in the cache stays fresh. The first call
    // with it should start a fetch, the second should not because one was already started for this
    // host, and the third passes a fresh entry that needs none.
    auto old = *cache->find("k.example");
    old.fetched -= std::chrono::hours(24 * 31);
    keeper->refresh_if_stale("k.example", old);
    keeper->refresh_if_stale("k.example", old);
    keeper->refresh_if_stale("k.example", *cache->find("k.example"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (server.paths().size() == requests_before && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The loop above ends at the first new request. This extra wait gives an unwanted second one
    // time to appear before the count is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(server.paths().size(), requests_before + 1);
    std::filesystem::remove_all(folder);
}

}  // namespace
