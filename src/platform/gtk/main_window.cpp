#include "platform/gtk/main_window.hpp"

#include <chrono>
#include <string>
#include <utility>

#include "app/app_origin.hpp"
#include "glib/handles.hpp"
#include "platform/gtk/c_boundary.hpp"
#include "platform/gtk/injected_scripts.hpp"
#include "platform/gtk/script_bridge.hpp"

namespace linkhaven::platform::gtk {

namespace {

glib::g_object_ptr<WebKitUserContentManager> make_content_manager() {
    auto manager = glib::adopt(webkit_user_content_manager_new());
    const std::string source(link_interception_script());
    const glib::handle<WebKitUserScript, webkit_user_script_unref> script(
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    // The manager keeps its own reference to the script, so the local handle may drop its one on
    // return. Adding it before a view exists means even the first document runs it, ahead of the
    // page's own scripts.
    webkit_user_content_manager_add_script(manager.get(), script.get());
    return manager;
}

constexpr const char* kPageChild = "page";
constexpr const char* kMessageChild = "message";

GtkLabel* message_label(GtkBox* box, int width_chars) {
    auto* label = GTK_LABEL(gtk_label_new(nullptr));
    gtk_label_set_line_wrap(label, TRUE);
    gtk_label_set_justify(label, GTK_JUSTIFY_CENTER);
    gtk_label_set_max_width_chars(label, width_chars);
    gtk_label_set_selectable(label, TRUE);
    gtk_box_pack_start(box, GTK_WIDGET(label), FALSE, FALSE, 0);
    return label;
}

// Escapes `text` but not `format`: a reason such as "a < b & c" reaches Pango as "a &lt; b &amp;
// c" and is shown as written, where the raw text would fail to parse as markup. `format` must hold
// exactly one %s.
void set_markup(GtkLabel* label, const char* format, const std::string& text) {
    glib::g_str_ptr markup(g_markup_printf_escaped(format, text.c_str()));
    gtk_label_set_markup(label, markup.get());
}

// Without a GPU every composited frame is drawn by a software GL renderer, so its cost grows with
// the area redrawn. By default the compositor redraws the whole window whenever anything changes
// (a caret, a hover glow behind a dialog); told the damaged region it redraws only that.
// (Scrolling dialogs by the page instead of the compositor would save more, but then their
// scrollbar hides itself where it shows now.) Identifiers this WebKit does not know are skipped.
void tune_software_compositing(WebKitSettings* settings) {
    constexpr std::pair<const char*, gboolean> kFeatures[] = {
        {"UseDamagingInformationForCompositing", TRUE},
    };
    WebKitFeatureList* all = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(all); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(all, i);
        for (const auto& [id, enabled] : kFeatures) {
            if (g_strcmp0(webkit_feature_get_identifier(feature), id) == 0)
                webkit_settings_set_feature_enabled(settings, feature, enabled);
        }
    }
    webkit_feature_list_unref(all);
}

app::PageEnd page_end_of(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
            return app::PageEnd::ExceededMemoryLimit;
        case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
            return app::PageEnd::TerminatedByProgram;
        // Takes in the plain crash and also any reason a newer WebKit may add.
        default:
            return app::PageEnd::Crashed;
    }
}

}  // namespace

MainWindow::MainWindow(MainWindowSetup setup) : setup_(std::move(setup)) {
    auto manager = make_content_manager();
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", setup_.context, "user-content-manager",
                                         manager.get(), "is-controlled-by-automation", setup_.automation ? TRUE : FALSE,
                                         nullptr));
    connect_script_bridge(manager.get(), view_, std::string(setup_.config.label), setup_.router, setup_.executor);
    if (setup_.automation) connect_echo_handler(manager.get());
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
    // In a software renderer the one-off entry into compositing costs a second or more, and the
    // first frame would wait for it; painted without compositing, it costs a few milliseconds.
    // Effects that only compositing draws (backdrop blur) come in with it just after.
    if (setup_.defer_compositing) {
        tune_software_compositing(webkit_web_view_get_settings(view_));
        webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view_),
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    }

    // The message stands where the page was, in the same window, so it can never be missed
    // behind a blank page, and closing the window still works as always.
    auto* message = GTK_BOX(gtk_box_new(GTK_ORIENTATION_VERTICAL, 16));
    gtk_widget_set_halign(GTK_WIDGET(message), GTK_ALIGN_CENTER);
    gtk_widget_set_valign(GTK_WIDGET(message), GTK_ALIGN_CENTER);
    gtk_container_set_border_width(GTK_CONTAINER(message), 32);
    auto* sign = GTK_LABEL(gtk_label_new(nullptr));
    gtk_label_set_markup(sign, "<span size=\"48000\">⚠️</span>");
    gtk_box_pack_start(message, GTK_WIDGET(sign), FALSE, FALSE, 0);
    message_title_ = message_label(message, 40);
    message_reason_ = message_label(message, 60);
    message_advice_ = message_label(message, 50);
    reload_button_ = gtk_button_new_with_label("重新加载");
    gtk_style_context_add_class(gtk_widget_get_style_context(reload_button_), GTK_STYLE_CLASS_SUGGESTED_ACTION);
    gtk_widget_set_halign(reload_button_, GTK_ALIGN_CENTER);
    gtk_widget_set_can_default(reload_button_, TRUE);
    g_signal_connect(reload_button_, "clicked", G_CALLBACK(on_reload_clicked), this);
    gtk_box_pack_start(message, reload_button_, FALSE, FALSE, 8);

    stack_ = GTK_STACK(gtk_stack_new());
    gtk_stack_add_named(stack_, GTK_WIDGET(view_), kPageChild);
    gtk_stack_add_named(stack_, GTK_WIDGET(message), kMessageChild);

    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, std::string(setup_.config.title).c_str());
    gtk_window_set_default_size(window_, static_cast<int>(setup_.config.width), static_cast<int>(setup_.config.height));
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(setup_.config.min_width);
    hints.min_height = static_cast<int>(setup_.config.min_height);
    gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(stack_));
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
}

MainWindow::~MainWindow() {
    // The sources go first, since their callbacks would otherwise run on a freed object.
    // Destroying the window then emits "destroy" while the members still exist, and on_destroy
    // clears window_. If the user has closed the window already, window_ is null and nothing is
    // destroyed twice.
    if (pending_reload_) g_source_remove(pending_reload_);
    if (compositing_fallback_) g_source_remove(compositing_fallback_);
    if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
}

void MainWindow::show_and_load() {
    // The stack's children are shown first, so that it can choose between them; nothing is styled,
    // realized or drawn before the window is.
    gtk_widget_show_all(GTK_WIDGET(stack_));
    gtk_stack_set_visible_child_name(stack_, kPageChild);
    // The page's process is started before the window is realized and drawn: it starts up meanwhile.
    load_page();
    gtk_widget_show(GTK_WIDGET(window_));
}

void MainWindow::load_page() {
    // With a problem no load begins at all. The reload button comes back here and asks again, so a
    // user who has mended the cause gets the page without restarting the program. An empty
    // start_problem skips the check.
    if (setup_.start_problem) {
        if (auto problem = setup_.start_problem()) {
            g_printerr("linkhaven: the page cannot start: %s\n", problem->c_str());
            show_problem(app::page_cannot_start_problem(std::move(*problem)));
            return;
        }
    }
    gtk_stack_set_visible_child_name(stack_, kPageChild);
    webkit_web_view_load_uri(view_, app::app_url(setup_.config.url).c_str());
}

void MainWindow::first_screen_shown() {
    // Whoever comes first wins: a page that reports in time cancels the timer. Later calls find
    // the policy at ALWAYS and leave it alone.
    if (compositing_fallback_) {
        g_source_remove(compositing_fallback_);
        compositing_fallback_ = 0;
    }
    // The window may have closed before the report arrived.
    if (!view_) return;
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    if (webkit_settings_get_hardware_acceleration_policy(settings) != WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS)
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
}

void MainWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<MainWindow*>(data);
    // A page that never reports its first screen (it failed to start) still gets its effects.
    if (event != WEBKIT_LOAD_FINISHED || self->compositing_fallback_) return;
    // The ten seconds run from the end of the load, not its start: a load finished at second 2
    // gets compositing at second 12 unless the page reports sooner. Another load finishing
    // meanwhile keeps the running timer. WebKit signals the finish after a failed load too, so
    // that case is covered.
    self->compositing_fallback_ = g_timeout_add_seconds(
        10,
        +[](gpointer window) -> gboolean {
            auto* me = static_cast<MainWindow*>(window);
            // Cleared first, or first_screen_shown would remove the very source that is being
            // dispatched; G_SOURCE_REMOVE ends it.
            me->compositing_fallback_ = 0;
            me->first_screen_shown();
            return G_SOURCE_REMOVE;
        },
        self);
}

void MainWindow::show_problem(const app::PageProblem& problem) {
    // Null once the window is destroyed, and the labels and the button went with it.
    if (!stack_) return;
    set_markup(message_title_, "<span size=\"x-large\" weight=\"bold\">%s</span>", problem.title);
    set_markup(message_reason_, "%s", problem.reason);
    set_markup(message_advice_, "%s", problem.advice);
    gtk_stack_set_visible_child_name(stack_, kMessageChild);
    // With the default and the focus on the button, Enter is enough to reload.
    gtk_widget_grab_default(reload_button_);
    gtk_widget_grab_focus(reload_button_);
    g_printerr("linkhaven: showing a message in place of the page: %s %s\n", problem.title.c_str(),
               problem.reason.c_str());
}

// Answers a lost web process in one of three ways: a log line alone while the message is up, the
// message when recovery_ asks for it, otherwise a reload. An ending that finds the message showing
// is not reported to recovery_.
void MainWindow::on_page_ended(app::PageEnd end) {
    const std::string_view what = app::page_end_log_text(end);
    // Already showing why the page is gone: the message stays until the user asks for the page.
    if (g_strcmp0(gtk_stack_get_visible_child_name(stack_), kMessageChild) == 0) {
        g_printerr("linkhaven: %.*s\n", static_cast<int>(what.size()), what.data());
        return;
    }
    if (recovery_.on_page_ended(app::PageRecovery::Clock::now()) == app::PageRecovery::Action::ShowMessage) {
        g_printerr("linkhaven: %.*s again soon after the last reload; not reloading\n", static_cast<int>(what.size()),
                   what.data());
        show_problem(app::page_died_problem(end));
        return;
    }
    g_printerr("linkhaven: %.*s; reloading the page\n", static_cast<int>(what.size()), what.data());
    // Loading from inside the view's own signal emission is avoided: the next turn of the loop does it.
    if (pending_reload_) return;
    // One reload is queued at most, however many endings arrive before the loop turns. The id is
    // kept so that the destructor can cancel it, and is cleared before load_page because
    // on_load_failed takes a set id to mean that a reload is still to come and ignores the
    // failure.
    pending_reload_ = g_idle_add(
        +[](gpointer data) -> gboolean {
            auto* self = static_cast<MainWindow*>(data);
            self->pending_reload_ = 0;
            self->load_page();
            return G_SOURCE_REMOVE;
        },
        this);
}

void MainWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    static_cast<MainWindow*>(data)->on_page_ended(page_end_of(reason));
}

// TRUE tells WebKit the failure is dealt with and keeps its own error page out of the view; FALSE
// leaves the default handling.
gboolean MainWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
    auto* self = static_cast<MainWindow*>(data);
    // A load replaced by another one, or one the navigation guard refused, is not a failure.
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
        g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
        return FALSE;
    if (!uri || !app::is_app_uri(uri) || self->pending_reload_) return FALSE;
    // The first reason stays on screen, and the view behind it gets no error page.
    if (g_strcmp0(gtk_stack_get_visible_child_name(self->stack_), kMessageChild) == 0) return TRUE;
    self->show_problem(app::page_cannot_start_problem(error && error->message ? error->message : "未知错误"));
    return TRUE;
}

void MainWindow::on_reload_clicked(GtkButton*, gpointer data) {
    auto* self = static_cast<MainWindow*>(data);
    g_printerr("linkhaven: reloading the page on request\n");
    // Told before the load starts, so that recovery_ already knows of this reload if the page ends
    // again at once.
    self->recovery_.on_reload(app::PageRecovery::Clock::now());
    self->load_page();
}

gboolean MainWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                      gpointer data) {
    // Other decisions, such as those on responses, keep WebKit's default. For the two handled here
    // every path uses or ignores the decision and returns TRUE.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    auto* self = static_cast<MainWindow*>(data);
    bool decided = false;
    // A navigation that cannot be decided (no memory, the pool cannot start the opener) is refused.
    const bool ok = at_c_boundary("cannot decide a navigation", [&] {
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        const std::string target = uri ? uri : "";
        // Only a click on a link is the user's word to open an address: a link dropped on the window
        // is the page's to take (it opens the add dialog), never one to follow or hand on.
        const bool clicked =
            webkit_navigation_action_is_user_gesture(action) &&
            webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
        // Both conditions are needed for `clicked`: a script that sets the location during a click
        // has the gesture but not the link type, so it counts as false.
        switch (app::decide_navigation(target, clicked)) {
            case app::Navigation::Allow:
                if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
                    webkit_policy_decision_use(decision);
                } else {
                    webkit_policy_decision_ignore(decision);  // the application opens no second window
                }
                decided = true;
                break;
            case app::Navigation::OpenExternally:
                webkit_policy_decision_ignore(decision);
                // Set before the opener is called, because that call can throw. The check after
                // the boundary then sees the decision as made and does not ignore it a second
                // time.
                decided = true;
                if (self->setup_.open_externally) self->setup_.open_externally(target);
                break;
            case app::Navigation::Refuse:
                webkit_policy_decision_ignore(decision);
                decided = true;
                break;
        }
    });
    // Reached when something threw before a case had settled the decision.
    if (!ok && !decided) webkit_policy_decision_ignore(decision);
    return TRUE;
}

// Returning no view makes WebKit drop the request, so a script's window.open gets null.
GtkWidget* MainWindow::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void MainWindow::on_destroy(GtkWidget*, gpointer data) {
    // Runs both when the user closes the window and from the destructor. In the first case the
    // MainWindow lives on, and the cleared pointers are how view() and window() tell their callers
    // that the widgets are gone.
    auto* self = static_cast<MainWindow*>(data);
    self->window_ = nullptr;
    self->view_ = nullptr;
    self->stack_ = nullptr;
    // Under the application object the loop ends by itself with its last window.
    if (gtk_main_level() > 0) gtk_main_quit();
}

}  // namespace linkhaven::platform::gtk
