// Number texts and language display names from ICU's locale data, with the locale pinned.
#include <gtest/gtest.h>

#include "Platform/Foundation/TextFormat.h"

namespace text_format_tests {

using namespace platform;

TEST(TextFormat, DecimalUsesTheLocalesGroupingAndSeparator) {
    struct Case { double value; const char* locale; int digits; const char* expected; };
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

TEST(TextFormat, PercentScalesTheFraction) {
    EXPECT_EQ(formattedPercent(0.256, "en_US"), "26%");
    EXPECT_EQ(formattedPercent(0.256, "en_US", 1), "25.6%");
    EXPECT_EQ(formattedPercent(1.0, "zh-Hans"), "100%");
    EXPECT_EQ(formattedPercent(0.5, "fr_FR"), "50\u00A0%");
}

TEST(TextFormat, NamesLanguagesInTheGivenLocale) {
    EXPECT_EQ(languageDisplayName("zh-Hans", "en"), "Chinese (Simplified)");
    EXPECT_EQ(languageDisplayName("en", "en"), "English");
    EXPECT_EQ(languageDisplayName("en", "zh-Hans"), "英语");
    EXPECT_EQ(languageDisplayName("ja", "zh-Hans"), "日语");
    EXPECT_EQ(languageDisplayName("pt-BR", "en"), "Portuguese (Brazil)");
    EXPECT_EQ(languageDisplayName("qaa", "en"), std::nullopt);
    EXPECT_EQ(languageDisplayName("", "en"), std::nullopt);
}

}  // namespace text_format_tests
