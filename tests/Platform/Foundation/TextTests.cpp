// Text helpers: normalisation, folding with the platform's options, locale case mapping,
// character classes, grapheme clusters, numeric values of characters and whole texts read as
// integers.
#include <gtest/gtest.h>

#include <cstdint>

#include "Platform/Foundation/Text.h"

namespace text_tests {

using namespace platform;

TEST(Text, NfkcTurnsFullWidthTextIntoOrdinaryText) {
    // Compatibility composition also turns the ideographic space into an ordinary one, and joins
    // the half-width "ｶ" and its separate voiced mark into the single character "ガ".
    EXPECT_EQ(normalized("ＡＢＣ１２３　ｶﾞ", NormalizationForm::nfkc), "ABC123 ガ");
    EXPECT_EQ(normalized("e\xCC\x81", NormalizationForm::nfc), "\xC3\xA9");  // e + U+0301 -> é
    EXPECT_EQ(normalized("\xC3\xA9", NormalizationForm::nfd), "e\xCC\x81");
    // The ligature has only a compatibility mapping, so the nfc and nfd forms would leave it as it
    // is.
    EXPECT_EQ(normalized("ﬁ", NormalizationForm::nfkd), "fi");
}

TEST(Text, FoldsCaseDiacriticsAndWidthAsAsked) {
    const auto caseAndDiacritics = FoldingOptions::caseInsensitive | FoldingOptions::diacriticInsensitive;
    struct Case { const char* input; FoldingOptions options; const char* locale; const char* expected; };
    // Each option acts alone unless combined. Folding width also joins voiced marks, so the six
    // half-width characters of "ｶﾞﾝﾀﾞﾑ" become four. Under "tr" the dotted "İ" folds to "i" and
    // the plain "I" to the dotless "ı", which is why folding takes a locale.
    const Case cases[] = {
        {"Crème Brûlée", caseAndDiacritics, "en_US_POSIX", "creme brulee"},
        {"Crème Brûlée", FoldingOptions::caseInsensitive, "", "crème brûlée"},
        {"Crème Brûlée", FoldingOptions::diacriticInsensitive, "", "Creme Brulee"},
        {"e\xCC\x81t\xC3\xA9", caseAndDiacritics, "", "ete"},  // decomposed and precomposed alike
        {"Straße", FoldingOptions::caseInsensitive, "", "strasse"},
        {"ÅNGSTRÖM", caseAndDiacritics, "", "angstrom"},
        {"ＡＢＣ１２３", FoldingOptions::widthInsensitive, "", "ABC123"},
        {"ｶﾞﾝﾀﾞﾑ", FoldingOptions::widthInsensitive, "", "ガンダム"},
        {"ＡＢＣ", FoldingOptions::caseInsensitive, "", "ａｂｃ"},  // width stays without its option
        {"①ﬁ", FoldingOptions::widthInsensitive, "", "①ﬁ"},      // other compatibility forms stay
        {"进击的巨人", caseAndDiacritics, "", "进击的巨人"},
        {"DİYARBAKIR", FoldingOptions::caseInsensitive, "tr", "diyarbakır"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(folding(c.input, c.options, c.locale), c.expected) << c.input;
    }
}

TEST(Text, CaseMappingFollowsTheLocale) {
    EXPECT_EQ(lowercased("TITLE Ünïcode"), "title ünïcode");
    // Case mapping can lengthen a text: six characters become seven here, so callers cannot map in
    // place or reuse offsets.
    EXPECT_EQ(uppercased("straße"), "STRASSE");
    EXPECT_EQ(lowercased("I", "tr"), "ı");
    EXPECT_EQ(uppercased("i", "tr"), "İ");
    // Without a locale argument "I" maps to the ordinary "i", not to the Turkish dotless one.
    EXPECT_EQ(lowercased("I"), "i");
}

TEST(Text, AlphanumericsCoverLettersMarksAndNumbersOfEveryScript) {
    // Covers more than letters and digits: U+0301 is a combining mark, so a decomposed "é" stays
    // in one piece, and "Ⅻ" is a number in letter form.
    for (char32_t c : {U'a', U'Z', U'7', U'中', U'é', U'\u0301', U'١', U'Ⅻ', U'ア'}) {
        // The cast makes a failure print the code point as a number.
        EXPECT_TRUE(isAlphanumeric(c)) << static_cast<unsigned>(c);
    }
    for (char32_t c : {U' ', U'.', U'_', U'-', U'!', U'，', U'\U0001F600', U'\u3000'}) {
        EXPECT_FALSE(isAlphanumeric(c)) << static_cast<unsigned>(c);
    }
}

TEST(Text, TrimsAndSplitsAtUnicodeWhiteSpace) {
    // The ideographic space and the no-break space are trimmed too, not only the ASCII blanks.
    EXPECT_EQ(trimmingWhitespaceAndNewlines(" \t\n\u3000请先登录社区\u00A0\r\n"), "请先登录社区");
    EXPECT_EQ(trimmingWhitespaceAndNewlines(" \n "), "");
    EXPECT_EQ(trimmingWhitespaceAndNewlines("a b"), "a b");
    // A run of mixed blanks is one separator, and blanks at the ends yield no empty pieces.
    EXPECT_EQ(splitAtWhitespace("  the\u3000big \t bang\n"), (std::vector<std::string>{"the", "big", "bang"}));
    EXPECT_TRUE(splitAtWhitespace(" \n").empty());
}

TEST(Text, CountsUserPerceivedCharacters) {
    struct Case { const char* text; std::size_t graphemes; std::size_t utf16; };
    // The two counts part where characters combine. Four regional indicators of two units each
    // make 8 units but pair up into 2 flags. The family is four emoji of two units and three
    // joiners, 4 * 2 + 3 = 11 units in 1 cluster. The thumb, its modifier and "!" are 2 + 2 + 1 =
    // 5 units in 2 clusters.
    const Case cases[] = {
        {"", 0, 0},
        {"abc", 3, 3},
        {"马名", 2, 2},
        {"\U0001F1E8\U0001F1F3\U0001F1EF\U0001F1F5", 2, 8},                      // two flags
        {"\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466", 1, 11},  // ZWJ family
        {"e\xCC\x81", 1, 2},                                                    // e + combining acute
        {"\U0001F44D\U0001F3FD!", 2, 5},                                        // skin tone modifier
        {"\r\n", 1, 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(graphemeCount(c.text), c.graphemes) << c.text;
        EXPECT_EQ(utf16Count(c.text), c.utf16) << c.text;
    }
}

TEST(Text, PrefixKeepsWholeGraphemeClusters) {
    // Four clusters: a flag, "a", "b" and a joined family. A cut by code points or bytes could
    // split the first or the last of them.
    const std::string text = "\U0001F1E8\U0001F1F3ab\U0001F468\u200D\U0001F469\u200D\U0001F467";
    EXPECT_EQ(prefixGraphemes(text, 1), "\U0001F1E8\U0001F1F3");
    EXPECT_EQ(prefixGraphemes(text, 3), "\U0001F1E8\U0001F1F3ab");
    EXPECT_EQ(prefixGraphemes(text, 4), text);
    // A limit above the number of clusters returns the whole text.
    EXPECT_EQ(prefixGraphemes(text, 100), text);
    EXPECT_EQ(prefixGraphemes(text, 0), "");
}

TEST(Text, NumericValuesAreIcusPerCharacterValues) {
    struct Case { char32_t c; std::optional<double> value; };
    // Each character is valued by itself: "十" is 10, and combining it with its neighbours is left
    // to the caller. "两" has no numeric value in this data although it is used for two, so code
    // that reads Chinese numerals must handle it separately.
    const Case cases[] = {
        {U'7', 7}, {U'５', 5}, {U'三', 3}, {U'十', 10}, {U'零', 0}, {U'〇', 0}, {U'两', std::nullopt},
        {U'½', 0.5}, {U'Ⅻ', 12}, {U'٣', 3}, {U'a', std::nullopt}, {U'第', std::nullopt}, {U'季', std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(numericValue(c.c), c.value) << static_cast<unsigned>(c.c);
    }
}

TEST(Text, AStrictDecimalIsTheWholeTextAfterAtMostOneSign) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> value;
    };
    // Leading zeros are accepted, while blanks, a second sign, fractions, exponents, prefixes and
    // full-width digits are not. A value past the range gives no result instead of being held at
    // the limit. The range is lopsided: 9223372036854775808 is valid only with a minus sign.
    const Case cases[] = {
        {"0", 0},
        {"42", 42},
        {"+42", 42},
        {"-42", -42},
        {"007", 7},
        {"-0", 0},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"++1", std::nullopt},
        {"+-1", std::nullopt},
        {"-+1", std::nullopt},
        {"--1", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1.0", std::nullopt},
        {"1e3", std::nullopt},
        {"0x10", std::nullopt},
        {"１２", std::nullopt},
    };
    // The quotes around the text make leading and trailing blanks visible in a failure.
    for (const auto& c : cases) EXPECT_EQ(parseStrictDecimalInt64(c.text), c.value) << '"' << c.text << '"';
}

// A number field's digits: what a Chinese input method commits for 0-9 is the digits 0-9, a
// numeral that is no such digit is none, and a cut full-width digit's bytes are no digit either.
TEST(Text, NumberFieldsKeepAsciiAndFullWidthDigitsAsAsciiDigits) {
    struct Case {
        const char* text;
        std::size_t limit;
        const char* digits;
        const char* halfWidth;
    };
    // The limit counts the digits kept and applies to digitsOnly alone, so "１２３４" with limit 2
    // gives "12" beside "1234". digitsOnly also drops signs and separators, so "-５,０００" becomes
    // "5000". Full-width digits end at EF BC 99 in UTF-8, and the colon at EF BC 9A comes right
    // after them, which checks the upper bound of the range.
    const Case cases[] = {
        {"１２３", std::string_view::npos, "123", "123"},
        {"1a２ｂ3", std::string_view::npos, "123", "1a2ｂ3"},
        {"三½²Ⅻ٣", std::string_view::npos, "", "三½²Ⅻ٣"},
        {"-５,０００", std::string_view::npos, "5000", "-5,000"},
        {"１２３４", 2, "12", "1234"},
        {"\xEF\xBC", std::string_view::npos, "", "\xEF\xBC"},
        {"9\xEF\xBC\x9A", std::string_view::npos, "9", "9\xEF\xBC\x9A"},  // U+FF1A, a full-width colon
        {"", std::string_view::npos, "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(digitsOnly(c.text, c.limit), c.digits) << c.text;
        EXPECT_EQ(withHalfWidthDigits(c.text), c.halfWidth) << c.text;
    }
}

TEST(Text, ConvertsBetweenUtfFormsReplacingIllFormedBytes) {
    EXPECT_EQ(utf16("a中\U0001F600"), u"a中\U0001F600");
    EXPECT_EQ(utf8(u"a中\U0001F600"), "a中\U0001F600");
    EXPECT_EQ(unicodeScalars("a中\U0001F600"), U"a中\U0001F600");
    EXPECT_EQ(utf8(std::u32string_view(U"a中\U0001F600")), "a中\U0001F600");
    // The literal is split because "b" is a hex digit and would otherwise be read as part of the
    // escape.
    EXPECT_EQ(utf16("a\xFF" "b"), u"a\uFFFDb");
    EXPECT_EQ(utf8(std::u16string(u"x") + char16_t(0xD800)), "x\uFFFD");
}

}  // namespace text_tests
