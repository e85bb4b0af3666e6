#include "Platform/Foundation/TextICU.h"

#include <unicode/utf16.h>
#include <unicode/utf8.h>

namespace platform::detail {

icu::UnicodeString toICU(std::string_view utf8, std::vector<std::size_t>* byteOffsets) {
    icu::UnicodeString out;
    if (byteOffsets) {
        byteOffsets->clear();
        byteOffsets->reserve(utf8.size() + 1);
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
    const int32_t length = static_cast<int32_t>(utf8.size());
    int32_t i = 0;
    while (i < length) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c < 0) c = 0xFFFD;
        out.append(c);
        if (byteOffsets) {
            byteOffsets->push_back(static_cast<std::size_t>(start));
            if (U_IS_SUPPLEMENTARY(c)) byteOffsets->push_back(static_cast<std::size_t>(start));
        }
    }
    if (byteOffsets) byteOffsets->push_back(utf8.size());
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
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale locale = icu::Locale::forLanguageTag(id, status);
        if (U_SUCCESS(status) && !locale.isBogus()) return locale;
    }
    return icu::Locale(id.c_str());
}

}  // namespace platform::detail
