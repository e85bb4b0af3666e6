// The showhand seat's card strip through the UI inspector: backs first (at most 5), the dashed
// divider, the known cards (at most 5), the divider after the first card when nothing is hidden,
// the strip's spoken label and the divider's size at a small scale.
#include <gtest/gtest.h>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/UI/Element.h"
#include "Platform/UI/Inspector.h"
#include "Platform/UI/NodeData.h"
#include "Platform/UI/Window.h"
#include "VarnuIOS/games/views/SeatCards.h"

namespace showhand_seat_cards_tests {

using namespace varnu;
using namespace platform::ui;

// What the strip shows, in order: "B" a back, "|" the divider, "C" a known card.
std::string drawn(const std::vector<PortalGameCard>& cards, std::int64_t hidden, std::string* label = nullptr) {
    platform::MainExecutor executor;
    Window window(view<ShowhandSeatCards>(cards, hidden, 1.0), &executor);
    Inspector inspector(window, [&] { executor.runUntilIdle(); });
    inspector.settle();
    std::string order;
    std::function<void(const Element&)> walk = [&](const Element& e) {
        if (auto id = e.node->lastModifier(ModifierKind::accessibilityIdentifier)) {
            if (id->value == "card.back") order += "B";
            else if (id->value == "showhand.divider") order += "|";
            else if (id->value.rfind("card.", 0) == 0) order += "C";
            else if (id->value == "showhand.cards" && label)
                if (auto spoken = e.node->lastModifier(ModifierKind::accessibilityLabel)) *label = spoken->value;
        }
        for (const auto& c : e.children) walk(*c);
    };
    walk(window.root());
    return order;
}

std::vector<PortalGameCard> cards(int n) {
    std::vector<PortalGameCard> out;
    for (int i = 0; i < n; ++i)
        out.push_back({"c" + std::to_string(i), std::to_string(i + 2), "spade", "♠", "black", true});
    return out;
}

TEST(ShowhandSeatCards, BacksTheDividerAndTheKnownCardsInTheirPlaces) {
    std::string label;
    EXPECT_EQ(drawn(cards(0), 7, &label), "BBBBB|");
    EXPECT_EQ(label, "暗牌与明牌");
    EXPECT_EQ(drawn(cards(4), 1), "B|CCCC");
    EXPECT_EQ(drawn(cards(5), 0, &label), "C|CCCC");
    EXPECT_EQ(label, "五张牌");
    EXPECT_EQ(drawn(cards(1), 0), "C");
    EXPECT_EQ(drawn(cards(6), 0), "C|CCCC");
    EXPECT_EQ(drawn(cards(2), -3, &label), "CC");
    EXPECT_EQ(label, "五张牌");
}

TEST(ShowhandSeatCards, TheDividerKeepsItsFloorsAtASmallScale) {
    Node divider = ShowhandSeatCards::divider(0.5);
    const auto* padding = divider.data().lastModifier(ModifierKind::padding);
    ASSERT_NE(padding, nullptr);
    EXPECT_DOUBLE_EQ(padding->insets.leading, 2);  // max(3 × 0.5, 2)
    EXPECT_DOUBLE_EQ(padding->insets.trailing, 2);
}

}  // namespace showhand_seat_cards_tests
