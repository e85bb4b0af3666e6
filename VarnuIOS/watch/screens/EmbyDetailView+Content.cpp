// The detail page's content column: the order of its sections, the hero (artwork, fade, title and
// metadata line), the action row with the favourite and played toggles, and the media information
// disclosure.
#include <algorithm>

#include "Platform/Foundation/Text.h"
#include "VarnuIOS/emby/library/EmbyModel.h"
#include "VarnuIOS/emby/library/EmbyPosterImageCache.h"
#include "VarnuIOS/look/AppPalette.h"
#include "VarnuIOS/look/SharedLook.h"
#include "VarnuIOS/watch/screens/EmbyDetailView.h"
#include "VarnuIOS/watch/screens/EmbyScreenSupport.h"
#include "VarnuIOS/watch/views/ArtworkTone.h"
#include "VarnuIOS/watch/views/CachedRemoteImage.h"
#include "VarnuIOS/watch/views/EmbyLandscapeImage.h"

namespace varnu {

using namespace platform::ui;

// The height is 62% of the width, held between 220 and 280: a width of 390 gives 241.8, widths
// under about 355 stay at 220 and those over about 451 at 280.
double EmbyDetailView::heroHeight(double width) { return std::min(std::max(width * 0.62, 220.0), 280.0); }

// Joins the year and either the season count or the kind label. The year 2021 with three merged
// seasons gives "2021 · 3 季"; with a count of 0 the kind label takes the second place, and a year
// below 1 is left out.
std::string EmbyDetailView::metadataLine(const EmbyMediaItem& item, std::size_t mergedSeasonCount) {
    std::vector<std::string> parts;
    if (item.year >= 1) parts.push_back(std::to_string(item.year));
    parts.push_back(mergedSeasonCount >= 1 ? std::to_string(mergedSeasonCount) + " 季" : item.kindLabel());
    std::string line;
    for (const auto& part : parts) {
        // An empty kind label is skipped here, so no separator is left hanging at the end of the
        // line.
        if (part.empty()) continue;
        if (!line.empty()) line += " · ";
        line += part;
    }
    return line;
}

Node EmbyDetailView::detailContent(double width) {
    const EmbyMediaItem shown = displayItem();
    std::vector<Node> blocks{hero(width), actionRow(width)};
    // The block is taken by value and changed as a copy. It is stretched to the full width first
    // and padded after, so its content starts 20 points from the edge.
    auto inset = [](Node block) {
        block.frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()})
            .padding(EdgeSet::horizontal(), 20);
        return block;
    };
    if (!overviewText().empty()) blocks.push_back(inset(VStack(HorizontalAlignment::leading, 10, {overviewSection()})));
    // This section goes in without `inset` because seasonsSection adds its own 20-point horizontal
    // padding; wrapping it would indent it twice. The action row pads itself in the same way.
    if (!model_->detailSeasons.get().empty())
        blocks.push_back(VStack(HorizontalAlignment::leading, 16, {seasonsSection(width)}));
    blocks.push_back(playSourcesSection());
    blocks.push_back(inset(mediaInformationSection()));
    if (!shown.cast.empty()) {
        blocks.push_back(inset(VStack(HorizontalAlignment::leading, 12,
                                      {sectionHeading("演职人员"), ScrollView(castRow(), Axis::horizontal, false)})));
    }
    return VStack(HorizontalAlignment::leading, 24, std::move(blocks));
}

Node EmbyDetailView::hero(double width) {
    const double height = heroHeight(width);
    Node layers = heroLayers(width, height);
    layers.frame(width, height).attribute("accessibilityElement", "combine").accessibilityIdentifier("detail.hero");
    return layers;
}

Node EmbyDetailView::heroLayers(double width, double height) {
    const ColorScheme scheme = environment().colorScheme;
    // In the dark scheme the picture fades into the tone taken from the artwork, otherwise into
    // the page background.
    const Color fade = scheme == ColorScheme::dark ? artworkTone_.get() : AppPalette::pageBackground();
    Node artwork = heroArtwork();
    artwork.frame(width, height).clipShape(Shape::rectangle());
    // The stops are fractions of the hero's height. At a height of 240 the artwork is unveiled
    // down to about 139, four fifths covered at about 206 and fully covered at the bottom edge,
    // which is where the title lies.
    LinearGradient gradient{{{Color::clear(), 0.58}, {fade.opacity(0.8), 0.86}, {fade, 1.0}},
                            UnitPoint::top(),
                            UnitPoint::bottom()};
    Node title = VStack(HorizontalAlignment::leading, 8, {heroTitleBlock()});
    title.frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()}).padding(20);
    // The order is the drawing order: a faint fill that shows while there is no picture, the
    // artwork, the fade over it, and the title on top so that the fade does not cover it.
    return ZStack(Alignment::bottomLeading(), {Fill(Color::white().opacity(0.035)), artwork, Fill(gradient), title});
}

Node EmbyDetailView::heroArtwork() {
    // A backdrop from the supplement wins over the item's own landscape artwork; an absent
    // supplement and an empty address both fall through.
    const auto& supplement = supplement_.get();
    if (supplement && !supplement->backdrop.empty()) {
        return view<CachedRemoteImage>(CachedRemoteImage::address(supplement->backdrop), ContentMode::fill,
                                       "film.fill");
    }
    // The page's tone follows the landscape artwork only; a supplement backdrop leaves it as it is.
    std::weak_ptr<EmbyDetailView> page = std::static_pointer_cast<EmbyDetailView>(shared_from_this());
    // The callback holds the page weakly, so an image that arrives after the page is gone is
    // dropped and the image view does not keep the page alive. A null image leaves the present
    // tone in place.
    return view<EmbyLandscapeImage>(displayItem(), 720, [page](std::shared_ptr<const PosterImage> image) {
        if (auto self = page.lock(); self && image) self->adoptArtworkTone(*image);
    });
}

void EmbyDetailView::adoptArtworkTone(const PosterImage& image) { artworkTone_ = accentColor(image); }

Node EmbyDetailView::heroTitleBlock() {
    const EmbyMediaItem shown = displayItem();
    // The type is compared in lower case, so "Series" and "series" both take the grouping title;
    // other types show their own name.
    const bool series = platform::lowercased(shown.type) == "series";
    Node title = Text(series ? shown.groupingTitle() : shown.name);
    title.font(Font::title().bold())
        .foregroundStyle(AppPalette::primaryText())
        .lineLimit(2)
        .minimumScaleFactor(0.84)
        .multilineTextAlignment(TextAlignment::leading)
        .accessibilityIdentifier("detail.title");
    Node line = Text(metadataLine(shown, mergedSeasons().size()));
    line.font(Font::subheadline().weight(Font::Weight::medium))
        .foregroundStyle(AppPalette::mutedText())
        .lineLimit(1)
        .accessibilityIdentifier("detail.meta");
    return VStack(HorizontalAlignment::leading, 8, {title, line});
}

Node EmbyDetailView::stackedActions() {
    Node play = playButton();
    play.frame(FrameLimits{.maxWidth = infinity});
    Node row = VStack(HorizontalAlignment::center, 10, {play, toggleButtonPair()});
    row.attribute("actionLayout", "stacked");
    return row;
}

Node EmbyDetailView::inlineActions() {
    Node favourite = favoriteButton(), played = playedButton();
    // The 76 points here and the spacing of 12 below are the figures actionRow subtracts when it
    // decides whether the title fits, so they have to change together.
    favourite.frame(76, std::nullopt);
    played.frame(76, std::nullopt);
    Node play = playButton();
    play.frame(FrameLimits{.maxWidth = infinity});
    Node row = HStack(VerticalAlignment::center, 12, {play, favourite, played});
    row.attribute("actionLayout", "inline");
    return row;
}

Node EmbyDetailView::toggleButtonPair() {
    Node favourite = favoriteButton(), played = playedButton();
    favourite.frame(FrameLimits{.maxWidth = infinity});
    played.frame(FrameLimits{.maxWidth = infinity});
    return HStack(VerticalAlignment::center, 10, {favourite, played});
}

Node EmbyDetailView::actionRow(double width) {
    // Inline, the play pill gets what the two 76-point toggles and the gaps leave; a title longer
    // than that ("继续播放 · 第 1 季 · 第 3 集" on a phone) takes the stacked row's full width instead
    // of wrapping. About 15 points a character at the pill's size, 66 for its symbol and padding.
    const EmbyMediaItem target = playTarget();
    const double titleWidth =
        15.0 * static_cast<double>(platform::graphemeCount(playButtonTitle(target, model_->resumeEntry(target)))) + 66;
    // At a width of 390 the pill has 390 - 40 - 152 - 24 = 174 points. "播放" needs 2 × 15 + 66 = 96
    // and fits, while "继续播放 · 第 1 季 · 第 3 集" has 20 characters, needs 366 and is stacked. Widths
    // under 390 are stacked whatever the title.
    const bool fitsInline = width >= 390 && titleWidth <= width - 40 - 2 * 76 - 2 * 12;
    Node row = fitsInline ? inlineActions() : stackedActions();
    // The 40 is the 20-point padding on both sides; the max keeps the frame from going negative on
    // a width below 40.
    row.frame(std::max(width - 40, 0.0), std::nullopt)
        .padding(EdgeSet::horizontal(), 20)
        .accessibilityIdentifier("detail.actions");
    return row;
}

Node EmbyDetailView::playButton() {
    Node label = playButtonLabel();
    auto self = std::static_pointer_cast<EmbyDetailView>(shared_from_this());
    // The target is worked out again at the press, so playback follows the season and resume entry
    // of that moment and not those the label was built from.
    Node button = Button(PrimaryCapsuleButtonStyle::makeBody(label, false),
                         [self] { self->play(self->playTarget(), false); });
    button.buttonStyle("plain").contextMenu(playMenu()).accessibilityIdentifier("detail.play");
    return button;
}

namespace {

Node toggleLabel(const std::string& icon, const std::string& caption) {
    Node label = VStack(HorizontalAlignment::center, 5,
                        {Image(icon), Text(caption).font(Font::caption()).lineLimit(1).minimumScaleFactor(0.72)});
    label.foregroundStyle(AppPalette::primaryText())
        .frame(FrameLimits{.maxWidth = infinity})
        .contentShape(Shape::rectangle());
    return label;
}

}  // namespace

Node EmbyDetailView::favoriteButton() {
    const EmbyMediaItem shown = displayItem();
    // Only an explicit false means pending. An unset value compares unequal to it, so such an item
    // keeps an enabled button.
    const bool pending = shown.personalStateKnown == std::optional<bool>(false);
    const std::string caption = pending ? "收藏状态待同步" : shown.isFavorite ? "已收藏" : "收藏";
    auto model = model_;
    // The handler keeps the model and the item as shown in this build, not the page, and the item
    // goes to the model with the state the user saw on the button.
    Node button = Button(toggleLabel(shown.isFavorite ? "heart.fill" : "heart", caption), [model, shown] {
        startModelTask(model, [shown](EmbyModel& m) { return m.toggleFavorite(shown); });
    });
    button.buttonStyle("plain").disabled(pending).accessibilityIdentifier("detail.favorite");
    return button;
}

Node EmbyDetailView::playedButton() {
    const EmbyMediaItem shown = displayItem();
    // The same rule as for the favourite: pending swaps the caption and disables the button, while
    // the icon still follows `isPlayed`.
    const bool pending = shown.personalStateKnown == std::optional<bool>(false);
    const std::string caption = pending ? "观看状态待同步" : shown.isPlayed ? "已看" : "标为已看";
    auto model = model_;
    Node button = Button(toggleLabel(shown.isPlayed ? "checkmark.circle.fill" : "checkmark.circle", caption),
                         [model, shown] {
                             startModelTask(model, [shown](EmbyModel& m) { return m.togglePlayed(shown); });
                         });
    button.buttonStyle("plain").disabled(pending).accessibilityIdentifier("detail.played");
    return button;
}

Node EmbyDetailView::mediaInformationSection() {
    auto expanded = mediaInfoExpanded_.binding();
    const bool open = expanded.get();
    // The header is built as a button that flips the flag. Its handler reads the binding afresh
    // instead of using `open`, which is the value from this build.
    Node header = Button(HStack(VerticalAlignment::center, 8,
                                {Text("视频与音频信息").font(Font::headline()), Spacer(),
                                 Image(open ? "chevron.down" : "chevron.right")}),
                         [expanded] { expanded.set(!expanded.get()); });
    header.buttonStyle("plain")
        .foregroundStyle(AppPalette::accent())
        .accessibilityIdentifier("detail.mediaInfo.toggle");
    std::vector<Node> parts{header};
    // The rows are built only while the section is open, so a closed one does no stream lookup.
    if (open) parts.push_back(mediaInfoContent());
    Node section = VStack(HorizontalAlignment::leading, 0, std::move(parts));
    section.tint(AppPalette::accent()).accessibilityIdentifier("detail.mediaInfo");
    return section;
}

Node EmbyDetailView::mediaInfoContent() {
    const auto episodes = seasonEpisodes();
    // When the season has episodes, the first one stands for all of them; the displayed item is
    // used only when there are none.
    const EmbyMediaItem subject = episodes.empty() ? displayItem() : episodes.front();
    const auto choice = selectedChoice();
    std::vector<EmbyPlaybackStream> streams;
    // `found` separates a matching version without streams from no match at all: the first shows
    // no stream cards, the second falls back to the subject's `versionStreams`, or to an empty
    // list when that is unset.
    bool found = false;
    if (subject.resourceVersions && choice) {
        for (const auto& version : *subject.resourceVersions) {
            if (version.id == choice->sourceID) {
                streams = version.streams;
                found = true;
                break;
            }
        }
    }
    if (!found) streams = subject.versionStreams.value_or(std::vector<EmbyPlaybackStream>{});
    Node rows = mediaInformationRows(subject, streams);
    rows.foregroundStyle(AppPalette::primaryText()).padding(EdgeSet(Edge::top), 12);
    return rows;
}

}  // namespace varnu
