#pragma once
// Private to the Foundation text and regex sources: the bridges between our UTF-8 texts and
// ICU's UTF-16 strings and locales. Not included by any public header.
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <string>
#include <string_view>
#include <vector>

namespace platform::detail {

// UTF-8 to ICU text; each ill-formed byte sequence becomes one U+FFFD. When `byteOffsets` is
// given it receives, for every UTF-16 unit, the byte offset where its code point starts, plus
// one final entry: the text's byte length (so a UTF-16 end offset maps to a byte end offset).
icu::UnicodeString toICU(std::string_view utf8, std::vector<std::size_t>* byteOffsets = nullptr);

std::string fromICU(const icu::UnicodeString& text);

// The ICU locale of an identifier in either form ("en_US_POSIX", "zh-Hans", "tr"); the empty
// identifier is the root locale (no language-specific rules).
icu::Locale icuLocale(std::string_view identifier);

}  // namespace platform::detail
