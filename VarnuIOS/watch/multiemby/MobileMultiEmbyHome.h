#pragma once
// MobileMultiEmbyHome: the watching card of the home tab for a member with servers of their own
// (the home tab shows it while the multi-server store has accounts): a header ("观影专区" and
// "进入观影", which runs `browse`), the merged continue-watching shelf, "追更提醒" (the first unseen
// new episode of each followed work, played from its start) and "最近更新" (the newest episode of
// each work on any server, opened in its details). A part with nothing to show is left out. It
// fetches nothing: every list is computed from what the store and the community's model hold, again
// at each change either publishes; a tap hands a destination to `open`.
//
// MobileMultiEmbyResumeShelf: the merged continue-watching rows of all servers as a heading
// ("继续观看", with "查看全部" when there are 9 rows or more and a view-all action is given) and a
// row of the first `limit` resume cards; nothing at all without rows. The home and the watch page
// place its two parts straight into their own stacks.
//
// Both need the community's EmbyModel and the MobileMultiEmbyStore as environment objects. Main
// executor only.
#include <cstddef>
#include <functional>
#include <optional>

#include "Platform/UI/View.h"
#include "VarnuIOS/multiemby/MobileMultiEmbyDestination.h"

namespace varnu {

class MobileMultiEmbyResumeShelf : public platform::ui::View {
public:
    using Open = std::function<void(const MobileMultiEmbyDestination&)>;
    static constexpr std::size_t viewAllThreshold = 9;

    MobileMultiEmbyResumeShelf(std::size_t limit, std::function<void()> viewAll, Open open)
        : limit(limit), viewAll(std::move(viewAll)), open(std::move(open)) {}

    platform::ui::Node body() override;

    const std::size_t limit;
    const std::function<void()> viewAll;  // empty: no "查看全部"
    const Open open;
};

class MobileMultiEmbyHome : public platform::ui::View {
public:
    using Open = std::function<void(const MobileMultiEmbyDestination&)>;
    static constexpr std::size_t resumeLimit = 8;

    MobileMultiEmbyHome(std::function<void()> browse, Open open) : browse(std::move(browse)), open(std::move(open)) {}

    platform::ui::Node body() override;

    const std::function<void()> browse;
    const Open open;
};

}  // namespace varnu
