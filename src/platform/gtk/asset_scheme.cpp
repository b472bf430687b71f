#include "platform/gtk/asset_scheme.hpp"

#include <libsoup/soup.h>

#include <memory>
#include <string>

#include "app/app_origin.hpp"
#include "glib/handles.hpp"
#include "platform/gtk/c_boundary.hpp"

namespace linkhaven::platform::gtk {

namespace {

using soup_headers_ptr = glib::handle<SoupMessageHeaders, soup_message_headers_unref>;

void answer_with_asset(WebKitURISchemeRequest* request, gpointer data) {
    const auto& provider = *static_cast<const assets::AssetProvider*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto asset = provider.find(path ? path : "/");
    if (!asset) {
        glib::g_error_ptr error(
            g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset not found: %s", path ? path : "/"));
        webkit_uri_scheme_request_finish_error(request, error.get());
        return;
    }
    // The bytes move into the GBytes so the stream reads them without another copy.
    auto* owned = new std::string(std::move(asset->bytes));
    glib::g_bytes_ptr bytes(g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned));
    const auto length = static_cast<gint64>(g_bytes_get_size(bytes.get()));
    auto stream = glib::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
    auto response = glib::adopt(webkit_uri_scheme_response_new(stream.get(), length));
    webkit_uri_scheme_response_set_content_type(response.get(), asset->content_type.c_str());
    soup_headers_ptr headers(soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE));
    soup_message_headers_append(headers.get(), "Access-Control-Allow-Origin", std::string(app::kAppOrigin).c_str());
    // Explicit headers replace the ones WebKit derives, so the type is repeated here for fetch().
    soup_message_headers_append(headers.get(), "Content-Type", asset->content_type.c_str());
    // set_http_headers takes ownership of the headers.
    webkit_uri_scheme_response_set_http_headers(response.get(), headers.release());
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// A corrupt entry or a failed allocation fails this one request instead of ending the process.
void answer(WebKitURISchemeRequest* request, gpointer data) {
    bool finished = false;
    const bool ok = at_c_boundary("cannot serve a page file", [&] {
        answer_with_asset(request, data);
        finished = true;
    });
    if (ok || finished) return;
    glib::g_error_ptr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "the page file could not be read"));
    webkit_uri_scheme_request_finish_error(request, error.get());
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context, const assets::AssetProvider& provider) {
    const std::string scheme(app::kAppScheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), answer,
                                           const_cast<assets::AssetProvider*>(&provider), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace linkhaven::platform::gtk
