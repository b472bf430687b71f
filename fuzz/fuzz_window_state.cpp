// The window-state file as read at start-up; whatever it holds, a state read back must round-trip
// and stay within the ranges GTK accepts.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/window_state.hpp"

using namespace linkhaven;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto states = app::parse_window_states(text);
    for (const auto& [label, state] : states) {
        if (state.width == 0 || state.height == 0 || state.width > 32767 || state.height > 32767) __builtin_trap();
    }
    if (!states.empty() && app::parse_window_states(app::serialize_window_states(states)) != states) __builtin_trap();
    return 0;
}
