/*
 * Builds a library's row as a header button above one of three contents, chosen by total_ and
 * groups_. While total_ is null a spinner stands in, a list without works gets a short text, and
 * otherwise the posters follow in a sideways scroller. Taps leave through the two callbacks given
 * to the constructor.
 */
#include "VarnuIOS/watch/views/LibraryHomeRow.h"

#include "VarnuIOS/look/AppPalette.h"
#include "VarnuIOS/settings/appearance/IOSPosterSize.h"
#include "VarnuIOS/watch/views/CachedRemoteImage.h"
#include "VarnuIOS/watch/views/GroupedMediaPosterCard.h"
#include "VarnuIOS/watch/views/TextLines.h"

namespace varnu {

using namespace platform::ui;

// Reckoned from the same headline font the name uses in body; the two have to change together.
double LibraryHomeRow::headerHeight() { return lineHeight(Font::headline().pointSize()); }

Node LibraryHomeRow::body() {
    const std::string rowID = "libraryRow." + library_.id;
    Node name = Text(library_.name);
    fixedLines(name.font(Font::headline()));
    Node headerLabel =
        HStack(VerticalAlignment::center, 8,
               {name,
                total_ ? Text(std::to_string(*total_)).font(Font::caption()).foregroundStyle(AppPalette::mutedText())
                       : EmptyView(),
                Spacer(), Image("chevron.right")});
    // The rectangle makes the empty stretch left by the spacer answer taps too, not just the texts
    // and the chevron.
    headerLabel.foregroundStyle(AppPalette::primaryText()).contentShape(Shape::rectangle());
    Node header = Button(headerLabel, openLibrary_);
    header.buttonStyle("plain").accessibilityIdentifier(rowID + ".header");

    Node content;
    // A null total has to be told apart before the groups are looked at: they are empty in that
    // case as well, and the row would claim to have no content.
    if (!total_) {
        content = ProgressView();
        // Least and greatest height are the same, so the row keeps its height when the spinner
        // gives way to the empty text.
        content.frame(FrameLimits{.maxWidth = infinity, .minHeight = statusHeight, .maxHeight = statusHeight})
            .accessibilityIdentifier(rowID + ".preparing");
    } else if (groups_.empty()) {
        content = Text("暂无内容");
        content.font(Font::caption())
            .foregroundStyle(AppPalette::mutedText())
            .frame(std::nullopt, statusHeight)
            .frame(FrameLimits{.maxWidth = infinity});
    } else {
        std::vector<Node> posters;
        // A row's first cards are the ones in sight when it comes on: their pictures go first.
        const int rank = CachedRemoteImage::loadRank(environment());
        for (std::size_t i = 0; i < groups_.size(); ++i) {
            const EmbyMediaGroup& group = groups_[i];
            auto open = openItem_;
            const EmbyMediaItem item = group.representative;
            Node poster = Button(view<GroupedMediaPosterCard>(group), [open, item] { open(item); });
            poster.buttonStyle("plain").id(group.id).accessibilityIdentifier(rowID + ".poster." + std::to_string(i));
            // The place in the row is added to the rank the row itself was given: under a rank of
            // 20 the first three posters get 20, 21 and 22.
            CachedRemoteImage::setLoadRank(poster, rank + static_cast<int>(i));
            posters.push_back(std::move(poster));
        }
        // Every card is at least the small poster's width: the row builds what two screens' widths
        // hold, not a card per tap's width (three quarters of them out of sight, each loading).
        content = ScrollView(LazyHStack(VerticalAlignment::top, 12, std::move(posters),
                                        posterWidth(IOSPosterSize::small)),
                             Axis::horizontal, false);
    }
    Node row = VStack(HorizontalAlignment::leading, 12, {header, content});
    row.accessibilityIdentifier(rowID);
    return row;
}

}  // namespace varnu
