/*
 * Tests fetching the head of a web page at three levels: the fetch function, the watch that finds
 * where a head ends, and the commands sent through the router. A loopback server maps paths to
 * handlers that write raw bytes, so a test can send odd charsets, endless bodies or nothing at
 * all. Tests register handlers, fetch by address and compare the returned fields or the kind of
 * failure, which is the text before the first colon. The server's limits admit its own endpoint,
 * since local addresses are otherwise refused. Where a cancel must hit a running fetch, the test
 * first waits until the server has logged the request.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <glib.h>

#include "bridge/args.hpp"
#include "bridge/router.hpp"
#include "glib/handles.hpp"
#include "pageinfo/head_watch.hpp"
#include "pageinfo/page_fetch.hpp"
#include "pageinfo/page_info_commands.hpp"
#include "test_support.hpp"

using namespace linkhaven;
using namespace std::chrono_literals;
using pageinfo::PageFetch;
using pageinfo::PageLimits;

namespace {

// Loops because send may accept just part of a large block. Returns false once the client has
// closed, which the streaming handlers take as their signal to end; MSG_NOSIGNAL turns that case
// into an error instead of a SIGPIPE that would kill the test program.
bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const auto sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (sent <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// headers must be empty or consist of complete lines that each end in CRLF, because the Connection
// line follows directly. The length is taken from the body in bytes, so text in other charsets is
// announced correctly.
std::string answer(int status, const std::string& headers, const std::string& body) {
    return "HTTP/1.1 " + std::to_string(status) + " Test\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
           headers + "Connection: close\r\n\r\n" + body;
}

// A loopback HTTP server, a thread per connection, one request each. A path's handler writes the
// whole answer itself, so it can stall, drip or stream without end.
class PageServer {
public:
    using Handler = std::function<void(int fd, const std::atomic<bool>& stopping)>;

    PageServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 from the zeroed struct lets the system choose a free port, and getsockname
        // reports it. Two servers in one test therefore get different endpoints on the same
        // address.
        socklen_t length = sizeof where;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 ||
            ::listen(listener_, 64) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&where), &length) != 0)
            throw std::runtime_error("cannot listen on 127.0.0.1");
        port_ = ntohs(where.sin_port);
        acceptor_ = std::thread([this] { accept_loop(); });
    }
    // Joins the acceptor before the connection threads, so that no thread is added during the
    // second step. A handler that waits has to watch the stopping flag, or the join here would
    // block.
    ~PageServer() {
        stop_ = true;
        acceptor_.join();
        for (auto& t : connections_) t.join();
        ::close(listener_);
    }

    // Replaces any handler already set for the path. It takes the lock, so a test may add paths
    // while the server is running, as the redirect test does.
    void on(const std::string& path, Handler handler) {
        std::lock_guard lock(mutex_);
        handlers_[path] = std::move(handler);
    }
    // Builds the answer once and lets the handler own a copy, so the arguments may be temporaries
    // and repeated requests get identical bytes.
    void page(const std::string& path, int status, const std::string& headers, const std::string& body) {
        const std::string text = answer(status, headers, body);
        on(path, [text](int fd, const std::atomic<bool>&) { send_all(fd, text); });
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::string endpoint() const { return "127.0.0.1:" + std::to_string(port_); }
    // Opens this server's address and port and nothing more. A second server on another port stays
    // closed to the fetch, which the test on local addresses relies on.
    PageLimits limits() const {
        PageLimits limits;
        limits.allowed_local_endpoints = {endpoint()};
        return limits;
    }
    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // Counts requests that have been read and logged, not sockets accepted. The entry is made just
    // before the handler runs, so waiting for a number here means that many fetches have reached
    // the server.
    int connections() const {
        std::lock_guard lock(mutex_);
        return static_cast<int>(requests_.size());
    }

private:
    void accept_loop() {
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            std::lock_guard lock(mutex_);
            connections_.emplace_back([this, fd] { serve(fd); });
        }
    }

    void serve(int fd) {
        std::string request;
        char buffer[4096];
        // Ends at the blank line after the headers, when the client closes, or on stop. Whatever
        // has arrived by then is logged as it is.
        while (request.find("\r\n\r\n") == std::string::npos && !stop_) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            const auto got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0) break;
            request.append(buffer, static_cast<std::size_t>(got));
        }
        // Takes what stands between the first two spaces: in "GET /page HTTP/1.1" they are at 3
        // and 9, which gives five characters from position 4, "/page". The target is not decoded,
        // so handlers must be registered in the encoded form the client sends.
        const auto space = request.find(' ');
        const std::string path =
            space == std::string::npos ? "" : request.substr(space + 1, request.find(' ', space + 1) - space - 1);
        // Copied under the lock and called after it is released. A stalling handler run under the
        // lock would block the other connections as well as on() and connections().
        Handler handler;
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
            if (auto found = handlers_.find(path); found != handlers_.end()) handler = found->second;
        }
        // An unregistered path gets a 404 with an HTML body, which serves as a ready-made error
        // page for the tests.
        if (handler)
            handler(fd, stop_);
        else
            send_all(fd, answer(404, "Content-Type: text/html\r\n", "<title>Not Found</title>"));
        ::close(fd);
    }

    int listener_ = -1;
    int port_ = 0;
    std::thread acceptor_;
    std::vector<std::thread> connections_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::map<std::string, Handler> handlers_;
    std::vector<std::string> requests_;
};

// Catches command failures alone, so any other exception escapes and fails the test. If nothing is
// thrown, the returned text has no colon, kind_of hands it back whole, and it matches none of the
// expected kinds.
std::string failure_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const bridge::CommandFailure& failure) {
        return failure.what();
    }
    return "(no failure)";
}

std::string kind_of(const std::string& failure) { return failure.substr(0, failure.find(':')); }

// The result is built with an explicit length, because converted text need not end at the first
// zero byte. A conversion the platform lacks throws, so the test does not go on with wrong bytes.
std::string in_charset(const std::string& utf8, const char* charset) {
    gsize written = 0;
    glib::g_str_ptr converted(
        g_convert(utf8.data(), static_cast<gssize>(utf8.size()), charset, "UTF-8", nullptr, &written, nullptr));
    if (!converted) throw std::runtime_error(std::string("cannot convert to ") + charset);
    return std::string(converted.get(), written);
}

// Ends exactly at the closing head tag, so a test can append a body of its own or compare a
// fetched body with it directly.
const std::string kHead =
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Hello &amp; welcome</title>"
    "<meta property=\"og:title\" content=\"Open title\"></head>";

TEST(FetchPage, PagesInAnyCharsetComeBackAsTheServerSentThem) {
    PageServer server;
    struct Case {
        std::string path;
        std::string content_type;
        std::string bytes;
    };
    const std::string chinese =
        "<html><head><meta charset=\"gbk\"><title>中文标题 — 新闻</title></head><body>正文</body>";
    const std::string big5 =
        "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=big5\">"
        "<title>繁體標題</title></head><body>內文</body></html>";
    const std::string sjis = "<html><head><title>日本語のタイトル</title></head><body>本文</body></html>";
    // The charset is named in the header, in a meta element, in both or just by a byte order mark.
    // For /gb18030 the header and the document's own meta element disagree. The fetch must hand
    // back the bytes and the header value untouched and leave decoding to its caller.
    const std::vector<Case> cases{
        {"/utf8", "text/html; charset=utf-8", kHead + "<body><p>text</p></body></html>"},
        {"/gbk", "text/html", in_charset(chinese, "GBK")},
        {"/big5", "text/html", in_charset(big5, "BIG5")},
        {"/sjis", "text/html; charset=Shift_JIS", in_charset(sjis, "SHIFT_JIS")},
        {"/gb18030", "text/html; charset=gb18030", in_charset(chinese, "GB18030")},
        {"/euckr", "text/html; charset=euc-kr", in_charset("<title>한국어 제목</title><p>본문", "EUC-KR")},
        {"/bom", "", "\xEF\xBB\xBF" + kHead + "<body></body>"},
        {"/xhtml", "application/xhtml+xml", kHead},
    };
    for (const auto& c : cases)
        server.page(c.path, 200, c.content_type.empty() ? "" : "Content-Type: " + c.content_type + "\r\n", c.bytes);
    for (const auto& c : cases) {
        const PageFetch page = pageinfo::fetch_page(server.base() + c.path, server.limits(), false);
        EXPECT_EQ(page.status, 200) << c.path;
        EXPECT_EQ(page.content_type, c.content_type) << c.path;
        EXPECT_EQ(page.final_url, server.base() + c.path) << c.path;
        EXPECT_TRUE(page.head_complete) << c.path;
        EXPECT_FALSE(page.truncated) << c.path;
        // Whole, or cut after the head: never cut inside it.
        EXPECT_EQ(c.bytes.substr(0, page.body.size()), page.body) << c.path;
        // Tags are plain ASCII bytes in all of these charsets, so the raw body can be searched
        // without converting it.
        EXPECT_NE(page.body.find("</title>"), std::string::npos) << c.path;
    }
    // The request asks for a page, in Chinese first.
    const auto requests = server.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_NE(requests[0].find("Accept-Language: zh-CN"), std::string::npos) << requests[0];
    EXPECT_NE(requests[0].find("User-Agent: Mozilla/5.0"), std::string::npos) << requests[0];
}

// What the watch says for documents fed in pieces of every size: the point where it ends must be
// past the head's last element and before the body's text.
TEST(HeadWatch, EndsWithTheHeadWhereverThePiecesBreak) {
    // Where ends is false, last_in_head is not looked at, since the watch is then fed the whole
    // document without reporting an end.
    struct Case {
        const char* name;
        std::string document;
        bool ends;
        std::string last_in_head;  // must have been fed when the watch ends
    };
    // The script and comment cases hold text that looks like the start of a body, which must not
    // end the head. In Shift_JIS the characters ソ and 表 have 0x5C, the ASCII backslash, as their
    // second byte, so a scan by bytes meets it inside the title.
    const std::vector<Case> cases{
        {"explicit", "<html><head><title>t</title><meta name=description content=d></head><body>b", true, "content=d>"},
        {"implied by a body element", "<title>t</title><meta property=og:title content=x><div>body", true,
         "content=x>"},
        {"upper case", "<HTML><HEAD><TITLE>t</TITLE></HEAD><BODY>", true, "</TITLE>"},
        {"frameset", "<html><head><title>t</title></head><frameset>", true, "</title>"},
        {"script with markup", "<head><script>var s = '<body>';</script><title>t</title></head><body>", true,
         "<title>t</title>"},
        {"comment with markup", "<head><!-- </head><body> --><title>t</title></head><body>", true, "<title>t</title>"},
        {"head still open", "<html><head><title>t</title><meta name=a content=b>", false, ""},
        {"gbk bytes", in_charset("<head><title>标题表</title></head><body>", "GBK"), true, "</title>"},
        {"shift_jis bytes", in_charset("<head><title>ソース表示</title></head><body>", "SHIFT_JIS"), true, "</title>"},
    };
    for (const auto& c : cases) {
        // Single bytes split each tag at every position, pieces of seven cut at shifting places,
        // and the last size feeds the document in one go. The verdict must be the same for all
        // three.
        for (std::size_t piece : {std::size_t{1}, std::size_t{7}, c.document.size()}) {
            pageinfo::HeadWatch watch;
            std::size_t fed = 0;
            // feed returns true for the piece in which the head ends, and the loop stops before
            // adding that piece to fed. With pieces of 7 and the end found at fed 42, the line
            // after the loop raises it to 49, so that seen includes the piece that decided.
            while (fed < c.document.size() &&
                   !watch.feed(c.document.data() + fed, std::min(piece, c.document.size() - fed)))
                fed += std::min(piece, c.document.size() - fed);
            if (fed < c.document.size()) fed += std::min(piece, c.document.size() - fed);
            EXPECT_EQ(watch.head_ended(), c.ends) << c.name << " in pieces of " << piece;
            if (c.ends) {
                const std::string seen = c.document.substr(0, fed);
                EXPECT_NE(seen.find(c.last_in_head), std::string::npos) << c.name << " in pieces of " << piece;
            }
        }
    }
}

TEST(FetchPage, ALargePageIsReadOnlyToTheEndOfItsHeadOrTheLimit) {
    PageServer server;
    // Far above both the 1 MiB kept by the fetch and what socket buffers absorb, so a client that
    // reads on to the end shows clearly in the counters.
    constexpr std::size_t kFifty = 50u * 1024 * 1024;
    // Atomic because the handlers add to them on the server's threads while the test thread reads
    // them.
    std::atomic<std::size_t> sent_after_head{0};
    std::atomic<std::size_t> sent_in_head{0};
    // 50 MiB of body after an ordinary head, sent as fast as the client takes it.
    server.on("/huge", [&](int fd, const std::atomic<bool>& stopping) {
        std::string start =
            "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(kHead.size() + kFifty) +
            "\r\n\r\n" + kHead;
        if (!send_all(fd, start)) return;
        const std::string block(64 * 1024, 'x');
        // A block is counted after send_all has accepted it, so the total includes data still
        // lying in socket buffers. A client that hangs up makes send_all fail and ends the loop
        // early.
        for (std::size_t sent = 0; sent < kFifty && !stopping; sent += block.size()) {
            if (!send_all(fd, block)) return;
            sent_after_head += block.size();
        }
    });
    // A head that never ends: 50 MiB of script inside it.
    server.on("/endless-head", [&](int fd, const std::atomic<bool>& stopping) {
        // Sends no Content-Length, so the client cannot tell from the headers how much will
        // follow. The script element is never closed, and the head therefore has no end to find.
        if (!send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n<html><head><title>t</title><script>"))
            return;
        const std::string block(64 * 1024, 'y');
        for (std::size_t sent = 0; sent < kFifty && !stopping; sent += block.size()) {
            if (!send_all(fd, block)) return;
            sent_in_head += block.size();
        }
    });

    const auto started = std::chrono::steady_clock::now();
    const PageFetch huge = pageinfo::fetch_page(server.base() + "/huge", server.limits(), false);
    EXPECT_TRUE(huge.head_complete);
    EXPECT_FALSE(huge.truncated);
    // Reading may run past the head by what was already received, so the size is bounded and not
    // compared exactly.
    EXPECT_LT(huge.body.size(), std::size_t{1024 * 1024});
    EXPECT_EQ(huge.body.substr(0, kHead.size()), kHead);

    const PageFetch endless = pageinfo::fetch_page(server.base() + "/endless-head", server.limits(), false);
    EXPECT_FALSE(endless.head_complete);
    EXPECT_TRUE(endless.truncated);
    // Cut at exactly 1 MiB, although the data arrives in blocks that do not line up with that size
    // after the opening text.
    EXPECT_EQ(endless.body.size(), std::size_t{1024 * 1024});
    EXPECT_NE(endless.body.find("<title>t</title>"), std::string::npos);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_LT(took, 8s) << "the two fetches took "
                        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    // The client stopped reading: the server never got far (socket buffers hold a few MiB at most).
    EXPECT_LT(sent_after_head.load(), std::size_t{16} * 1024 * 1024);
    EXPECT_LT(sent_in_head.load(), std::size_t{16} * 1024 * 1024);
}

TEST(FetchPage, AnswersThatAreNotPagesAreNotRead) {
    PageServer server;
    // Three times the 1 MiB reading limit, so a body that was read by mistake could not come back
    // empty.
    const std::string png(3 * 1024 * 1024, '\x89');
    server.page("/image", 200, "Content-Type: image/png\r\n", png);
    server.page("/pdf", 200, "Content-Type: application/pdf\r\n", "%PDF-1.7");
    server.page("/text", 200, "Content-Type: text/plain; charset=utf-8\r\n", "<title>not markup</title>");
    server.page("/empty", 204, "", "");
    struct Case {
        std::string path;
        long status;
        std::string type;
    };
    // Three things keep a body from being read here: a type that is not a page, an error status
    // even though its type is HTML, and a status without content. The plain text case contains a
    // title tag, which must not count as markup.
    for (const Case& c : std::vector<Case>{{"/image", 200, "image/png"},
                                           {"/pdf", 200, "application/pdf"},
                                           {"/text", 200, "text/plain; charset=utf-8"},
                                           {"/missing", 404, "text/html"},
                                           {"/empty", 204, ""}}) {
        const PageFetch page = pageinfo::fetch_page(server.base() + c.path, server.limits(), false);
        EXPECT_EQ(page.status, c.status) << c.path;
        EXPECT_EQ(page.content_type, c.type) << c.path;
        EXPECT_EQ(page.body, "") << c.path;
    }
}

TEST(FetchPage, RedirectsAreFollowedUpToTen) {
    PageServer server;
    // hop1 leads to hop2 and so on until hop10 leads to /end, which makes ten redirects, the most
    // allowed. Odd hops use 301 and even ones 302, so both kinds are followed in one chain.
    for (int i = 1; i <= 10; ++i) {
        const std::string next = i == 10 ? "/end" : "/hop" + std::to_string(i + 1);
        server.page("/hop" + std::to_string(i), i % 2 ? 301 : 302, "Location: " + next + "\r\n", "");
    }
    server.page("/end", 200, "Content-Type: text/html\r\n", kHead);
    server.page("/loop", 302, "Location: /loop\r\n", "");
    server.page("/to-ftp", 302, "Location: ftp://127.0.0.1/file\r\n", "");

    const PageFetch chain = pageinfo::fetch_page(server.base() + "/hop1", server.limits(), false);
    EXPECT_EQ(chain.status, 200);
    EXPECT_EQ(chain.final_url, server.base() + "/end");
    EXPECT_EQ(chain.body, kHead);

    // Eleven hops are one too many.
    server.page("/hop0", 301, "Location: /hop1\r\n", "");
    EXPECT_EQ(kind_of(failure_of([&] { pageinfo::fetch_page(server.base() + "/hop0", server.limits(), false); })),
              "redirects");
    EXPECT_EQ(kind_of(failure_of([&] { pageinfo::fetch_page(server.base() + "/loop", server.limits(), false); })),
              "redirects");
    // The scheme is checked on redirect targets too, so a web address cannot lead the fetch to
    // another protocol.
    EXPECT_EQ(kind_of(failure_of([&] { pageinfo::fetch_page(server.base() + "/to-ftp", server.limits(), false); })),
              "unsupported");
}

TEST(FetchPage, LocalAddressesOnlyWhenAllowed) {
    PageServer server;
    server.page("/page", 200, "Content-Type: text/html\r\n", kHead);
    // Same address as the first server but a different port, which shows that the permission is
    // tied to the endpoint and not to the host.
    PageServer inside;  // not among the allowed endpoints
    inside.page("/page", 200, "Content-Type: text/html\r\n", kHead);
    server.page("/inside", 302, "Location: " + inside.base() + "/page\r\n", "");

    // Without the user's word neither the address itself nor a redirect may reach inside.
    EXPECT_EQ(kind_of(failure_of([&] { pageinfo::fetch_page(inside.base() + "/page", server.limits(), false); })),
              "private");
    EXPECT_EQ(kind_of(failure_of([&] { pageinfo::fetch_page(server.base() + "/inside", server.limits(), false); })),
              "private");
    // Failing with the right kind is not enough: no request may have arrived at the inner server,
    // not even one whose answer was thrown away.
    EXPECT_EQ(inside.connections(), 0);

    // With the last argument true the same redirect goes through, so the refusals above came from
    // the permission and not from a broken address.
    const PageFetch allowed = pageinfo::fetch_page(server.base() + "/inside", server.limits(), true);
    EXPECT_EQ(allowed.final_url, inside.base() + "/page");
    EXPECT_EQ(allowed.body, kHead);
}

TEST(FetchPage, AddressesThatCannotBeFetched) {
    const PageLimits limits;
    struct Case {
        std::string url;
        std::string kind;
    };
    // Private addresses are allowed in these calls, so the failure must come from the address
    // itself and cannot be the kind "private".
    for (const Case& c : std::vector<Case>{{"not an address", "invalid"},
                                           {"", "invalid"},
                                           {"ftp://example.com/file", "unsupported"},
                                           {"file:///etc/passwd", "unsupported"},
                                           {"javascript:alert(1)", "unsupported"},
                                           {"http://", "invalid"}})
        EXPECT_EQ(kind_of(failure_of([&] { pageinfo::fetch_page(c.url, limits, true); })), c.kind) << c.url;

    // An address with spaces and non-ASCII text is sent encoded, as a browser would.
    PageServer server;
    // Registered in encoded form because the server compares raw targets. The space has to become
    // %20 while the existing escapes stay as they are; encoding them again would turn %E4 into
    // %25E4 and end at the 404 page.
    server.page("/a%20b/%E4%B8%AD", 200, "Content-Type: text/html\r\n", kHead);
    EXPECT_EQ(pageinfo::fetch_page(server.base() + "/a b/%E4%B8%AD", server.limits(), false).body, kHead);
}

TEST(FetchPage, AStallEndsAtTheDeadlineAndACancelSooner) {
    PageServer server;
    auto hold = [](int, const std::atomic<bool>& stopping) {
        while (!stopping) std::this_thread::sleep_for(10ms);
    };
    server.on("/stall", hold);
    // Headers, a little of the head, then nothing more.
    server.on("/drip", [](int fd, const std::atomic<bool>& stopping) {
        // Part of a page has arrived when the stream falls silent. The fetch must still report a
        // timeout and not hand back the half head as a result.
        send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n<html><head><title>half");
        while (!stopping) std::this_thread::sleep_for(10ms);
    });
    auto limits = server.limits();
    limits.deadline = 1500ms;
    for (const char* path : {"/stall", "/drip"}) {
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(kind_of(failure_of([&] { pageinfo::fetch_page(server.base() + path, limits, false); })), "timeout")
            << path;
        // Wide enough for the 1.5 s deadline on a slow machine, but short enough to notice a fetch
        // that tries several times or ignores the limit.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 6s) << path;
    }

    // Both time limits are moved out of reach, so the cancel flag is the one thing left that can
    // end the next fetch in time.
    limits.deadline = 1h;
    limits.low_speed_time = std::chrono::hours(1);
    std::atomic<bool> cancel{false};
    // Runs on its own thread because fetch_page blocks until it is done. It asks the callback
    // whether to give up, so the flag is read there while the test thread sets it.
    auto fetch = std::async(std::launch::async, [&] {
        return failure_of(
            [&] { pageinfo::fetch_page(server.base() + "/stall", limits, false, [&] { return cancel.load(); }); });
    });
    while (server.connections() < 3) std::this_thread::sleep_for(5ms);
    // The server has logged three requests by now: one for /stall and one for /drip in the loop
    // above, then this one. The cancel therefore meets a transfer that is waiting for its answer.
    cancel = true;
    ASSERT_EQ(fetch.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(kind_of(fetch.get()), "cancelled");
}

// The commands as the page sends them, through the router.
class PageInfoCommands : public ::testing::Test {
protected:
    // An hour for both limits means that a stalled fetch in these tests ends by cancel or shutdown
    // and not by timing out, which would produce a different kind of failure.
    void SetUp() override {
        auto limits = server.limits();
        limits.deadline = 1h;
        limits.low_speed_time = std::chrono::hours(1);
        fetcher = std::make_shared<pageinfo::PageInfoFetcher>(limits);
        pageinfo::register_page_info_commands(router, fetcher);
        server.page("/page", 200, "Content-Type: text/html; charset=utf-8\r\n", kHead);
        server.on("/stall", [](int, const std::atomic<bool>& stopping) {
            while (!stopping) std::this_thread::sleep_for(10ms);
        });
    }
    // Ends fetches that are still running while the server and router exist. It also runs after
    // the test that has shut the fetcher down itself, so a second call must be possible.
    void TearDown() override { fetcher->shutdown(2s); }

    // The envelope the page would receive, once it arrives.
    std::future<std::string> call(bridge::Json args, const std::string& command = "fetch_page_info") {
        // Shared with the reply because a fetch answers after this function has returned. A
        // promise takes one value, so a command that answered twice would throw on the second
        // reply.
        auto promise = std::make_shared<std::promise<std::string>>();
        auto answer = promise->get_future();
        router.dispatch({command, std::move(args), "main"},
                        bridge::Reply([promise](std::string envelope) { promise->set_value(std::move(envelope)); }));
        return answer;
    }

    // Declared first and so destroyed last: the server is still there while the fetcher and the
    // router are taken down.
    PageServer server;
    linkhaven::testing::InlineExecutor executor;
    bridge::Router router{executor, bridge::default_permissions()};
    std::shared_ptr<pageinfo::PageInfoFetcher> fetcher;
};

TEST_F(PageInfoCommands, AnswersWithTheAddressStatusTypeAndTheHeadInBase64) {
    auto answer = call({{"url", server.base() + "/page"}});
    ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
    const auto envelope = bridge::Json::parse(answer.get());
    ASSERT_TRUE(envelope.contains("ok")) << envelope.dump();
    const auto& ok = envelope["ok"];
    EXPECT_EQ(ok["url"], server.base() + "/page");
    EXPECT_EQ(ok["status"], 200);
    EXPECT_EQ(ok["contentType"], "text/html; charset=utf-8");
    EXPECT_EQ(ok["complete"], true);
    EXPECT_EQ(ok["truncated"], false);
    gsize length = 0;
    // The body travels as base64 because JSON strings must be valid Unicode, while a page may come
    // in any charset. GLib allocates the decoded buffer, which is released with g_free after its
    // bytes have been copied using the reported length.
    guchar* decoded = g_base64_decode(ok["body"].get<std::string>().c_str(), &length);
    const std::string body(reinterpret_cast<const char*>(decoded), length);
    g_free(decoded);
    EXPECT_EQ(body, kHead);
}

TEST_F(PageInfoCommands, ArgumentsAreChecked) {
    struct Case {
        bridge::Json args;
        std::string command;
        std::string error;
    };
    // The messages are compared word for word, so a change to the wording of argument errors shows
    // up here. The address in the third case is well formed; it is the text given for a boolean
    // that has to be reported.
    const std::vector<Case> cases{
        {bridge::Json::object(), "fetch_page_info",
         "invalid args `url` for command `fetch_page_info`: command fetch_page_info missing required key url"},
        {{{"url", 5}},
         "fetch_page_info",
         "invalid args `url` for command `fetch_page_info`: invalid type: integer `5`, expected a string"},
        {{{"url", "http://example.com/"}, {"allowPrivate", "yes"}},
         "fetch_page_info",
         "invalid args `allowPrivate` for command `fetch_page_info`: invalid type, expected a boolean"},
        {bridge::Json::object(), "cancel_page_info",
         "invalid args `slot` for command `cancel_page_info`: command cancel_page_info missing required key slot"},
    };
    for (const auto& c : cases) {
        auto answer = call(c.args, c.command);
        ASSERT_EQ(answer.wait_for(1s), std::future_status::ready);
        EXPECT_EQ(bridge::Json::parse(answer.get()), bridge::Json({{"err", c.error}}));
    }
}

// A slot holds one request at a time, and a newer one replaces it. Two stalled fetches in
// different slots show that the replacement touches its own slot and no other.
TEST_F(PageInfoCommands, ANewerRequestInTheSameSlotCancelsTheOlder) {
    auto stalled = call({{"url", server.base() + "/stall"}, {"slot", "editor"}});
    auto other_slot = call({{"url", server.base() + "/stall"}, {"slot", "bulk-0"}});
    while (server.connections() < 2) std::this_thread::sleep_for(5ms);
    // Both stalled fetches have reached the server at this point, so the older one in this slot is
    // cancelled in flight and not before it began.
    auto newer = call({{"url", server.base() + "/page"}, {"slot", "editor"}});

    ASSERT_EQ(stalled.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(kind_of(bridge::Json::parse(stalled.get())["err"].get<std::string>()), "cancelled");
    ASSERT_EQ(newer.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(bridge::Json::parse(newer.get()).contains("ok"));
    // Another slot is left alone until it is cancelled by name.
    EXPECT_EQ(other_slot.wait_for(200ms), std::future_status::timeout);
    auto cancelled = call({{"slot", "bulk-0"}}, "cancel_page_info");
    EXPECT_EQ(cancelled.get(), R"({"ok":null})");
    ASSERT_EQ(other_slot.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(kind_of(bridge::Json::parse(other_slot.get())["err"].get<std::string>()), "cancelled");
}

TEST_F(PageInfoCommands, ShutdownEndsStalledFetches) {
    std::vector<std::future<std::string>> answers;
    // No slot is given, so these six do not replace one another. Four run at once and two wait in
    // line, which is why the test waits for four requests before it goes on.
    for (int i = 0; i < 6; ++i) answers.push_back(call({{"url", server.base() + "/stall"}}));
    while (server.connections() < 4) std::this_thread::sleep_for(5ms);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(fetcher->shutdown(5s));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
    // The four running ones were cancelled; the two still in line were dropped, which answers too.
    std::vector<std::string> errors;
    for (auto& answer : answers) {
        // A wait of zero: the answers must be there by the time shutdown returns, including those
        // of fetches that had not started.
        ASSERT_EQ(answer.wait_for(0s), std::future_status::ready);
        errors.push_back(bridge::Json::parse(answer.get())["err"].get<std::string>());
    }
    EXPECT_EQ(
        std::count_if(errors.begin(), errors.end(), [](const std::string& e) { return kind_of(e) == "cancelled"; }), 4);
    // A request made after shutdown must still be answered, with the same kind of failure, so that
    // its caller is not left waiting.
    auto late = call({{"url", server.base() + "/page"}});
    ASSERT_EQ(late.wait_for(1s), std::future_status::ready);
    EXPECT_EQ(kind_of(bridge::Json::parse(late.get())["err"].get<std::string>()), "cancelled");
}

}  // namespace
