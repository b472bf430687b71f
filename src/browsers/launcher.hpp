#pragma once

#include <string>

namespace linkhaven::browsers {

/// Starts a browser with one address. The process is neither waited for nor tracked: the browser
/// lives on by itself once it exists.
class BrowserLauncher {
public:
    virtual ~BrowserLauncher() = default;
    /// Returns once the process exists; `url` reaches it as exactly one argument, uninterpreted.
    /// Throws bridge::CommandFailure("Failed to open browser: " + the system's error text).
    virtual void launch(const std::string& program, const std::string& url) = 0;
};

}  // namespace linkhaven::browsers
