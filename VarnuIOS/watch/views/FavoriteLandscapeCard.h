#pragma once
// FavoriteLandscapeCard: the landscape card of one favourite group: the first item's landscape
// artwork 220 × 124, the group's title, the first item's year (else its type as the server gave
// it) and, for a group of several items, its aggregation line. No action: the shelf wraps it in a
// button. Main executor only.
#include "Platform/UI/View.h"
#include "VarnuIOS/model/emby/EmbyFavoriteGroup.h"

namespace varnu {

class FavoriteLandscapeCard : public platform::ui::View {
public:
    explicit FavoriteLandscapeCard(EmbyFavoriteGroup group) : group_(std::move(group)) {}
    platform::ui::Node body() override;

private:
    EmbyFavoriteGroup group_;
};

}  // namespace varnu
