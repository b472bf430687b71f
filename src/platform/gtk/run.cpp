// Start-up, and the one place where the program is put together: every backend (database, desktop
// registry, launcher, dialogs, URL opener) is chosen here and handed to the commands that use it.
// Configures the facilities, builds the application context on its own thread, then creates the
// window and runs the event loop. Fatal failures end the process with status 101.

#include "platform/run.hpp"

#include <gtk/gtk.h>
#include <pthread.h>
#include <webkit2/webkit2.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/compositing.hpp"
#include "app/config.hpp"
#include "app/facilities.hpp"
#include "app/file_commands.hpp"
#include "app/folder_check.hpp"
#include "app/host_commands.hpp"
#include "app/host_events.hpp"
#include "app/page_recovery.hpp"
#include "app/window_state.hpp"
#include "assets/asset_provider.hpp"
#include "assets/embedded.hpp"
#include "backup/backup_commands.hpp"
#include "bridge/acl.hpp"
#include "bridge/router.hpp"
#include "favicon/icon_cache.hpp"
#include "favicon/icon_keeper.hpp"
#include "glib/handles.hpp"
#include "linkcheck/link_check_commands.hpp"
#include "pageinfo/page_info_commands.hpp"
#include "platform/gtk/asset_scheme.hpp"
#include "platform/gtk/file_dialogs.hpp"
#include "platform/gtk/gio_url_opener.hpp"
#include "platform/gtk/glib_executor.hpp"
#include "platform/gtk/incoming.hpp"
#include "platform/gtk/main_window.hpp"
#include "platform/gtk/script_bridge.hpp"
#include "platform/gtk/web_sandbox.hpp"
#include "platform/gtk/window_state_keeper.hpp"
#include "platform/process/posix_launcher.hpp"
#include "platform/registry/freedesktop_registry.hpp"
#include "sync/sync_commands.hpp"
#include "sync/sync_watch.hpp"

namespace linkhaven::platform {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;
constexpr int kFatalStatus = 101;

[[noreturn]] void fatal(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    std::exit(kFatalStatus);
}

/// Everything fixed at build time that the running application reads.
struct AppContext {
    const app::WindowConfig* window = nullptr;
    bridge::PermissionSet permissions;
    std::span<const assets::EmbeddedAsset> assets;
};

AppContext build_context() {
    AppContext context;
    context.window = &app::kMainWindow;
    context.permissions = bridge::default_permissions();
    context.assets = assets::embedded_assets();
    if (context.assets.empty()) throw std::runtime_error("the embedded page files are missing");
    return context;
}

struct ContextBuild {
    std::optional<AppContext> context;
    std::string failure;
};

void* context_thread(void* data) {
    auto* build = static_cast<ContextBuild*>(data);
    try {
        build->context = build_context();
    } catch (const std::exception& e) {
        build->failure = e.what();
    } catch (...) {
        build->failure = "unknown error";
    }
    return nullptr;
}

/// Builds the context on a new thread with an 8 MiB stack and waits for it.
AppContext build_context_on_own_thread() {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    int rc = pthread_attr_setstacksize(&attr, kContextStackSize);
    pthread_t thread{};
    ContextBuild build;
    if (rc == 0) rc = pthread_create(&thread, &attr, context_thread, &build);
    pthread_attr_destroy(&attr);
    if (rc != 0) fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
    pthread_setname_np(thread, "context-create");
    pthread_join(thread, nullptr);
    if (!build.context) {
        fatal("the generated application context failed during creation: " + build.failure);
    }
    return std::move(*build.context);
}

fs::path app_folder(const char* base) { return fs::path(base) / std::string(app::kIdentifier); }

// ---- automation flavour: lets WebKitWebDriver drive the main view ----

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    glib::handle<WebKitApplicationInfo, webkit_application_info_unref> info(webkit_application_info_new());
    webkit_application_info_set_name(info.get(), std::string(app::kProductName).c_str());
    webkit_application_info_set_version(info.get(), 0, 2, 0);
    webkit_automation_session_set_application_info(session, info.get());
    g_signal_connect(session, "create-web-view",
                     G_CALLBACK(+[](WebKitAutomationSession*, gpointer window) -> WebKitWebView* {
                         return static_cast<gtk::MainWindow*>(window)->view();
                     }),
                     data);
}

void on_view_close(WebKitWebView*, gpointer data) {
    auto* window = static_cast<gtk::MainWindow*>(data);
    if (window->window()) gtk_widget_destroy(GTK_WIDGET(window->window()));
}

}  // namespace

constexpr const char* kCpuRasterVariable = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

void run(const RunOptions& options) {
    // Without a GPU the web view's GL is a software renderer. Skia would draw the page's content
    // through it too, where a freshly shown dialog took a second to draw; its CPU rasteriser draws
    // the same content in tens of milliseconds, as it already does for the first screen (painted
    // before compositing starts). Set before any thread starts and before the web process is
    // launched, which inherits it; a value the user set stays. Browsers and handlers started from
    // here do not take the one set here.
    const bool software_gl = !app::has_render_node();
    std::vector<std::string> web_view_only;
    if (software_gl && !g_getenv(kCpuRasterVariable)) {
        g_setenv(kCpuRasterVariable, "1", TRUE);
        web_view_only.emplace_back(kCpuRasterVariable);
    }

    // Whether this machine can make the page's sandbox is asked of a program that has to start and
    // end: tens of milliseconds that pass while the rest below is set up instead of before the page.
    const std::string bubblewrap =
        options.sandbox_check_bubblewrap.empty() ? gtk::kWebKitBubblewrap : options.sandbox_check_bubblewrap;
    auto sandbox_check = std::async(std::launch::async, [bubblewrap] { return gtk::sandbox_problem(bubblewrap); });

    // 1-2. The URL opener.
    gtk::GioUrlOpener opener(web_view_only);

    // 3. The SQL bridge; its one preloaded database is opened while the application is set up.
    const fs::path config_dir = app_folder(g_get_user_config_dir());
    std::optional<sql::SqlBridge> sql;
    try {
        sql.emplace(config_dir);
    } catch (const std::exception& e) {
        fatal(std::string("error while running application: ") + e.what());
    }
    const std::vector<std::string> preload{std::string(app::kPreloadDatabase)};

    // 4. The HTTP bridge: the page never calls it, so it exists only as permissions in the context.

    // 5. Window-state persistence, in the configuration folder beside the database.
    gtk::WindowStateKeeper window_state(app::window_state_file(config_dir));

    // 6. The handler for the host's own commands, installed into the router once it exists.
    // The backends that reach the desktop: browsers from its application entries, launched as
    // processes of their own.
    app::HostServices host_services;
    host_services.registry = [] { return std::make_unique<FreedesktopRegistry>(); };
    host_services.launcher = std::make_shared<PosixLauncher>(web_view_only);
    const auto fetch_threads = host_services.fetch_threads = std::make_shared<favicon::FetchThreads>();
    if (!options.favicon_test_source.empty()) {
        host_services.favicon_sources = [source = options.favicon_test_source](const std::string& host) {
            std::string address = source;
            if (const auto at = address.find("{host}"); at != std::string::npos) address.replace(at, 6, host);
            return std::vector<std::string>{address};
        };
        host_services.favicon_limits.allowed_local_endpoints.insert(options.favicon_test_endpoint);
    }
    pageinfo::PageLimits page_limits;
    if (!options.page_test_server.empty()) {
        page_limits.connect_everything_to = options.page_test_server;
        page_limits.allowed_local_endpoints.insert(options.page_test_server);
    }
    const auto page_fetcher = std::make_shared<pageinfo::PageInfoFetcher>(page_limits);
    std::function<void(bridge::Router&)> install_host_commands = [&host_services,
                                                                  &page_fetcher](bridge::Router& router) {
        app::register_host_commands(router, host_services);
        pageinfo::register_page_info_commands(router, page_fetcher);
    };

    // Daily copies and the user's backups live beside the database.
    backup::BackupFolder backups(config_dir / std::string(app::kPreloadDatabase).substr(std::strlen("sqlite:")),
                                 config_dir / "backups");
    // A damaged database is found and mended on the host, which knows the copies; the connection
    // the page uses lets go of the file while it is swapped and takes the new one up again.
    const std::string live_database(app::kPreloadDatabase);
    backup::Recovery recovery(backups, config_dir / live_database.substr(std::strlen("sqlite:")),
                              {.release =
                                   [&sql, live_database] {
                                       try {
                                           sql->close(live_database);
                                       } catch (const std::exception&) {
                                           // Not open: nothing holds the file.
                                       }
                                   },
                               .reopen =
                                   [&sql, live_database] {
                                       try {
                                           sql->load(live_database);
                                       } catch (const std::exception& e) {
                                           g_printerr("linkhaven: cannot open %s: %s\n", live_database.c_str(),
                                                      e.what());
                                       }
                                   }});
    gtk::GtkFileDialogs desktop_dialogs;
    std::optional<app::ScriptedFileDialogs> scripted_dialogs;
    if (options.automation && !options.file_choice.empty()) scripted_dialogs.emplace(options.file_choice);
    app::FileDialogs& dialogs = scripted_dialogs ? static_cast<app::FileDialogs&>(*scripted_dialogs) : desktop_dialogs;

    // 7. The application context, built on its own thread.
    AppContext context = build_context_on_own_thread();

    // 8. Run: window, page, preloaded database, event loop.
    try {
        // The desktop file's StartupWMClass and installed icon name refer to these.
        g_set_prgname("linkhaven");
        if (!gtk_init_check(nullptr, nullptr)) {
            throw std::runtime_error("no display available (is DISPLAY or WAYLAND_DISPLAY set?)");
        }
        gtk_window_set_default_icon_name(std::string(app::kIdentifier).c_str());

        // One instance per session: the unique name on the session bus makes a second start hand
        // over to the first, which brings its window to the front. Without a session bus the
        // application runs on its own. Automated test runs start many instances at once.
        // The command line of every later start comes here too: the addresses it hands over.
        const bool unique = !options.automation || !options.application_id.empty();
        const GApplicationFlags flags = static_cast<GApplicationFlags>(
            G_APPLICATION_HANDLES_COMMAND_LINE | (unique ? G_APPLICATION_DEFAULT_FLAGS : G_APPLICATION_NON_UNIQUE));
        const std::string application_id =
            options.application_id.empty() ? std::string(app::kIdentifier) : options.application_id;
        auto application = glib::adopt(gtk_application_new(application_id.c_str(), flags));
        // GApplication reads the arguments as a command line; the program's name comes first.
        std::vector<char*> command_line{const_cast<char*>("linkhaven")};
        for (const auto& argument : options.arguments) command_line.push_back(const_cast<char*>(argument.c_str()));
        command_line.push_back(nullptr);
        const int command_line_count = static_cast<int>(command_line.size() - 1);
        glib::g_error_ptr register_error;
        {
            GError* raw = nullptr;
            if (!g_application_register(G_APPLICATION(application.get()), nullptr, &raw)) register_error.reset(raw);
        }
        if (register_error) {
            g_printerr("linkhaven: cannot check for a running instance: %s\n", register_error->message);
        } else if (g_application_get_is_remote(G_APPLICATION(application.get()))) {
            // Sends the command line to the running instance and waits for its answer.
            const int status =
                g_application_run(G_APPLICATION(application.get()), command_line_count, command_line.data());
            if (status != 0) std::exit(status);
            return;
        }
        gtk::GlibExecutor executor;
        bridge::Router router(executor, context.permissions);
        app::register_facilities(router, *sql, opener);
        install_host_commands(router);
        backup::register_backup_commands(router, backups);
        // What other programs hand over waits here until the page takes it.
        app::HostEvents host_events;
        app::register_host_event_commands(router, host_events);
        backup::register_recovery_commands(router, recovery, [&opener](const std::string& uri) { opener.open(uri); });
        // The link check's own thread drives its transfers; it starts with the first check.
        const auto link_checker = std::make_shared<linkcheck::LinkChecker>();
        linkcheck::register_link_check_commands(router, link_checker);
        app::register_file_commands(router, dialogs, executor);
        // The shared folder's changes reach the page the way other programs' addresses do.
        sync::SyncFolder sync_folder(config_dir / "sync.json");
        sync::SyncWatch sync_watch([&host_events] { host_events.push("sync-folder-changed"); });
        sync::register_sync_commands(router, sync_folder, dialogs, executor,
                                     [&sync_watch](auto area) { sync_watch.watch(std::move(area)); });
        sync_watch.watch(sync_folder.area());
        // A database that cannot be opened must not stop the program: the page's own load then
        // fails and tells the user, which a line on standard error alone would not.
        for (const auto& db : preload) {
            try {
                sql->load(db);
            } catch (const std::exception& e) {
                g_printerr("linkhaven: cannot open %s: %s\n", db.c_str(), e.what());
            }
        }
        // Off the main thread: a large database must not hold up the window. A failed copy never
        // stops the program.
        // The start's check comes first, so a damaged file is never copied as the day's backup.
        executor.run_on_worker([&backups, &recovery] {
            recovery.run_start(backup::kStartCheckBudget);
            try {
                backups.make_daily();
            } catch (const std::exception& e) {
                g_printerr("linkhaven: daily backup failed: %s\n", e.what());
            }
        });

        assets::AssetProvider provider(context.assets, [](const std::string& line) { g_debug("%s", line.c_str()); });
        const fs::path data_dir = app_folder(g_get_user_data_dir());
        const fs::path cache_dir = app_folder(g_get_user_cache_dir());
        auto data_manager = glib::adopt(WEBKIT_WEBSITE_DATA_MANAGER(
            g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data_dir.c_str(),
                         "base-cache-directory", cache_dir.c_str(), nullptr)));
        auto web_context = glib::adopt(webkit_web_context_new_with_website_data_manager(data_manager.get()));
        // Kept icons are a cache: beside the web view's own, never in the database or its backups.
        auto icon_keeper = std::make_shared<favicon::IconKeeper>(
            std::make_shared<favicon::IconCache>(cache_dir / "icons"), fetch_threads, host_services.favicon_limits);
        favicon::register_icon_commands(router, icon_keeper);
        gtk::register_asset_scheme(web_context.get(), provider, [icon_keeper](const std::string& host) {
            auto icon = icon_keeper->cache().find(host);
            if (icon) icon_keeper->refresh_if_stale(host, *icon);
            return icon;
        });
        // The page's local storage and caches are the only folders of the user's it can reach.
        const std::array page_folders{data_dir, cache_dir};
        gtk::enable_web_sandbox(web_context.get(), page_folders, sandbox_check.get());

        gtk::MainWindow window({
            .config = *context.window,
            .context = web_context.get(),
            .router = router,
            .executor = executor,
            .open_externally =
                [&executor, &opener](std::string url) {
                    executor.run_on_worker([&opener, url = std::move(url)] {
                        try {
                            opener.open(url);
                        } catch (const std::exception& e) {
                            g_warning("cannot open %s: %s", url.c_str(), e.what());
                        }
                    });
                },
            .automation = options.automation,
            .defer_compositing = software_gl,
            // The web view keeps local storage and its caches there; when it cannot write them it
            // never shows the page, and says so only on standard error.
            .start_problem = [data_dir, cache_dir]() -> std::optional<std::string> {
                for (const auto& folder : {data_dir, cache_dir}) {
                    if (auto problem = app::folder_write_problem(folder)) {
                        return "无法写入页面的数据文件夹 " + *problem;
                    }
                }
                return std::nullopt;
            },
        });
        window_state.attach(window.window(), std::string(context.window->label));
        window_state.attach_zoom(window.view());
        desktop_dialogs.set_parent(window.window());

        if (options.automation) {
            webkit_web_context_set_automation_allowed(web_context.get(), TRUE);
            g_signal_connect(web_context.get(), "automation-started", G_CALLBACK(on_automation_started), &window);
            g_signal_connect(window.view(), "close", G_CALLBACK(on_view_close), &window);
        }

        // The page says when its first screen is on the glass; see MainWindow::first_screen_shown.
        router.add_host_command("first_screen_painted", bridge::RunsOn::MainThread,
                                [&window](const bridge::Call&, const bridge::Reply& reply) {
                                    window.first_screen_shown();
                                    reply.resolve(nullptr);
                                });
        host_events.set_wake([&window] { gtk::queue_on_main([&window] { gtk::wake_page(window.view()); }); });
        window.show_and_load();
        if (register_error) {
            gtk::hand_over_arguments(options.arguments, host_events);
            gtk_main();
        } else {
            gtk_application_add_window(application.get(), window.window());
            gtk::connect_command_line(G_APPLICATION(application.get()), host_events, [&window] {
                if (window.window()) gtk_window_present(window.window());
            });
            // Runs until the window has closed; the application holds itself while it has a window.
            g_application_run(G_APPLICATION(application.get()), command_line_count, command_line.data());
        }
        host_events.set_wake({});
        // The window is gone: nothing more reaches the page, and no fetch may keep the process
        // alive. A fetch notices the cancel flag within about a second; it is not waited for longer.
        gtk::stop_reply_delivery();
        fetch_threads->shutdown(std::chrono::milliseconds(200));
        page_fetcher->shutdown(std::chrono::milliseconds(200));
        link_checker->shutdown(std::chrono::milliseconds(500));
    } catch (const std::exception& e) {
        fatal(std::string("error while running application: ") + e.what());
    }
}

}  // namespace linkhaven::platform
