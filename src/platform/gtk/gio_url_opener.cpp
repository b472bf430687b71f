/*
 * Opens an address through GIO with a fresh launch context per call, turning a GError into an
 * exception.
 */
#include "platform/gtk/gio_url_opener.hpp"

#include <gio/gio.h>

#include <stdexcept>

#include "glib/handles.hpp"

namespace linkhaven::platform::gtk {

void GioUrlOpener::open(const std::string& url) {
    auto context = glib::adopt(g_app_launch_context_new());
    // Changes only the environment the handler is given, not this process's own.
    for (const auto& name : withheld_) g_app_launch_context_unsetenv(context.get(), name.c_str());
    GError* raw = nullptr;
    if (g_app_info_launch_default_for_uri(url.c_str(), context.get(), &raw)) return;
    // Owned before the throw, so unwinding frees it after the message is copied.
    glib::g_error_ptr error(raw);
    throw std::runtime_error(error ? error->message : "Failed to open " + url);
}

}  // namespace linkhaven::platform::gtk
