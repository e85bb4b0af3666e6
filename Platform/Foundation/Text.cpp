/*
 * Converts, normalises, folds, splits, measures and cuts UTF-8 text. Most functions turn the input
 * into an ICU UTF-16 string or a run of scalars, work on that and convert back, so ill-formed
 * input comes out replaced. The digit functions near the end read the raw bytes instead. Missing
 * ICU data and failed normalisation throw std::runtime_error, while a number that cannot be read
 * gives an empty optional.
 */
#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/UTF8.h"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>

#include "Platform/Foundation/TextICU.h"

namespace platform {
namespace {

using detail::fromICU;
using detail::toICU;

// The returned instance belongs to ICU and must not be deleted.
const icu::Normalizer2* loadNormalizer(NormalizationForm form) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* instance = nullptr;
    switch (form) {
    case NormalizationForm::nfc: instance = icu::Normalizer2::getNFCInstance(status); break;
    case NormalizationForm::nfd: instance = icu::Normalizer2::getNFDInstance(status); break;
    case NormalizationForm::nfkc: instance = icu::Normalizer2::getNFKCInstance(status); break;
    case NormalizationForm::nfkd: instance = icu::Normalizer2::getNFKDInstance(status); break;
    }
    if (U_FAILURE(status) || !instance) throw std::runtime_error("ICU normaliser data unavailable");
    return instance;
}

// Each form's instance is taken once, behind a C++ static. ICU builds an instance on first use
// behind a once-flag of its own, in code the ThreadSanitizer tree does not instrument: a thread
// that met an instance another had just built called into it with no order that tree could see
// (the grouping of shelves on the worker pool was reported so). A static's guard is an order both
// the compiler and the sanitizer know.
const icu::Normalizer2& normalizer(NormalizationForm form) {
    switch (form) {
        case NormalizationForm::nfc: {
            // A static per form, since a shared one would keep whichever form was asked for first.
            // If loadNormalizer throws, the static stays uninitialised and the next call tries
            // again.
            static const icu::Normalizer2* const nfc = loadNormalizer(form);
            return *nfc;
        }
        case NormalizationForm::nfd: {
            static const icu::Normalizer2* const nfd = loadNormalizer(form);
            return *nfd;
        }
        case NormalizationForm::nfkc: {
            static const icu::Normalizer2* const nfkc = loadNormalizer(form);
            return *nfkc;
        }
        case NormalizationForm::nfkd: break;
    }
    // The nfkd case breaks out to here, so the function ends in a return on every path.
    static const icu::Normalizer2* const nfkd = loadNormalizer(NormalizationForm::nfkd);
    return *nfkd;
}

icu::UnicodeString normalize(const icu::UnicodeString& text, NormalizationForm form) {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString out = normalizer(form).normalize(text, status);
    if (U_FAILURE(status)) throw std::runtime_error("ICU normalisation failed");
    return out;
}

// Turkish and Azerbaijani pair dotted and dotless i differently from other languages. The test
// looks at the language alone, so a region in the locale makes no difference.
bool usesTurkicCaseRules(std::string_view locale) {
    const std::string language = detail::icuLocale(locale).getLanguage();
    return language == "tr" || language == "az";
}

std::unique_ptr<icu::BreakIterator> characterBreaks(const icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> breaks(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !breaks) throw std::runtime_error("ICU character break data unavailable");
    // The iterator reads this string in place rather than copying it, so the string must outlive
    // the iterator and stay unchanged. Both callers keep it in a local declared before the
    // iterator.
    breaks->setText(text);
    return breaks;
}

}  // namespace

std::u16string utf16(std::string_view text) {
    const icu::UnicodeString converted = toICU(text);
    // The length is passed explicitly, so U+0000 inside the text does not cut the result short.
    return std::u16string(converted.getBuffer(), static_cast<std::size_t>(converted.length()));
}

std::string utf8(std::u16string_view text) {
    // Lone surrogates become U+FFFD, as the platform does when it makes UTF-8 of such text.
    std::string out;
    // This constructor makes a read-only alias of the caller's units, without a copy; false says
    // that they need not be null-terminated. The alias lives for this expression, well within the
    // life of the view.
    icu::UnicodeString(false, text.data(), static_cast<int32_t>(text.size())).toUTF8String(out);
    return out;
}

std::size_t utf16Count(std::string_view text) { return static_cast<std::size_t>(toICU(text).length()); }

std::u32string unicodeScalars(std::string_view text) {
    const icu::UnicodeString converted = toICU(text);
    std::u32string out;
    out.reserve(static_cast<std::size_t>(converted.length()));
    // Steps by code point, not by unit: U+1F600 fills two units but is read once and moves i by 2.
    // The unit count reserved above is therefore an upper bound.
    for (int32_t i = 0; i < converted.length(); i = converted.moveIndex32(i, 1)) {
        out.push_back(static_cast<char32_t>(converted.char32At(i)));
    }
    return out;
}

std::string utf8(std::u32string_view scalars) {
    icu::UnicodeString text;
    for (char32_t c : scalars) {
        text.append(static_cast<UChar32>(c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF) ? c : 0xFFFD));
    }
    return fromICU(text);
}

void appendUTF8(std::string& out, char32_t scalar) {
    // Surrogates and values past U+10FFFF have no UTF-8 form, so they are replaced first; U+FFFD
    // then takes the three-byte branch below.
    if (scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) scalar = 0xFFFD;
    if (scalar < 0x80) {
        out += static_cast<char>(scalar);
    } else if (scalar < 0x800) {
        out += static_cast<char>(0xC0 | (scalar >> 6));
        out += static_cast<char>(0x80 | (scalar & 0x3F));
    } else if (scalar < 0x10000) {
        // U+20AC shows the split: the top 4 bits give E2, the middle 6 give 82 and the low 6 give
        // AC.
        out += static_cast<char>(0xE0 | (scalar >> 12));
        out += static_cast<char>(0x80 | ((scalar >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (scalar & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (scalar >> 18));
        out += static_cast<char>(0x80 | ((scalar >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((scalar >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (scalar & 0x3F));
    }
}

std::string normalized(std::string_view text, NormalizationForm form) {
    return fromICU(normalize(toICU(text), form));
}

// The steps run in a fixed order: width, diacritics, recomposition, case. Text is brought to NFC
// just when one of the first two ran; with caseInsensitive alone its composition is not
// normalised. The locale affects the case step and nothing else.
std::string folding(std::string_view text, FoldingOptions options, std::string_view locale) {
    icu::UnicodeString current = toICU(text);
    bool recompose = false;
    if (hasOption(options, FoldingOptions::widthInsensitive)) {
        // Only characters whose compatibility mapping is a width variant change; other
        // compatibility forms (ligatures, superscripts, circled digits) stay as they are.
        icu::UnicodeString folded;
        for (int32_t i = 0; i < current.length(); i = current.moveIndex32(i, 1)) {
            const UChar32 c = current.char32At(i);
            const auto type = u_getIntPropertyValue(c, UCHAR_DECOMPOSITION_TYPE);
            if (type == U_DT_WIDE || type == U_DT_NARROW) {
                // NFKD can leave a bare combining mark: half-width U+FF76 U+FF9E becomes U+30AB
                // U+3099, which the later NFC step joins into U+30AC.
                folded.append(normalize(icu::UnicodeString(c), NormalizationForm::nfkd));
            } else {
                folded.append(c);
            }
        }
        current = folded;
        recompose = true;
    }
    if (hasOption(options, FoldingOptions::diacriticInsensitive)) {
        // NFD separates base letters from their marks, so U+00E9 becomes "e" and U+0301, and the
        // loop drops the latter. Spacing marks are of another category and stay.
        const icu::UnicodeString decomposed = normalize(current, NormalizationForm::nfd);
        icu::UnicodeString stripped;
        for (int32_t i = 0; i < decomposed.length(); i = decomposed.moveIndex32(i, 1)) {
            const UChar32 c = decomposed.char32At(i);
            if (u_charType(c) != U_NON_SPACING_MARK) stripped.append(c);
        }
        current = stripped;
        recompose = true;
    }
    // NFD also takes apart what the loop does not strip, such as Hangul syllables; without this
    // step they would be returned in pieces.
    if (recompose) current = normalize(current, NormalizationForm::nfc);
    if (hasOption(options, FoldingOptions::caseInsensitive)) {
        // With the Turkic rules "I" folds to dotless U+0131; by default it folds to "i".
        current.foldCase(usesTurkicCaseRules(locale) ? U_FOLD_CASE_EXCLUDE_SPECIAL_I : U_FOLD_CASE_DEFAULT);
    }
    return fromICU(current);
}

std::string lowercased(std::string_view text, std::string_view locale) {
    icu::UnicodeString converted = toICU(text);
    converted.toLower(detail::icuLocale(locale));
    return fromICU(converted);
}

std::string uppercased(std::string_view text, std::string_view locale) {
    icu::UnicodeString converted = toICU(text);
    // Full case mapping can lengthen the text: U+00DF becomes "SS".
    converted.toUpper(detail::icuLocale(locale));
    return fromICU(converted);
}

// Tests the general category for letters, marks and numbers, so a combining accent passes, and so
// does a fraction such as U+00BD.
bool isAlphanumeric(char32_t scalar) {
    const auto mask = U_GET_GC_MASK(static_cast<UChar32>(scalar));
    return (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

// Uses the Unicode White_Space property, which takes in the no-break space U+00A0 but not the
// zero-width space U+200B.
bool isWhitespaceOrNewline(char32_t scalar) { return u_isUWhiteSpace(static_cast<UChar32>(scalar)); }

std::string trimmingWhitespaceAndNewlines(std::string_view text) {
    const std::u32string scalars = unicodeScalars(text);
    std::size_t begin = 0;
    std::size_t end = scalars.size();
    while (begin < end && isWhitespaceOrNewline(scalars[begin])) ++begin;
    while (end > begin && isWhitespaceOrNewline(scalars[end - 1])) --end;
    // For text that is all whitespace the first loop brings begin up to end, and the result is
    // empty.
    return utf8(std::u32string_view(scalars).substr(begin, end - begin));
}

std::vector<std::string> splitAtWhitespace(std::string_view text) {
    std::vector<std::string> pieces;
    std::u32string piece;
    for (char32_t c : unicodeScalars(text)) {
        if (isWhitespaceOrNewline(c)) {
            // The emptiness check makes a run of whitespace act as one separator and keeps leading
            // whitespace from producing an empty piece.
            if (!piece.empty()) pieces.push_back(utf8(piece));
            piece.clear();
        } else {
            piece.push_back(c);
        }
    }
    // The last piece has no whitespace after it to push it.
    if (!piece.empty()) pieces.push_back(utf8(piece));
    return pieces;
}

std::size_t graphemeCount(std::string_view text) {
    const icu::UnicodeString converted = toICU(text);
    auto breaks = characterBreaks(converted);
    std::size_t count = 0;
    // next() moves past the boundary at 0, so each boundary it returns closes one grapheme. "e",
    // U+0301, "a" gives 2 and 3, a count of 2; empty text gives DONE at once.
    for (int32_t position = breaks->next(); position != icu::BreakIterator::DONE; position = breaks->next()) ++count;
    return count;
}

std::string prefixGraphemes(std::string_view text, std::size_t count) {
    // Zero needs its own exit: seen is at least 1 when compared below, so the whole text would
    // come back.
    if (count == 0) return {};
    const icu::UnicodeString converted = toICU(text);
    auto breaks = characterBreaks(converted);
    // Stays at the full length when the text has fewer than count graphemes, so short text is
    // returned whole.
    int32_t end = converted.length();
    std::size_t seen = 0;
    for (int32_t position = breaks->next(); position != icu::BreakIterator::DONE; position = breaks->next()) {
        if (++seen == count) {
            end = position;
            break;
        }
    }
    // Ill-formed input was replaced while converting; cut the converted text so the result is
    // well-formed either way.
    icu::UnicodeString prefix(converted, 0, end);
    return fromICU(prefix);
}

// The value is a double because Unicode has fractions: U+00BD gives 0.5. Characters without a
// numeric value yield ICU's sentinel, which becomes nullopt.
std::optional<double> numericValue(char32_t scalar) {
    const double value = u_getNumericValue(static_cast<UChar32>(scalar));
    if (value == U_NO_NUMERIC_VALUE) return std::nullopt;
    return value;
}

namespace {

// The ASCII digit of a full-width digit's UTF-8 bytes (EF BC 90 ... EF BC 99) at `at`, or 0.
char halfWidthDigitAt(std::string_view text, std::size_t at) {
    // The size test comes first so that all three bytes exist before they are read. The casts
    // matter where char is signed, as 0xEF would otherwise compare as a negative number.
    if (at + 2 >= text.size() || static_cast<unsigned char>(text[at]) != 0xEF ||
        static_cast<unsigned char>(text[at + 1]) != 0xBC)
        return 0;
    const auto last = static_cast<unsigned char>(text[at + 2]);
    // EF BC 95 gives 0x95 - 0x90 = 5, hence '5'. The 0 for no match is the null character,
    // distinct from '0', so callers can test the result as a condition.
    return last >= 0x90 && last <= 0x99 ? static_cast<char>('0' + (last - 0x90)) : 0;
}

}  // namespace

std::string withHalfWidthDigits(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (const char digit = halfWidthDigitAt(text, i)) {
            result.push_back(digit);
            // Together with the loop's own ++i this passes the three bytes of the full-width
            // digit.
            i += 2;
        } else {
            result.push_back(text[i]);
        }
    }
    return result;
}

// Skips everything that is not an ASCII or full-width digit and stops once limit digits are
// collected: "a1-2b3" with limit 2 gives "12".
std::string digitsOnly(std::string_view text, std::size_t limit) {
    std::string digits;
    for (std::size_t i = 0; i < text.size() && digits.size() < limit; ++i) {
        if (text[i] >= '0' && text[i] <= '9') {
            digits.push_back(text[i]);
        } else if (const char digit = halfWidthDigitAt(text, i)) {
            digits.push_back(digit);
            i += 2;
        }
    }
    return digits;
}

// Accepts one optional sign followed by ASCII digits and nothing else, so spaces, a lone sign and
// empty text give nullopt. Leading zeros are allowed.
std::optional<std::int64_t> parseStrictDecimalInt64(std::string_view text) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    // Read as unsigned because the magnitude of the smallest int64, 9223372036854775808, does not
    // fit a signed one. Digits beyond 64 bits make from_chars report an error.
    std::uint64_t magnitude = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
    constexpr std::uint64_t maxPositive = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (negative) {
        if (magnitude > maxPositive + 1) return std::nullopt;
        // Returned directly, since negating this magnitude as an int64 would overflow.
        if (magnitude == maxPositive + 1) return std::numeric_limits<std::int64_t>::min();
        return -static_cast<std::int64_t>(magnitude);
    }
    if (magnitude > maxPositive) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
}

std::string currentLocaleIdentifier() { return icu::Locale::getDefault().getName(); }

}  // namespace platform
