/*
 * Formats and parses through ICU objects built afresh for each call from the stored pattern, zone
 * and locale strings, so no ICU state is shared between calls. makeZone() decides whether a zone
 * name is known, and makeFormat() turns an unknown zone or a refused pattern into null, which
 * string() reports as empty text and date() as no value. Dates cross into ICU as milliseconds
 * since 1970, and back.
 */
#include "Platform/Foundation/DateFormatter.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/parsepos.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <memory>

namespace platform {
namespace {

std::unique_ptr<icu::TimeZone> makeZone(std::string_view identifier) {
    icu::UnicodeString id = icu::UnicodeString::fromUTF8(icu::StringPiece(identifier.data(), static_cast<int32_t>(identifier.size())));
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(id));
    if (!zone) return nullptr;
    icu::UnicodeString resolved;
    zone->getID(resolved);
    // ICU answers an unknown name with a substitute zone rather than null, so the name is judged
    // by the resolved ID; otherwise a misspelt zone would silently format with the substitute's
    // offset.
    if (resolved == icu::UnicodeString(UCAL_UNKNOWN_ZONE_ID)) return nullptr;
    return zone;
}

std::unique_ptr<icu::SimpleDateFormat> makeFormat(const std::string& pattern, const std::string& zone,
                                                  const std::string& locale) {
    auto timeZone = makeZone(zone);
    if (!timeZone) return nullptr;
    UErrorCode status = U_ZERO_ERROR;
    auto format = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString::fromUTF8(pattern),
                                                          icu::Locale(locale.c_str()), status);
    if (U_FAILURE(status)) return nullptr;
    // The format takes ownership of the zone, hence release(); keeping it in the unique_ptr too
    // would free it twice.
    format->adoptTimeZone(timeZone.release());
    // Lenient parsing would roll 30 February over into March instead of failing.
    format->setLenient(false);
    return format;
}

// `date` as `format` writes it, in UTF-8.
std::string formatted(const icu::DateFormat& format, Date date) {
    icu::UnicodeString text;
    format.format(static_cast<UDate>(date.timeIntervalSince1970() * 1000.0), text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

}  // namespace

// The zone is stored unchecked here, unlike in setTimeZone(); a bad name shows only when string()
// or date() is called.
DateFormatter::DateFormatter(std::string pattern, std::string timeZoneIdentifier)
    : pattern_(std::move(pattern)), timeZone_(std::move(timeZoneIdentifier)) {}

bool DateFormatter::isKnownTimeZone(std::string_view identifier) { return makeZone(identifier) != nullptr; }

bool DateFormatter::setTimeZone(std::string identifier) {
    if (!isKnownTimeZone(identifier)) return false;
    timeZone_ = std::move(identifier);
    return true;
}

std::string DateFormatter::currentTimeZoneIdentifier() {
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createDefault());
    if (!zone) return "UTC";
    icu::UnicodeString id;
    zone->getID(id);
    if (id == icu::UnicodeString(UCAL_UNKNOWN_ZONE_ID)) return "UTC";
    std::string out;
    id.toUTF8String(out);
    return out;
}

std::string DateFormatter::abbreviatedDateShortTime(Date date) {
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort));
    return format ? formatted(*format, date) : std::string();
}

std::string DateFormatter::string(Date date) const {
    auto format = makeFormat(pattern_, timeZone_, locale_);
    return format ? formatted(*format, date) : std::string();
}

std::optional<Date> DateFormatter::date(std::string_view text) const {
    auto format = makeFormat(pattern_, timeZone_, locale_);
    if (!format) return std::nullopt;
    icu::UnicodeString input = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    icu::ParsePosition position(0);
    UDate parsed = format->parse(input, position);
    // ICU may stop early and still succeed, so the whole input must be consumed: "2024-01-01x"
    // under "yyyy-MM-dd" stops at index 10 of 11 and is refused.
    if (position.getErrorIndex() >= 0 || position.getIndex() != input.length()) return std::nullopt;
    return Date::fromTimeIntervalSince1970(parsed / 1000.0);
}

}  // namespace platform
