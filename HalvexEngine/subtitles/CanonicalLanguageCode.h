#pragma once
// Normalises a language tag found in a media file ("ger", "en", "en-US", " GER ") to one form:
// the three-letter ISO 639-2 terminology code, or none when the tag names no language ("und"
// never comes out). Built on ICU's locale data; two tables made once on first use. Any thread.
#include <optional>
#include <string>
#include <string_view>

namespace halvex {

std::optional<std::string> canonicalLanguageCode(std::optional<std::string_view> tag);

// The steps of canonicalLanguageCode, for its callers' tests.
namespace language_code {
// The tag's language code read as a locale identifier, as its three-letter code; none when ICU
// knows no such code, or it is not three characters, or it is "und".
std::optional<std::string> alpha3Code(std::string_view tag);
// The primary subtag (up to the first "-" or "_") is two or three ASCII letters.
bool hasPlausiblePrimarySubtag(std::string_view tag);
// A three-letter primary subtag that names a language in English ("cmn"); none otherwise.
std::optional<std::string> knownThreeLetterPrefix(std::string_view tag);
}  // namespace language_code

}  // namespace halvex
