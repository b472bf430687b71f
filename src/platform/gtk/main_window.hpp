#pragma once

#include <functional>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/config.hpp"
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
};

/// The one application window: a GtkWindow holding the web view that shows the embedded page.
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

private:
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);
    static void on_destroy(GtkWidget*, gpointer);

    MainWindowSetup setup_;
    GtkWindow* window_ = nullptr;  // owned by GTK's toplevel list until destroyed
    WebKitWebView* view_ = nullptr;  // owned by window_
};

}  // namespace linkhaven::platform::gtk
