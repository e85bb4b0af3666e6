// The detail page's play sources: the versions of the work as a row of cards under "播放资源",
// the picked version, and the way into the routes dialog.
#include <algorithm>

#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/UserDefaults.h"
#include "VarnuIOS/emby/library/EmbyModel.h"
#include "VarnuIOS/emby/library/EmbyVersionMemory.h"
#include "VarnuIOS/look/AppPalette.h"
#include "VarnuIOS/look/SharedLook.h"
#include "VarnuIOS/watch/screens/EmbyDetailView.h"

namespace varnu {

using namespace platform::ui;

// A series takes the versions of its selected season, so this list changes when another season is
// selected; every other type takes the film choices. The type is lowercased first, so "Series" and
// "series" count alike.
std::vector<EmbyDetailChoice> EmbyDetailView::choices() const {
    if (platform::lowercased(displayItem().type) == "series") return model_->seasonVersionChoices(selectedSeason());
    return model_->movieChoices();
}

// An id matches a library item by its own id or by its series id, so a series counts as held by a
// library that lists just one of its episodes.
std::string EmbyDetailView::libraryName(const std::string& forItemID) const {
    for (const auto& [libraryID, items] : model_->libraryItemsByID.get()) {
        const bool holds = std::any_of(items.begin(), items.end(), [&](const EmbyMediaItem& item) {
            return item.id == forItemID || item.seriesID == forItemID;
        });
        if (!holds) continue;
        for (const auto& library : model_->libraries.get()) {
            if (library.id == libraryID) return library.name;
        }
        // The first library that holds the item decides. If it has no entry in the library list,
        // the section's heading stands in and no later library is tried.
        return "播放资源";
    }
    return "播放资源";
}

Node EmbyDetailView::playSourcesSection() {
    // The list is built once and handed down, so the count in the header, the cards and the check
    // mark all work from the same versions.
    const auto list = choices();
    Node section = VStack(HorizontalAlignment::leading, 14, {playSourcesHeader(list), choiceRow(list)});
    section.padding(EdgeSet::horizontal(), 20).accessibilityIdentifier("detail.sources");
    return section;
}

Node EmbyDetailView::playSourcesHeader(const std::vector<EmbyDetailChoice>& choices) {
    auto showRoutes = showRoutes_.binding();
    Node routes = Button(Label("线路", "network"), [showRoutes] { showRoutes.set(true); });
    routes.buttonStyle("bordered").tint(AppPalette::accent()).accessibilityIdentifier("detail.routes");
    // The heading and its count keep their lines; the routes button takes what is left.
    Node heading = sectionHeading("播放资源",
                                  choices.empty() ? std::string() : std::to_string(choices.size()) + " 个版本");
    heading.fixedSize(true, false);
    return HStack(VerticalAlignment::center, 8, {heading, Spacer(), routes});
}

Node EmbyDetailView::choiceRow(const std::vector<EmbyDetailChoice>& choices) {
    std::vector<Node> cards;
    // The node's identity is the choice's own id, not its position; the position goes only into
    // the accessibility identifier.
    for (const auto& choice : choices) cards.push_back(choiceChip(choice, choices).id(choice.id()));
    return ScrollView(HStack(VerticalAlignment::center, 12, std::move(cards)), Axis::horizontal, false);
}

namespace {

// The number is the zero-based position of the first equal choice: the third card of a row gets
// "detail.choice.2". The choice has to come from the list, since one that is not in it would get
// the list's size as its number.
std::string cardIdentifier(const EmbyDetailChoice& choice, const std::vector<EmbyDetailChoice>& choices) {
    const auto found = std::find(choices.begin(), choices.end(), choice);
    return "detail.choice." + std::to_string(found - choices.begin());
}

}  // namespace

bool EmbyDetailView::isPicked(const EmbyDetailChoice& choice, const std::vector<EmbyDetailChoice>& choices) const {
    const auto& picked = selectedChoiceID_.get();
    // With a pick in place only its id counts. A picked id that belongs to no card in the list
    // leaves the whole row without a check mark, as the first card stands in only while nothing is
    // picked.
    if (picked) return *picked == choice.id();
    return !choices.empty() && choices.front().id() == choice.id();
}

Node EmbyDetailView::choiceChip(const EmbyDetailChoice& choice, const std::vector<EmbyDetailChoice>& choices) {
    auto self = std::static_pointer_cast<EmbyDetailView>(shared_from_this());
    // The closure holds the view by shared pointer and the choice by value, because the list this
    // choice refers to is a local of playSourcesSection and is gone by the time of a tap.
    Node chip = Button(choiceCard(choice, choices), [self, choice] { self->selectChoice(choice); });
    chip.buttonStyle("plain").accessibilityIdentifier(cardIdentifier(choice, choices));
    return chip;
}

Node EmbyDetailView::choiceCard(const EmbyDetailChoice& choice, const std::vector<EmbyDetailChoice>& choices) {
    // Every card looks alike, picked or not; only the check mark tells them apart.
    Node card = choiceCardContent(choice, choices);
    card.foregroundStyle(AppPalette::primaryText())
        .padding(14)
        .frame(230, std::nullopt, Alignment::leading())
        .background(AppPalette::accent().opacity(0.10), Shape::roundedRectangle(16, RoundedCornerStyle::continuous))
        .overlay(RoundedRectangle(16, RoundedCornerStyle::continuous).stroke(AppPalette::accent().opacity(0.45), 1));
    return card;
}

Node EmbyDetailView::choiceCardContent(const EmbyDetailChoice& choice, const std::vector<EmbyDetailChoice>& choices) {
    return VStack(HorizontalAlignment::leading, 8,
                  {choiceTitleRow(choice, choices),
                   Text(libraryName(choice.parentID)).font(Font::caption()).foregroundStyle(AppPalette::mutedText())});
}

Node EmbyDetailView::choiceTitleRow(const EmbyDetailChoice& choice, const std::vector<EmbyDetailChoice>& choices) {
    std::vector<Node> title{Text(choice.label).font(Font::subheadline().bold()).lineLimit(2)};
    if (isPicked(choice, choices)) {
        title.push_back(Image("checkmark.circle.fill")
                            .foregroundStyle(AppPalette::positive())
                            .accessibilityIdentifier(cardIdentifier(choice, choices) + ".check"));
    }
    return HStack(VerticalAlignment::top, 6, std::move(title));
}

void EmbyDetailView::selectChoice(const EmbyDetailChoice& choice) {
    const auto& picked = selectedChoiceID_.get();
    // A second tap on the picked card clears the pick. The first card, marked by default while
    // nothing is picked, is not yet a pick: tapping it stores its id, and the next tap clears it
    // again.
    if (picked && *picked == choice.id()) selectedChoiceID_ = std::nullopt;
    else selectedChoiceID_ = std::optional<std::string>(choice.id());
    // This has to be settled before play is called below, because playerCover reads it to choose
    // between the picked and the remembered version.
    explicitVersion_ = selectedChoiceID_.get().has_value();
    // For a series the pick only narrows the episode list, through selectedChoice and
    // seasonEpisodes; nothing starts playing.
    if (platform::lowercased(displayItem().type) == "series") return;
    // A film's card plays its version at once, also on the tap that clears the pick.
    for (const auto& related : model_->detailRelatedItems.get()) {
        if (related.id != choice.parentID) continue;
        // Saving comes before playing. On a tap that clears the pick, explicitVersion_ is false
        // and the player starts from the remembered version, which is the one just saved here.
        // Without a session nothing is saved, yet the film still plays.
        if (const auto& session = model_->session.get()) {
            EmbyRememberedVersion::save(related, choice.sourceID, *session, model_->defaults());
        }
        play(related, false);
        return;
    }
}

}  // namespace varnu
