// The detail page's play sources: the versions of the work as a row of cards under "播放资源",
// the picked version, and the way into the routes dialog.
#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/UserDefaults.h"
#include "VarnuIOS/emby/library/EmbyModel.h"
#include "VarnuIOS/emby/library/EmbyVersionMemory.h"
#include "VarnuIOS/emby/screens/EmbyDetailView.h"
#include "VarnuIOS/shell/look/AppTheme.h"
#include "VarnuIOS/shell/look/SharedLook.h"

namespace varnu {

using namespace platform::ui;

// The type is compared in lower case, so "Series" and "series" both take the season's versions.
// Every other type is handled as a film. The series list depends on the selected season, so
// another season can give other cards, ids and count.
std::vector<EmbyDetailChoice> EmbyDetailView::choices() const {
    if (platform::lowercased(displayItem().type) == "series") return model_->versionChoices(selectedSeason());
    return model_->movieVersionChoices();
}

// Looks through the loaded library items for one that is the item itself or belongs to it as a
// series, so a series id is also found through its episodes. The section heading's text stands in
// when no library holds it.
std::string EmbyDetailView::libraryName(const std::string& itemID) const {
    for (const auto& [libraryID, items] : model_->libraryItemsByID.get()) {
        const bool holds = std::any_of(items.begin(), items.end(), [&](const EmbyMediaItem& item) {
            return item.id == itemID || item.seriesID == itemID;
        });
        // The first library that holds the item ends the search, even when its name is not in the
        // library list; later ones are not tried.
        if (!holds) continue;
        for (const auto& library : model_->libraries.get()) {
            if (library.id == libraryID) return library.name;
        }
        return "播放资源";
    }
    return "播放资源";
}

// An empty list still draws the heading and the routes button; only the count text is blank and
// the row has no cards.
Node EmbyDetailView::playSourcesSection() {
    const auto list = choices();
    auto showRoutes = showRoutes_.binding();
    Node routes = Button(Label("线路", "network"), [showRoutes] { showRoutes.set(true); });
    routes.buttonStyle("bordered").tint(AppTheme::accent()).accessibilityIdentifier("detail.routes");
    Node header = HStack(VerticalAlignment::center, 8,
                         {sectionHeading("播放资源",
                                         list.empty() ? std::string() : std::to_string(list.size()) + " 个版本"),
                          Spacer(), routes});
    std::vector<Node> cards;
    // Each card's identity comes from its choice and not from its position, so a card stays the
    // same element when the list around it changes.
    for (std::size_t i = 0; i < list.size(); ++i) cards.push_back(choiceChip(list[i], list, i).id(list[i].id()));
    Node row = ScrollView(HStack(VerticalAlignment::center, 12, std::move(cards)), Axis::horizontal, false);
    Node section = VStack(HorizontalAlignment::leading, 14, {header, row});
    section.padding(EdgeSet::horizontal(), 20).accessibilityIdentifier("detail.sources");
    return section;
}

Node EmbyDetailView::choiceChip(const EmbyDetailChoice& choice, const std::vector<EmbyDetailChoice>& list,
                                std::size_t index) {
    const auto& picked = selectedChoiceID_.get();
    // Without a pick the first card carries the check mark as the default. A pick that matches
    // none of the listed choices leaves every card unchecked.
    const bool checked = picked ? *picked == choice.id() : (!list.empty() && list.front().id() == choice.id());
    std::vector<Node> title{Text(choice.label).font(Font::subheadline().bold()).lineLimit(2)};
    if (checked) {
        title.push_back(Image("checkmark.circle.fill")
                            .foregroundStyle(AppTheme::green())
                            .accessibilityIdentifier("detail.choice." + std::to_string(index) + ".check"));
    }
    Node content =
        VStack(HorizontalAlignment::leading, 8,
               {HStack(VerticalAlignment::top, 6, std::move(title)),
                Text(libraryName(choice.parentID)).font(Font::caption()).foregroundStyle(AppTheme::inkMuted())});
    content.foregroundStyle(AppTheme::ink())
        .padding(14)
        .frame(230, std::nullopt, Alignment::leading())
        .background(AppTheme::accent().opacity(0.10), Shape::roundedRectangle(16, RoundedCornerStyle::continuous))
        .overlay(RoundedRectangle(16, RoundedCornerStyle::continuous).stroke(AppTheme::accent().opacity(0.45), 1));
    // The button's action can run long after this call, so it holds the view by shared pointer and
    // the choice by copy; the reference points into a list that is local to playSourcesSection().
    auto self = std::static_pointer_cast<EmbyDetailView>(shared_from_this());
    Node chip = Button(content, [self, choice] { self->selectChoice(choice); });
    chip.buttonStyle("plain").accessibilityIdentifier("detail.choice." + std::to_string(index));
    return chip;
}

// A tap toggles: the picked card clears the pick, another card replaces it. Tapping the first card
// while it is checked only by default turns it into a real pick.
void EmbyDetailView::selectChoice(const EmbyDetailChoice& choice) {
    const auto& picked = selectedChoiceID_.get();
    if (picked && *picked == choice.id()) selectedChoiceID_ = std::nullopt;
    else selectedChoiceID_ = std::optional<std::string>(choice.id());
    explicitVersion_ = selectedChoiceID_.get().has_value();
    // For a series the tap changes the pick and nothing else; no playback starts here.
    if (platform::lowercased(displayItem().type) == "series") return;
    // A film's card plays its version at once, also on the tap that clears the pick.
    for (const auto& related : model_->detailRelatedItems.get()) {
        // A choice's parentID names the related item it came from. If none matches, the pick has
        // changed but nothing plays.
        if (related.id != choice.parentID) continue;
        // The version is saved before play() runs, so the memory already names it by then. Without
        // a session nothing is saved, yet play() is still called.
        if (const auto& session = model_->session.get()) {
            EmbyRememberedVersion::save(related, choice.sourceID, *session, model_->defaults());
        }
        play(related, false);
        return;
    }
}

}  // namespace varnu
