#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace linkhaven::platform::gtk {

/// The bubblewrap WebKit runs its web processes under (its build names the path).
inline constexpr const char* kWebKitBubblewrap = "/usr/bin/bwrap";

/// Why this machine cannot make the web process's sandbox (no bubblewrap or D-Bus proxy, or no
/// user namespaces for bubblewrap to make), or nothing when it can. `bubblewrap` is the program the
/// check runs.
std::optional<std::string> sandbox_problem(const std::string& bubblewrap);

/// Runs the context's web processes inside WebKit's sandbox, where `folders` (created when missing)
/// are the only folders of the user's they can reach, read and written. Where the machine cannot
/// make the sandbox (`problem`, sandbox_problem's answer) the processes run without it, and one line
/// on standard error says so. Call before the first web view of the context exists. Returns whether
/// the sandbox is on.
bool enable_web_sandbox(WebKitWebContext* context, std::span<const std::filesystem::path> folders,
                        const std::optional<std::string>& problem);

}  // namespace linkhaven::platform::gtk
