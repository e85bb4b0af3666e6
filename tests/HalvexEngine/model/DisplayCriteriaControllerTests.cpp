/*
 * Checks how measured frame rates are snapped to nominal ones, and that a new controller has
 * applied nothing yet.
 */
#include "HalvexEngine/model/DisplayCriteriaController.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

namespace halvex {
namespace {

TEST(DisplayCriteriaControllerTest, SnapsToStandardRates) {
    struct Case { double in; std::optional<double> out; };
    // The edges matter: 24.05 still gives 23.976 but 24.06 gives 24.0, and 60.5 gives 60.0 while
    // 60.51 gives no rate. Zero, negative, infinite and NaN input also yield none.
    const Case cases[] = {
        {23.976, 23.976}, {23.98, 23.976}, {24.0, 23.976}, {24.05, 23.976}, {24.06, 24.0}, {24.5, 24.0},
        {24.51, 25.0},    {22.9, {}},      {29.5, 29.97},   {30.4, 30.0},    {30.6, {}},    {47.952, 48.0},
        {48.5, 48.0},     {49.5, 50.0},    {60.5, 60.0},    {60.51, {}},     {59.97, 59.94}, {29.985, 29.97},
        {15, {}},         {120, {}},       {0, {}},         {-24, {}},
        {std::numeric_limits<double>::infinity(), {}}, {std::nan(""), {}},
    };
    for (const auto& c : cases) EXPECT_EQ(DisplayCriteriaController::nominalFrameRate(c.in), c.out) << c.in;
    DisplayCriteriaController controller;
    EXPECT_FALSE(controller.didApply);
    EXPECT_FALSE(controller.lastApplied);
}

}  // namespace
}  // namespace halvex
