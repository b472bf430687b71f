#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace linkhaven::app {

inline constexpr std::string_view kWindowStateFileName = ".window-state.json";

/// One window's saved geometry. prev_x/prev_y hold the position before the window was maximized or
/// made full screen, so that leaving that state can put it back where it was.
struct WindowState {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t prev_x = 0;
    std::int32_t prev_y = 0;
    bool maximized = false;
    bool visible = true;
    bool decorations = true;
    bool fullscreen = false;
    /// The page's zoom level (1 = 100 %), chosen with Ctrl and plus or minus.
    double zoom = 1.0;

    bool operator==(const WindowState&) const = default;
};

/// Saved states by window label.
using WindowStates = std::map<std::string, WindowState, std::less<>>;

std::filesystem::path window_state_file(const std::filesystem::path& config_dir);

/// The states in a file's text. Anything unreadable gives no saved state: a corrupt file yields an
/// empty map, and a window entry with a missing or out-of-range field is left out on its own.
WindowStates parse_window_states(std::string_view text) noexcept;
std::string serialize_window_states(const WindowStates& states);

/// A missing, unreadable or corrupt file gives an empty map; this never throws.
WindowStates read_window_states(const std::filesystem::path& file) noexcept;
/// Replaces the file atomically (a temporary file in the same folder, then a rename), creating the
/// folder when missing, so a crash mid-write leaves the previous file intact. Throws
/// std::runtime_error with the reason when the file cannot be written.
void write_window_states(const std::filesystem::path& file, const WindowStates& states);

}  // namespace linkhaven::app
