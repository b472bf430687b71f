/*
 * Sends hand-made calls through a Router and compares the exact JSON text that comes back through
 * the Reply. A Router is built on an Executor and a permission set, handlers are registered next,
 * and answer_of then dispatches one call and hands back its envelope. The executors here run a
 * task inside dispatch or queue it for the test to run, so the order of events is fixed without
 * real threads. The remaining tests take the parts one by one: URL patterns, the default
 * permissions, Reply shared between threads, and the texts of argument errors.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bridge/acl.hpp"
#include "bridge/args.hpp"
#include "bridge/router.hpp"

using namespace linkhaven::bridge;

namespace {

// Runs everything at once but remembers where each task was sent.
class RecordingExecutor : public Executor {
public:
    // The count goes up before the task runs, so a task that throws is still counted.
    void run_on_main(std::function<void()> task) override {
        ++main_tasks;
        task();
    }
    // The refusal comes before the count, so worker_tasks holds just the tasks that were accepted.
    // The exception leaves through the caller, which is how dispatch learns that the task did not
    // start.
    void run_on_worker(std::function<void()> task) override {
        if (refuse) throw std::runtime_error("pool is full");
        ++worker_tasks;
        task();
    }
    int main_tasks = 0;
    int worker_tasks = 0;
    bool refuse = false;
};

// Collects what replies send. The callback keeps a plain pointer to this object, so an Envelopes
// must outlive every Reply made from it. The mutex is there because a Reply may be answered from
// several threads; tests read texts without it once those threads are joined.
struct Envelopes {
    std::mutex mutex;
    std::vector<std::string> texts;
    Reply reply() {
        return Reply([this](std::string text) {
            std::lock_guard lock(mutex);
            texts.push_back(std::move(text));
        });
    }
};

// The single envelope a call produced; fails the test when there is not exactly one.
std::string answer_of(Router& router, Call call) {
    // The temporary Reply is destroyed at the end of the dispatch statement, so an answer that is
    // sent because the last copy went away has also arrived before the size is checked. This needs
    // an executor that runs tasks at once; a queued task would leave texts empty here.
    Envelopes out;
    router.dispatch(call, out.reply());
    EXPECT_EQ(out.texts.size(), 1u) << call.command;
    // EXPECT_EQ does not stop the function, and front() on an empty vector is undefined, hence the
    // check.
    return out.texts.empty() ? "" : out.texts.front();
}

std::string err(const std::string& text) { return Json{{"err", text}}.dump(); }
std::string ok(const Json& value) { return Json{{"ok", value}}.dump(); }

// Braces passed for args, as in several calls below, give a JSON null and not the empty object
// that is the default.
Call call_of(std::string command, Json args = Json::object(), std::string window = "main") {
    return Call{std::move(command), std::move(args), std::move(window)};
}

}  // namespace

TEST(Router, HostCommandsMatchTheWholeNameExactly) {
    RecordingExecutor executor;
    Router router(executor, default_permissions());
    router.add_host_command("detect_browsers", RunsOn::MainThread,
                            [](const Call&, const Reply& r) { r.resolve(Json::array()); });

    EXPECT_EQ(answer_of(router, call_of("detect_browsers")), ok(Json::array()));
    // Near misses in case, padding, length and a trailing newline. The name is echoed unchanged in
    // the error, so the padded ones keep their space or newline in the expected text.
    for (const char* name : {"Detect_browsers", "DETECT_BROWSERS", "detect_browsers ", " detect_browsers",
                             "detect_browser", "detect_browsers\n", "", "unknown"})
        EXPECT_EQ(answer_of(router, call_of(name)), err(std::string("Command ") + name + " not found")) << name;
    // One handler did run, yet both counts are zero: a MainThread host command is called directly
    // in dispatch and does not pass through run_on_main, and unknown names reach neither method.
    EXPECT_EQ(executor.worker_tasks, 0);
    EXPECT_EQ(executor.main_tasks, 0);
}

TEST(Router, HostCommandsRunWhereTheyWereRegistered) {
    RecordingExecutor executor;
    Router router(executor, default_permissions());
    router.add_host_command("on_main", RunsOn::MainThread, [](const Call&, const Reply& r) { r.resolve(1); });
    router.add_host_command("on_worker", RunsOn::Worker, [](const Call&, const Reply& r) { r.resolve(2); });

    // The worker count is read after each call, so it moves from 0 to 1 exactly when the command
    // registered for a worker is sent.
    EXPECT_EQ(answer_of(router, call_of("on_main")), ok(1));
    EXPECT_EQ(executor.worker_tasks, 0);
    EXPECT_EQ(answer_of(router, call_of("on_worker")), ok(2));
    EXPECT_EQ(executor.worker_tasks, 1);

    // Host commands are not subject to the permission set, whichever window sends them.
    EXPECT_EQ(answer_of(router, call_of("on_main", {}, "elsewhere")), ok(1));
}

// A worker runs after the message that made the call is gone: the task must own the call.
TEST(Router, AWorkerReadsItsCallAfterTheDispatchHasReturned) {
    // Queues worker tasks instead of running them, so the test decides when the handler starts and
    // can let the original call die first.
    struct LaterExecutor : Executor {
        void run_on_main(std::function<void()> task) override { task(); }
        void run_on_worker(std::function<void()> task) override { tasks.push_back(std::move(task)); }
        std::vector<std::function<void()>> tasks;
    } executor;
    Router router(executor, default_permissions());
    // The handler reads all three parts of the call, so a task that kept a reference to any of
    // them would be reading a destroyed object. Its answer is an array of command, statement count
    // and window label.
    router.add_facility_command("plugin:sql|execute_batch", [](const Call& c, const Reply& r) {
        r.resolve(Json{c.command, require_array(c, "statements").size(), c.window_label});
    });

    Envelopes out;
    {
        Json statements = Json::array();
        for (int i = 0; i < 1000; ++i) statements.push_back({{"query", "INSERT INTO t VALUES (?)"}, {"values", {i}}});
        // The call and the Reply are both temporaries that end with this statement. What the
        // queued task uses later must therefore be held by the task itself, including the 1000
        // statements moved into the arguments.
        router.dispatch(call_of("plugin:sql|execute_batch", {{"statements", std::move(statements)}}), out.reply());
    }
    // One task is waiting and nothing has been answered: dropping the caller's Reply does not
    // count as a missing answer while the task still holds a copy.
    ASSERT_EQ(executor.tasks.size(), 1u);
    EXPECT_TRUE(out.texts.empty());
    executor.tasks.front()();
    EXPECT_EQ(out.texts, std::vector<std::string>{ok(Json{"plugin:sql|execute_batch", 1000, "main"})});
}

TEST(Router, FacilityCommandsPassThePermissionSetFirst) {
    RecordingExecutor executor;
    Router router(executor, default_permissions());
    // Facility commands are registered without a RunsOn; the worker count below shows that they go
    // to run_on_worker.
    router.add_facility_command("plugin:sql|select", [](const Call&, const Reply& r) { r.resolve(Json::array()); });
    router.add_facility_command("plugin:fs|read_file", [](const Call&, const Reply& r) { r.resolve("secret"); });

    EXPECT_EQ(answer_of(router, call_of("plugin:sql|select")), ok(Json::array()));
    EXPECT_EQ(executor.worker_tasks, 1);

    // The two texts show the order of the checks. A registered but unlisted command is "not
    // allowed", so permission is decided before the handler is looked up; a listed but
    // unregistered one gets past that and is "not found". The fetch case carries a url inside its
    // scope so that the scope check does not answer first.
    const std::pair<Call, std::string> refused[] = {
        // registered, but the permission set does not name it
        {call_of("plugin:fs|read_file"), err("Command plugin:fs|read_file not allowed by ACL")},
        {call_of("plugin:shell|execute"), err("Command plugin:shell|execute not allowed by ACL")},
        {call_of("plugin:window|set_size"), err("Command plugin:window|set_size not allowed by ACL")},
        {call_of("plugin:SQL|select"), err("Command plugin:SQL|select not allowed by ACL")},
        // the capability is bound to "main" only
        {call_of("plugin:sql|select", {}, "popup"), err("Command plugin:sql|select not allowed by ACL")},
        {call_of("plugin:sql|select", {}, ""), err("Command plugin:sql|select not allowed by ACL")},
        // permitted, but nothing handles it
        {call_of("plugin:app|version"), err("Command plugin:app|version not found")},
        {call_of("plugin:http|fetch", {{"url", "https://x.example"}}), err("Command plugin:http|fetch not found")},
    };
    for (const auto& [call, expected] : refused) EXPECT_EQ(answer_of(router, call), expected) << call.command;
    // Still 1 from the select above: refused and unhandled calls are answered without starting a
    // worker task.
    EXPECT_EQ(executor.worker_tasks, 1);
}

TEST(Router, ScopedCommandsRefuseAddressesOutsideTheScope) {
    RecordingExecutor executor;
    Router router(executor, default_permissions());
    std::vector<std::string> opened;
    // Records a url when the handler is really entered, so the size of opened separates calls that
    // were let through from calls refused earlier. Capturing by reference works because this
    // executor finishes the handler before dispatch returns.
    router.add_facility_command("plugin:opener|open_url", [&](const Call& c, const Reply& r) {
        opened.push_back(require_string(c, "url"));
        r.resolve(nullptr);
    });

    for (const char* url : {"https://a.b/c?d#e", "http://localhost:8080/x", "mailto:me@example.com", "tel:+4912345",
                            "HTTPS://EXAMPLE.COM/", "https://例子.测试/路径"}) {
        EXPECT_EQ(answer_of(router, call_of("plugin:opener|open_url", {{"url", url}})), ok(nullptr)) << url;
    }
    for (const char* url :
         {"javascript:alert(1)", "JavaScript:alert(1)", "file:///etc/passwd", "data:text/html,x", "ftp://example.com",
          "", " https://example.com", "https:/x", "about:blank", "/etc/passwd", "httpsx://a"}) {
        const auto answer = answer_of(router, call_of("plugin:opener|open_url", {{"url", url}}));
        EXPECT_EQ(answer, err(std::string("Command plugin:opener|open_url not allowed by ACL: url `") + url +
                              "` is outside the permitted scope"))
            << url;
    }
    // The six addresses of the first loop and none of the second.
    EXPECT_EQ(opened.size(), 6u);

    // Without a string url the handler reports the argument error itself.
    EXPECT_EQ(
        answer_of(router, call_of("plugin:opener|open_url", {{"url", 3}})),
        err("invalid args `url` for command `plugin:opener|open_url`: invalid type: integer `3`, expected a string"));
    // A url that is not a string passes the scope check, then require_string throws before
    // push_back is called, so the count stays at 6.
    EXPECT_EQ(opened.size(), 6u);
}

TEST(UrlScope, WildcardsMatchAnyRun) {
    struct Case {
        const char* pattern;
        const char* url;
        bool match;
    };
    const Case cases[] = {
        {"https://*", "https://a.b/c?d", true},
        {"https://*", "https://", true},
        {"https://*", "HtTpS://x", true},
        {"https://*", "http://x", false},
        {"https://*", "https:x", false},
        {"http://**", "http://a/b/c", true},
        {"http://**", "https://a", false},
        {"mailto:*", "mailto:a@b", true},
        {"mailto:*", "mailtox:a@b", false},
        {"tel:*", "tel:", true},
        {"https://*.example.com/*", "https://a.b.example.com/x", true},
        {"https://*.example.com/*", "https://example.org/x.example.com/", true},  // "*" spans "/" too
        {"https://*.example.com/*", "https://example.com/", false},
        {"https://a.example/x", "https://a.example/X", false},  // only the scheme ignores case
        {"*", "anything:at all", true},
    };
    for (const auto& c : cases) EXPECT_EQ(url_matches(c.pattern, c.url), c.match) << c.pattern << " ~ " << c.url;
}

TEST(UrlScope, DefaultPermissionSet) {
    const auto set = default_permissions();
    EXPECT_EQ(set.window_label, "main");
    for (const char* name : {"plugin:sql|load", "plugin:sql|execute", "plugin:sql|execute_batch", "plugin:sql|select",
                             "plugin:sql|close", "plugin:window-state|filename", "plugin:window-state|restore_state",
                             "plugin:window-state|save_window_state", "plugin:app|version"}) {
        // find answers null for a name outside the set, so the ASSERT must come before p is used.
        // An empty url_scope means that the command is permitted without a look at any url.
        const Permission* p = set.find(name);
        ASSERT_NE(p, nullptr) << name;
        EXPECT_TRUE(p->url_scope.empty()) << name;
    }
    for (const char* name : {"plugin:opener|open_url", "plugin:opener|reveal_item_in_dir"}) {
        const Permission* p = set.find(name);
        ASSERT_NE(p, nullptr) << name;
        // The whole vector is compared, so adding, removing or reordering a pattern fails here.
        // The http commands below have a separate list with doubled stars.
        EXPECT_EQ(p->url_scope, (std::vector<std::string>{"http://*", "https://*", "mailto:*", "tel:*"}));
    }
    for (const char* name :
         {"plugin:http|fetch", "plugin:http|fetch_send", "plugin:http|fetch_read_body", "plugin:http|fetch_cancel"}) {
        const Permission* p = set.find(name);
        ASSERT_NE(p, nullptr) << name;
        EXPECT_EQ(p->url_scope, (std::vector<std::string>{"http://**", "https://**"}));
    }
    // Host commands are absent as well, since they are dispatched without consulting this set.
    for (const char* name : {"detect_browsers", "plugin:fs|read_file", "plugin:shell|open", "plugin:window|close",
                             "plugin:window|set_size", "plugin:webview|create_webview"})
        EXPECT_EQ(set.find(name), nullptr) << name;
}

TEST(Router, HandlerFailuresBecomeRejections) {
    RecordingExecutor executor;
    Router router(executor, default_permissions());
    // require_string throws because the call has no url, and nothing catches it inside the
    // handler. The router has to turn it into a rejection.
    router.add_host_command("arg", RunsOn::Worker, [](const Call& c, const Reply&) { require_string(c, "url"); });
    router.add_host_command("own", RunsOn::Worker, [](const Call&, const Reply&) {
        throw CommandFailure("Failed to open browser: no such file");
    });
    router.add_host_command("std", RunsOn::MainThread,
                            [](const Call&, const Reply&) { throw std::out_of_range("boom"); });
    // A thrown int carries no text, so the router falls back to a message built from the command
    // name; the exceptions above keep their own what() text.
    router.add_host_command("odd", RunsOn::MainThread, [](const Call&, const Reply&) { throw 42; });
    // The first answer wins: the later reject and resolve are ignored and do not throw.
    router.add_host_command("twice", RunsOn::MainThread, [](const Call&, const Reply& r) {
        r.resolve(1);
        r.reject("late");
        r.resolve(2);
    });
    router.add_host_command("after", RunsOn::MainThread, [](const Call&, const Reply& r) {
        r.resolve("done");
        throw std::runtime_error("too late to matter");
    });
    router.add_host_command("silent", RunsOn::Worker, [](const Call&, const Reply&) {});

    EXPECT_EQ(answer_of(router, call_of("arg")),
              err("invalid args `url` for command `arg`: command arg missing required key url"));
    EXPECT_EQ(answer_of(router, call_of("own")), err("Failed to open browser: no such file"));
    EXPECT_EQ(answer_of(router, call_of("std")), err("boom"));
    EXPECT_EQ(answer_of(router, call_of("odd")), err("Command odd failed"));
    EXPECT_EQ(answer_of(router, call_of("twice")), ok(1));
    EXPECT_EQ(answer_of(router, call_of("after")), ok("done"));
    // A handler that drops its reply still leaves the page with an answer instead of a promise
    // that never settles.
    EXPECT_EQ(answer_of(router, call_of("silent")), err("the command ended without an answer"));

    // Now run_on_worker itself throws. The expected text is the pool's and not the browser
    // failure, so the handler was not entered, and the page still gets one answer.
    executor.refuse = true;
    EXPECT_EQ(answer_of(router, call_of("own")), err("Command own could not be started: pool is full"));
}

TEST(Reply, ExactlyOnceAcrossThreads) {
    for (int round = 0; round < 20; ++round) {
        Envelopes out;
        {
            Reply reply = out.reply();
            std::vector<std::thread> threads;
            // Each thread holds its own copy of the Reply, and all copies share one answered
            // state. Odd numbers resolve and even ones reject; which thread wins is left open, so
            // just the number of envelopes is checked.
            for (int i = 0; i < 8; ++i)
                threads.emplace_back([reply, i] { i % 2 ? reply.resolve(i) : reply.reject(std::to_string(i)); });
            for (auto& t : threads) t.join();
            EXPECT_TRUE(reply.answered());
        }
        // Checked after the inner block, when the Reply and the thread copies are gone, so a
        // second envelope sent on destruction would be caught too.
        EXPECT_EQ(out.texts.size(), 1u);
    }
}

TEST(Reply, EnvelopeTexts) {
    Envelopes out;
    Json row = Json::object();
    row["zeta"] = 1;
    row["alpha"] = nullptr;
    // Each call to reply() makes a new Reply with its own single answer, so four answers land in
    // texts in the order they are written here.
    out.reply().resolve(Json::array({row}));
    out.reply().reject("数据库错误");
    out.reply().reject(std::string("bad \xFF byte"));
    out.reply().resolve(Json::array({2, 7}));
    ASSERT_EQ(out.texts.size(), 4u);
    EXPECT_EQ(out.texts[0], R"({"ok":[{"zeta":1,"alpha":null}]})");  // column order kept
    EXPECT_EQ(out.texts[1], "{\"err\":\"数据库错误\"}");
    EXPECT_EQ(out.texts[2], "{\"err\":\"bad \xEF\xBF\xBD byte\"}");  // never throws on bad UTF-8
    EXPECT_EQ(out.texts[3], R"({"ok":[2,7]})");
}

TEST(Arguments, ErrorTexts) {
    // Returns the text of an ArgumentError. Another exception type is not caught and would fail
    // the test, so the error class is checked along with the words.
    const auto text_of = [](auto&& read) -> std::string {
        try {
            read();
        } catch (const ArgumentError& e) {
            return e.what();
        }
        return "(no error)";
    };
    const Call call{"plugin:sql|execute",
                    {{"db", "sqlite:x.db"},
                     {"n", 3},
                     {"f", 2.5},
                     {"b", true},
                     {"nil", nullptr},
                     {"arr", Json::array()},
                     {"obj", Json::object()}},
                    "main"};
    const std::string prefix = "invalid args `";
    // The readers run later, in the loop, so each is wrapped in a function. An absent key and a
    // value of the wrong type give different reasons after the same opening words. Numbers,
    // booleans and strings are quoted in the message, while null, sequence and map are named by
    // kind alone.
    const std::pair<std::function<void()>, std::string> cases[] = {
        {[&] { require_string(call, "query"); },
         "invalid args `query` for command `plugin:sql|execute`: command plugin:sql|execute missing required key "
         "query"},
        {[&] { require_array(call, "values"); },
         "invalid args `values` for command `plugin:sql|execute`: command plugin:sql|execute missing required key "
         "values"},
        {[&] { require_string(call, "n"); },
         "invalid args `n` for command `plugin:sql|execute`: invalid type: integer `3`, expected a string"},
        {[&] { require_string(call, "f"); },
         "invalid args `f` for command `plugin:sql|execute`: invalid type: floating point `2.5`, expected a string"},
        {[&] { require_string(call, "b"); },
         "invalid args `b` for command `plugin:sql|execute`: invalid type: boolean `true`, expected a string"},
        {[&] { require_string(call, "nil"); },
         "invalid args `nil` for command `plugin:sql|execute`: invalid type: null, expected a string"},
        {[&] { require_string(call, "arr"); },
         "invalid args `arr` for command `plugin:sql|execute`: invalid type: sequence, expected a string"},
        {[&] { require_array(call, "db"); },
         "invalid args `db` for command `plugin:sql|execute`: invalid type: string \"sqlite:x.db\", expected a "
         "sequence"},
        {[&] { require_array(call, "obj"); },
         "invalid args `obj` for command `plugin:sql|execute`: invalid type: map, expected a sequence"},
        {[&] { optional_string(call, "n"); },
         "invalid args `n` for command `plugin:sql|execute`: invalid type: integer `3`, expected a string"},
        {[&] {
             // Arguments that are an array and not an object are treated as having no such key.
             require_string(Call{"x", Json::array({1}), "main"}, "url");
         },
         "invalid args `url` for command `x`: command x missing required key url"},
    };
    for (const auto& [read, expected] : cases) EXPECT_EQ(text_of(read), expected);

    EXPECT_EQ(require_string(call, "db"), "sqlite:x.db");
    // The fallback stands in for null and for an absent key, but not for a wrong type: the integer
    // case above throws.
    EXPECT_EQ(optional_string(call, "nil", "fallback"), "fallback");
    EXPECT_EQ(optional_string(call, "absent", "fallback"), "fallback");
    EXPECT_EQ(optional_string(call, "db"), "sqlite:x.db");
    EXPECT_TRUE(require_array(call, "arr").is_array());
}
