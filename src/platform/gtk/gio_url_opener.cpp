/*
 * Starts the desktop's handler through GIO and turns a failure into a runtime_error, whose text is
 * copied before the GError is freed.
 */
#include "platform/gtk/gio_url_opener.hpp"

#include <gio/gio.h>

#include <stdexcept>

#include "glib/handles.hpp"

namespace linkhaven::platform::gtk {

void GioUrlOpener::open(const std::string& url) {
    GError* raw = nullptr;
    if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &raw)) return;
    glib::g_error_ptr error(raw);
    throw std::runtime_error(error ? error->message : "Failed to open " + url);
}

}  // namespace linkhaven::platform::gtk
