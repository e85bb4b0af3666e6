/*
 * Converts between UTF-8 and ICU's UTF-16 strings, and turns locale identifiers into ICU locales.
 * toICU can also record the byte each UTF-16 unit came from, so a position in the ICU string leads
 * back to the UTF-8 text. The functions keep no state between calls.
 */
#include "Platform/Foundation/TextICU.h"

#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <new>

namespace platform::detail {

icu::UnicodeString toICU(std::string_view utf8, std::vector<std::size_t>* byteOffsets) {
    // Written straight into the string's buffer: at most one UTF-16 unit per byte.
    const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
    const int32_t length = static_cast<int32_t>(utf8.size());
    icu::UnicodeString out;
    UChar* units = out.getBuffer(length + 1);
    if (!units) throw std::bad_alloc();
    if (byteOffsets) {
        // Sized for the worst case, one unit per byte plus the end entry, and cut down at the end.
        // "aé😀" (7 bytes) starts with 8 entries and finishes as 0, 1, 3, 3, 7.
        byteOffsets->resize(utf8.size() + 1);
    }
    int32_t written = 0;
    int32_t i = 0;
    while (i < length) {
        const int32_t start = i;
        UChar32 c = bytes[i];
        if (c < 0x80) {
            ++i;
        } else {
            // Moves i past at least one byte even when ill-formed, so the loop always ends.
            U8_NEXT(bytes, i, length, c);
            if (c < 0) c = 0xFFFD;
        }
        if (byteOffsets) (*byteOffsets)[static_cast<std::size_t>(written)] = static_cast<std::size_t>(start);
        if (U_IS_SUPPLEMENTARY(c)) {
            units[written++] = U16_LEAD(c);
            if (byteOffsets) (*byteOffsets)[static_cast<std::size_t>(written)] = static_cast<std::size_t>(start);
            units[written++] = U16_TRAIL(c);
        } else {
            units[written++] = static_cast<UChar>(c);
        }
    }
    // Sets the string's length; until this call the string can't be used.
    out.releaseBuffer(written);
    if (byteOffsets) {
        (*byteOffsets)[static_cast<std::size_t>(written)] = utf8.size();
        byteOffsets->resize(static_cast<std::size_t>(written) + 1);
    }
    return out;
}

std::string fromICU(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

icu::Locale icuLocale(std::string_view identifier) {
    if (identifier.empty()) return icu::Locale::getRoot();
    const std::string id(identifier);
    if (id.find('-') != std::string::npos) {
        // "zh-Hans" is read as a language tag; "en_US_POSIX", or a tag ICU rejects, goes to the
        // plain constructor below.
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale locale = icu::Locale::forLanguageTag(id, status);
        if (U_SUCCESS(status) && !locale.isBogus()) return locale;
    }
    return icu::Locale(id.c_str());
}

}  // namespace platform::detail
