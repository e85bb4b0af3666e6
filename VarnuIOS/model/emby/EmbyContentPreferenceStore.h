#pragma once
// EmbyContentPreferenceStore: the playback choices remembered per item (audio and subtitle track,
// rate, picture gravity), one entry per item id under `prefix` + id in the key-value defaults
// (the player's store: the standard defaults and "varnu.emby.content-preference."). Reading never
// fails: a missing or unreadable entry is the default preference. Called on the main executor;
// the defaults are thread-safe.
#include <string>
#include <string_view>

#include "VarnuIOS/model/emby/EmbyContentPlaybackPreference.h"

namespace platform {
class UserDefaults;
}

namespace varnu {

struct EmbyContentPreferenceStore {
    static constexpr const char* playerPrefix = "varnu.emby.content-preference.";

    platform::UserDefaults* defaults = nullptr;  // the standard defaults when null
    std::string prefix = playerPrefix;

    EmbyContentPlaybackPreference preference(std::string_view itemID) const;
    // Stores the preference's JSON under the item's key (an empty encoding removes the entry).
    void save(const EmbyContentPlaybackPreference& preference, std::string_view itemID) const;
};

}  // namespace varnu
