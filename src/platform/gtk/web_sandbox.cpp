// The page's web process draws icons fetched from public services and from every bookmarked site:
// it runs inside WebKit's bubblewrap sandbox, which sees only the folders the page needs.

#include "platform/gtk/web_sandbox.hpp"

#include <glib.h>
#include <glib/gstdio.h>

#include "glib/handles.hpp"

namespace linkhaven::platform::gtk {

namespace {

constexpr const char* kDbusProxy = "/usr/bin/xdg-dbus-proxy";

std::string first_line(const char* text) {
    std::string line = text ? text : "";
    if (const auto end = line.find('\n'); end != std::string::npos) line.resize(end);
    return line;
}

}  // namespace

std::optional<std::string> sandbox_problem(const std::string& bubblewrap) {
    if (!g_file_test(bubblewrap.c_str(), G_FILE_TEST_IS_EXECUTABLE)) return bubblewrap + " is not installed";
    if (!g_file_test(kDbusProxy, G_FILE_TEST_IS_EXECUTABLE)) return std::string(kDbusProxy) + " is not installed";
    // The namespaces WebKit asks for, made once for a program that does nothing: a kernel or a
    // container that forbids user namespaces refuses here rather than when the page starts.
    const char* argv[] = {bubblewrap.c_str(),
                          "--unshare-user",
                          "--unshare-pid",
                          "--unshare-net",
                          "--unshare-ipc",
                          "--unshare-uts",
                          "--die-with-parent",
                          "--ro-bind",
                          "/",
                          "/",
                          "true",
                          nullptr};
    char* raw_err = nullptr;
    int status = 0;
    GError* raw_error = nullptr;
    const bool spawned = g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_STDOUT_TO_DEV_NULL, nullptr,
                                      nullptr, nullptr, &raw_err, &status, &raw_error);
    glib::g_str_ptr err(raw_err);
    glib::g_error_ptr error(raw_error);
    if (!spawned) return "cannot run " + bubblewrap + ": " + error->message;
    if (!g_spawn_check_wait_status(status, nullptr)) {
        const std::string reason = first_line(err.get());
        return bubblewrap + " cannot make the namespaces" + (reason.empty() ? "" : ": " + reason);
    }
    return std::nullopt;
}

bool enable_web_sandbox(WebKitWebContext* context, std::span<const std::filesystem::path> folders,
                        const std::optional<std::string>& problem) {
    if (problem) {
        g_printerr("linkhaven: the page runs without WebKit's process sandbox: %s\n", problem->c_str());
        return false;
    }
    webkit_web_context_set_sandbox_enabled(context, TRUE);
    for (const auto& folder : folders) {
        // WebKit leaves out a folder that does not exist yet; one that cannot be made is reported
        // when the page starts.
        g_mkdir_with_parents(folder.c_str(), 0700);
        webkit_web_context_add_path_to_sandbox(context, folder.c_str(), FALSE);
    }
    return true;
}

}  // namespace linkhaven::platform::gtk
