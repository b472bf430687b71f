#pragma once

// Owning handles for GLib, GObject and WebKit references. Every reference the platform code takes
// lives in one of these, so no path (early return, exception) can leak or double-release one.

#include <memory>

#include <glib-object.h>
#include <glib.h>
#include <webkit2/webkit2.h>

namespace linkhaven::platform::gtk {

template <typename T, void (*Release)(T*)>
struct Releaser {
    void operator()(T* p) const noexcept {
        if (p) Release(p);
    }
};

template <typename T, void (*Release)(T*)>
using handle = std::unique_ptr<T, Releaser<T, Release>>;

namespace detail {
inline void free_string(char* text) { g_free(text); }
}  // namespace detail

struct GObjectUnref {
    void operator()(gpointer object) const noexcept {
        if (object) g_object_unref(object);
    }
};

/// A strong reference to any GObject-derived instance.
template <typename T>
using g_object_ptr = std::unique_ptr<T, GObjectUnref>;

/// Takes a reference that the caller already owns ("transfer full").
template <typename T>
g_object_ptr<T> adopt(T* object) {
    return g_object_ptr<T>(object);
}

/// Adds a reference to a borrowed ("transfer none") instance.
template <typename T>
g_object_ptr<T> retain(T* object) {
    if (object) g_object_ref(object);
    return g_object_ptr<T>(object);
}

using g_str_ptr = handle<char, detail::free_string>;
using g_error_ptr = handle<GError, g_error_free>;
using g_bytes_ptr = handle<GBytes, g_bytes_unref>;
using g_uri_ptr = handle<GUri, g_uri_unref>;
using script_reply_ptr = handle<WebKitScriptMessageReply, webkit_script_message_reply_unref>;
using app_info_ptr = handle<WebKitApplicationInfo, webkit_application_info_unref>;

}  // namespace linkhaven::platform::gtk
