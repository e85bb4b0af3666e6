/*
 * Keeps at most one prepared source and hands it over once: the claim clears the identifier that
 * later calls are compared with.
 */
#include "VarnuIOS/player/screen/EmbyNextEpisodePreloader.h"

namespace varnu {

void EmbyNextEpisodePreloader::cancel() {
    if (task) task->cancel();
    task.reset();
    preparedItemID.clear();
    preparedCacheIdentifier.clear();
    claimedCacheIdentifier.clear();
    preparedSource.reset();
}

void EmbyNextEpisodePreloader::cancelPreparation() { cancel(); }

std::optional<EmbyPlaybackSource> EmbyNextEpisodePreloader::claimPreparedSource(const std::string& itemID) {
    if (itemID != preparedItemID) return std::nullopt;
    std::optional<EmbyPlaybackSource> taken = std::move(preparedSource);
    claimedCacheIdentifier = preparedCacheIdentifier;
    preparedItemID.clear();
    preparedCacheIdentifier.clear();
    // A moved-from optional still counts as filled, so it is emptied explicitly.
    preparedSource.reset();
    task.reset();  // let go, not cancelled: it has finished
    return taken;
}

}  // namespace varnu
