#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>

#include "assets/asset_provider.hpp"
#include "favicon/icon_cache.hpp"

namespace linkhaven::platform::gtk {

/// The kept icon of a host, or nothing; asked on the main thread for each "/icon/<host>" request.
using KeptIconLookup = std::function<std::optional<favicon::KeptIcon>(const std::string& host)>;

/// Serves the embedded page files on the application's own scheme, registered as secure (so the page
/// is a secure context and keeps its local storage) and CORS-enabled (so the module script with
/// `crossorigin` loads). "/icon/<host>" answers the kept icon of that host, or 404 when there is
/// none. `provider` must outlive `context`.
void register_asset_scheme(WebKitWebContext* context, const assets::AssetProvider& provider,
                           KeptIconLookup kept_icon = {});

}  // namespace linkhaven::platform::gtk
