#pragma once
// ContinueWatchingCard: the landscape card of one watch-history entry: the item's backdrop (else
// its poster) 220 × 124 with a play badge in its middle and the progress along its bottom edge,
// the item's display title below. No action: the shelf wraps it in a button. Main executor only.
#include "Platform/UI/View.h"
#include "VarnuIOS/model/emby/EmbyHistoryEntry.h"

namespace varnu {

class ContinueWatchingCard : public platform::ui::View {
public:
    explicit ContinueWatchingCard(EmbyHistoryEntry entry) : entry_(std::move(entry)) {}

    // position / duration limited to 0...1; 0 for a duration below 1 ms.
    static double progress(const EmbyHistoryEntry& entry);

    platform::ui::Node body() override;

private:
    EmbyHistoryEntry entry_;
};

}  // namespace varnu
