/*
 * Turns the history entries into a shelf of tappable cards, in the order given, each tap or menu
 * choice passing its entry to a host callback. An empty list still yields the heading, with a
 * count of 0.
 */
#include "VarnuIOS/watch/views/ContinueWatchingSection.h"

#include "VarnuIOS/look/SharedLook.h"
#include "VarnuIOS/watch/views/ContinueWatchingCard.h"

namespace varnu {

using namespace platform::ui;

Node ContinueWatchingSection::body() {
    std::vector<Node> cards;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        // The closures hold copies of the entry and the action, so they do not depend on this view
        // staying alive.
        const EmbyHistoryEntry entry = entries_[i];
        auto open = open_;
        Node card = Button(view<ContinueWatchingCard>(entry), [open, entry] { open(entry); });
        std::vector<Node> menu{Button("继续播放", [open, entry] { open(entry); })};
        // Optional actions appear only when set; open is not tested, so the host must supply it.
        if (restart_) menu.push_back(Button("从头播放", [action = restart_, entry] { action(entry); }));
        if (details_) menu.push_back(Button("查看详情", [action = details_, entry] { action(entry); }));
        if (remove_)
            menu.push_back(Button(
                "从继续观看移除", [action = remove_, entry] { action(entry); }, ButtonRole::destructive));
        // The id follows the entry, while the accessibility identifier follows the position in the
        // row.
        card.buttonStyle("plain")
            .contextMenu(std::move(menu))
            .id(entry.id())
            .accessibilityIdentifier("continue.card." + std::to_string(i));
        cards.push_back(std::move(card));
    }
    Node row = ScrollView(LazyHStack(VerticalAlignment::center, 12, std::move(cards)), Axis::horizontal, false);
    Node shelf = VStack(HorizontalAlignment::leading, 12,
                        {sectionHeading("继续观看", std::to_string(entries_.size()) + " 部"), row});
    shelf.accessibilityIdentifier("shelf.continue");
    return shelf;
}

}  // namespace varnu
