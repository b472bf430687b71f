#include "platform/gtk/glib_executor.hpp"

#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

#include "glib/handles.hpp"

namespace linkhaven::platform::gtk {

namespace {

using Task = std::function<void()>;

void run_task(Task& task) {
    // A task that throws must not unwind through C frames; the bridge answers its own errors, so
    // anything reaching here is a bug worth seeing, not a reason to abort the event loop.
    try {
        task();
    } catch (const std::exception& e) {
        g_warning("unhandled error in a task: %s", e.what());
    } catch (...) {
        g_warning("unhandled error in a task");
    }
}

gboolean main_trampoline(gpointer data) {
    run_task(*static_cast<Task*>(data));
    return G_SOURCE_REMOVE;
}

void delete_task(gpointer data) { delete static_cast<Task*>(data); }

void worker_trampoline(gpointer data, gpointer) {
    std::unique_ptr<Task> task(static_cast<Task*>(data));
    run_task(*task);
}

}  // namespace

GlibExecutor::GlibExecutor(int max_workers) {
    GError* raw = nullptr;
    pool_ = g_thread_pool_new(worker_trampoline, nullptr, max_workers, FALSE, &raw);
    glib::g_error_ptr error(raw);
    if (!pool_) throw std::runtime_error(std::string("cannot start worker threads: ") + error->message);
}

GlibExecutor::~GlibExecutor() { g_thread_pool_free(pool_, FALSE, TRUE); }

void queue_on_main(std::function<void()> task) {
    // Always queued, never run in place: once the main loop has ended, g_main_context_invoke would
    // run the task on whichever thread asked, and WebKit must only ever be called from the main one.
    const glib::g_source_ptr source(g_idle_source_new());
    g_source_set_priority(source.get(), G_PRIORITY_DEFAULT);
    g_source_set_callback(source.get(), main_trampoline, new Task(std::move(task)), delete_task);
    g_source_attach(source.get(), nullptr);
}

void GlibExecutor::run_on_main(std::function<void()> task) { queue_on_main(std::move(task)); }

void GlibExecutor::run_on_worker(std::function<void()> task) {
    auto owned = std::make_unique<Task>(std::move(task));
    GError* raw = nullptr;
    if (g_thread_pool_push(pool_, owned.get(), &raw)) {
        owned.release();
        return;
    }
    glib::g_error_ptr error(raw);
    throw std::runtime_error(std::string("cannot queue work: ") + (error ? error->message : "unknown error"));
}

}  // namespace linkhaven::platform::gtk
