// Weak stand-ins for the members of the options and switches areas that the chrome calls (the
// option row, the top bar, the marker row, the next-episode button), so the screen links before
// those areas are part of it. Each area's own definition wins at link time.
#include "Platform/UI/Node.h"
#include "VarnuIOS/player/EmbyPlayerView.h"

#define CHROME_PLACEHOLDER __attribute__((weak))

namespace varnu {

using platform::ui::Node;

CHROME_PLACEHOLDER std::optional<EmbyPlaybackMarker> EmbyPlayerView::creditsSkipTarget() const { return std::nullopt; }
CHROME_PLACEHOLDER Node EmbyPlayerView::mediaInformationPopover() { return platform::ui::EmptyView(); }
CHROME_PLACEHOLDER Node EmbyPlayerView::optionSheet(PlayerOptionPage) { return platform::ui::EmptyView(); }
CHROME_PLACEHOLDER Node EmbyPlayerView::routeButton() { return platform::ui::EmptyView(); }
CHROME_PLACEHOLDER void EmbyPlayerView::savePlayerPreferences(const EmbyPlayerPreferences&) {}
CHROME_PLACEHOLDER std::vector<EmbyMediaItem> EmbyPlayerView::seriesEpisodes() const { return {}; }
CHROME_PLACEHOLDER void EmbyPlayerView::switchToEpisode(EmbyMediaItem) {}

}  // namespace varnu
