/*
 * Turns bytes in a named encoding into UTF-8 text, giving up on the whole input at the first bad
 * sequence. UTF-8 is validated and copied as it is; the other encodings go through an ICU
 * converter into UTF-16 units and come back out through detail::fromICU. The converter lives for
 * one call, so calls share no state here.
 */
#include "Platform/Foundation/TextEncoding.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <memory>
#include <vector>

#include "Platform/Foundation/TextICU.h"
#include "Platform/Foundation/UTF8Validation.h"

namespace platform {

namespace {

const char* converterName(StringEncoding encoding) {
    switch (encoding) {
        case StringEncoding::utf8: return "UTF-8";
        case StringEncoding::utf16: return "UTF-16";
        case StringEncoding::utf16LittleEndian: return "UTF-16LE";
        case StringEncoding::utf16BigEndian: return "UTF-16BE";
        case StringEncoding::gb18030: return "GB18030";
        case StringEncoding::big5: return "Big5";
        case StringEncoding::windowsCP1252: return "windows-1252";
    }
    // Reached only by a value outside the enumerators, as each of them returns above.
    return "UTF-8";
}

struct ConverterCloser {
    void operator()(UConverter* converter) const { ucnv_close(converter); }
};

}  // namespace

std::optional<std::string> decodeText(std::string_view bytes, StringEncoding encoding) {
    if (encoding == StringEncoding::utf8) {
        if (!detail::isValidUTF8(bytes)) return std::nullopt;
        return std::string(bytes);
    }
    if (encoding == StringEncoding::windowsCP1252) {
        // Five bytes have no character in Windows-1252 (ICU's table maps them to C1 controls).
        for (char c : bytes) {
            // Plain char may be signed; byte 0x81 would then be negative and equal none of these
            // values.
            const auto byte = static_cast<unsigned char>(c);
            if (byte == 0x81 || byte == 0x8D || byte == 0x8F || byte == 0x90 || byte == 0x9D) return std::nullopt;
        }
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, ConverterCloser> converter(ucnv_open(converterName(encoding), &status));
    if (U_FAILURE(status) || !converter) return std::nullopt;
    // Stop at the first ill-formed or unassigned sequence instead of substituting.
    ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    if (U_FAILURE(status)) return std::nullopt;
    // One byte gives at most one unit, as with ASCII; the extra two leave room for the closing
    // zero.
    std::vector<UChar> units(bytes.size() + 2);
    const int32_t length = ucnv_toUChars(converter.get(), units.data(), static_cast<int32_t>(units.size()),
                                         bytes.data(), static_cast<int32_t>(bytes.size()), &status);
    // Input that ends inside a character fails here too, such as three bytes read as UTF-16LE.
    if (U_FAILURE(status)) return std::nullopt;
    icu::UnicodeString text(units.data(), length);
    // A lone surrogate is no text either.
    for (int32_t i = 0; i < text.length(); ++i) {
        const UChar unit = text.charAt(i);
        if (U16_IS_LEAD(unit) && i + 1 < text.length() && U16_IS_TRAIL(text.charAt(i + 1))) {
            // Steps over the trail of a pair, so a trail met by the loop itself has no lead: D83D
            // DE00 passes, DE00 alone is refused. This has to come before fromICU, which would
            // write U+FFFD for it.
            ++i;
        } else if (U16_IS_SURROGATE(unit)) {
            return std::nullopt;
        }
    }
    return detail::fromICU(text);
}

}  // namespace platform
