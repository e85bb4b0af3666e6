// The detail page's play control and the one play operation every control of the page calls.
#include <algorithm>

#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/UserDefaults.h"
#include "VarnuIOS/emby/library/EmbyModel.h"
#include "VarnuIOS/emby/library/EmbyVersionMemory.h"
#include "VarnuIOS/watch/screens/EmbyDetailView.h"

namespace varnu {

using namespace platform::ui;

// No entry, or one at position 0, gives "播放". A resumed film without numbers gives "继续播放" alone.
// The season is added whenever it is set, even as 0, but the episode only from 1 up.
std::string EmbyDetailView::playButtonTitle(const EmbyMediaItem& target, const std::optional<EmbyHistoryEntry>& entry) {
    if (!entry || entry->positionMilliseconds < 1) return "播放";
    std::string title = "继续播放";
    if (target.parentIndexNumber) title += " · 第 " + std::to_string(*target.parentIndexNumber) + " 季";
    if (target.indexNumber >= 1) title += " · 第 " + std::to_string(target.indexNumber) + " 集";
    return title;
}

EmbyMediaItem EmbyDetailView::playTarget() const {
    const EmbyMediaItem shown = displayItem();
    if (platform::lowercased(shown.type) != "series") return shown;
    const auto episodes = seasonEpisodes();
    std::optional<EmbyMediaItem> resume;
    // For a series the resume entry's item is looked up among the selected season's episodes; with
    // no match the series itself is returned, and play then checks its type like any other.
    if (auto entry = model_->resumeEntry(shown)) resume = entry->item;
    return EmbyMediaItem::matchingEpisode(resume, episodes).value_or(shown);
}

void EmbyDetailView::play(const EmbyMediaItem& item, bool fromStart) {
    const auto& blocked = nonPlayableItemTypes();
    if (std::find(blocked.begin(), blocked.end(), platform::lowercased(item.type)) != blocked.end()) return;
    // The version is remembered only when there is a choice, a session and a source of that choice
    // matching this item; otherwise playback goes on without saving.
    if (const auto choice = selectedChoice()) {
        if (const auto& session = model_->session.get()) {
            if (auto sourceID = choice->matchingSourceID(item)) {
                EmbyRememberedVersion::save(item, *sourceID, *session, model_->defaults());
            }
        }
    }
    std::int64_t position = 0;
    if (!fromStart) {
        // A start from the beginning skips the lookup and stays at 0; a negative stored position
        // is raised to 0.
        if (auto entry = model_->resumeEntry(item)) position = std::max<std::int64_t>(0, entry->positionMilliseconds);
    }
    // `playItem_` is set last, so by then the playing flag is up and the refreshes and the
    // directory installation have been told to stop.
    model_->mobileRefresh.playing = true;
    model_->cancelWatchRefresh();
    model_->pauseDirectoryInstall();
    model_->cancelSummaryRefresh();
    playItem_ = std::optional<EmbyContinuePlaybackSelection>(EmbyContinuePlaybackSelection{item, position});
}

Node EmbyDetailView::playButtonLabel() {
    const EmbyMediaItem target = playTarget();
    Node label = Label(playButtonTitle(target, model_->resumeEntry(target)), "play.fill");
    label.lineLimit(1).minimumScaleFactor(0.8).frame(FrameLimits{.maxWidth = infinity});
    return label;
}

std::vector<Node> EmbyDetailView::playMenu() {
    auto self = std::static_pointer_cast<EmbyDetailView>(shared_from_this());
    // Both entries choose their target at the press and differ only in the `fromStart` argument.
    return {Button("继续播放", [self] { self->play(self->playTarget(), false); })
                .accessibilityIdentifier("detail.play.resume"),
            Button("从头播放", [self] {
                self->play(self->playTarget(), true);
            }).accessibilityIdentifier("detail.play.fromStart")};
}

}  // namespace varnu
