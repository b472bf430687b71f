#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <glib.h>

#include "app/host_commands.hpp"
#include "bridge/args.hpp"
#include "favicon/favicon.hpp"

using namespace linkhaven;

namespace {

// A one-connection-at-a-time HTTP server on 127.0.0.1 with canned answers per path. It records
// every request line and header block it receives, and stops with the test.
class IconServer {
public:
    struct Answer {
        int status = 200;
        std::string body;
        std::string extra_headers;
    };

    IconServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("cannot listen on 127.0.0.1");
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~IconServer() {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }

    void answer(const std::string& path, Answer a) {
        std::lock_guard lock(mutex_);
        answers_[path] = std::move(a);
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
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
            if (::poll(&waiting, 1, 50) <= 0) continue;
            const int client = ::accept(listener_, nullptr, nullptr);
            if (client < 0) continue;
            std::string request;
            char buffer[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                pollfd readable{client, POLLIN, 0};
                if (::poll(&readable, 1, 2000) <= 0) break;
                const auto got = ::recv(client, buffer, sizeof buffer, 0);
                if (got <= 0) break;
                request.append(buffer, static_cast<std::size_t>(got));
            }
            const auto first_space = request.find(' ');
            const std::string path =
                request.substr(first_space + 1, request.find(' ', first_space + 1) - first_space - 1);
            Answer a{404, "not here", ""};
            {
                std::lock_guard lock(mutex_);
                paths_.push_back(path);
                requests_.push_back(request);
                if (auto found = answers_.find(path); found != answers_.end()) a = found->second;
            }
            const std::string response = "HTTP/1.1 " + std::to_string(a.status) + " Canned\r\nContent-Length: " +
                                         std::to_string(a.body.size()) + "\r\n" + a.extra_headers +
                                         "Connection: close\r\n\r\n" + a.body;
            ::send(client, response.data(), response.size(), MSG_NOSIGNAL);
            ::close(client);
        }
    }

    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::map<std::string, Answer> answers_;
    std::vector<std::string> paths_;
    std::vector<std::string> requests_;
};

// The three sources on the local server, with H in each path so a test sees what H was.
favicon::SourceList local_sources(const std::string& base) {
    return [base](const std::string& host) {
        return std::vector<std::string>{base + "/one/" + host, base + "/two/" + host + ".ico",
                                        base + "/three/" + host};
    };
}

std::string base64(const std::string& bytes) {
    gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    std::string text(encoded);
    g_free(encoded);
    return text;
}

std::string failure_text(const std::function<void()>& action) {
    try {
        action();
    } catch (const bridge::CommandFailure& failure) {
        return failure.what();
    }
    return "(no failure)";
}

const std::string kPngSignature("\x89PNG\r\n\x1a\n", 8);

TEST(FetchFavicon, FirstTwoXxAnswerWinsAndLaterSourcesAreNotContacted) {
    IconServer server;
    server.answer("/two/example.com.ico", {200, kPngSignature, "Content-Type: image/x-icon\r\n"});
    server.answer("/three/example.com", {200, "third", ""});
    EXPECT_EQ(favicon::fetch_favicon("https://example.com/page", local_sources(server.base())),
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
    std::string binary;
    for (int i = 0; i < 256; ++i) binary += static_cast<char>(i);
    const std::vector<std::pair<std::string, std::string>> cases{
        {html, "data:image/png;base64," + base64(html)},
        {"", "data:image/png;base64,"},
        {"a", "data:image/png;base64,YQ=="},
        {binary, "data:image/png;base64," + base64(binary)},
    };
    for (const auto& [body, expected] : cases) {
        IconServer server;
        server.answer("/one/example.com", {200, body, "Content-Type: text/html\r\n"});
        EXPECT_EQ(favicon::fetch_favicon("https://example.com/", local_sources(server.base())), expected);
        EXPECT_EQ(server.paths(), std::vector<std::string>{"/one/example.com"});
    }
}

TEST(FetchFavicon, RedirectsAreFollowedAndOtherStatusesMoveOn) {
    IconServer server;
    server.answer("/one/example.com", {302, "", "Location: /moved\r\n"});
    server.answer("/moved", {500, "broken", ""});
    server.answer("/two/example.com.ico", {204, "", ""});
    EXPECT_EQ(favicon::fetch_favicon("https://example.com/", local_sources(server.base())), "data:image/png;base64,");
    EXPECT_EQ(server.paths(), (std::vector<std::string>{"/one/example.com", "/moved", "/two/example.com.ico"}));

    IconServer failing;
    failing.answer("/one/example.com", {301, "", "Location: /icon\r\n"});
    failing.answer("/icon", {200, "icon", ""});
    EXPECT_EQ(favicon::fetch_favicon("https://example.com/", local_sources(failing.base())),
              "data:image/png;base64," + base64("icon"));
}

TEST(FetchFavicon, AllSourcesFailing) {
    IconServer server;  // every path answers 404 or 5xx
    server.answer("/two/example.com.ico", {503, "busy", ""});
    EXPECT_EQ(failure_text([&] { favicon::fetch_favicon("https://example.com/", local_sources(server.base())); }),
              "Failed to fetch favicon");
    EXPECT_EQ(server.paths(),
              (std::vector<std::string>{"/one/example.com", "/two/example.com.ico", "/three/example.com"}));

    // Nothing listening: a port that was just free.
    std::string closed_base;
    {
        IconServer gone;
        closed_base = gone.base();
    }
    EXPECT_EQ(failure_text([&] { favicon::fetch_favicon("https://example.com/", local_sources(closed_base)); }),
              "Failed to fetch favicon");
    // Addresses the client rejects outright count as failed sources too.
    const favicon::SourceList unusable = [](const std::string&) {
        return std::vector<std::string>{"", "notascheme://x", "http://"};
    };
    EXPECT_EQ(failure_text([&] { favicon::fetch_favicon("https://example.com/", unusable); }),
              "Failed to fetch favicon");
}

TEST(FaviconHost, LowerCaseHostWithoutPort) {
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
    EXPECT_EQ(favicon::fetch_favicon("https://EXAMPLE.com:8080/x", local_sources(server.base())),
              "data:image/png;base64," + base64("ok"));
    EXPECT_EQ(server.paths(), std::vector<std::string>{"/one/example.com"});
}

TEST(FaviconHost, AddressesWithoutHostOrNotAddressesAtAll) {
    IconServer server;
    for (const std::string url : {"mailto:x@y.z", "file:///etc/hosts", "urn:isbn:0451450523", "data:,hello",
                                  "http://exa mple.com/", "http://a%2Fb%26c/", "http://a%3Fb/"}) {
        EXPECT_EQ(failure_text([&] { favicon::fetch_favicon(url, local_sources(server.base())); }), "Invalid domain")
            << url;
    }
    for (const std::string text : {"not an address", "example.com", "/relative/path", "", "http://[::1/"}) {
        GError* error = nullptr;
        GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, &error);
        ASSERT_EQ(uri, nullptr) << text;
        const std::string parser_text = error->message;
        g_error_free(error);
        EXPECT_EQ(failure_text([&] { favicon::fetch_favicon(text, local_sources(server.base())); }), parser_text)
            << text;
        EXPECT_NE(parser_text, "Failed to fetch favicon");
    }
    EXPECT_TRUE(server.paths().empty());
}

class InlineExecutor : public bridge::Executor {
public:
    void run_on_main(std::function<void()> task) override { task(); }
    void run_on_worker(std::function<void()> task) override { task(); }
};

TEST(FetchFaviconCommand, AnswersTheDataAddressOrTheFailureText) {
    IconServer server;
    server.answer("/three/example.com", {200, "icon", ""});
    InlineExecutor executor;
    bridge::Router router(executor, bridge::default_permissions());
    app::HostServices services;
    services.favicon_sources = local_sources(server.base());
    app::register_host_commands(router, services);
    auto call = [&](bridge::Json args) {
        std::vector<std::string> replies;
        router.dispatch({"fetch_favicon", std::move(args), "main"},
                        bridge::Reply([&](std::string envelope) { replies.push_back(std::move(envelope)); }));
        EXPECT_EQ(replies.size(), 1u);
        return bridge::Json::parse(replies.at(0));
    };
    EXPECT_EQ(call({{"url", "https://example.com/"}}), bridge::Json({{"ok", "data:image/png;base64,aWNvbg=="}}));
    EXPECT_EQ(call({{"url", "mailto:a@b.c"}}), bridge::Json({{"err", "Invalid domain"}}));
    EXPECT_EQ(call({{"url", "https://other.example/"}}), bridge::Json({{"err", "Failed to fetch favicon"}}));
    EXPECT_EQ(call(bridge::Json::object()),
              bridge::Json({{"err", "invalid args `url` for command `fetch_favicon`: command fetch_favicon missing "
                                    "required key url"}}));
}

}  // namespace
