#pragma once

namespace linkhaven::app {

/// What a zoom key asks for: Ctrl and plus, Ctrl and minus, Ctrl and 0.
enum class ZoomChange { In, Out, Reset };

inline constexpr double kDefaultZoom = 1.0;
inline constexpr double kMinZoom = 0.5;
inline constexpr double kMaxZoom = 3.0;

/// The zoom level after `change`, walking the same fixed steps a browser offers (…, 90 %, 100 %,
/// 110 %, 125 %, …), so that in and out return exactly to where they started. A level between two
/// steps goes to the next step in the asked direction; at either end it stays.
double next_zoom(double current, ZoomChange change) noexcept;

/// A stored level as the window can use it: anything not a number or outside the range is 100 %.
double usable_zoom(double level) noexcept;

}  // namespace linkhaven::app
