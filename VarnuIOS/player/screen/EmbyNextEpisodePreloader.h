#pragma once
// EmbyNextEpisodePreloader: prepares the next episode's playback source ahead of the end of the
// current one, so that the next start needs no PlaybackInfo round trip. Owned by the player
// screen; main executor only.
#include <optional>
#include <string>

#include "Platform/Concurrency/TaskHandle.h"
#include "VarnuIOS/model/emby/EmbyPlaybackSource.h"

namespace varnu {

class EmbyNextEpisodePreloader {
public:
    std::optional<platform::TaskHandle<void>> task;
    std::string preparedItemID;
    std::string preparedCacheIdentifier;
    std::string claimedCacheIdentifier;
    std::optional<EmbyPlaybackSource> preparedSource;

    // The source prepared for `itemID` (its cache identifier is then claimed), else none.
    std::optional<EmbyPlaybackSource> claimPreparedSource(const std::string& itemID);
    // Cancels the preparation and forgets the prepared source (the claimed identifier too).
    void cancel();
    void cancelPreparation();
};

}  // namespace varnu
