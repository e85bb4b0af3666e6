#pragma once
// EmbySeriesPlaybackRateStore: the playback rate remembered per series, one number per series
// under "varnu.emby.series-playback-rate." + "id:<series id>" or "name:<folded series name>". It
// keeps no state beside the defaults it reads and writes. Any thread (the defaults are).
#include <optional>
#include <string>
#include <string_view>

namespace platform {
class UserDefaults;
}

namespace varnu {

struct EmbySeriesPlaybackRateStore {
    platform::UserDefaults* defaults = nullptr;  // null: the standard defaults

    // The key of a series: the trimmed id when not empty, else the trimmed name folded for case
    // and diacritics in the current locale; none when both are empty.
    static std::optional<std::string> key(std::string_view seriesID, std::string_view seriesName);
    // The stored rate when it is a number, finite and above 0.
    std::optional<float> rate(std::string_view seriesID, std::string_view seriesName) const;
    // Stores a finite rate above 0 (as a 32-bit float); anything else, or no key, stores nothing.
    void setRate(float rate, std::string_view seriesID, std::string_view seriesName) const;

private:
    platform::UserDefaults& store() const;
};

}  // namespace varnu
