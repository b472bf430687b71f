/*
 * Builds the addresses of the application's own pages and decides what becomes of an address the
 * web view is asked to load. The own origin is tested first, by parsing the whole address; what
 * fails that test is judged by its scheme alone. No state is kept between calls.
 */
#include "app/app_origin.hpp"

#include <glib.h>

#include <array>

#include "glib/handles.hpp"

namespace linkhaven::app {

namespace {

// Takes whatever precedes the first colon, so "MAILTO:a@b" gives "mailto". Without a colon the
// result is empty, which matches no listed scheme.
std::string lower_scheme(std::string_view uri) {
    const auto colon = uri.find(':');
    if (colon == std::string_view::npos) return {};
    std::string scheme(uri.substr(0, colon));
    for (char& c : scheme) c = static_cast<char>(g_ascii_tolower(c));
    return scheme;
}

}  // namespace

std::string app_url(std::string_view asset) {
    std::string url(kAppOrigin);
    url += '/';
    url += asset;
    return url;
}

bool is_app_uri(std::string_view uri) {
    // GLib needs a terminated string, which a string_view does not promise.
    const std::string text(uri);
    glib::g_uri_ptr parsed(g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr));
    if (!parsed) return false;
    const char* scheme = g_uri_get_scheme(parsed.get());
    const char* host = g_uri_get_host(parsed.get());
    // No user info or port: "linkhaven://x@localhost:1/" is not the page's origin.
    return scheme && host && g_ascii_strcasecmp(scheme, kAppScheme.data()) == 0 &&
           g_ascii_strcasecmp(host, kAppHost.data()) == 0 && g_uri_get_userinfo(parsed.get()) == nullptr &&
           g_uri_get_port(parsed.get()) == -1;
}

Navigation decide_navigation(std::string_view uri, bool user_initiated) {
    if (is_app_uri(uri)) return Navigation::Allow;
    static constexpr std::array<std::string_view, 4> kExternal{"http", "https", "mailto", "tel"};
    const std::string scheme = lower_scheme(uri);
    for (auto external : kExternal) {
        if (scheme == external) return user_initiated ? Navigation::OpenExternally : Navigation::Refuse;
    }
    return Navigation::Refuse;
}

}  // namespace linkhaven::app
