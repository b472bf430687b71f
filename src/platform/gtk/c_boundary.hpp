#pragma once

#include <exception>

#include <glib.h>

namespace linkhaven::platform::gtk {

/// Runs the body of a callback that C code (GLib, GTK, WebKit) calls: an exception must not unwind
/// through C frames, where it would end the process. A failure is logged as one line; the caller
/// fails its request when this returns false.
template <typename Body>
bool at_c_boundary(const char* where, Body&& body) noexcept {
    try {
        body();
        return true;
    } catch (const std::exception& e) {
        g_warning("%s: %s", where, e.what());
    } catch (...) {
        g_warning("%s: unknown error", where);
    }
    return false;
}

}  // namespace linkhaven::platform::gtk
