#pragma once
// MobileEmbyPlayerServerChoices: on the player's version page, the playing item's copies on the
// member's other servers. While the context looks them up a progress line shows; then one plain
// row per copy, titled with its label; a click hands the copy to `select`. A lookup still running
// when the item changes is dropped and started again for the new item; once the rows show, they
// stay. No error is shown: nothing found shows nothing. The play sessions the copies hold on their
// servers are handed to the context's `release` once: all but the picked one's when a row is
// clicked, all of them when the list goes without a pick (or a lookup's list is dropped unseen).
// Main executor only.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "VarnuIOS/model/emby/MobileEmbyPlayerContext.h"

namespace varnu {

class MobileEmbyPlayerServerChoices : public platform::ui::View {
public:
    MobileEmbyPlayerServerChoices(MobileEmbyPlayerContext context, EmbyMediaItem item,
                                  std::function<void(const MobileEmbyPlaybackChoice&)> select)
        : context(std::move(context)), item(std::move(item)), select(std::move(select)) {}

    platform::ui::Node body() override;
    bool sameInputs(const View& previous) const override;

    const MobileEmbyPlayerContext context;
    const EmbyMediaItem item;
    const std::function<void(const MobileEmbyPlaybackChoice&)> select;
    platform::ui::State<std::vector<MobileEmbyPlaybackChoice>> choices{this, {}};
    platform::ui::State<bool> loading{this, true};

private:
    void releaseChoices(const std::optional<std::string>& kept);
    bool released_ = false;
};

}  // namespace varnu
