#pragma once

// Owning handles for GLib and GObject references. Every reference the host takes lives in one of
// these, so no path (early return, exception) can leak or double-release one. Other libraries'
// GLib-style boxed types (WebKit, libsoup) get theirs from `handle` where they are used.

#include <memory>

#include <glib-object.h>
#include <glib.h>

namespace linkhaven::glib {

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
using g_strv_ptr = handle<char*, g_strfreev>;
using g_error_ptr = handle<GError, g_error_free>;
using g_bytes_ptr = handle<GBytes, g_bytes_unref>;
using g_uri_ptr = handle<GUri, g_uri_unref>;
using g_key_file_ptr = handle<GKeyFile, g_key_file_unref>;
using g_dir_ptr = handle<GDir, g_dir_close>;
using g_source_ptr = handle<GSource, g_source_unref>;

}  // namespace linkhaven::glib
