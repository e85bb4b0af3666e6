#pragma once
// PlayerSettingsCard: the playback page's card: subtitle size, external-subtitle delay, subtitle
// position, audio offset, subtitle background, intro skipping, next episode and the local disk
// precache with its limit. Every change is stored at once as the player preferences JSON under
// "varnu.emby.player-preferences" (the nine field names as keys); the player reads them when a
// playback starts. Main executor only.
#include <cstdint>
#include <string>

#include "Platform/UI/State.h"
#include "Platform/UI/View.h"

namespace platform {
class UserDefaults;
}

namespace varnu {

// The nine player preferences as this card edits them, with their defaults.
struct PlayerPreferenceValues {
    std::int64_t subtitleScale = 30;
    std::int64_t subtitleDelayMilliseconds = 0;
    std::int64_t subtitleMargin = 0;
    std::int64_t audioDelayMilliseconds = 0;
    bool subtitleBackground = false;
    bool autoNextEpisode = true;
    bool autoSkipIntro = false;
    bool localPrecacheEnabled = true;
    std::int64_t localPrecacheSizeMB = 512;
    bool operator==(const PlayerPreferenceValues&) const = default;

    // The stored record (defaults for a missing key; the defaults for an unreadable record).
    static PlayerPreferenceValues load(platform::UserDefaults& defaults);
    void save(platform::UserDefaults& defaults) const;
    // Clamp to [lower, upper], round to a multiple of `step` (halves away from zero), clamp again.
    static std::int64_t snap(double value, std::int64_t step, std::int64_t lower, std::int64_t upper);
    // The nearest multiple of 256 (halves away from zero), at least 256, 2048 above 1792.
    static std::int64_t clampedPrecacheSizeMB(std::int64_t value);
    // "+300 ms", "0 ms", "-300 ms".
    static std::string millisecondsText(std::int64_t value);
};

class PlayerSettingsCard : public platform::ui::View {
public:
    explicit PlayerSettingsCard(platform::UserDefaults* defaults);
    platform::ui::Node body() override;

private:
    platform::UserDefaults* defaults_;
    platform::ui::State<int> revision_{this, 0};   // renders again after a change is stored
};

}  // namespace varnu
