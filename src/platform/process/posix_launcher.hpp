#pragma once

#include <string>
#include <vector>

#include "browsers/launcher.hpp"

namespace linkhaven::platform {

/// Starts the browser with posix_spawnp: argv is exactly {program, url}, no shell; environment and
/// working directory are the host's, signals start from their defaults, and no descriptor of the
/// host leaks into the browser. A detached thread reaps the child when it ends, so no zombie stays.
/// Variables named in `withheld` are left out of the browser's environment: the host sets some for
/// its own web view only, and a browser built on the same engine must not take them.
class PosixLauncher final : public browsers::BrowserLauncher {
public:
    explicit PosixLauncher(std::vector<std::string> withheld = {}) : withheld_(std::move(withheld)) {}
    void launch(const std::string& program, const std::string& url) override;

private:
    std::vector<std::string> withheld_;
};

}  // namespace linkhaven::platform
