#pragma once

#include <functional>
#include <optional>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/config.hpp"
#include "app/page_recovery.hpp"
#include "bridge/call.hpp"
#include "bridge/router.hpp"

namespace linkhaven::platform::gtk {

struct MainWindowSetup {
    const app::WindowConfig& config;
    WebKitWebContext* context;
    bridge::Router& router;
    bridge::Executor& executor;
    /// Hands an outside address the user clicked to the system's URL opener (off the main thread).
    std::function<void(std::string)> open_externally;
    bool automation = false;
    /// The page's first screen is painted without compositing and compositing comes in after it
    /// (see MainWindow::first_screen_shown): for machines that composite in software.
    bool defer_compositing = false;
    /// Asked before every load of the page: a problem that would keep the page from starting (its
    /// data folders cannot be written), or nothing.
    std::function<std::optional<std::string>()> start_problem;
};

/// The one application window: a GtkWindow holding the web view that shows the embedded page, or,
/// when the page cannot run, a native message with the reason and a button that loads it again.
/// Closing the window ends the event loop.
class MainWindow {
public:
    explicit MainWindow(MainWindowSetup setup);
    ~MainWindow();
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    GtkWindow* window() const { return window_; }
    WebKitWebView* view() const { return view_; }

    /// Loads the configured page and shows the window.
    void show_and_load();

    /// The page has painted its first screen: compositing, held back for it, is turned on now.
    void first_screen_shown();

    /// Puts the message in place of the page; the page comes back with the message's button.
    void show_problem(const app::PageProblem& problem);

private:
    void load_page();
    void on_page_ended(app::PageEnd end);
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer);
    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer);
    static void on_reload_clicked(GtkButton*, gpointer);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);
    static void on_destroy(GtkWidget*, gpointer);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer);

    MainWindowSetup setup_;
    GtkWindow* window_ = nullptr;    // owned by GTK's toplevel list until destroyed
    WebKitWebView* view_ = nullptr;  // owned by window_
    GtkStack* stack_ = nullptr;      // owned by window_: the page, or the message in its place
    GtkLabel* message_title_ = nullptr;
    GtkLabel* message_reason_ = nullptr;
    GtkLabel* message_advice_ = nullptr;
    GtkWidget* reload_button_ = nullptr;
    app::PageRecovery recovery_;
    guint pending_reload_ = 0;
    guint compositing_fallback_ = 0;
};

}  // namespace linkhaven::platform::gtk
