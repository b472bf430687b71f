#pragma once

#include <filesystem>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/window_state.hpp"

namespace linkhaven::platform::gtk {

/// Keeps one window's geometry in the window-state file: restores it when attached (before the
/// window is shown), follows size, position, maximized, fullscreen, decorations and visibility while
/// it runs, writes shortly after each change and once more when the window is destroyed.
/// A missing or corrupt file means the window's own defaults.
class WindowStateKeeper {
public:
    explicit WindowStateKeeper(std::filesystem::path file);
    ~WindowStateKeeper();
    WindowStateKeeper(const WindowStateKeeper&) = delete;
    WindowStateKeeper& operator=(const WindowStateKeeper&) = delete;

    void attach(GtkWindow* window, std::string label);
    /// Gives `view` the kept zoom level and lets Ctrl with plus, minus or 0 change it; the level is
    /// kept with the window's geometry. Call after attach.
    void attach_zoom(WebKitWebView* view);

private:
    static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer);
    static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer);
    static void on_map(GtkWidget*, gpointer);
    static void on_destroy(GtkWidget*, gpointer);
    static gboolean on_key_press(GtkWidget*, GdkEventKey*, gpointer);

    app::WindowState& current() { return states_[label_]; }
    void record_geometry();
    void schedule_save();
    void save_now();

    std::filesystem::path file_;
    app::WindowStates states_;
    std::string label_;
    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    guint save_source_ = 0;
};

}  // namespace linkhaven::platform::gtk
