/*
 * Turns the favourite groups into a heading above a sideways scrolling row of card buttons, each
 * of which passes its group's first item to the open callback.
 */
#include "VarnuIOS/watch/views/FavoriteShelfSection.h"

#include "VarnuIOS/look/SharedLook.h"
#include "VarnuIOS/watch/views/FavoriteLandscapeCard.h"

namespace varnu {

using namespace platform::ui;

Node FavoriteShelfSection::body() {
    std::vector<Node> cards;
    for (std::size_t i = 0; i < groups_.size(); ++i) {
        const EmbyFavoriteGroup& group = groups_[i];
        // The index counts skipped groups too: with the second of three empty, the cards are named
        // 0 and 2.
        if (group.items.empty()) continue;
        auto open = open_;
        // A copy, since the tap that uses it comes after body has returned.
        const EmbyMediaItem first = group.items.front();
        Node card = Button(view<FavoriteLandscapeCard>(group), [open, first] { open(first); });
        card.buttonStyle("plain").id(group.key).accessibilityIdentifier("favorite.card." + std::to_string(i));
        cards.push_back(std::move(card));
    }
    Node row = ScrollView(LazyHStack(VerticalAlignment::top, 12, std::move(cards)), Axis::horizontal, false);
    Node shelf = VStack(HorizontalAlignment::leading, 12,
                        {sectionHeading("我的收藏", std::to_string(groups_.size()) + " 部"), row});
    shelf.accessibilityIdentifier("shelf.favorites");
    return shelf;
}

}  // namespace varnu
