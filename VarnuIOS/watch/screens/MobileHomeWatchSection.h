#pragma once
// MobileHomeWatchSection: the Home page's watch block: a header with the way into the watch tab,
// the continue-watching row (8 cards at most) and the episode updates of the member's Emby server
// (MobileHomeWatchFeed), or, signed out, the invitation to connect. Every tap hands a destination
// to `open` (the host turns it into a watch tab route); the block never navigates itself. While
// the app is active and signed in it refreshes the resume history once and asks the feed every
// 60 s (the feed decides whether to fetch); both tasks restart with the session (route address
// included) and the scene phase. Reads the environment's EmbyModel. Main executor only.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/UI/View.h"
#include "VarnuIOS/emby/library/MobileHomeWatchFeed.h"
#include "VarnuIOS/player/screen/PlayerGestureHUD.h"   // playbackTimeText

namespace varnu {

class MobileHomeWatchSection : public platform::ui::View {
public:
    MobileHomeWatchSection(std::shared_ptr<MobileHomeWatchFeed> feed,
                           std::function<void(const MobileHomeWatchDestination&)> open)
        : feed_(std::move(feed)), open_(std::move(open)) {}

    // The second line of a continue-watching card: "剩余 " and the time left, else "可继续".
    static std::string remainingText(const EmbyHistoryEntry& entry);
    // The fraction watched, in 0...1 (0 without a duration).
    static double progress(const EmbyHistoryEntry& entry);
    // The second line of an episode update: "第 2 季 · 第 5 集", "2024 年 · 第 12 集", else the name.
    static std::string episodeLabel(const EmbyMediaItem& item);

    platform::ui::Node body() override;

private:
    // What the two refresh tasks are keyed on: the active session (all five fields, so a route
    // switch counts) and whether the scene is active.
    struct RefreshKey {
        std::optional<EmbySession> session;
        bool active = false;
        bool operator==(const RefreshKey&) const = default;
    };

    std::shared_ptr<MobileHomeWatchFeed> feed_;
    std::function<void(const MobileHomeWatchDestination&)> open_;
};

}  // namespace varnu
