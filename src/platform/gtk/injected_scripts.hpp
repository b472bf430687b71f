#pragma once

#include <string_view>

namespace linkhaven::platform::gtk {

/// The source of link_interception.js, compiled in at build time.
std::string_view link_interception_script();

}  // namespace linkhaven::platform::gtk
