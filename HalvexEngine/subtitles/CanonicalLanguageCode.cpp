/*
 * Turns a language tag into a three-letter code through a chain of lookups, where a later one runs
 * only if the earlier ones found nothing. The trimmed, lowercased tag is looked up in a fixed
 * table, then given to ICU as it stands. If both fail and the primary subtag looks like a language
 * code, ICU's canonical form of the tag is tried, and last the prefix alone. A code found by any
 * of these steps still has to pass one final check.
 */
#include "HalvexEngine/subtitles/CanonicalLanguageCode.h"

#include <unicode/locid.h>

#include <map>

#include "HalvexEngine/subtitles/TextScanning.h"
#include "Platform/Foundation/Text.h"

namespace halvex {

namespace {

// The ISO 639-2 bibliographic codes that differ from their terminology codes.
const std::map<std::string, std::string, std::less<>>& bibliographicCodes() {
    static const std::map<std::string, std::string, std::less<>> table = {
        {"alb", "sqi"}, {"arm", "hye"}, {"baq", "eus"}, {"bur", "mya"}, {"chi", "zho"},
        {"cze", "ces"}, {"dut", "nld"}, {"fre", "fra"}, {"geo", "kat"}, {"ger", "deu"},
        {"gre", "ell"}, {"ice", "isl"}, {"mac", "mkd"}, {"mao", "mri"}, {"may", "msa"},
        {"per", "fas"}, {"rum", "ron"}, {"slo", "slk"}, {"tib", "bod"}, {"wel", "cym"},
    };
    return table;
}

const icu::Locale& englishLocale() {
    static const icu::Locale locale("en_US");
    return locale;
}

std::string_view primarySubtag(std::string_view tag) {
    // Without a separator find_first_of gives npos, and substr then keeps the whole tag.
    return tag.substr(0, tag.find_first_of("-_"));
}

bool isThreeLowercaseLetters(std::string_view code) {
    if (code.size() != 3) return false;
    for (char c : code) {
        if (c < 'a' || c > 'z') return false;
    }
    return true;
}

}  // namespace

namespace language_code {

std::optional<std::string> alpha3Code(std::string_view tag) {
    const icu::Locale locale(std::string(tag).c_str());
    if (locale.isBogus() || std::string_view(locale.getLanguage()).empty()) return std::nullopt;
    // ICU gives an empty string for a language it has no three-letter code for; the size test
    // catches that.
    const std::string code = locale.getISO3Language();
    if (code.size() != 3 || code == "und") return std::nullopt;
    return code;
}

bool hasPlausiblePrimarySubtag(std::string_view tag) {
    const std::string_view primary = primarySubtag(tag);
    if (primary.size() != 2 && primary.size() != 3) return false;
    for (char c : primary) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
    }
    return true;
}

std::optional<std::string> knownThreeLetterPrefix(std::string_view tag) {
    const std::string primary(primarySubtag(tag));
    if (primary.size() != 3 || primary == "und") return std::nullopt;
    const icu::Locale locale(primary.c_str());
    icu::UnicodeString name;
    locale.getDisplayLanguage(englishLocale(), name);
    std::string text;
    name.toUTF8String(text);
    // ICU hands back the code itself when it has no name for it, so an unchanged text means an
    // unknown language.
    if (text.empty() || text == primary) return std::nullopt;
    return primary;
}

}  // namespace language_code

std::optional<std::string> canonicalLanguageCode(std::optional<std::string_view> tag) {
    if (!tag) return std::nullopt;
    const std::string code = platform::lowercased(subtitles_detail::trimWhitespace(*tag));
    if (code.empty()) return std::nullopt;
    std::optional<std::string> result;
    // The whole tag has to match: "ger" becomes "deu" here, while "ger-de" goes on to ICU.
    if (auto it = bibliographicCodes().find(code); it != bibliographicCodes().end()) {
        result = it->second;
    } else if (auto alpha3 = language_code::alpha3Code(code)) {
        result = alpha3;
    } else if (!language_code::hasPlausiblePrimarySubtag(code)) {
        return std::nullopt;
    } else {
        const icu::Locale canonical = icu::Locale::createCanonical(code.c_str());
        const std::string canonicalName = canonical.isBogus() ? std::string() : canonical.getName();
        // An unchanged name is skipped, since alpha3Code() has already failed on it.
        if (!canonicalName.empty() && canonicalName != code) result = language_code::alpha3Code(canonicalName);
        if (!result) result = language_code::knownThreeLetterPrefix(code);
    }
    if (!result || *result == "und" || !isThreeLowercaseLetters(*result)) return std::nullopt;
    return result;
}

}  // namespace halvex
