/*
 * Checks how the zoom moves between fixed levels and how levels outside the usable range are
 * replaced by 1.0.
 */
#include "app/zoom.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

using linkhaven::app::next_zoom;
using linkhaven::app::usable_zoom;
using linkhaven::app::ZoomChange;

TEST(Zoom, StepsInAndOutReturnToTheStartAndStopAtTheEnds) {
    // A start between two levels goes to the neighbour in the chosen direction: 1.3 becomes 1.5 or
    // 1.25. NaN counts as 1.0 first, so stepping in gives 1.1.
    struct Case {
        double from;
        ZoomChange change;
        double to;
    } const cases[] = {
        {1.0, ZoomChange::In, 1.1},    {1.1, ZoomChange::Out, 1.0},
        {1.75, ZoomChange::In, 2.0},   {2.0, ZoomChange::Out, 1.75},
        {3.0, ZoomChange::In, 3.0},    {0.5, ZoomChange::Out, 0.5},
        {1.3, ZoomChange::In, 1.5},    {1.3, ZoomChange::Out, 1.25},
        {2.5, ZoomChange::Reset, 1.0}, {std::numeric_limits<double>::quiet_NaN(), ZoomChange::In, 1.1},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(next_zoom(c.from, c.change), c.to) << c.from;

    // From 100 % to 200 % and back by single key presses.
    double level = 1.0;
    // Counts the steps up so that the same number leads down; the cap of 20 ends the loop if the
    // level stops rising.
    int presses = 0;
    while (level < 2.0 && presses < 20) level = next_zoom(level, ZoomChange::In), ++presses;
    EXPECT_DOUBLE_EQ(level, 2.0);
    while (presses-- > 0) level = next_zoom(level, ZoomChange::Out);
    EXPECT_DOUBLE_EQ(level, 1.0);
}

TEST(Zoom, UnusableLevelsAreHundredPercent) {
    for (double bad : {0.0, -1.0, 0.2, 10.0, std::numeric_limits<double>::infinity()}) EXPECT_EQ(usable_zoom(bad), 1.0);
    EXPECT_EQ(usable_zoom(2.0), 2.0);
}
