// Decimals with a fixed count of fraction digits: printf's "%.Nf" in the C locale, never cut short.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "Platform/Foundation/FixedDigits.h"

namespace fixed_digits_tests {

using platform::fixedDigits;

std::string printed(double value, int digits) {
    std::vector<char> text(static_cast<std::size_t>(std::snprintf(nullptr, 0, "%.*f", digits, value)) + 1);
    std::snprintf(text.data(), text.size(), "%.*f", digits, value);
    return text.data();
}

TEST(FixedDigits, WritesWhatPrintfWritesInTheCLocale) {
    struct Case {
        double value;
        int digits;
        const char* text;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {2.0 / 3, 2, "0.67"},
        {12.5, 0, "12"},  // a tie goes to the even neighbour
        {13.5, 0, "14"},
        {0.125, 2, "0.12"},
        {1.005, 2, "1.00"},  // the double just below 1.005
        {-0.001, 2, "-0.00"},
        {-0.0, 1, "-0.0"},
        {90000.0 / 90000, 3, "1.000"},
        {1e21, 1, "1000000000000000000000.0"},
        {inf, 2, "inf"},
        {-inf, 0, "-inf"},
        {std::nan(""), 3, "nan"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fixedDigits(c.value, c.digits), c.text) << c.value << " " << c.digits;
        EXPECT_EQ(fixedDigits(c.value, c.digits), printed(c.value, c.digits)) << c.value << " " << c.digits;
    }
    // Values a log line carries, across the digit counts the engine uses.
    for (double value = -1000.0; value < 1000.0; value += 0.0625 * 1.37) {
        for (int digits = 0; digits <= 6; ++digits) ASSERT_EQ(fixedDigits(value, digits), printed(value, digits));
    }
}

TEST(FixedDigits, IsNeverCutShortAndKeepsItsPointWhateverTheLocale) {
    const double largest = std::numeric_limits<double>::max();
    EXPECT_EQ(fixedDigits(largest, 3), printed(largest, 3));
    EXPECT_EQ(fixedDigits(-largest, 20).size(), printed(-largest, 20).size());
    EXPECT_EQ(fixedDigits(1.5, -1), "2");  // no negative digit count
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") || std::setlocale(LC_NUMERIC, "fr_FR.UTF-8")) {
        EXPECT_EQ(fixedDigits(2.25, 2), "2.25");
        std::setlocale(LC_NUMERIC, "C");
    }
}

}  // namespace fixed_digits_tests
