#pragma once

#include <string>
#include <string_view>

namespace linkhaven::app {

/// The page is served from its own scheme; its origin is the only one allowed to use the bridge.
inline constexpr std::string_view kAppScheme = "linkhaven";
inline constexpr std::string_view kAppHost = "localhost";
inline constexpr std::string_view kAppOrigin = "linkhaven://localhost";

/// The address the main window loads for an application asset such as "index.html".
std::string app_url(std::string_view asset);

/// True when `uri` is a well-formed address on the application's own origin.
bool is_app_uri(std::string_view uri);

enum class Navigation {
    Allow,           // the application's own pages
    OpenExternally,  // a web, mail or phone address: handed to the system's URL opener instead
    Refuse,          // anything else (files, scripts, data, frames of other sites)
};

/// What happens to a request to load `uri`. Only a navigation the user started (a click on a link)
/// is handed to the URL opener: a script or a frame loading an outside address opens nothing.
Navigation decide_navigation(std::string_view uri, bool user_initiated);

}  // namespace linkhaven::app
