#pragma once

#include <string>
#include <vector>

#include "app/facilities.hpp"

namespace linkhaven::platform::gtk {

/// Hands an address to the desktop's default handler for its scheme. Returns once the handler has
/// been started; a failure throws with GIO's error text. Variables named in `withheld` are left out
/// of the handler's environment (see PosixLauncher).
class GioUrlOpener final : public app::UrlOpener {
public:
    explicit GioUrlOpener(std::vector<std::string> withheld = {}) : withheld_(std::move(withheld)) {}
    void open(const std::string& url) override;

private:
    std::vector<std::string> withheld_;
};

}  // namespace linkhaven::platform::gtk
