/*
 * Runs the link checker against small HTTP servers on loopback addresses, first through
 * LinkChecker directly and then as JSON commands through the router. A test starts its servers,
 * builds targets from their base addresses, starts a run and polls progress by index until the run
 * ends or the test has seen enough. The path in a link selects how the server behaves, and the
 * server logs request lines that a test can count afterwards. Servers may share one counter
 * object, so the limits on parallel transfers are measured at the receiving end. Shortened time
 * limits keep the stalling cases down to seconds.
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
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bridge/router.hpp"
#include "linkcheck/link_check.hpp"
#include "linkcheck/link_check_commands.hpp"
#include "test_support.hpp"

using namespace linkhaven;
using namespace std::chrono_literals;
using linkcheck::LinkChecker;
using linkcheck::Outcome;
using linkcheck::Target;

namespace {

// Transfers in flight at the servers, overall and per server, with the highest counts seen.
struct Concurrency {
    std::mutex mutex;
    int now = 0;
    int peak = 0;
    std::map<std::string, int> host_now;
    std::map<std::string, int> host_peak;

    // Increments before comparing, so the caller is part of the peak: with two transfers inside, a
    // third sets now to 3 and peak to 3. Both counts change under one lock because the threads of
    // several servers share the object.
    void enter(const std::string& host) {
        std::lock_guard lock(mutex);
        peak = std::max(peak, ++now);
        host_peak[host] = std::max(host_peak[host], ++host_now[host]);
    }
    // Must be paired with one enter for the same host. A second call would push the counts below
    // the real number and hide a broken limit.
    void leave(const std::string& host) {
        std::lock_guard lock(mutex);
        --now;
        --host_now[host];
    }
};

// A small HTTP/1.1 server on one loopback address, a thread per connection, one request per
// connection. Paths:
//   /ok 200 · /moved 301 → /ok · /slash 301 → /ok/ · /loop 302 → /loop · /gone 404 · /removed 410
//   /nohead 405 to HEAD, 200 to GET · /busy 429 · /flaky 500 the first time, 200 after · /down 500
//   /slow 200 after 300 ms · /stall never answers · /drip one byte every 300 ms
class TestServer {
public:
    // A null concurrency turns the counting off. Otherwise the object must outlive the server,
    // whose connection threads write to it.
    explicit TestServer(const std::string& address, Concurrency* concurrency = nullptr)
        : address_(address), concurrency_(concurrency) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in where{};
        where.sin_family = AF_INET;
        ::inet_pton(AF_INET, address.c_str(), &where.sin_addr);
        // The port is still 0 from the zeroed struct, so bind picks a free one and getsockname
        // reads it back. Test runs therefore do not compete for a fixed port.
        socklen_t length = sizeof where;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 ||
            ::listen(listener_, 128) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&where), &length) != 0)
            throw std::runtime_error("cannot listen on " + address);
        port_ = ntohs(where.sin_port);
        // Started last, because the loop polls the listener straight away and needs it bound and
        // listening.
        acceptor_ = std::thread([this] { accept_loop(); });
    }
    // The order matters: the acceptor is joined first so that connections_ can no longer grow
    // while its threads are joined. The listener is closed last, when no thread polls it any more.
    ~TestServer() {
        stop_ = true;
        acceptor_.join();
        for (auto& t : connections_) t.join();
        ::close(listener_);
    }

    std::string base() const { return "http://" + address_ + ":" + std::to_string(port_); }
    std::string tls_base() const { return "https://" + address_ + ":" + std::to_string(port_); }
    // Matches the whole logged text of method and target, query included: "GET /ok?3" is not
    // counted for "GET /ok".
    int requests(const std::string& line) const {
        std::lock_guard lock(mutex_);
        return static_cast<int>(std::count(seen_.begin(), seen_.end(), line));
    }

private:
    void accept_loop() {
        while (!stop_) {
            // The 50 ms timeout lets the loop notice stop_ when nobody connects; a blocking accept
            // would hang the destructor.
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            connections_.emplace_back([this, fd] { serve(fd); });
        }
    }

    // Sleeps in small steps so that the server's end is never held by a stalled answer.
    bool nap(std::chrono::milliseconds total) {
        for (auto waited = 0ms; waited < total && !stop_; waited += 10ms) std::this_thread::sleep_for(10ms);
        return !stop_;
    }

    // Handles one connection from reading the request to closing the socket. The request is logged
    // before it is answered, so a count taken after an answer has arrived includes it.
    void serve(int fd) {
        std::string request;
        char buffer[2048];
        // Reads until the blank line that ends the headers. A first byte of 0x16 marks a TLS
        // handshake record, which need not contain such a line, so waiting for one would leave
        // both sides stuck until the client gave up.
        while (request.find("\r\n\r\n") == std::string::npos && !(request.size() > 0 && request[0] == '\x16') &&
               !stop_) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            request.append(buffer, static_cast<std::size_t>(n));
        }
        // A TLS greeting gets a plain-text answer, as a server without TLS on that port would give.
        if (!request.empty() && request[0] == '\x16') {
            // This branch comes before the log and the counters, so a TLS attempt shows up in
            // neither.
            const std::string text = "HTTP/1.1 400 Bad Request\r\n\r\n";
            ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
            ::close(fd);
            return;
        }
        // Keeps method and target: "GET /ok?3 HTTP/1.1" becomes "GET /ok?3".
        const std::string line = request.substr(0, request.find(" HTTP/"));
        {
            std::lock_guard lock(mutex_);
            seen_.push_back(line);
        }
        // The transfer counts as ended just before its answer goes out: the client may start its next
        // transfer as soon as it has read the answer, possibly before this thread runs again.
        bool counted = concurrency_ != nullptr;
        if (counted) concurrency_->enter(address_);
        // The flag makes this harmless to repeat. It runs before each piece sent and again at the
        // end of serve, yet the counters drop once per request.
        auto leave = [&] {
            if (counted) concurrency_->leave(address_);
            counted = false;
        };
        const bool head = line.starts_with("HEAD ");
        std::string path = line.substr(line.find(' ') + 1);
        // The query is dropped for choosing the behaviour, so "/slow?0" and "/slow?1" are
        // different links that are served alike.
        path = path.substr(0, path.find('?'));
        auto send_text = [&](const std::string& text) {
            leave();
            ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        };
        auto answer = [&](int status, const std::string& extra = {}) {
            const std::string body = "hello";
            // A HEAD answer announces the same length of 5 but carries no body, as HTTP requires.
            send_text("HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
                      "\r\nConnection: close\r\n" + extra + "\r\n" + (head ? "" : body));
        };
        if (path == "/ok") {
            answer(200);
        } else if (path == "/ok/") {
            answer(200);
        } else if (path == "/moved") {
            answer(301, "Location: /ok\r\n");
        } else if (path == "/slash") {
            answer(301, "Location: /ok/\r\n");
        } else if (path == "/loop") {
            answer(302, "Location: /loop\r\n");
        } else if (path == "/gone") {
            answer(404);
        } else if (path == "/removed") {
            answer(410);
        } else if (path == "/nohead") {
            answer(head ? 405 : 200);
        } else if (path == "/busy") {
            answer(429);
        } else if (path == "/flaky") {
            // The current request is already in the log, so the first one counts 1 and gets 500,
            // and the second counts 2 and gets 200. HEAD and GET are added up because the retry
            // may use either method.
            answer(requests("GET /flaky") + requests("HEAD /flaky") > 1 ? 200 : 500);
        } else if (path == "/down") {
            answer(500);
        } else if (path == "/slow") {
            if (nap(300ms)) answer(200);
        } else if (path == "/stall") {
            // Far longer than the deadlines set in these tests, so the client gives up first or
            // stop_ cuts the nap short. The connection then closes without an answer.
            nap(60s);
        } else if (path == "/drip") {
            // These 43 bytes at 300 ms each take about 13 s. Data keeps arriving, yet at three or
            // four bytes a second it stays below the 10 set in short_limits, and the 1.5 s
            // deadline passes long before the end.
            const std::string text = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
            for (char c : text) {
                if (!nap(300ms)) break;
                send_text(std::string(1, c));
            }
        } else {
            answer(404);
        }
        // Covers the paths that sent nothing, such as a stall, whose transfer would otherwise
        // count as running for good.
        leave();
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }

    std::string address_;
    Concurrency* concurrency_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread acceptor_;
    std::vector<std::thread> connections_;  // touched by the acceptor only, joined after it ended
    // Guards seen_, which connection threads append to while the test thread counts in it.
    mutable std::mutex mutex_;
    std::vector<std::string> seen_;
};

// Limits small enough for a stalled link to fail twice within seconds: two deadlines of 1.5 s and
// a pause of 0.1 s make 3.1 s. Tests that need a stall to last raise the deadline themselves.
linkcheck::CheckLimits short_limits() {
    linkcheck::CheckLimits limits;
    limits.deadline = 1500ms;
    limits.low_speed_time = 1s;
    limits.low_speed_bytes = 10;
    limits.retry_pause = 100ms;
    return limits;
}

// Runs one check to its end and returns the outcomes by id, with the time it took.
std::map<std::string, Outcome> check_all(LinkChecker& checker, const std::vector<Target>& targets,
                                         std::chrono::milliseconds* took = nullptr) {
    const auto began = std::chrono::steady_clock::now();
    const auto run = checker.start(targets);
    std::map<std::string, Outcome> found;
    std::size_t from = 0;
    // Gives up after about 12 s (600 polls of 20 ms) and returns what it has, so callers compare
    // the number of outcomes with the number of targets first. Moving from forward by the results
    // received makes the next poll return just the newer ones.
    for (int i = 0; i < 600; ++i) {
        auto p = checker.progress(run, from);
        from += p.results.size();
        // Expects string ids. An id that occurred twice would keep its last outcome and make the
        // map smaller than the target list.
        for (auto& outcome : p.results) found[outcome.id.get<std::string>()] = outcome;
        if (!p.running) break;
        std::this_thread::sleep_for(20ms);
    }
    if (took) *took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
    return found;
}

}  // namespace

TEST(LinkCheck, EachKindOfAnswerEndsAsItsOutcome) {
    TestServer server("127.0.0.1");
    const std::string b = server.base();
    // A port that was just free: nothing listens there.
    int closed_port = 0;
    {
        // The socket is bound to learn a free port but never listens, and it is closed before the
        // check starts, so a connection to that port is refused.
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t l = sizeof a;
        ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &l);
        closed_port = ntohs(a.sin_port);
        ::close(s);
    }
    // An empty final_url means the value is not compared. attempts counts requests across method
    // changes and retries, and is 0 for addresses turned down without a request.
    struct Case {
        std::string id, url;
        long status;
        std::string error, final_url;
        int attempts;
    };
    const std::vector<Case> cases = {
        {"ok", b + "/ok", 200, "", b + "/ok", 1},
        {"moved", b + "/moved", 200, "", b + "/ok", 1},
        {"slash", b + "/slash", 200, "", b + "/ok/", 1},
        {"loop", b + "/loop", 0, "redirects", "", 1},
        {"gone", b + "/gone", 404, "", b + "/gone", 1},
        {"removed", b + "/removed", 410, "", b + "/removed", 1},
        {"nohead", b + "/nohead", 200, "", b + "/nohead", 2},  // HEAD refused, then GET
        {"busy", b + "/busy", 429, "", b + "/busy", 1},
        {"flaky", b + "/flaky", 200, "", b + "/flaky", 2},  // 500, then the second try
        {"down", b + "/down", 500, "", b + "/down", 2},
        {"stall", b + "/stall", 0, "timeout", "", 2},
        {"drip", b + "/drip", 0, "timeout", "", 2},
        {"tls", server.tls_base() + "/ok", 0, "tls", "", 1},
        {"refused", "http://127.0.0.1:" + std::to_string(closed_port) + "/", 0, "refused", "", 1},
        {"dns", "http://no-such-host.invalid/", 0, "dns", "", 1},
        {"mail", "mailto:someone@example.org", 0, "unsupported", "", 0},
        {"ftp", "ftp://example.org/file", 0, "unsupported", "", 0},
        {"broken", "http://", 0, "invalid", "", 0},
    };
    std::vector<Target> targets;
    for (const auto& c : cases) targets.push_back({c.id, c.url});

    LinkChecker checker(short_limits());
    std::chrono::milliseconds took{};
    const auto found = check_all(checker, targets, &took);
    // Stops here if an outcome is missing, since found.at below would throw for its id.
    ASSERT_EQ(found.size(), cases.size());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const auto& o = found.at(c.id);
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.error, c.error);
        if (!c.final_url.empty()) {
            EXPECT_EQ(o.final_url, c.final_url);
        }
        EXPECT_EQ(o.attempts, c.attempts);
    }
    // The refused HEAD must not be repeated: the two attempts are one request of each method.
    EXPECT_EQ(server.requests("HEAD /nohead"), 1);
    EXPECT_EQ(server.requests("GET /nohead"), 1);
    // Everything stalls at most two deadlines plus the pause, not one after another.
    EXPECT_LT(took, 6s);
}

// Six hosts with five links each give 30 transfers of 300 ms. Two per host alone would allow 12 at
// once, so the total of eight is a limit that really comes into play.
TEST(LinkCheck, AtMostEightTransfersAndTwoPerHost) {
    Concurrency seen;
    std::vector<std::unique_ptr<TestServer>> servers;
    std::vector<Target> targets;
    for (int h = 2; h <= 7; ++h) {
        servers.push_back(std::make_unique<TestServer>("127.0.0." + std::to_string(h), &seen));
        for (int i = 0; i < 5; ++i)
            targets.push_back(
                {std::to_string(h) + "-" + std::to_string(i), servers.back()->base() + "/slow?" + std::to_string(i)});
    }
    LinkChecker checker(short_limits());
    const auto found = check_all(checker, targets);
    ASSERT_EQ(found.size(), targets.size());
    for (const auto& entry : found) EXPECT_EQ(entry.second.status, 200) << entry.first;
    EXPECT_LE(seen.peak, 8);
    EXPECT_GE(seen.peak, 6);  // the hosts are worked on side by side
    for (const auto& host : seen.host_peak) EXPECT_LE(host.second, 2) << host.first;
}

// Four stalling links are queued ahead of ten quick ones on another address. If the stalls could
// take slots beyond their own host's share, the quick links would have to wait for them.
TEST(LinkCheck, AStalledHostHoldsOnlyItsOwnSlots) {
    TestServer stalled("127.0.0.1");
    TestServer quick("127.0.0.2");
    std::vector<Target> targets;
    for (int i = 0; i < 4; ++i) targets.push_back({"stall" + std::to_string(i), stalled.base() + "/stall"});
    for (int i = 0; i < 10; ++i)
        targets.push_back({"ok" + std::to_string(i), quick.base() + "/ok?" + std::to_string(i)});

    auto limits = short_limits();
    // Longer than the two seconds of polling below, so the deadline cannot free a stalled slot and
    // let the quick links through by accident.
    limits.deadline = 20s;
    LinkChecker checker(limits);
    const auto run = checker.start(targets);
    std::size_t ok = 0;
    for (int i = 0; i < 100 && ok < 10; ++i) {
        std::this_thread::sleep_for(20ms);
        // Each poll asks from index 0 and gets the full list again, so the count has to start
        // over.
        ok = 0;
        for (const auto& o : checker.progress(run, 0).results) ok += o.status == 200;
    }
    EXPECT_EQ(ok, 10u);  // within two seconds, while four stalls are still waiting
    const auto p = checker.progress(run, 0);
    EXPECT_TRUE(p.running);
    EXPECT_EQ(p.checked, 10u);
    EXPECT_EQ(p.total, 14u);
}

// Six stalls lead the list on a single host, so the run still has work open when it is stopped.
// The same checker then takes a second run and is shut down in the middle of that one.
TEST(LinkCheck, StopAndShutdownEndAtOnceWithTransfersInFlight) {
    TestServer server("127.0.0.1");
    std::vector<Target> targets;
    for (int i = 0; i < 6; ++i) targets.push_back({"s" + std::to_string(i), server.base() + "/stall"});
    for (int i = 0; i < 3; ++i) targets.push_back({"ok" + std::to_string(i), server.base() + "/ok"});

    auto limits = short_limits();
    limits.deadline = 30s;
    LinkChecker checker(limits);
    const auto first = checker.start(targets);
    // Gives the transfers time to reach the server, so that stop meets some in flight and not just
    // a queue.
    std::this_thread::sleep_for(200ms);
    checker.stop(first);
    auto p = checker.progress(first, 0);
    EXPECT_FALSE(p.running);
    EXPECT_TRUE(p.stopped);
    EXPECT_LT(p.checked, p.total);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(checker.progress(first, 0).checked, p.checked);  // nothing more arrives for it

    // A new check replaces the old one, which then reports stopped with nothing in it.
    const auto second = checker.start({{"a", server.base() + "/ok"}, {"b", server.base() + "/stall"}});
    EXPECT_NE(second, first);
    EXPECT_TRUE(checker.progress(first, 0).stopped);
    // Time enough for "a" to finish, while "b" still stalls and is in flight when shutdown is
    // called.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(checker.progress(second, 0).checked, 1u);

    const auto began = std::chrono::steady_clock::now();
    EXPECT_TRUE(checker.shutdown(2s));
    EXPECT_LT(std::chrono::steady_clock::now() - began, 1s);
    // After shutdown even an empty list is turned down, although it would need no transfer.
    EXPECT_THROW(checker.start({}), std::runtime_error);
}

TEST(LinkCheck, AnEmptyListEndsAtOnce) {
    LinkChecker checker(short_limits());
    const auto run = checker.start({});
    const auto p = checker.progress(run, 0);
    EXPECT_FALSE(p.running);
    EXPECT_EQ(p.total, 0u);
}

namespace {

// One call through the router; the envelope it answered with.
std::string call(bridge::Router& router, const std::string& command, bridge::Json args) {
    // The reply writes into this local by reference, so the command has to answer before dispatch
    // returns. That rules this helper out for commands that answer later.
    std::string envelope;
    router.dispatch({command, std::move(args), "main"},
                    bridge::Reply([&](std::string text) { envelope = std::move(text); }));
    return envelope;
}

}  // namespace

TEST(LinkCheckCommands, CheckPollAndStopThroughTheRouter) {
    TestServer server("127.0.0.1");
    linkhaven::testing::InlineExecutor executor;
    bridge::Router router(executor, bridge::default_permissions());
    linkcheck::register_link_check_commands(router, std::make_shared<LinkChecker>(short_limits()));

    const auto started = bridge::Json::parse(
        call(router, "check_links",
             {{"links", {{{"id", 7}, {"url", server.base() + "/moved"}}, {{"id", 8}, {"url", "tel:123"}}}}}));
    ASSERT_TRUE(started.contains("ok")) << started.dump();
    const auto run = started["ok"]["run"];

    bridge::Json progress;
    // Asks from 0 each time, so the last answer holds the full result list and nothing needs to be
    // collected across polls.
    for (int i = 0; i < 100; ++i) {
        progress = bridge::Json::parse(call(router, "link_check_progress", {{"run", run}, {"from", 0}}))["ok"];
        if (!progress["running"].get<bool>()) break;
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(progress["total"], 2);
    EXPECT_EQ(progress["checked"], 2);
    ASSERT_EQ(progress["results"].size(), 2u);
    // Looked up by id because links finish in no fixed order: the tel: link needs no transfer and
    // may come before the redirect. The ids are numbers here and must come back as numbers.
    std::map<int, bridge::Json> by_id;
    for (const auto& r : progress["results"]) by_id[r["id"].get<int>()] = r;
    EXPECT_EQ(by_id[7]["status"], 200);
    EXPECT_EQ(by_id[7]["finalUrl"], server.base() + "/ok");
    EXPECT_EQ(by_id[8]["error"], "unsupported");
    // Polling from an index returns only what came after it.
    EXPECT_TRUE(
        bridge::Json::parse(call(router, "link_check_progress", {{"run", run}, {"from", 2}}))["ok"]["results"].empty());
    // The run has already ended by now, and stopping it still has to answer with success.
    EXPECT_EQ(call(router, "stop_link_check", {{"run", run}}), R"({"ok":null})");

    // Covers missing keys, wrong types and negative numbers, in the top-level arguments as well as
    // inside an entry of links. Each must come back as an error envelope naming invalid args, not
    // as a started check.
    for (const auto& [command, args] : std::vector<std::pair<std::string, bridge::Json>>{
             {"check_links", bridge::Json::object()},
             {"check_links", {{"links", "http://x"}}},
             {"check_links", {{"links", {{{"url", "http://x"}}}}}},
             {"check_links", {{"links", {{{"id", 1}, {"url", 5}}}}}},
             {"link_check_progress", bridge::Json::object()},
             {"link_check_progress", {{"run", "1"}}},
             {"link_check_progress", {{"run", 1}, {"from", -1}}},
             {"stop_link_check", {{"run", -3}}},
         }) {
        const auto envelope = bridge::Json::parse(call(router, command, args));
        EXPECT_TRUE(envelope.contains("err")) << command << " " << args.dump();
        EXPECT_NE(envelope.value("err", "").find("invalid args"), std::string::npos) << envelope.dump();
    }
}
