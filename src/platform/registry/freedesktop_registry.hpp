#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browsers/browsers.hpp"
#include "browsers/memory_registry.hpp"

namespace linkhaven::platform {

/// Browser registrations on a freedesktop system, seen through the same registry shape that
/// detection reads on Windows. The machine-wide application folders (DIR/applications for each
/// system data dir, never the user's own data home) play HKEY_LOCAL_MACHINE:
///
///   SOFTWARE\Clients\StartMenuInternet\<file name>        default value: the entry's Name
///   SOFTWARE\Clients\StartMenuInternet\<file name>\shell\open\command
///                                                          default value: its Exec line, program
///                                                          resolved to a full path
///
/// Only visible applications that are web browsers (category WebBrowser, or handling
/// x-scheme-handler/http) are registered. An entry whose Exec line passes anything besides field
/// codes has no open command, since a launch passes the address as the one and only argument.
/// The folders are read once, when the view is made.
class FreedesktopRegistry final : public browsers::RegistryView {
public:
    using FindProgram = std::function<std::optional<std::string>(const std::string& name)>;

    /// Reads g_get_system_data_dirs(); programs are looked up through PATH.
    FreedesktopRegistry();
    FreedesktopRegistry(const std::vector<std::string>& data_dirs, const FindProgram& find_program);

    std::unique_ptr<Key> open_machine_key(std::string_view path) const override;

private:
    browsers::MemoryRegistry tree_;
};

/// The open command for an Exec value (already unescaped as a desktop-entry string), or nullopt
/// when the line cannot be parsed, passes arguments other than field codes, or names a program
/// that cannot be found. The path is quoted so that white space in it reads back whole.
std::optional<std::string> open_command_from_exec(std::string_view exec,
                                                  const FreedesktopRegistry::FindProgram& find_program);

/// The program's full path through PATH, or nullopt.
std::optional<std::string> find_program_in_path(const std::string& name);

}  // namespace linkhaven::platform
