/*
 * Fetches pages on background threads for two bridge commands and cancels them by slot. A start
 * makes a cancellation flag, files it under its slot and submits a job; the job polls that flag
 * while it fetches, then calls one of two callbacks, which answer the command. The slot map is
 * shared by starts, cancels and the jobs, so it is touched only under its mutex, while the flags
 * are atomic and read without it.
 */
#include "pageinfo/page_info_commands.hpp"

#include <exception>
#include <optional>
#include <utility>

#include <glib.h>

#include "bridge/args.hpp"
#include "glib/handles.hpp"

namespace linkhaven::pageinfo {

PageInfoFetcher::PageInfoFetcher(PageLimits limits, int max_threads)
    : shared_(std::make_shared<Shared>()), threads_(max_threads) {
    // Set before any job can exist, since the jobs read the limits without the mutex.
    shared_->limits = std::move(limits);
}

bool PageInfoFetcher::start(std::string url, const std::string& slot, bool allow_private, Done done, Failed failed) {
    auto flag = std::make_shared<std::atomic<bool>>(false);
    // An empty slot is not recorded, so neither a newer start nor cancel() reaches that fetch;
    // only the shutdown flag can cancel it.
    if (!slot.empty()) {
        std::lock_guard lock(shared_->mutex);
        auto& held = shared_->slots[slot];
        if (held) *held = true;
        held = flag;
    }
    auto job = [shared = shared_, url = std::move(url), slot, allow_private, flag, done = std::move(done),
                failed = std::move(failed)](const std::atomic<bool>& shutting_down) {
        std::optional<PageFetch> fetched;
        std::string failure;
        try {
            fetched =
                fetch_page(url, shared->limits, allow_private, [&] { return shutting_down.load() || flag->load(); });
        } catch (const std::exception& e) {
            failure = e.what();
        }
        // Freed before the callback, and only if the slot still holds this job's own flag: when
        // fetch B has replaced A, A finishing late must leave B's entry, or cancel() could no
        // longer find B.
        if (!slot.empty()) {
            std::lock_guard lock(shared->mutex);
            if (auto held = shared->slots.find(slot); held != shared->slots.end() && held->second == flag)
                shared->slots.erase(held);
        }
        if (fetched)
            done(*fetched);
        else
            failed(failure);
    };
    return threads_.submit(std::move(job));
}

void PageInfoFetcher::cancel(const std::string& slot) {
    std::lock_guard lock(shared_->mutex);
    if (auto held = shared_->slots.find(slot); held != shared_->slots.end()) {
        *held->second = true;
        shared_->slots.erase(held);
    }
}

bool PageInfoFetcher::shutdown(std::chrono::milliseconds wait) { return threads_.shutdown(wait); }

namespace {

bool optional_flag(const bridge::Call& call, std::string_view key) {
    // Arguments that are not an object count as a missing key, so the result is false.
    const auto it = call.args.is_object() ? call.args.find(key) : call.args.end();
    if (it == call.args.end() || it->is_null()) return false;
    if (!it->is_boolean())
        throw bridge::ArgumentError("invalid args `" + std::string(key) + "` for command `" + call.command +
                                    "`: invalid type, expected a boolean");
    return it->get<bool>();
}

bridge::Json to_json(const PageFetch& page) {
    // JSON strings must be UTF-8, which page bytes need not be. Base64 makes 4 characters of 3
    // bytes, so a full 1,048,576-byte body becomes 1,398,104 characters.
    const glib::g_str_ptr body(g_base64_encode(reinterpret_cast<const guchar*>(page.body.data()), page.body.size()));
    return {{"url", page.final_url}, {"status", page.status},          {"contentType", page.content_type},
            {"body", body.get()},    {"complete", page.head_complete}, {"truncated", page.truncated}};
}

}  // namespace

void register_page_info_commands(bridge::Router& router, std::shared_ptr<PageInfoFetcher> fetcher) {
    router.add_host_command(
        "fetch_page_info", bridge::RunsOn::MainThread, [fetcher](const bridge::Call& call, const bridge::Reply& reply) {
            std::string url = bridge::require_string(call, "url");
            const std::string slot = bridge::optional_string(call, "slot");
            const bool allow_private = optional_flag(call, "allowPrivate");
            const bool started = fetcher->start(
                std::move(url), slot, allow_private, [reply](const PageFetch& page) { reply.resolve(to_json(page)); },
                [reply](const std::string& text) { reply.reject(text); });
            // Neither callback runs after a refused start, so this is the call's only answer.
            if (!started) reply.reject("cancelled: the program is closing");
        });

    router.add_host_command("cancel_page_info", bridge::RunsOn::MainThread,
                            [fetcher](const bridge::Call& call, const bridge::Reply& reply) {
                                fetcher->cancel(bridge::require_string(call, "slot"));
                                reply.resolve(nullptr);
                            });
}

}  // namespace linkhaven::pageinfo
