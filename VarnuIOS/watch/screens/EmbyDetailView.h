#pragma once
// EmbyDetailView: the detail page of one Emby item (a film, a series, an episode or a loose
// video), from which every playback of an Emby item starts. The opener starts the model's detail
// load (EmbyModel::loadDetail) and presents the page with the EmbyModel in its environment; the
// page never fetches the item itself. It shows what the model publishes (the detail item once
// there, else the item it was opened with): the hero with title and metadata, the play, favourite
// and played buttons, the overview, the seasons and episodes of a series, the play sources with
// their version choices, the media information and the cast. It keeps a small state of its own
// (the selected season, version and episode page, the sheets, the playback to present), asks the
// outside metadata service for a supplement of a poorly described item, keeps the model's
// background catalog work still while it is visible, scrolled or covered by the player, and hands
// a selection to the player. Main executor only.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Concurrency/Task.h"
#include "Platform/UI/Color.h"
#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "VarnuIOS/emby/library/EmbyMetadataFallback.h"
#include "VarnuIOS/model/emby/EmbyContinuePlaybackSelection.h"
#include "VarnuIOS/model/emby/EmbyDetailChoice.h"
#include "VarnuIOS/model/emby/EmbyHistoryEntry.h"
#include "VarnuIOS/model/emby/EmbyMediaItem.h"
#include "VarnuIOS/model/emby/EmbyPerson.h"
#include "VarnuIOS/model/emby/EmbyPlaybackStream.h"
#include "VarnuIOS/model/emby/EmbySeason.h"
#include "VarnuIOS/model/emby/MobileEmbySource.h"

namespace varnu {

class EmbyModel;
struct PosterImage;

class EmbyDetailView : public platform::ui::View {
public:
    static constexpr std::size_t episodesPerPage = 30;
    static const std::vector<std::string>& nonPlayableItemTypes();

    // The player of the member's own servers, made for a source (the account of
    // `mobileEmbySource` and the item to play) and a start position in milliseconds. It lives in
    // a room above this page, so the screen that opens the page for such a source hands it in.
    using MultiEmbyPlayer = std::function<platform::ui::Node(MobileEmbySource, std::int64_t)>;

    // `mobileEmbySource` and `multiEmbyNativeModel` come together from the screens of the
    // member's own servers (the item's account and the community server's model), with the player
    // that plays their copies; the watch tab gives none. With all three, a playback opens that
    // player with the community's model as its environment model; otherwise EmbyPlayerView with
    // the page's own.
    explicit EmbyDetailView(EmbyMediaItem item, std::optional<MobileEmbySource> mobileEmbySource = std::nullopt,
                            std::shared_ptr<EmbyModel> multiEmbyNativeModel = nullptr,
                            MultiEmbyPlayer multiEmbyPlayer = {})
        : mobileEmbySource(std::move(mobileEmbySource)),
          multiEmbyNativeModel(std::move(multiEmbyNativeModel)),
          multiEmbyPlayer(std::move(multiEmbyPlayer)),
          item_(std::move(item)) {}

    const std::optional<MobileEmbySource> mobileEmbySource;
    const std::shared_ptr<EmbyModel> multiEmbyNativeModel;
    const MultiEmbyPlayer multiEmbyPlayer;

    platform::ui::Node body() override;
    // The item and the two members decide (the player's maker belongs to the same opener).
    bool sameInputs(const View& previous) const override;

    // --- Pure rules of the page (tests read them) -------------------------------------------------
    // min(max(width × 0.62, 220), 280).
    static double heroHeight(double width);
    // min(max((width − 52) × 0.55, 144), 220).
    static double episodeCardWidth(double width);
    // "<year> · <n> 季" / "<year> · <kind>", empty parts dropped.
    static std::string metadataLine(const EmbyMediaItem& item, std::size_t mergedSeasonCount);
    // "播放", or "继续播放" with "第 <n> 季" and "第 <n> 集" parts for a resume position of 1 ms or more.
    static std::string playButtonTitle(const EmbyMediaItem& target, const std::optional<EmbyHistoryEntry>& entry);
    // An episode card's progress: its resume entry's position over duration in 0...1, else 1 for a
    // played episode and 0 otherwise.
    static double episodeProgress(const EmbyMediaItem& episode, const std::optional<EmbyHistoryEntry>& entry);
    // An episode card's title: "第 <n> 集：<name>", the number alone for a name that only repeats
    // it, the name alone without a number.
    static std::string episodeCardTitle(const EmbyMediaItem& episode);
    // "<n–m> 集" for page `page` of `count` episodes.
    static std::string pageLabel(std::size_t page, std::size_t count);
    // The lines of a stream card, in order.
    static std::vector<std::string> streamLines(const EmbyPlaybackStream& stream);

private:
    // --- State and derived values
    EmbyMediaItem displayItem() const;
    std::string overviewText() const;
    std::vector<EmbySeason> mergedSeasons() const;
    std::optional<EmbySeason> selectedSeason() const;
    std::optional<EmbyDetailChoice> selectedChoice() const;
    std::vector<EmbyMediaItem> seasonEpisodes() const;
    void syncEpisodePage();
    void repickSeason(bool keepPreferred);
    void appeared();
    void disappeared();
    void scrollPhaseChanged(bool idle);
    platform::ui::Node playerCover();
    // The supplement task of the shown item: clears the slot, then stores the outside metadata
    // service's answer when the item needs one.
    static platform::Task<void> loadSupplement(platform::ui::Binding<std::optional<EmbySupplement>> slot,
                                               EmbyMediaItem shown);

    // --- Content layout
    platform::ui::Node detailContent(double width);
    platform::ui::Node hero(double width);
    platform::ui::Node heroLayers(double width, double height);
    platform::ui::Node heroArtwork();
    platform::ui::Node heroTitleBlock();
    // Sets the page's tone to the accent colour of the landscape artwork.
    void adoptArtworkTone(const PosterImage& image);
    platform::ui::Node actionRow(double width);
    platform::ui::Node stackedActions();
    platform::ui::Node inlineActions();
    platform::ui::Node toggleButtonPair();
    platform::ui::Node playButton();
    platform::ui::Node favoriteButton();
    platform::ui::Node playedButton();
    platform::ui::Node mediaInformationSection();
    platform::ui::Node mediaInfoContent();

    // --- Play sources
    std::vector<EmbyDetailChoice> choices() const;
    platform::ui::Node playSourcesSection();
    platform::ui::Node playSourcesHeader(const std::vector<EmbyDetailChoice>& choices);
    platform::ui::Node choiceRow(const std::vector<EmbyDetailChoice>& choices);
    platform::ui::Node choiceChip(const EmbyDetailChoice& choice, const std::vector<EmbyDetailChoice>& choices);
    platform::ui::Node choiceCard(const EmbyDetailChoice& choice, const std::vector<EmbyDetailChoice>& choices);
    platform::ui::Node choiceCardContent(const EmbyDetailChoice& choice, const std::vector<EmbyDetailChoice>& choices);
    platform::ui::Node choiceTitleRow(const EmbyDetailChoice& choice, const std::vector<EmbyDetailChoice>& choices);
    // The card of `choice` carries the check mark: it is the picked one, or, with nothing picked,
    // the first of the list.
    bool isPicked(const EmbyDetailChoice& choice, const std::vector<EmbyDetailChoice>& choices) const;
    void selectChoice(const EmbyDetailChoice& choice);
    std::string libraryName(const std::string& forItemID) const;

    // --- Play target and play action
    EmbyMediaItem playTarget() const;
    void play(const EmbyMediaItem& item, bool fromStart);
    platform::ui::Node playButtonLabel();
    std::vector<platform::ui::Node> playMenu();

    // --- Overview, media information and cast
    platform::ui::Node overviewSection();
    platform::ui::Node mediaInformationRows(const EmbyMediaItem& subject,
                                            const std::vector<EmbyPlaybackStream>& streams);
    platform::ui::Node streamCard(const EmbyPlaybackStream& stream);
    platform::ui::Node castRow();
    platform::ui::Node castCard(const EmbyPerson& person);

    // --- Seasons and episodes
    platform::ui::Node seasonsSection(double width);
    platform::ui::Node episodeCard(const EmbyMediaItem& episode, double cardWidth);
    void selectSeason(const EmbySeason& season);

    EmbyMediaItem item_;
    std::shared_ptr<EmbyModel> model_;  // the environment's, taken by each body

    platform::ui::State<std::int64_t> episodePage_{this, 0};
    // The episodes (page and ids) the strip was last sent to the resume episode of.
    platform::ui::StateObject<std::optional<std::string>> stripPlacedFor_{
        this, [] { return std::make_shared<std::optional<std::string>>(); }};
    platform::ui::State<std::optional<EmbyContinuePlaybackSelection>> playItem_{this, std::nullopt};
    platform::ui::State<bool> explicitVersion_{this, false};
    platform::ui::State<bool> overviewExpanded_{this, false};
    platform::ui::State<bool> showRoutes_{this, false};
    platform::ui::State<bool> manuallySelectedSeason_{this, false};
    platform::ui::State<std::optional<std::string>> selectedSeasonID_{this, std::nullopt};
    platform::ui::State<std::optional<std::string>> selectedChoiceID_{this, std::nullopt};
    platform::ui::State<std::optional<EmbySupplement>> supplement_{this, std::nullopt};
    platform::ui::State<platform::ui::Color> artworkTone_{this,
                                                          platform::ui::Color::srgb(7 / 255.0, 17 / 255.0, 29 / 255.0)};
    platform::ui::State<bool> mediaInfoExpanded_{this, false};
};

}  // namespace varnu
