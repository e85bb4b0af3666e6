/*
 * Lays a row of small text badges over the poster card of a group's representative. Both the
 * badges and the season count are worked out from the group together with the model's known-season
 * records.
 */
#include "VarnuIOS/watch/views/GroupedMediaPosterCard.h"

#include "VarnuIOS/emby/library/EmbyModel.h"
#include "VarnuIOS/emby/library/EmbyPosterBadges.h"
#include "VarnuIOS/watch/views/MediaPosterCard.h"

namespace varnu {

using namespace platform::ui;

std::optional<std::int64_t> GroupedMediaPosterCard::knownSeasonCount() const {
    // The varnu:: prefix is needed: without it the name would find this method itself, which takes
    // no arguments.
    return varnu::knownSeasonCount(group_, environmentObject<EmbyModel>()->knownSeasonRecords.get());
}

Node GroupedMediaPosterCard::body() {
    auto model = environmentObject<EmbyModel>();
    // Read through observe, so that new season records rebuild the card.
    const auto& records = observe(model->knownSeasonRecords).get();
    std::vector<Node> badges;
    for (const std::string& text : posterBadges(group_, records).texts()) {
        Node badge = Text(text);
        badge.font(Font::system(9, Font::Weight::semibold))
            .foregroundStyle(Color::white())
            .padding(EdgeInsets{3, 4, 3, 4})
            .background(Color::black().opacity(0.68), Shape::capsule(RoundedCornerStyle::continuous));
        badges.push_back(std::move(badge));
    }
    Node card = view<MediaPosterCard>(group_.representative, group_.title, &model->defaults());
    // Without badges no row is laid over the poster, and the card goes out as it is.
    if (!badges.empty()) {
        Node row = HStack(VerticalAlignment::center, 3, std::move(badges));
        row.padding(5).accessibilityIdentifier("posterCard.badges");
        card.overlay(row, Alignment::topLeading());
    }
    return card;
}

}  // namespace varnu
