#include "platform/gtk/main_window.hpp"

#include <string>
#include <utility>

#include "platform/app_origin.hpp"
#include "platform/gtk/c_boundary.hpp"
#include "platform/gtk/handles.hpp"
#include "platform/gtk/injected_scripts.hpp"
#include "platform/gtk/script_bridge.hpp"

namespace linkhaven::platform::gtk {

namespace {

g_object_ptr<WebKitUserContentManager> make_content_manager() {
    auto manager = adopt(webkit_user_content_manager_new());
    const std::string source(link_interception_script());
    auto* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager.get(), script);
    webkit_user_script_unref(script);
    return manager;
}

}  // namespace

MainWindow::MainWindow(MainWindowSetup setup) : setup_(std::move(setup)) {
    auto manager = make_content_manager();
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", setup_.context, "user-content-manager",
                                         manager.get(), "is-controlled-by-automation",
                                         setup_.automation ? TRUE : FALSE, nullptr));
    connect_script_bridge(manager.get(), view_, std::string(setup_.config.label), setup_.router, setup_.executor);
    if (setup_.automation) connect_echo_handler(manager.get());
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "create", G_CALLBACK(on_create), this);

    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, std::string(setup_.config.title).c_str());
    gtk_window_set_default_size(window_, static_cast<int>(setup_.config.width), static_cast<int>(setup_.config.height));
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(setup_.config.min_width);
    hints.min_height = static_cast<int>(setup_.config.min_height);
    gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
}

MainWindow::~MainWindow() {
    if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
}

void MainWindow::show_and_load() {
    webkit_web_view_load_uri(view_, app_url(setup_.config.url).c_str());
    gtk_widget_show_all(GTK_WIDGET(window_));
}

gboolean MainWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                      gpointer data) {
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
        switch (decide_navigation(target, webkit_navigation_action_is_user_gesture(action))) {
            case Navigation::Allow:
                if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
                    webkit_policy_decision_use(decision);
                } else {
                    webkit_policy_decision_ignore(decision);  // the application opens no second window
                }
                decided = true;
                break;
            case Navigation::OpenExternally:
                webkit_policy_decision_ignore(decision);
                decided = true;
                if (self->setup_.open_externally) self->setup_.open_externally(target);
                break;
            case Navigation::Refuse:
                webkit_policy_decision_ignore(decision);
                decided = true;
                break;
        }
    });
    if (!ok && !decided) webkit_policy_decision_ignore(decision);
    return TRUE;
}

GtkWidget* MainWindow::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void MainWindow::on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<MainWindow*>(data);
    self->window_ = nullptr;
    self->view_ = nullptr;
    gtk_main_quit();
}

}  // namespace linkhaven::platform::gtk
