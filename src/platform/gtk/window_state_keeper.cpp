/*
 * Restores one window's saved state, then copies what GTK signals report into an in-memory map
 * entry found by the window's label. Handlers for configure, state and zoom key events update that
 * entry and start a one-shot timer, which writes the whole map to the file. Destroying the window
 * writes at once and disconnects the handlers. Attaching has to come before attaching zoom,
 * because it sets the window and label that the zoom code uses.
 */
#include "platform/gtk/window_state_keeper.hpp"

#include "app/zoom.hpp"

#include <exception>
#include <utility>

namespace linkhaven::platform::gtk {

namespace {

constexpr guint kSaveDelayMs = 400;

/// A saved position is used only while some monitor still shows part of the window; otherwise the
/// window manager places it, so a monitor that was unplugged cannot strand the window off screen.
bool position_visible(const app::WindowState& state) {
    // A zero width or height counts as 1, since an empty rectangle would intersect nothing. On a
    // single 1920x1080 monitor at 0,0, a window saved at x 1919, y 0 still shows one column and
    // passes; at x 1920 it fails.
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return false;
    const GdkRectangle window{state.x, state.y, static_cast<int>(state.width ? state.width : 1),
                              static_cast<int>(state.height ? state.height : 1)};
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
        GdkRectangle area;
        gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &area);
        if (gdk_rectangle_intersect(&window, &area, nullptr)) return true;
    }
    return false;
}

}  // namespace

// The second initializer reads file_, so file_ must stay declared before states_ in the class.
WindowStateKeeper::WindowStateKeeper(std::filesystem::path file)
    : file_(std::move(file)), states_(app::read_window_states(file_)) {}

WindowStateKeeper::~WindowStateKeeper() {
    // The timer and the signal handlers hold a raw pointer to this object, so both must go before
    // it does. After on_destroy, window_ is null and the disconnect is skipped.
    if (save_source_) g_source_remove(save_source_);
    if (window_) g_signal_handlers_disconnect_by_data(window_, this);
}

void WindowStateKeeper::attach(GtkWindow* window, std::string label) {
    window_ = window;
    label_ = std::move(label);
    // Uses find because current() would insert an entry and make a new window look like a saved
    // one.
    if (auto saved = states_.find(label_); saved != states_.end()) {
        const app::WindowState& state = saved->second;
        if (state.width > 0 && state.height > 0) {
            gtk_window_set_default_size(window_, static_cast<int>(state.width), static_cast<int>(state.height));
        }
        if (position_visible(state)) gtk_window_move(window_, state.x, state.y);
        gtk_window_set_decorated(window_, state.decorations);
        if (state.maximized) gtk_window_maximize(window_);
        if (state.fullscreen) gtk_window_fullscreen(window_);
        // A saved "hidden" is not restored: this window is the application's only way in.
    } else {
        states_.emplace(label_, app::WindowState{});
        record_geometry();
    }
    g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
    g_signal_connect(window_, "map", G_CALLBACK(on_map), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
}

void WindowStateKeeper::attach_zoom(WebKitWebView* view) {
    view_ = view;
    // The adjusted level is stored back, so the next write carries it too.
    current().zoom = app::usable_zoom(current().zoom);
    webkit_web_view_set_zoom_level(view_, current().zoom);
    // Before the view's own handling: the page never sees these keys.
    g_signal_connect(window_, "key-press-event", G_CALLBACK(on_key_press), this);
}

gboolean WindowStateKeeper::on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto* self = static_cast<WindowStateKeeper*>(data);
    // The mask drops lock keys such as Caps Lock. Ctrl+Shift+Alt still fails the test below, as
    // Alt remains once Shift is removed.
    const GdkModifierType mods = GdkModifierType(event->state & gtk_accelerator_get_default_mod_mask());
    // Ctrl alone, or Ctrl with Shift for the plus that sits on a shifted key.
    if (!self->view_ || (mods & ~GDK_SHIFT_MASK) != GDK_CONTROL_MASK) return FALSE;
    app::ZoomChange change;
    switch (event->keyval) {
        case GDK_KEY_plus:
        case GDK_KEY_equal:
        case GDK_KEY_KP_Add:
            change = app::ZoomChange::In;
            break;
        case GDK_KEY_minus:
        case GDK_KEY_underscore:
        case GDK_KEY_KP_Subtract:
            change = app::ZoomChange::Out;
            break;
        case GDK_KEY_0:
        case GDK_KEY_KP_0:
            change = app::ZoomChange::Reset;
            break;
        default:
            return FALSE;
    }
    app::WindowState& state = self->current();
    // Steps from the view's live level, not the stored one, so a change made elsewhere is not
    // undone.
    state.zoom = app::next_zoom(webkit_web_view_get_zoom_level(self->view_), change);
    webkit_web_view_set_zoom_level(self->view_, state.zoom);
    self->schedule_save();
    return TRUE;
}

void WindowStateKeeper::record_geometry() {
    app::WindowState& state = current();
    state.decorations = gtk_window_get_decorated(window_);
    // While maximized or full screen the window keeps the normal size and position to return to.
    if (state.maximized || state.fullscreen) return;
    int width = 0, height = 0, x = 0, y = 0;
    gtk_window_get_size(window_, &width, &height);
    gtk_window_get_position(window_, &x, &y);
    // Checked before the unsigned casts, where a negative size would wrap to a huge one; the last
    // good size stays.
    if (width > 0 && height > 0) {
        state.width = static_cast<std::uint32_t>(width);
        state.height = static_cast<std::uint32_t>(height);
    }
    // Until the window is realized, the entry keeps the position it already had.
    if (gtk_widget_get_realized(GTK_WIDGET(window_))) {
        state.x = x;
        state.y = y;
    }
}

gboolean WindowStateKeeper::on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
    auto* self = static_cast<WindowStateKeeper*>(data);
    self->record_geometry();
    self->schedule_save();
    return FALSE;
}

gboolean WindowStateKeeper::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* self = static_cast<WindowStateKeeper*>(data);
    app::WindowState& state = self->current();
    const bool maximized = event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
    const bool fullscreen = event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
    // Only leaving the normal state records the previous position. Maximizing at x 100 stores 100;
    // going on to fullscreen leaves it at 100.
    if ((maximized || fullscreen) && !(state.maximized || state.fullscreen)) {
        state.prev_x = state.x;
        state.prev_y = state.y;
    }
    state.maximized = maximized;
    state.fullscreen = fullscreen;
    self->schedule_save();
    return FALSE;
}

void WindowStateKeeper::on_map(GtkWidget*, gpointer data) {
    auto* self = static_cast<WindowStateKeeper*>(data);
    self->current().visible = true;
}

void WindowStateKeeper::on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<WindowStateKeeper*>(data);
    // Writes what the handlers gathered, without querying the dying window.
    self->save_now();
    g_signal_handlers_disconnect_by_data(self->window_, self);
    self->window_ = nullptr;
}

void WindowStateKeeper::schedule_save() {
    // The delay runs from the first change and is not restarted: changes at 0, 100 and 390 ms
    // share one write at about 400 ms.
    if (save_source_) return;
    save_source_ = g_timeout_add(
        kSaveDelayMs,
        +[](gpointer data) -> gboolean {
            auto* self = static_cast<WindowStateKeeper*>(data);
            // Cleared first, or save_now would remove the source that is now running.
            self->save_source_ = 0;
            self->save_now();
            return G_SOURCE_REMOVE;
        },
        this);
}

void WindowStateKeeper::save_now() {
    if (save_source_) {
        g_source_remove(save_source_);
        save_source_ = 0;
    }
    // An exception must not unwind through GTK's C frames. The map is untouched, so the next save
    // tries again.
    try {
        app::write_window_states(file_, states_);
    } catch (const std::exception& e) {
        g_warning("cannot save the window state: %s", e.what());
    }
}

}  // namespace linkhaven::platform::gtk
