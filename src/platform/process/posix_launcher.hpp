#pragma once

#include "browsers/launcher.hpp"

namespace linkhaven::platform {

/// Starts the browser with posix_spawnp: argv is exactly {program, url}, no shell; environment and
/// working directory are the host's, signals start from their defaults, and no descriptor of the
/// host leaks into the browser. A detached thread reaps the child when it ends, so no zombie stays.
class PosixLauncher final : public browsers::BrowserLauncher {
public:
    void launch(const std::string& program, const std::string& url) override;
};

}  // namespace linkhaven::platform
