// Weak stand-ins for the switches area's members that the option wiring calls (the engine's tracks
// as streams, the series' episodes, the version switch): the least the option panels need. The
// area's own definitions replace them at link time (this library is linked after the screen's).
#include <cmath>

#include "VarnuIOS/player/EmbyPlayerView.h"

#define OPTIONS_PLACEHOLDER [[gnu::weak]]

namespace varnu {

namespace {
std::vector<EmbyPlaybackStream> optionsPlaceholderStreams(const std::vector<VarnuPlaybackTrack>& tracks,
                                                          const std::string& type) {
    std::vector<EmbyPlaybackStream> streams;
    for (const auto& track : tracks) {
        EmbyPlaybackStream stream;
        stream.index = track.id;  // the engine's own track id
        stream.type = type;
        stream.codec = track.codec;
        stream.title = track.name;
        stream.displayTitle = track.name;
        stream.language = track.language.value_or("");
        stream.isDefault = track.isDefault;
        stream.isForced = track.isForced;
        stream.isExternal = track.isExternal;
        streams.push_back(std::move(stream));
    }
    return streams;
}
}  // namespace

OPTIONS_PLACEHOLDER std::vector<EmbyPlaybackStream> EmbyPlayerView::audioStreams() const {
    auto controller = activeController();
    return controller ? optionsPlaceholderStreams(controller->snapshot->audioTracks, "Audio")
                      : std::vector<EmbyPlaybackStream>{};
}

OPTIONS_PLACEHOLDER std::vector<EmbyPlaybackStream> EmbyPlayerView::subtitleStreams() const {
    auto controller = activeController();
    return controller ? optionsPlaceholderStreams(controller->snapshot->subtitleTracks, "Subtitle")
                      : std::vector<EmbyPlaybackStream>{};
}

OPTIONS_PLACEHOLDER std::vector<EmbyMediaItem> EmbyPlayerView::seriesEpisodes() const { return playerEpisodes.get(); }

OPTIONS_PLACEHOLDER void EmbyPlayerView::switchPlaybackVariant(EmbyPlaybackVariant) {}

}  // namespace varnu
