#pragma once

#include <string>

#include "app/facilities.hpp"

namespace linkhaven::platform::gtk {

/// Hands an address to the desktop's default handler for its scheme. Returns once the handler has
/// been started; a failure throws with GIO's error text.
class GioUrlOpener final : public app::UrlOpener {
public:
    void open(const std::string& url) override;
};

}  // namespace linkhaven::platform::gtk
