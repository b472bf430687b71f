/*
 * Answers WebKit's requests on the application's own scheme from two sources: paths under the icon
 * prefix go to a lookup by host, the rest to the asset provider. WebKit calls answer(), which
 * stops exceptions and hands over to answer_with_asset(). Successful answers and the icon 404 pass
 * through finish(), which builds the stream, status and headers, while a missing asset or an
 * exception ends the request with a GError. The lookup and provider reach the callback through one
 * heap object that WebKit frees.
 */
#include "platform/gtk/asset_scheme.hpp"

#include <libsoup/soup.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "app/app_origin.hpp"
#include "glib/handles.hpp"
#include "platform/gtk/c_boundary.hpp"

namespace linkhaven::platform::gtk {

namespace {

using soup_headers_ptr = glib::handle<SoupMessageHeaders, soup_message_headers_unref>;

// One instance serves the requests of a whole context. The provider is only referred to; the
// lookup is owned and may be empty.
struct SchemeServices {
    const assets::AssetProvider& provider;
    KeptIconLookup kept_icon;
};

constexpr std::string_view kIconPath = "/icon/";

/// Answers with `bytes` (moved into the response) and the headers every answer of the scheme carries.
void finish(WebKitURISchemeRequest* request, std::string bytes, const std::string& content_type, int status,
            const std::function<void(SoupMessageHeaders*)>& more_headers = {}) {
    // The bytes move into the GBytes so the stream reads them without another copy.
    auto* owned = new std::string(std::move(bytes));
    // From here the GBytes owns the string and deletes it with its last reference, which the
    // stream may hold after this function returns. The string object stays put on the heap, so the
    // data pointer remains valid.
    glib::g_bytes_ptr data(g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned));
    const auto length = static_cast<gint64>(g_bytes_get_size(data.get()));
    auto stream = glib::adopt(g_memory_input_stream_new_from_bytes(data.get()));
    auto response = glib::adopt(webkit_uri_scheme_response_new(stream.get(), length));
    webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
    if (status != 200) webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), nullptr);
    soup_headers_ptr headers(soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE));
    // Lets pages of the application's origin read the answer in CORS requests.
    soup_message_headers_append(headers.get(), "Access-Control-Allow-Origin", std::string(app::kAppOrigin).c_str());
    // Explicit headers replace the ones WebKit derives, so the type is repeated here for fetch().
    soup_message_headers_append(headers.get(), "Content-Type", content_type.c_str());
    if (more_headers) more_headers(headers.get());
    // set_http_headers takes ownership of the headers.
    webkit_uri_scheme_response_set_http_headers(response.get(), headers.release());
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void answer_with_icon(WebKitURISchemeRequest* request, const SchemeServices& services, std::string_view path) {
    // For "/icon/example.com" the prefix's 6 characters are cut and "example.com" is looked up. An
    // escaped slash, as in "a%2Fb", makes the unescape return null, which ends in the 404 below.
    glib::g_str_ptr host(g_uri_unescape_string(std::string(path.substr(kIconPath.size())).c_str(), "/"));
    std::optional<favicon::KeptIcon> icon;
    if (host && services.kept_icon) icon = services.kept_icon(host.get());
    if (!icon) {
        finish(request, {}, "text/plain", 404);
        return;
    }
    finish(request, std::move(icon->bytes), icon->content_type, 200, [](SoupMessageHeaders* headers) {
        // A kept icon came from elsewhere: opened on its own (an SVG), it may run nothing here.
        soup_message_headers_append(headers, "Content-Security-Policy",
                                    "default-src 'none'; style-src 'unsafe-inline'");
        // Keeps WebKit to the declared type instead of guessing one from the bytes.
        soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    });
}

void answer_with_asset(WebKitURISchemeRequest* request, gpointer data) {
    const auto& services = *static_cast<const SchemeServices*>(data);
    const auto& provider = services.provider;
    const char* path = webkit_uri_scheme_request_get_path(request);
    if (path && std::string_view(path).starts_with(kIconPath)) {
        answer_with_icon(request, services, path);
        return;
    }
    auto asset = provider.find(path ? path : "/");
    if (!asset) {
        // Unlike a missing icon, which gets a 404 response, a missing asset fails the load itself,
        // so a fetch() for it rejects instead of resolving with a status.
        glib::g_error_ptr error(
            g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset not found: %s", path ? path : "/"));
        webkit_uri_scheme_request_finish_error(request, error.get());
        return;
    }
    finish(request, std::move(asset->bytes), asset->content_type, 200);
}

// A corrupt entry or a failed allocation fails this one request instead of ending the process.
void answer(WebKitURISchemeRequest* request, gpointer data) {
    bool finished = false;
    const bool ok = at_c_boundary("cannot serve a page file", [&] {
        answer_with_asset(request, data);
        finished = true;
    });
    if (ok || finished) return;
    // Reached only after an exception. The request still has to be finished, or the page would be
    // left waiting for it.
    glib::g_error_ptr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "the page file could not be read"));
    webkit_uri_scheme_request_finish_error(request, error.get());
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context, const assets::AssetProvider& provider, KeptIconLookup kept_icon) {
    const std::string scheme(app::kAppScheme);
    // WebKit takes this object and deletes it through the notify below, so it must not be freed
    // here.
    auto* services = new SchemeServices{provider, std::move(kept_icon)};
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), answer, services,
                                           [](gpointer data) { delete static_cast<SchemeServices*>(data); });
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace linkhaven::platform::gtk
