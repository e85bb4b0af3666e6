// The stored player, content and series-rate preferences.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

#include "Platform/Foundation/JSONEncoder.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/UserDefaults.h"
#include "VarnuIOS/model/emby/EmbyContentPlaybackPreference.h"
#include "VarnuIOS/model/emby/EmbyPlayerPreferences.h"
#include "VarnuIOS/model/emby/EmbySeriesPlaybackRateStore.h"
#include "VarnuIOS/model/emby/private/StoredJSON.h"

namespace varnu {

using platform::JSON;

namespace {

// Turns the preference records into JSON bytes and back and keeps playback settings in
// UserDefaults. Player settings pass through normalized() both when written and when read, so
// stored values outside the ranges do not reach a caller of load(). Content preferences are
// encoded and decoded as they stand, without clamping. Series rates skip JSON: each is one number
// under a key built from the series id or, failing that, its name. This helper answers empty bytes
// when the encoder rejects a value, and save() relies on that to skip the write.
platform::Data encode(const JSON& object) {
    try {
        return platform::JSONEncoder().encode(object);
    } catch (const platform::JSONEncoder::InvalidValue&) {
        return {};
    }
}

}  // namespace

// --- EmbyPlayerPreferences ------------------------------------------------------------------------

std::int64_t EmbyPlayerPreferences::snappedSubtitleScale(std::int64_t value) {
    // The two guards leave an offset of 1 to 44, so the subtraction cannot overflow. For example
    // 42 has offset 12, base 40 and remainder 2 and gives 40, while 43 has remainder 3 and gives
    // 45.
    if (value <= 30) return 30;
    if (value >= 75) return 75;
    std::int64_t offset = value - 30;
    std::int64_t base = 30 + offset / 5 * 5;
    return offset % 5 <= 2 ? base : base + 5;
}

std::int64_t EmbyPlayerPreferences::clampedPrecacheSizeMB(std::int64_t value) {
    if (value <= 0) return 256;
    // Testing the remainder instead of adding 128 first avoids overflow for huge values. For
    // example 640 is 2 steps with remainder 128, so 3 steps and 768; 1919 still gives 1792 and
    // 1920 gives 2048.
    std::int64_t steps = value / 256 + (value % 256 >= 128 ? 1 : 0);  // halves away from zero
    if (steps <= 1) return 256;
    if (steps > 7) return 2048;
    return steps * 256;
}

std::int64_t EmbyPlayerPreferences::snap(double value, std::int64_t step, std::int64_t lower, std::int64_t upper) {
    // This must come before the clamp: comparisons with NaN are false, so NaN would pass through
    // it and the final cast to an integer would be undefined.
    if (std::isnan(value)) value = static_cast<double>(lower);
    // std::clamp requires lower to be no greater than upper; callers have to keep that order.
    auto clamp = [&](double v) { return std::clamp(v, static_cast<double>(lower), static_cast<double>(upper)); };
    double v = clamp(value);
    // Multiples count from 0, not from `lower`, so rounding can leave the range and needs the
    // second clamp. With step 4 and range 0 to 10, the value 10 becomes 2.5 steps, rounds to 3,
    // gives 12 and is clamped back to 10.
    if (step > 0) v = clamp(std::round(v / static_cast<double>(step)) * static_cast<double>(step));
    return static_cast<std::int64_t>(v);
}

std::string EmbyPlayerPreferences::millisecondsText(std::int64_t value) {
    // Negative numbers bring their own minus sign from to_string, and zero stays unsigned.
    return (value >= 1 ? "+" : "") + std::to_string(value) + " ms";
}

// Works on a copy and leaves the switches alone. Applying it twice changes nothing more, which
// lets encoded() and decode() both call it. For example a scale of 52 becomes 50 and a subtitle
// delay of 12,000 becomes 10,000.
EmbyPlayerPreferences EmbyPlayerPreferences::normalized() const {
    EmbyPlayerPreferences copy = *this;
    copy.subtitleScale = snappedSubtitleScale(subtitleScale);
    copy.subtitleDelayMilliseconds = std::clamp<std::int64_t>(subtitleDelayMilliseconds, -10'000, 10'000);
    copy.subtitleMargin = std::clamp<std::int64_t>(subtitleMargin, -100, 300);
    copy.audioDelayMilliseconds = std::clamp<std::int64_t>(audioDelayMilliseconds, -5'000, 5'000);
    copy.localPrecacheSizeMB = clampedPrecacheSizeMB(localPrecacheSizeMB);
    return copy;
}

platform::Data EmbyPlayerPreferences::encoded() const {
    EmbyPlayerPreferences p = normalized();
    // The key texts must stay equal to those in decode(); a key renamed on one side only would
    // read back as its default.
    return encode(JSON{{"subtitleScale", p.subtitleScale},
                       {"subtitleDelayMilliseconds", p.subtitleDelayMilliseconds},
                       {"subtitleMargin", p.subtitleMargin},
                       {"audioDelayMilliseconds", p.audioDelayMilliseconds},
                       {"subtitleBackground", p.subtitleBackground},
                       {"autoNextEpisode", p.autoNextEpisode},
                       {"autoSkipIntro", p.autoSkipIntro},
                       {"localPrecacheEnabled", p.localPrecacheEnabled},
                       {"localPrecacheSizeMB", p.localPrecacheSizeMB}});
}

std::optional<EmbyPlayerPreferences> EmbyPlayerPreferences::decode(const platform::Data& data) {
    return stored::decodeData(data, [](const JSON& o) {
        stored::Defaulted read(o);
        // Starts from the member initialisers, which are the defaults that a missing or null key
        // keeps.
        EmbyPlayerPreferences p;
        read("subtitleScale", p.subtitleScale);
        read("subtitleDelayMilliseconds", p.subtitleDelayMilliseconds);
        read("subtitleMargin", p.subtitleMargin);
        read("audioDelayMilliseconds", p.audioDelayMilliseconds);
        read("subtitleBackground", p.subtitleBackground);
        read("autoNextEpisode", p.autoNextEpisode);
        read("autoSkipIntro", p.autoSkipIntro);
        read("localPrecacheEnabled", p.localPrecacheEnabled);
        read("localPrecacheSizeMB", p.localPrecacheSizeMB);
        // Stored numbers are not assumed to be in range: a stored precache size of 1000 comes out
        // as 1024.
        return p.normalized();
    });
}

// An unreadable record is replaced as a whole by the defaults, not field by field, and the stored
// bytes are left untouched.
EmbyPlayerPreferences EmbyPlayerPreferences::load(platform::UserDefaults* defaults) {
    platform::UserDefaults& store = defaults ? *defaults : platform::UserDefaults::standard();
    auto data = store.dataForKey(defaultsKey);
    if (!data) return {};
    return decode(*data).value_or(EmbyPlayerPreferences{});
}

void EmbyPlayerPreferences::save(platform::UserDefaults& defaults) const {
    platform::Data data = encoded();
    // Empty bytes mean encoding failed; skipping the write keeps the earlier record.
    if (!data.empty()) defaults.setData(defaultsKey, data);
}

// --- EmbyContentPlaybackPreference ------------------------------------------------------------------

std::string EmbyContentPlaybackPreference::defaultsKey(std::string_view itemID) {
    // Each item id has its own record, and the id is used exactly as given, without trimming.
    return "varnu.emby.content-preference." + std::string(itemID);
}

platform::Data EmbyContentPlaybackPreference::encoded() const {
    return encode(JSON{{"audioStreamIndex", audioStreamIndex},
                       {"subtitleStreamIndex", subtitleStreamIndex},
                       {"subtitleSelectionStored", subtitleSelectionStored},
                       {"playbackRate", static_cast<double>(playbackRate)},
                       {"videoGravity", videoGravity}});
}

// Unlike the player settings, the result is not normalised: stream indexes and rate come back as
// stored, so checking them against the current item is up to the caller.
std::optional<EmbyContentPlaybackPreference> EmbyContentPlaybackPreference::decode(const platform::Data& data) {
    return stored::decodeData(data, [](const JSON& o) {
        stored::Defaulted read(o);
        EmbyContentPlaybackPreference p;
        read("audioStreamIndex", p.audioStreamIndex);
        read("subtitleStreamIndex", p.subtitleStreamIndex);
        read("subtitleSelectionStored", p.subtitleSelectionStored);
        read("playbackRate", p.playbackRate);
        read("videoGravity", p.videoGravity);
        return p;
    });
}

// --- EmbySeriesPlaybackRateStore ----------------------------------------------------------------------

platform::UserDefaults& EmbySeriesPlaybackRateStore::store() const { return defaults ? *defaults : platform::UserDefaults::standard(); }

// The id wins whenever it is not blank, and its case is kept. The name is folded, so "Café " and
// "cafe" can share a key. The "id:" and "name:" prefixes keep a series named "12" apart from one
// whose id is "12". A rate saved by name is not looked up once an id is given.
std::optional<std::string> EmbySeriesPlaybackRateStore::key(std::string_view seriesID, std::string_view seriesName) {
    std::string id = platform::trimmingWhitespaceAndNewlines(seriesID);
    std::string name = platform::folding(platform::trimmingWhitespaceAndNewlines(seriesName),
                                         platform::FoldingOptions::caseInsensitive | platform::FoldingOptions::diacriticInsensitive,
                                         platform::currentLocaleIdentifier());
    std::string seriesKey;
    if (!id.empty()) seriesKey = "id:" + id;
    else if (!name.empty()) seriesKey = "name:" + name;
    else return std::nullopt;
    return "varnu.emby.series-playback-rate." + seriesKey;
}

std::optional<float> EmbySeriesPlaybackRateStore::rate(std::string_view seriesID, std::string_view seriesName) const {
    auto k = key(seriesID, seriesName);
    if (!k) return std::nullopt;
    auto value = store().storedNumber(*k);
    if (!value) return std::nullopt;
    float rate = static_cast<float>(*value);
    // Checked after narrowing, because a finite double can become infinite or zero as a float,
    // such as 1e300 or 1e-60.
    if (!std::isfinite(rate) || rate <= 0) return std::nullopt;
    return rate;
}

void EmbySeriesPlaybackRateStore::setRate(float rate, std::string_view seriesID, std::string_view seriesName) const {
    // An unusable rate is ignored, not treated as a request to clear; the earlier stored rate
    // stays.
    if (!std::isfinite(rate) || rate <= 0) return;
    auto k = key(seriesID, seriesName);
    if (!k) return;
    // Widening a float to double is exact, so rate() returns the same value.
    store().setDouble(*k, static_cast<double>(rate));
}

}  // namespace varnu
