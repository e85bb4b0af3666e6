// The seasons and episodes of a series page: the season header or menu, the page picker of 30
// episodes a page, the strip of episode cards scrolled to the resume episode (with the update that
// shows it), and the season pick.
#include <algorithm>

#include "Platform/Foundation/Text.h"
#include "VarnuIOS/emby/library/EmbyModel.h"
#include "VarnuIOS/look/AppPalette.h"
#include "VarnuIOS/watch/screens/EmbyDetailView.h"
#include "VarnuIOS/watch/views/EmbyLandscapeImage.h"

namespace varnu {

using namespace platform::ui;

double EmbyDetailView::episodeCardWidth(double width) { return std::min(std::max((width - 52) * 0.55, 144.0), 220.0); }

double EmbyDetailView::episodeProgress(const EmbyMediaItem& episode, const std::optional<EmbyHistoryEntry>& entry) {
    if (!entry) return episode.isPlayed ? 1 : 0;
    if (entry->durationMilliseconds < 1) return 0;
    const double fraction = static_cast<double>(entry->positionMilliseconds) /
                            static_cast<double>(entry->durationMilliseconds);
    return std::clamp(fraction, 0.0, 1.0);
}

std::string EmbyDetailView::pageLabel(std::size_t page, std::size_t count) {
    const std::size_t first = page * episodesPerPage + 1;
    const std::size_t last = std::min(page * episodesPerPage + episodesPerPage, count);
    return std::to_string(first) + "–" + std::to_string(last) + " 集";
}

std::string EmbyDetailView::episodeCardTitle(const EmbyMediaItem& episode) {
    const std::string name = platform::trimmingWhitespaceAndNewlines(episode.name);
    if (episode.indexNumber < 1) return name;
    const std::string number = "第 " + std::to_string(episode.indexNumber) + " 集";
    // A server that names an untitled episode after its number ("第 3 集", "Episode 3") adds nothing.
    if (name.empty() || name == number ||
        platform::lowercased(name) == "episode " + std::to_string(episode.indexNumber))
        return number;
    return number + "：" + name;
}

void EmbyDetailView::selectSeason(const EmbySeason& season) {
    manuallySelectedSeason_ = true;
    selectedSeasonID_ = std::optional<std::string>(season.id);
    selectedChoiceID_ = std::nullopt;
    explicitVersion_ = false;
    episodePage_ = 0;
}

Node EmbyDetailView::episodeCard(const EmbyMediaItem& episode, double cardWidth) {
    const double artHeight = cardWidth * 9 / 16;
    const auto entry = model_->resumeEntry(episode);
    const double progress = episodeProgress(episode, entry);
    // The episode's own still (its primary picture, when landscape) comes before the series'
    // backdrop, so the cards of a season tell apart.
    EmbyMediaItem artworkItem = episode;
    if (!episode.posterURL.empty()) {
        std::vector<std::string> urls{episode.posterURL};
        for (const auto& url : episode.landscapeArtworkURLs.value_or(std::vector<std::string>{})) urls.push_back(url);
        artworkItem.landscapeArtworkURLs = std::move(urls);
    }
    Node image = view<EmbyLandscapeImage>(artworkItem, 360);
    image.frame(cardWidth, artHeight).clipShape(Shape::rectangle());
    Node bar = Rectangle();
    bar.fill(AppPalette::accent()).frame(cardWidth * progress, 4);
    Node mark = Image(episode.isPlayed ? "checkmark.circle.fill" : "play.circle.fill");
    mark.foregroundStyle(Color::white()).shadow(Color::black().opacity(0.33), 3).padding(8);
    Node artwork = ZStack(
        Alignment::bottomLeading(),
        {Fill(AppPalette::softFill()), image, bar,
         ZStack(Alignment::topTrailing(), {mark})
             .frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity, .alignment = Alignment::topTrailing()})});
    artwork.frame(cardWidth, artHeight).clipShape(Shape::roundedRectangle(12, RoundedCornerStyle::continuous));

    const std::string runtime = episode.runtimeText();
    const std::string title = episodeCardTitle(episode);
    std::vector<Node> lines{artwork, Text(title)
                                         .font(Font::subheadline().bold())
                                         .foregroundStyle(AppPalette::primaryText())
                                         .lineLimit(2)
                                         .frame(std::nullopt, 40, Alignment::topLeading())
                                         .accessibilityIdentifier("detail.episode." + episode.id + ".title")};
    // The runtime once, with "可继续" for an episode begun and not finished; nothing when neither.
    std::string status = runtime;
    if (progress > 0 && progress < 1) status += status.empty() ? "可继续" : " · 可继续";
    if (!status.empty())
        lines.push_back(Text(status).font(Font::caption()).foregroundStyle(AppPalette::mutedText()).lineLimit(1));
    if (const auto choice = selectedChoice(); choice && episode.seriesID != choice->parentID) {
        lines.push_back(Text("该集使用其他片源").font(Font::caption2()).foregroundStyle(AppPalette::accent()));
    }
    if (!episode.overview.empty()) {
        lines.push_back(
            Text(episode.overview).font(Font::caption()).foregroundStyle(AppPalette::mutedText()).lineLimit(2));
    }
    Node card = VStack(HorizontalAlignment::leading, 8, std::move(lines));
    card.frame(cardWidth, std::nullopt, Alignment::topLeading()).contentShape(Shape::rectangle());
    auto self = std::static_pointer_cast<EmbyDetailView>(shared_from_this());
    Node button = Button(card, [self, episode] { self->play(episode, false); });
    button.buttonStyle("plain").accessibilityLabel(runtime.empty() ? title : title + "，" + runtime);
    return button;
}

Node EmbyDetailView::seasonsSection(double width) {
    const auto seasons = mergedSeasons();
    const auto season = selectedSeason();
    const auto episodes = seasonEpisodes();
    const std::size_t count = episodes.size();
    auto self = std::static_pointer_cast<EmbyDetailView>(shared_from_this());

    Node seasonHeader;
    if (seasons.size() == 1) {
        seasonHeader = Text(season ? season->name : std::string("第 1 季"));
        seasonHeader.font(Font::headline()).foregroundStyle(AppPalette::primaryText());
    } else {
        std::vector<Node> options;
        for (const auto& s : seasons) options.push_back(Text(s.name).tag(s.id));
        Binding<std::string> picked(
            [self] {
                auto selected = self->selectedSeason();
                return selected ? selected->id : std::string();
            },
            [self](std::string id) {
                for (const auto& s : self->mergedSeasons()) {
                    if (s.id == id) {
                        self->selectSeason(s);
                        return;
                    }
                }
            });
        seasonHeader = Picker(season ? season->name : std::string("选择季"), picked, std::move(options));
        seasonHeader.pickerStyle("menu").font(Font::headline()).attribute("symbol", "chevron.down");
    }
    seasonHeader.accessibilityIdentifier("detail.seasonPicker");
    Node header = HStack(VerticalAlignment::center, 8,
                         {seasonHeader, Spacer(),
                          Text(std::to_string(count) + " 集")
                              .font(Font::caption())
                              .foregroundStyle(AppPalette::mutedText())
                              .accessibilityIdentifier("detail.episodeCount")});
    std::vector<Node> parts{header};

    const std::size_t pages = (count + episodesPerPage - 1) / episodesPerPage;
    if (count > episodesPerPage) {
        std::vector<Node> options;
        for (std::size_t p = 0; p < pages; ++p) options.push_back(Text(pageLabel(p, count)).tag(std::to_string(p)));
        auto page = episodePage_.binding();
        Binding<std::string> pageTag([page] { return std::to_string(page.get()); },
                                     [page](std::string tag) {
                                         try {
                                             page.set(std::stoll(tag));
                                         } catch (...) {
                                         }
                                     });
        Node picker = Picker("剧集分段", pageTag, std::move(options));
        picker.pickerStyle("menu").accessibilityIdentifier("detail.pagePicker");
        parts.push_back(picker);
    }

    const std::int64_t pageIndex = std::max<std::int64_t>(0, episodePage_.get());
    const std::size_t from = static_cast<std::size_t>(pageIndex) * episodesPerPage;
    std::vector<EmbyMediaItem> slice;
    for (std::size_t i = from; i < std::min(from + episodesPerPage, count); ++i) slice.push_back(episodes[i]);
    const double cardWidth = episodeCardWidth(width);
    std::vector<Node> cards;
    for (std::size_t i = 0; i < slice.size(); ++i) {
        cards.push_back(episodeCard(slice[i], cardWidth)
                            .id(slice[i].id)
                            .accessibilityIdentifier("detail.episode." + std::to_string(i)));
    }
    std::string stripKey = std::to_string(pageIndex);
    for (const auto& episode : episodes) stripKey += "|" + episode.id;
    // The card the strip goes to: the resume episode when it is on this page, else the first.
    std::string target = slice.empty() ? std::string() : slice.front().id;
    if (auto entry = model_->resumeEntry(displayItem())) {
        for (const auto& episode : slice) {
            if (episode.id == entry->item.id) target = episode.id;
        }
    }
    auto placedFor = stripPlacedFor_.get();
    Node strip = ScrollViewReader([cards, stripKey, target, self, placedFor](const ScrollViewProxy& proxy) {
        Node row = LazyHStack(VerticalAlignment::top, 12, cards);
        row.padding(EdgeSet::vertical(), 4);
        Node scroll = ScrollView(row, Axis::horizontal, false);
        scroll
            .onScrollPhaseChange(
                [self](ScrollPhase, ScrollPhase now) { self->scrollPhaseChanged(now == ScrollPhase::idle); })
            // Shown again, it goes to its card again; a strip of other episodes that took its place
            // has asked for its own already.
            .onDisappear([placedFor, stripKey] {
                if (*placedFor == stripKey) placedFor->reset();
            })
            .accessibilityIdentifier("detail.episodes");
        // The strip goes to its card with the update that shows it (or shows another season or
        // page of it): asked for once it had appeared, the move came an update later, after the
        // page had drawn the strip at its first card, and a press in that moment played whichever
        // episode the late move brought under it. The render that shows the strip builds the card.
        if (*placedFor != stripKey) {
            *placedFor = stripKey;
            if (!target.empty()) proxy.scrollTo(target, UnitPoint::leading());
        }
        return scroll;
    });
    parts.push_back(strip);
    Node section = VStack(HorizontalAlignment::leading, 16, std::move(parts));
    section.padding(EdgeSet::horizontal(), 20).accessibilityIdentifier("detail.seasons");
    return section;
}

}  // namespace varnu
