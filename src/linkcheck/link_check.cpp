/*
 * Checks web addresses on one worker thread that drives a curl multi handle. Callers and the
 * worker meet in a shared State: start() stores a new list under its mutex, raises the run number
 * and wakes the worker, which copies the list, settles unusable addresses at once and queues the
 * rest as jobs. A job begins as a HEAD request, may turn into a GET and may get one second try
 * before its outcome joins the results that progress() reads. When a new list arrives or the
 * running flag is cleared, the worker drops what it holds.
 */
#include "linkcheck/link_check.hpp"

#include <algorithm>
#include <cctype>
#include <deque>
#include <map>
#include <optional>
#include <stdexcept>
#include <utility>

#include <curl/curl.h>

namespace linkhaven::linkcheck {
namespace {

struct MultiDeleter {
    void operator()(CURLM* p) const { curl_multi_cleanup(p); }
};
using multi_ptr = std::unique_ptr<CURLM, MultiDeleter>;

struct EasyDeleter {
    void operator()(CURL* p) const { curl_easy_cleanup(p); }
};
using easy_ptr = std::unique_ptr<CURL, EasyDeleter>;

struct UrlDeleter {
    void operator()(CURLU* p) const { curl_url_cleanup(p); }
};
using url_ptr = std::unique_ptr<CURLU, UrlDeleter>;

bool curl_ready() {
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The scheme and host of an http(s) address, or nothing for anything else (the host is lower case:
// it is the key of the per-host limit).
std::optional<std::pair<std::string, std::string>> scheme_and_host(const std::string& url) {
    url_ptr parsed(curl_url());
    // Without flags curl neither guesses a missing scheme nor takes one it does not support, so
    // "example.com/a" and "mailto:x" both end here.
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
    char* scheme = nullptr;
    char* host = nullptr;
    std::optional<std::pair<std::string, std::string>> found;
    if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK && host && *host)
        found.emplace(lower(scheme), lower(host));
    // curl hands out copies that the caller must free; one that was never filled is still null,
    // which curl_free accepts.
    curl_free(scheme);
    curl_free(host);
    return found;
}

std::string scheme_of(const std::string& url) {
    const auto colon = url.find(':');
    return colon == std::string::npos ? std::string() : lower(url.substr(0, colon));
}

}  // namespace

// The empty string doubles as "an answer arrived" in the worker, and the catch-all "error" is what
// makes a failed HEAD be tried again as a GET. Moving a code out of the default group therefore
// also changes which requests are repeated.
std::string error_kind(int curl_code) {
    switch (static_cast<CURLcode>(curl_code)) {
        case CURLE_OK:
            return "";
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return "dns";
        case CURLE_COULDNT_CONNECT:
            return "refused";
        case CURLE_OPERATION_TIMEDOUT:
            return "timeout";
        case CURLE_TOO_MANY_REDIRECTS:
            return "redirects";
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_USE_SSL_FAILED:
            return "tls";
        case CURLE_URL_MALFORMAT:
            return "invalid";
        case CURLE_UNSUPPORTED_PROTOCOL:
            return "unsupported";
        default:
            return "error";
    }
}

bool checkable(const std::string& url) {
    const auto found = scheme_and_host(url);
    return found && (found->first == "http" || found->first == "https");
}

namespace {

// One address on its way: which request it is on, and what the last one said.
struct Job {
    std::size_t index = 0;  // into the run's targets
    std::string host;
    bool use_get = false;
    // One second try for the whole job, not one per method; with the single switch to GET this
    // bounds a job at three requests.
    bool retried = false;
    int attempts = 0;
    bool body_seen = false;  // a GET is cut short at its first bytes on purpose
    std::chrono::steady_clock::time_point not_before{};
};

}  // namespace

// Owned jointly by the object and its thread, so it survives whichever goes first. The mutex
// guards the fields that change; limits is set before the thread exists and only read afterwards.
struct LinkChecker::State {
    CheckLimits limits;
    mutable std::mutex mutex;
    std::condition_variable finished_cv;
    bool quit = false;
    bool finished = false;   // the thread has left its loop
    CURLM* multi = nullptr;  // for waking the thread; valid while it runs

    std::uint64_t run = 0;  // the current (or last) check
    std::vector<Target> targets;
    bool fresh = false;  // the thread has not picked up the current check yet
    bool running = false;
    bool stopped = false;
    std::vector<Outcome> results;

    // Call with the mutex held: the worker clears multi under it before freeing the handle. curl
    // allows this wakeup from another thread, and it ends a poll in progress.
    void wake() {
        if (multi) curl_multi_wakeup(multi);
    }
};

LinkChecker::LinkChecker(CheckLimits limits) : state_(std::make_shared<State>()) { state_->limits = std::move(limits); }

LinkChecker::~LinkChecker() { shutdown(std::chrono::milliseconds(500)); }

std::uint64_t LinkChecker::start(std::vector<Target> targets) {
    std::unique_lock lock(state_->mutex);
    if (state_->quit) throw std::runtime_error("the link check has shut down");
    if (!thread_.joinable()) {
        if (!curl_ready()) throw std::runtime_error("the network library could not start");
        state_->multi = curl_multi_init();
        if (!state_->multi) throw std::runtime_error("the network library could not start");
        // The thread gets its own shared_ptr, so State stays alive even if shutdown() has to
        // detach. Its loop blocks on the mutex held here until the new check is filled in.
        thread_ = std::thread([state = state_] { work(state); });
    }
    state_->run += 1;
    state_->targets = std::move(targets);
    state_->results.clear();
    state_->fresh = true;
    // An empty list is finished at once, yet fresh is still set so that the worker drops the
    // previous check.
    state_->running = !state_->targets.empty();
    state_->stopped = false;
    state_->wake();
    return state_->run;
}

LinkChecker::Progress LinkChecker::progress(std::uint64_t run, std::size_t from) const {
    std::lock_guard lock(state_->mutex);
    Progress p;
    p.run = run;
    if (run != state_->run) {
        p.stopped = true;
        return p;
    }
    p.total = state_->targets.size();
    p.checked = state_->results.size();
    p.running = state_->running;
    p.stopped = state_->stopped;
    for (std::size_t i = from; i < state_->results.size(); ++i) p.results.push_back(state_->results[i]);
    return p;
}

void LinkChecker::stop(std::uint64_t run) {
    std::lock_guard lock(state_->mutex);
    // A late stop for a replaced run must not touch the current one, and a completed run must not
    // turn into a stopped one.
    if (run != state_->run || !state_->running) return;
    state_->running = false;
    state_->stopped = true;
    state_->wake();
}

bool LinkChecker::shutdown(std::chrono::milliseconds wait) {
    std::unique_lock lock(state_->mutex);
    state_->quit = true;
    if (state_->running) state_->stopped = true;
    state_->running = false;
    state_->wake();
    if (!thread_.joinable()) return true;
    const bool ended = state_->finished_cv.wait_for(lock, wait, [this] { return state_->finished; });
    lock.unlock();
    // Once finished is set the thread has only to unlock and return, so join() is short. Otherwise
    // it must be detached, because destroying a joinable std::thread terminates the program.
    if (ended)
        thread_.join();
    else
        thread_.detach();
    return ended;
}

void LinkChecker::work(const std::shared_ptr<State>& state) {
    CURLM* multi = state->multi;
    const CheckLimits& limits = state->limits;
    // The fill step below keeps the same limits, but counts a job under its target's own host.
    // Connections that a redirect opens to another host are held back only by these curl limits.
    curl_multi_setopt(multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, static_cast<long>(limits.max_transfers));
    curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(limits.max_per_host));

    std::uint64_t run = 0;
    std::vector<Target> targets;  // this thread's copy of the current check's addresses
    std::deque<Job> waiting;      // not started yet, or waiting for a second try
    std::map<CURL*, std::pair<easy_ptr, Job>> active;
    std::map<std::string, int> per_host;

    auto drop_all = [&] {
        // curl wants a handle out of the multi before it is cleaned up, which clear() then does
        // through easy_ptr.
        for (auto& entry : active) curl_multi_remove_handle(multi, entry.first);
        active.clear();
        per_host.clear();
        waiting.clear();
    };

    // Takes the mutex itself, so it must not be called while the worker holds it. After the last
    // outcome running goes false while stopped stays false, which tells a completed check from a
    // stopped one.
    auto report = [&](const Job& job, long status, std::string error, std::string final_url) {
        std::lock_guard lock(state->mutex);
        if (state->run != run || !state->running) return;
        Outcome outcome{targets[job.index].id, status, std::move(error), std::move(final_url), job.attempts};
        state->results.push_back(std::move(outcome));
        if (state->results.size() == targets.size()) state->running = false;
    };

    // Starts one request on a fresh handle, so no option of an earlier HEAD carries over to a GET.
    // On false, nothing is left in active or per_host.
    auto begin = [&](Job job) -> bool {
        easy_ptr easy(curl_easy_init());
        if (!easy) return false;
        CURL* c = easy.get();
        job.attempts += 1;
        job.body_seen = false;
        curl_easy_setopt(c, CURLOPT_URL, targets[job.index].url.c_str());
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(c, CURLOPT_MAXREDIRS, limits.max_redirects);
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.deadline.count()));
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, limits.low_speed_bytes);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.low_speed_time.count()));
        curl_easy_setopt(c, CURLOPT_USERAGENT, limits.user_agent.c_str());
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        // A name still resolving when the check stops is left to its resolver thread instead of
        // being waited for.
        curl_easy_setopt(c, CURLOPT_QUICK_EXIT, 1L);
        curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
        if (job.use_get) {
            curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
        } else {
            curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
        }
        curl_easy_setopt(
            c, CURLOPT_WRITEFUNCTION, +[](char*, size_t, size_t, void*) -> size_t { return 0; });
        const std::string host = job.host;
        active.emplace(c, std::make_pair(std::move(easy), std::move(job)));
        // Nothing of a body is kept: the status is known once the first bytes arrive, so the
        // transfer ends there (a write error the result then ignores).
        curl_easy_setopt(c, CURLOPT_WRITEDATA, nullptr);
        if (curl_multi_add_handle(multi, c) != CURLM_OK) {
            active.erase(c);
            return false;
        }
        per_host[host] += 1;
        return true;
    };

    // Moves jobs from the waiting line into free slots, at most max_per_host per host.
    auto fill = [&] {
        const auto now = std::chrono::steady_clock::now();
        // Jobs that are not due or whose host is full are passed over, not waited for: with two
        // per host and a, a, a, b waiting, the first two and b start while the third a keeps its
        // place.
        for (auto it = waiting.begin();
             it != waiting.end() && static_cast<int>(active.size()) < limits.max_transfers;) {
            if (it->not_before > now || per_host[it->host] >= limits.max_per_host) {
                ++it;
                continue;
            }
            Job job = std::move(*it);
            it = waiting.erase(it);
            const Job copy = job;
            if (!begin(std::move(job))) report(copy, 0, "error", targets[copy.index].url);
        }
    };

    auto finish = [&](CURL* c, CURLcode code) {
        // The extracted node owns the handle until this function returns, so status and effective
        // address can still be read after it has left the multi.
        auto node = active.extract(c);
        curl_multi_remove_handle(multi, c);
        Job job = std::move(node.mapped().second);
        per_host[job.host] -= 1;
        long status = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        char* effective = nullptr;
        curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &effective);
        std::string final_url = effective ? effective : targets[job.index].url;
        // A GET cut short by the write callback got its answer: that is success.
        if (code == CURLE_WRITE_ERROR && job.use_get && status != 0) code = CURLE_OK;
        std::string error = error_kind(code);

        // Some servers refuse HEAD but serve GET, so these statuses and the catch-all failure are
        // not final for a HEAD. Failures such as "dns" or "refused" do not depend on the method
        // and do not switch it.
        const bool head_refused =
            !job.use_get && ((error.empty() && (status == 405 || status == 501 || status == 400)) || error == "error");
        if (head_refused) {
            job.use_get = true;
            waiting.push_front(std::move(job));
            return;
        }
        // For example, HEAD gets 405, GET gets 503, and after retry_pause a second GET gets 200:
        // the outcome is 200 with 3 attempts.
        const bool worth_retry = error == "timeout" || (error.empty() && status >= 500 && status <= 599);
        if (worth_retry && !job.retried) {
            job.retried = true;
            job.not_before = std::chrono::steady_clock::now() + limits.retry_pause;
            waiting.push_back(std::move(job));
            return;
        }
        // A status from before the failure is not passed on: a chain cut off at max_redirects on a
        // 302 is reported as 0 with "redirects".
        const long reported = error.empty() ? status : 0;
        report(job, reported, std::move(error), std::move(final_url));
    };

    while (true) {
        {
            std::lock_guard lock(state->mutex);
            if (state->quit) break;
            if (state->fresh) {
                state->fresh = false;
                drop_all();
                run = state->run;
                targets = state->targets;
                for (std::size_t i = 0; i < targets.size(); ++i) {
                    Job job;
                    job.index = i;
                    const auto found = scheme_and_host(targets[i].url);
                    if (!found) {
                        const std::string scheme = scheme_of(targets[i].url);
                        const bool web = scheme == "http" || scheme == "https";
                        state->results.push_back(
                            {targets[i].id, 0, web ? "invalid" : "unsupported", targets[i].url, 0});
                    } else if (found->first != "http" && found->first != "https") {
                        state->results.push_back({targets[i].id, 0, "unsupported", targets[i].url, 0});
                    } else {
                        job.host = found->second;
                        waiting.push_back(std::move(job));
                    }
                }
                if (state->results.size() == targets.size()) state->running = false;
            } else if (!state->running && (!active.empty() || !waiting.empty())) {
                // stop() only clears the flag; the transfers are dropped here because the worker
                // alone handles them.
                drop_all();
            }
        }

        fill();
        int still_running = 0;
        curl_multi_perform(multi, &still_running);
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
            // The result is passed by value because the message does not outlive the
            // curl_multi_remove_handle() call in finish().
            if (message->msg == CURLMSG_DONE) finish(message->easy_handle, message->data.result);
        }
        fill();

        // Short naps while second tries wait for their moment; otherwise curl says when.
        int timeout_ms = 1000;
        if (!waiting.empty() && static_cast<int>(active.size()) < limits.max_transfers) timeout_ms = 50;
        // The timeout is an upper bound: socket activity, curl's own timers or wake() end the poll
        // sooner.
        curl_multi_poll(multi, nullptr, 0, timeout_ms, nullptr);
    }

    drop_all();
    {
        std::lock_guard lock(state->mutex);
        // Cleared under the mutex before the handle is freed, so a wake() from another thread
        // finds null instead.
        state->multi = nullptr;
    }
    curl_multi_cleanup(multi);
    std::lock_guard lock(state->mutex);
    // Set last, so that when shutdown() sees it, the transfers and the multi handle are already
    // gone.
    state->finished = true;
    state->finished_cv.notify_all();
}

}  // namespace linkhaven::linkcheck
