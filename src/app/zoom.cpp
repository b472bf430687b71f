#include "app/zoom.hpp"

#include <array>
#include <cmath>

namespace linkhaven::app {

namespace {

constexpr std::array kSteps{0.5, 0.67, 0.75, 0.8, 0.9, 1.0, 1.1, 1.25, 1.5, 1.75, 2.0, 2.5, 3.0};
// Levels closer than this are the same step: a stored 1.1 read back as 1.1000000001 is still 110 %.
constexpr double kSame = 0.001;

}  // namespace

double usable_zoom(double level) noexcept {
    if (!std::isfinite(level) || level < kMinZoom - kSame || level > kMaxZoom + kSame) return kDefaultZoom;
    return level;
}

double next_zoom(double current, ZoomChange change) noexcept {
    if (change == ZoomChange::Reset) return kDefaultZoom;
    const double from = usable_zoom(current);
    if (change == ZoomChange::In) {
        for (double step : kSteps)
            if (step > from + kSame) return step;
        return kSteps.back();
    }
    for (auto it = kSteps.rbegin(); it != kSteps.rend(); ++it)
        if (*it < from - kSame) return *it;
    return kSteps.front();
}

}  // namespace linkhaven::app
