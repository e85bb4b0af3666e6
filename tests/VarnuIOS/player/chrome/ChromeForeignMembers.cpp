// Stand-ins for the members of the player screen's other areas that the chrome calls, for the
// chrome's own suites. They are weak: when the library holds the area's real member, that one is
// linked instead, so the suites run the same against either (they assert on what both do: the
// position a seek shows, the engine's transport calls).
#include <algorithm>
#include <cmath>

#include "Platform/UI/Color.h"
#include "VarnuIOS/player/EmbyPlayerView.h"

namespace varnu {

using platform::ui::Node;

#define CHROME_STAND_IN __attribute__((weak))

CHROME_STAND_IN std::int64_t EmbyPlayerView::currentPositionMilliseconds() const {
    return std::max<std::int64_t>(playbackPositionMilliseconds.get(), 0);
}
CHROME_STAND_IN std::int64_t EmbyPlayerView::durationMilliseconds() const {
    auto* engine = activeEngine();
    return engine ? toMilliseconds(engine->duration()) : 0;
}
CHROME_STAND_IN bool EmbyPlayerView::isActivelyPlaying() const {
    auto* engine = activeEngine();
    return engine && engine->state().kind() == halvex::PlaybackState::Kind::playing;
}
CHROME_STAND_IN void EmbyPlayerView::seek(std::int64_t toMilliseconds, std::string event) {
    (void)event;
    playbackPositionMilliseconds = std::clamp<std::int64_t>(toMilliseconds, 0,
                                                            std::max<std::int64_t>(durationMilliseconds(), 0));
}
CHROME_STAND_IN std::optional<EmbyMediaItem> EmbyPlayerView::nextEpisodeItem() const { return std::nullopt; }
CHROME_STAND_IN std::vector<EmbyMediaItem> EmbyPlayerView::seriesEpisodes() const { return {}; }
CHROME_STAND_IN void EmbyPlayerView::closePlayer() { closing = true; }
CHROME_STAND_IN std::optional<EmbyPlaybackMarker> EmbyPlayerView::introSkipTarget() const { return std::nullopt; }
CHROME_STAND_IN Node EmbyPlayerView::mediaInformationPopover() { return platform::ui::Text("media information"); }
CHROME_STAND_IN Node EmbyPlayerView::optionSheet(PlayerOptionPage page) {
    return platform::ui::Text("option page " + std::to_string(static_cast<int>(page)));
}
CHROME_STAND_IN Node EmbyPlayerView::routeButton() {
    return overlayIconButtonLabel("point.3.connected.trianglepath.dotted");
}
CHROME_STAND_IN void EmbyPlayerView::savePlayerPreferences(const EmbyPlayerPreferences& preferences) {
    (void)preferences;
}
CHROME_STAND_IN void EmbyPlayerView::switchToEpisode(EmbyMediaItem episode) { (void)episode; }
CHROME_STAND_IN void EmbyPlayerView::applyEngineTrackSelection(const EmbyPlaybackStream& stream,
                                                               PlayerTrackCharacteristic characteristic) {
    (void)stream, (void)characteristic;
}
CHROME_STAND_IN void EmbyPlayerView::clearEngineSubtitle() {}

}  // namespace varnu
