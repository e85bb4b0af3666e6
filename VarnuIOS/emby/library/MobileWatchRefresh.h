#pragma once
// MobileWatchRefresh: what the watch refresh and the catalog installation read before they start
// work: whether a detail page is visible, whether the member is scrolling one of its lists and
// whether the player is open (neither starts while scrolling or playing). The detail page and the
// player set the flags; the model holds one in `mobileRefresh`. The refresh gate's checkpoints
// and task belong to the watch tab's refresh (EmbyModelExtensions::cancelWatchRefresh until it
// lands here). Main executor only.
namespace varnu {

struct MobileWatchRefresh {
    bool detailVisible = false;
    bool scrolling = false;
    bool playing = false;
};

}  // namespace varnu
