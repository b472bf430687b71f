#pragma once

#include <webkit2/webkit2.h>

#include "assets/asset_provider.hpp"

namespace linkhaven::platform::gtk {

/// Serves the embedded page files on the application's own scheme, registered as secure (so the page
/// is a secure context and keeps its local storage) and CORS-enabled (so the module script with
/// `crossorigin` loads). `provider` must outlive `context`.
void register_asset_scheme(WebKitWebContext* context, const assets::AssetProvider& provider);

}  // namespace linkhaven::platform::gtk
