#pragma once
// Text helpers on ICU with the platform's meaning: UTF conversions and UTF-16 counts (the
// platform's string offsets are UTF-16), normalisation forms, the folding options of string
// comparison (case, diacritics, width), locale-aware case mapping, the character classes the
// platform names (alphanumerics, white space), user-perceived characters (grapheme clusters), the
// numeric value of a character and a whole text read as an integer. Stateless free functions; any
// thread.
//
// Locale identifiers may be given as "en_US_POSIX" or "zh-Hans"; the empty identifier means no
// locale (root rules), which is what the platform does for a nil locale.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// --- UTF forms -------------------------------------------------------------------------------
// Ill-formed UTF-8 input becomes U+FFFD per bad sequence in every function of this header.
std::u16string utf16(std::string_view utf8);
std::string utf8(std::u16string_view utf16);
// The text's length in UTF-16 code units (the platform's `NSString.length`, `(text as NSString).length`).
std::size_t utf16Count(std::string_view utf8);
// The text's Unicode scalars.
std::u32string unicodeScalars(std::string_view utf8);
std::string utf8(std::u32string_view scalars);

// --- Normalisation ---------------------------------------------------------------------------
enum class NormalizationForm {
    nfc,   // precomposedStringWithCanonicalMapping
    nfd,   // decomposedStringWithCanonicalMapping
    nfkc,  // precomposedStringWithCompatibilityMapping: full-width "ＡＢＣ１２３" -> "ABC123"
    nfkd   // decomposedStringWithCompatibilityMapping
};
std::string normalized(std::string_view text, NormalizationForm form);

// --- Folding (the platform's `folding(options:locale:)`) -------------------------------------
enum class FoldingOptions : unsigned {
    none = 0,
    caseInsensitive = 1,       // Unicode case folding ("Straße" -> "strasse"); Turkish and
                               // Azeri locales keep their dotted and dotless i apart
    diacriticInsensitive = 2,  // nonspacing marks removed after canonical decomposition ("é" -> "e")
    widthInsensitive = 4,      // full-width and half-width forms to their ordinary forms ("Ａ" -> "A", "ｶ" -> "カ")
};
constexpr FoldingOptions operator|(FoldingOptions a, FoldingOptions b) {
    return static_cast<FoldingOptions>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
constexpr bool hasOption(FoldingOptions set, FoldingOptions option) {
    return (static_cast<unsigned>(set) & static_cast<unsigned>(option)) != 0;
}
// The folded text; the result is in NFC whenever diacritics or width were folded.
std::string folding(std::string_view text, FoldingOptions options, std::string_view locale = {});

// --- Case mapping ----------------------------------------------------------------------------
// Full Unicode case mapping; with no locale it is the platform's `lowercased()`/`uppercased()`,
// with one it is `lowercased(with:)`/`uppercased(with:)` ("I" -> "ı" in "tr").
std::string lowercased(std::string_view text, std::string_view locale = {});
std::string uppercased(std::string_view text, std::string_view locale = {});

// --- Character classes -----------------------------------------------------------------------
// The platform's `CharacterSet.alphanumerics`: general categories L*, M* and N* (letters of any
// script, Chinese characters included, combining marks, digits and other numbers).
bool isAlphanumeric(char32_t scalar);
// Unicode White_Space: the platform's `whitespacesAndNewlines` and `Character.isWhitespace`
// (blanks, tabs, line breaks, U+0085, U+00A0, U+3000, ...).
bool isWhitespaceOrNewline(char32_t scalar);
// The text without white space and line breaks at both ends
// (`trimmingCharacters(in: .whitespacesAndNewlines)`).
std::string trimmingWhitespaceAndNewlines(std::string_view text);
// The pieces between runs of white space, empty pieces dropped
// (`split(whereSeparator: \.isWhitespace)`).
std::vector<std::string> splitAtWhitespace(std::string_view text);

// --- User-perceived characters ---------------------------------------------------------------
// The number of extended grapheme clusters (the platform's `String.count`): a flag of two
// regional indicators is 1, a family joined by ZWJ is 1, "e" + U+0301 is 1.
std::size_t graphemeCount(std::string_view text);
// The first `count` grapheme clusters (the platform's `String(text.prefix(count))`).
std::string prefixGraphemes(std::string_view text, std::size_t count);

// --- Numbers in text -------------------------------------------------------------------------
// The Unicode numeric value of one character, exactly as ICU's u_getNumericValue gives it:
// '7' -> 7, '５' (full-width) -> 5, '三' -> 3, '½' -> 0.5, 'Ⅻ' -> 12; none for characters
// without a numeric value ('a', '第', and '两', which Unicode gives no value). Chinese numerals
// are valued one character at a time; no number words are parsed.
std::optional<double> numericValue(char32_t scalar);
// The text with every full-width digit (U+FF10...U+FF19, what a Chinese input method commits for
// 0-9) written as its ASCII digit; every other character, 三 and ½ included, stays as it is.
std::string withHalfWidthDigits(std::string_view text);
// What a number field keeps of a text: its ASCII and full-width digits, in order, the full-width
// ones written as ASCII digits, at most `limit` of them. Everything else is dropped, numerals that
// are no digit of 0-9 too (三, ½, ², Ⅻ): all a strict decimal reading takes.
std::string digitsOnly(std::string_view text, std::size_t limit = std::string_view::npos);
// A text read strictly as a decimal integer: an optional single "+" or "-", then one or more
// digits 0-9 and nothing else (no blanks, separators or decimal point), within the signed 64-bit
// range; none otherwise.
std::optional<std::int64_t> parseStrictDecimalInt64(std::string_view text);

// --- Locale ----------------------------------------------------------------------------------
// The identifier of the process's current locale (ICU's default locale, from LANG/LC_*), e.g.
// "en_US" or "zh_CN"; callers pass it where the platform uses the device's current locale.
std::string currentLocaleIdentifier();

}  // namespace platform
