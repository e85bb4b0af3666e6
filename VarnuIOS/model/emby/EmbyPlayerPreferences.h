#pragma once
// EmbyPlayerPreferences: the app-wide player settings (subtitle size, delay and position, audio
// delay, subtitle background, automatic next episode and intro skipping, the local disk precache
// and its size), kept under "varnu.emby.player-preferences" as a data value holding a JSON object
// with the nine field names as keys. Reading takes a missing or null key as its default and then
// normalises; a key of another JSON type makes the record unreadable. Writing normalises first and
// writes all nine keys. A plain value; any thread.
#include <cstdint>
#include <optional>
#include <string>

#include "Platform/Foundation/Data.h"
#include "Platform/Foundation/JSON.h"

namespace platform {
class UserDefaults;
}

namespace varnu {

struct EmbyPlayerPreferences {
    static constexpr const char* defaultsKey = "varnu.emby.player-preferences";

    std::int64_t subtitleScale = 30;  // 30, 35, ..., 75
    std::int64_t subtitleDelayMilliseconds = 0;  // -10,000 ... 10,000
    std::int64_t subtitleMargin = 0;             // -100 ... 300
    std::int64_t audioDelayMilliseconds = 0;     // -5,000 ... 5,000
    bool subtitleBackground = false;
    bool autoNextEpisode = true;
    bool autoSkipIntro = false;
    bool localPrecacheEnabled = true;
    std::int64_t localPrecacheSizeMB = 512;  // 256, 512, ..., 2048

    bool operator==(const EmbyPlayerPreferences&) const = default;

    EmbyPlayerPreferences normalized() const;

    // The entry of 30, 35, ..., 75 nearest to the value (ties to the smaller).
    static std::int64_t snappedSubtitleScale(std::int64_t value);
    // The value rounded to a multiple of 256 (halves away from zero): 256 for 0 or less and for
    // 256, 2048 above 1792.
    static std::int64_t clampedPrecacheSizeMB(std::int64_t value);
    // The slider rule: clamp, round to `step` (halves away from zero), clamp again; only clamp for
    // a step of 0 or less; a value that is not a number counts as `lower`.
    static std::int64_t snap(double value, std::int64_t step, std::int64_t lower, std::int64_t upper);
    // "+150 ms", "0 ms", "-150 ms".
    static std::string millisecondsText(std::int64_t value);

    // The stored bytes (normalised), and the record they hold (none when unreadable).
    platform::Data encoded() const;
    static std::optional<EmbyPlayerPreferences> decode(const platform::Data& data);
    // The record of `defaults` (the standard defaults when null), the default record when the key
    // is absent or unreadable.
    static EmbyPlayerPreferences load(platform::UserDefaults* defaults = nullptr);
    // Normalises and stores under the key.
    void save(platform::UserDefaults& defaults) const;
};

}  // namespace varnu
