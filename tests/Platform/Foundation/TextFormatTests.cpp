// Number texts and language display names from ICU's locale data, with the locale pinned.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Foundation/TextFormat.h"

namespace text_format_tests {

using namespace platform;

TEST(TextFormat, DecimalUsesTheLocalesGroupingAndSeparator) {
    struct Case { double value; const char* locale; int digits; const char* expected; };
    // The digits argument is an upper limit, not a fixed width: -42 with 3 digits gets no zeros.
    // 0.125 has an exact binary form, so with 2 digits it is a true tie and goes to the even
    // neighbour, 0.12.
    const Case cases[] = {
        {1234567.891, "en_US", 3, "1,234,567.891"},
        {1234567.891, "de_DE", 3, "1.234.567,891"},
        {1234567.891, "zh-Hans", 1, "1,234,567.9"},
        {2.5, "en_US", 0, "2"},  // half-even
        {3.5, "en_US", 0, "4"},
        {-42.0, "en_US", 3, "-42"},
        {0.125, "en_US", 2, "0.12"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formattedDecimal(c.value, c.locale, c.digits), c.expected) << c.value << " " << c.locale;
    }
}

// A double holds 53 bits of integer precision, so passing these values through one would change
// their last digits. That is why whole numbers have a path of their own.
TEST(TextFormat, WholeNumbersKeepEveryDigit) {
    struct Case {
        std::int64_t value;
        const char* locale;
        const char* expected;
    };
    const Case cases[] = {
        {-99999999999999999, "en_US", "-99,999,999,999,999,999"},  // a double reads -100,000,...
        {9007199254740993, "de_DE", "9.007.199.254.740.993"},      // 2^53 + 1
        {std::numeric_limits<std::int64_t>::max(), "zh-Hans", "9,223,372,036,854,775,807"},
        {std::numeric_limits<std::int64_t>::min(), "en_US", "-9,223,372,036,854,775,808"},
        {0, "en_US", "0"},
        {1000, "zh_CN", "1,000"},
    };
    for (const auto& c : cases) EXPECT_EQ(formattedInteger(c.value, c.locale), c.expected) << c.value;
    // 2^64 - 1 is beyond the signed range, so unsigned values need their own function.
    EXPECT_EQ(formattedUnsignedInteger(std::numeric_limits<std::uint64_t>::max(), "en_US"),
              "18,446,744,073,709,551,615");
}

TEST(TextFormat, PercentScalesTheFraction) {
    // With no digits argument the percentage is rounded to a whole number: 25.6 becomes 26.
    EXPECT_EQ(formattedPercent(0.256, "en_US"), "26%");
    EXPECT_EQ(formattedPercent(0.256, "en_US", 1), "25.6%");
    EXPECT_EQ(formattedPercent(1.0, "zh-Hans"), "100%");
    // French puts a no-break space before the sign, so comparing with an ordinary space would
    // fail.
    EXPECT_EQ(formattedPercent(0.5, "fr_FR"), "50\u00A0%");
}

// What each call writes depends only on its own arguments, whatever was formatted before on the
// thread: more locales and precisions than a thread keeps formatters for, decimal and percent of
// the same locale and precision in turn, round after round, and the same from several threads.
TEST(TextFormat, EveryCallWritesWhatItsArgumentsSayWhateverCameBefore) {
    struct Case {
        bool percent;
        double value;
        const char* locale;
        int digits;
        const char* expected;
    };
    // Neighbouring cases often differ in just one of style, precision and locale, so a formatter
    // reused for the wrong arguments shows up as a wrong text. Hindi groups by two digits above
    // the first thousand, and Spanish leaves four-digit numbers ungrouped: "1234,5" but "12.346".
    const std::vector<Case> cases{
        {false, 1234567.891, "en_US", 0, "1,234,568"},
        {true, 0.256, "en_US", 0, "26%"},
        {false, 1234567.891, "en_US", 2, "1,234,567.89"},
        {true, 0.256, "en_US", 2, "25.6%"},
        {false, 1234567.891, "de_DE", 0, "1.234.568"},
        {false, 1234567.891, "de_DE", 1, "1.234.567,9"},
        {true, 0.5, "fr_FR", 0, "50\u00A0%"},
        {false, -1500, "zh_CN", 0, "-1,500"},
        {false, 1500, "zh-Hans", 0, "1,500"},
        {false, 9876543.21, "hi_IN", 0, "98,76,543"},
        {false, 1234.5, "es_ES", 1, "1234,5"},
        {false, 12345.5, "es_ES", 0, "12.346"},
        {false, 1234567.891, "", 3, "1,234,567.891"},
        {false, 2.5, "en_US", 0, "2"},
        {true, 1.0, "zh-Hans", 0, "100%"},
    };
    // Later rounds run with whatever formatters earlier ones left on the thread. The mistakes are
    // counted as well as reported, so that each thread can hand its result back.
    const auto check = [&cases](int rounds) {
        int wrong = 0;
        for (int round = 0; round < rounds; ++round) {
            for (const Case& c : cases) {
                const std::string text = c.percent ? formattedPercent(c.value, c.locale, c.digits)
                                                   : formattedDecimal(c.value, c.locale, c.digits);
                if (text != c.expected) {
                    ++wrong;
                    ADD_FAILURE() << c.value << " " << c.locale << " " << c.digits << (c.percent ? " percent" : "")
                                  << ": " << text << " (round " << round << ")";
                }
            }
        }
        return wrong;
    };
    EXPECT_EQ(check(3), 0);
    std::vector<std::thread> threads;
    std::vector<int> wrong(4, 0);
    // Each thread writes only its own element of a vector that is not resized meanwhile, so no
    // lock is needed. The index is captured by value because the loop goes on changing it.
    for (std::size_t t = 0; t < wrong.size(); ++t) threads.emplace_back([&, t] { wrong[t] = check(20); });
    // The counts may be read only after the join, which makes the writes of the threads visible
    // here.
    for (auto& thread : threads) thread.join();
    for (int w : wrong) EXPECT_EQ(w, 0);
}

TEST(TextFormat, NamesLanguagesInTheGivenLocale) {
    EXPECT_EQ(languageDisplayName("zh-Hans", "en"), "Chinese (Simplified)");
    EXPECT_EQ(languageDisplayName("en", "en"), "English");
    EXPECT_EQ(languageDisplayName("en", "zh-Hans"), "英语");
    EXPECT_EQ(languageDisplayName("ja", "zh-Hans"), "日语");
    EXPECT_EQ(languageDisplayName("pt-BR", "en"), "Portuguese (Brazil)");
    // A code without a name in the locale data gives no value instead of the code itself, which
    // leaves the fallback to the caller.
    EXPECT_EQ(languageDisplayName("qaa", "en"), std::nullopt);
    EXPECT_EQ(languageDisplayName("", "en"), std::nullopt);
}

}  // namespace text_format_tests
