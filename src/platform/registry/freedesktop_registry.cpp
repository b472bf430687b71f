#include "platform/registry/freedesktop_registry.hpp"

#include <algorithm>
#include <array>
#include <set>

#include <glib.h>

#include "glib/handles.hpp"

namespace linkhaven::platform {
namespace {

constexpr std::string_view kBrowsersKey = "SOFTWARE\\Clients\\StartMenuInternet";
constexpr const char* kGroup = G_KEY_FILE_DESKTOP_GROUP;

using glib::g_dir_ptr;
using glib::g_key_file_ptr;
using glib::g_str_ptr;
using glib::g_strv_ptr;

// Codes that stand for the address (%u %U %f %F) or, deprecated, expand to nothing. Every other
// code (%i %c %k %%) adds an argument of its own.
bool is_argumentless_field_code(std::string_view arg) {
    static constexpr std::array<std::string_view, 10> kCodes{"%f", "%F", "%u", "%U", "%d",
                                                             "%D", "%n", "%N", "%v", "%m"};
    return std::find(kCodes.begin(), kCodes.end(), arg) != kCodes.end();
}

bool key_is_true(GKeyFile* file, const char* key) {
    return g_key_file_get_boolean(file, kGroup, key, nullptr) != FALSE;
}

bool list_contains(GKeyFile* file, const char* key, std::string_view wanted) {
    g_strv_ptr values(g_key_file_get_string_list(file, kGroup, key, nullptr, nullptr));
    if (!values) return false;
    for (gchar** value = values.get(); *value != nullptr; ++value) {
        if (wanted == *value) return true;
    }
    return false;
}

std::optional<std::string> string_value(GKeyFile* file, const char* key) {
    g_str_ptr value(g_key_file_get_string(file, kGroup, key, nullptr));
    if (!value) return std::nullopt;
    return std::string(value.get());
}

std::vector<std::string> desktop_file_names(const std::string& folder) {
    std::vector<std::string> names;
    g_dir_ptr dir(g_dir_open(folder.c_str(), 0, nullptr));
    if (!dir) return names;
    while (const gchar* name = g_dir_read_name(dir.get())) {
        if (g_str_has_suffix(name, ".desktop")) names.emplace_back(name);
    }
    // Directory order is arbitrary; a fixed order keeps the browser list stable between runs.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> system_data_dirs() {
    std::vector<std::string> dirs;
    for (const gchar* const* dir = g_get_system_data_dirs(); *dir != nullptr; ++dir) dirs.emplace_back(*dir);
    return dirs;
}

}  // namespace

std::optional<std::string> find_program_in_path(const std::string& name) {
    g_str_ptr found(g_find_program_in_path(name.c_str()));
    if (!found) return std::nullopt;
    return std::string(found.get());
}

std::optional<std::string> open_command_from_exec(std::string_view exec,
                                                  const FreedesktopRegistry::FindProgram& find_program) {
    const std::string line(exec);
    gchar** parsed = nullptr;
    if (!g_shell_parse_argv(line.c_str(), nullptr, &parsed, nullptr)) return std::nullopt;
    g_strv_ptr argv(parsed);

    std::string program = argv.get()[0];
    std::string codes;
    for (gchar** arg = argv.get() + 1; *arg != nullptr; ++arg) {
        if (!is_argumentless_field_code(*arg)) return std::nullopt;
        codes += ' ';
        codes += *arg;
    }
    if (program.find('/') == std::string::npos) {
        auto resolved = find_program(program);
        if (!resolved) return std::nullopt;
        program = std::move(*resolved);
    }
    // Quoted always, so that any white space in the path reads back as part of it; a path with a
    // double quote of its own cannot be quoted and would read back cut.
    if (program.find('"') != std::string::npos) return std::nullopt;
    program = '"' + program + '"';
    return program + codes;
}

FreedesktopRegistry::FreedesktopRegistry() : FreedesktopRegistry(system_data_dirs(), find_program_in_path) {}

FreedesktopRegistry::FreedesktopRegistry(const std::vector<std::string>& data_dirs, const FindProgram& find_program) {
    auto& browsers = tree_.at(kBrowsersKey);
    // An entry in an earlier data dir hides every later one with the same name, even when it is
    // Hidden: that is how a machine-wide entry is withdrawn.
    std::set<std::string> seen;
    for (const auto& data_dir : data_dirs) {
        const std::string folder = data_dir + "/applications";
        for (const auto& file_name : desktop_file_names(folder)) {
            if (seen.contains(file_name)) continue;
            g_key_file_ptr file(g_key_file_new());
            const std::string path = folder + "/" + file_name;
            if (!g_key_file_load_from_file(file.get(), path.c_str(), G_KEY_FILE_NONE, nullptr)) continue;
            seen.insert(file_name);
            if (string_value(file.get(), G_KEY_FILE_DESKTOP_KEY_TYPE) != G_KEY_FILE_DESKTOP_TYPE_APPLICATION) continue;
            if (key_is_true(file.get(), G_KEY_FILE_DESKTOP_KEY_HIDDEN) ||
                key_is_true(file.get(), G_KEY_FILE_DESKTOP_KEY_NO_DISPLAY)) {
                continue;
            }
            const bool is_browser =
                list_contains(file.get(), G_KEY_FILE_DESKTOP_KEY_CATEGORIES, "WebBrowser") ||
                list_contains(file.get(), G_KEY_FILE_DESKTOP_KEY_MIME_TYPE, "x-scheme-handler/http");
            // A backslash would read as a path separator in the registry shape.
            if (!is_browser || file_name.find('\\') != std::string::npos) continue;

            auto& entry = browsers.child(file_name);
            entry.default_value = string_value(file.get(), G_KEY_FILE_DESKTOP_KEY_NAME);
            const auto exec = string_value(file.get(), G_KEY_FILE_DESKTOP_KEY_EXEC);
            if (const auto command = exec ? open_command_from_exec(*exec, find_program) : std::nullopt) {
                entry.child("shell").child("open").child("command").default_value = command;
            }
        }
    }
}

std::unique_ptr<browsers::RegistryView::Key> FreedesktopRegistry::open_machine_key(std::string_view path) const {
    return tree_.open_machine_key(path);
}

}  // namespace linkhaven::platform
