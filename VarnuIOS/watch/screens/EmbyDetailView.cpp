// The detail page's state, the outer page around its content, its tasks and change handlers, the
// hooks into the model's background work and the hand-off to the player.
#include "VarnuIOS/watch/screens/EmbyDetailView.h"

#include "Platform/Concurrency/TaskHandle.h"
#include "VarnuIOS/emby/library/EmbyModel.h"
#include "VarnuIOS/look/AppPalette.h"
#include "VarnuIOS/player/screen/EmbyPlayerView.h"
#include "VarnuIOS/watch/screens/EmbyRoutesDialog.h"
#include "VarnuIOS/watch/views/WatchToolbarGlass.h"

namespace varnu {

using namespace platform::ui;
using platform::Task;

// The names are in lower case, so an item's type has to be lowercased before it is looked up here.
// The list is built on the first call and lives until the program ends, so the returned reference
// stays valid.
const std::vector<std::string>& EmbyDetailView::nonPlayableItemTypes() {
    static const std::vector<std::string> types{"series", "season",     "folder",     "collectionfolder",
                                                "boxset", "musicalbum", "musicartist"};
    return types;
}

// --- Derived values ---------------------------------------------------------------------------------

EmbyMediaItem EmbyDetailView::displayItem() const { return model_->detailItem.get().value_or(item_); }

std::string EmbyDetailView::overviewText() const {
    // The item's own overview wins. The supplement's text is used only when that is empty, and an
    // empty string comes back when neither has arrived.
    const EmbyMediaItem shown = displayItem();
    if (!shown.overview.empty()) return shown.overview;
    if (const auto& supplement = supplement_.get()) return supplement->overview;
    return {};
}

std::vector<EmbySeason> EmbyDetailView::mergedSeasons() const { return model_->mergedDetailSeasons("detail|seasons"); }

// Empty only when there are no seasons at all. A stored id that no longer appears in the merged
// list falls back to the first season, so callers need not check for a stale selection.
std::optional<EmbySeason> EmbyDetailView::selectedSeason() const {
    const auto seasons = mergedSeasons();
    if (seasons.empty()) return std::nullopt;
    if (const auto& id = selectedSeasonID_.get()) {
        for (const auto& season : seasons) {
            if (season.id == *id) return season;
        }
    }
    return seasons.front();
}

// The picked id is looked up among the versions of the season selected now. A pick made in another
// season whose id does not occur here therefore yields no choice, although selectedChoiceID_ still
// holds it.
std::optional<EmbyDetailChoice> EmbyDetailView::selectedChoice() const {
    const auto& picked = selectedChoiceID_.get();
    if (!picked) return std::nullopt;
    const auto season = selectedSeason();
    if (!season) return std::nullopt;
    for (const auto& choice : model_->seasonVersionChoices(season)) {
        if (choice.id() == *picked) return choice;
    }
    return std::nullopt;
}

std::vector<EmbyMediaItem> EmbyDetailView::seasonEpisodes() const {
    const auto season = selectedSeason();
    const auto choice = selectedChoice();
    return model_->detailEpisodes(season, choice);
}

// Moves the episode strip to the page with the resume episode, counted within the list already
// narrowed by season and version. Without a resume entry, or when its episode is not in that list,
// the first page is shown.
void EmbyDetailView::syncEpisodePage() {
    const auto episodes = seasonEpisodes();
    const auto entry = model_->resumeEntry(displayItem());
    std::int64_t page = 0;
    if (entry) {
        for (std::size_t i = 0; i < episodes.size(); ++i) {
            if (episodes[i].id == entry->item.id) {
                // Integer division gives the zero-based page: with 30 episodes per page, index 29
                // is on page 0 and index 34 on page 1.
                page = static_cast<std::int64_t>(i / episodesPerPage);
                break;
            }
        }
    }
    episodePage_ = page;
}

// Chooses the season from the resume item, the current selection and the merged seasons.
// `keepPreferred` is passed on to the rule in EmbySeason; callers in this file give the
// manual-selection flag or, when that flag is down, false.
void EmbyDetailView::repickSeason(bool keepPreferred) {
    std::optional<EmbyMediaItem> resume;
    if (auto entry = model_->resumeEntry(displayItem())) resume = entry->item;
    selectedSeasonID_ = EmbySeason::selectedSeasonID(resume, keepPreferred, selectedSeasonID_.get(), mergedSeasons());
    // The page is worked out after the season is stored, because seasonEpisodes reads the
    // selection back from the state.
    syncEpisodePage();
}

// --- Hooks into the model's background work ------------------------------------------------------------

void EmbyDetailView::appeared() {
    // The counterpart of disappeared: the flag goes up and the refresh and the directory install
    // are held back while the page is on screen. A step added here usually needs its reverse
    // there.
    model_->mobileRefresh.detailVisible = true;
    model_->cancelWatchRefresh();
    model_->pauseDirectoryInstall();
    repickSeason(manuallySelectedSeason_.get());
}

void EmbyDetailView::disappeared() {
    if (auto& supplement = model_->hybridCatalog.detailSupplement) supplement->cancel();
    model_->mobileRefresh.detailVisible = false;
    model_->cancelWatchRefresh();
    // The page can go away in the middle of a scroll, before an idle phase arrives, so the flag is
    // lowered here as well; otherwise the model would go on seeing a scroll that has ended.
    model_->mobileRefresh.scrolling = false;
    model_->scheduleDirectoryInstall(false);
}

// Movement stops three kinds of work: the watch refresh, the directory install and the summary
// refresh. Coming to rest schedules only the directory install again.
void EmbyDetailView::scrollPhaseChanged(bool idle) {
    model_->mobileRefresh.scrolling = !idle;
    if (idle) {
        model_->scheduleDirectoryInstall(false);
    } else {
        model_->cancelWatchRefresh();
        model_->pauseDirectoryInstall();
        model_->cancelSummaryRefresh();
    }
}

// --- The player ---------------------------------------------------------------------------------------

bool EmbyDetailView::sameInputs(const View& previous) const {
    // The cast gives null for a view of another type, which then counts as different inputs.
    auto* before = dynamic_cast<const EmbyDetailView*>(&previous);
    // The models are compared by pointer, not by content. A std::function cannot be compared with
    // another, so for the player's maker only its presence counts.
    return before && before->item_ == item_ && before->mobileEmbySource == mobileEmbySource &&
           before->multiEmbyNativeModel == multiEmbyNativeModel &&
           static_cast<bool>(before->multiEmbyPlayer) == static_cast<bool>(multiEmbyPlayer);
}

Node EmbyDetailView::playerCover() {
    const auto& selection = playItem_.get();
    // The selection is cleared to close the cover, so the builder has to cope with finding none.
    if (!selection) return EmptyView();
    // All three are needed; if one is missing, the item plays in EmbyPlayerView with the page's
    // own model.
    if (mobileEmbySource && multiEmbyNativeModel && multiEmbyPlayer) {
        // A copy on the member's servers: their player, from the chosen position, with the
        // community's model restored as its environment model.
        Node player = multiEmbyPlayer(MobileEmbySource{mobileEmbySource->account, selection->item},
                                      selection->positionMilliseconds);
        // The selection's id is part of the node's identity, so a new selection gets a player of
        // its own; the different prefixes keep the two kinds of player apart.
        player.environmentObject(multiEmbyNativeModel).id("multiPlayer-" + selection->id());
        return player;
    }
    const bool picked = explicitVersion_.get();
    // A version picked on this page plays as picked and is remembered; without a pick the player
    // starts from the version remembered for the item.
    Node player = view<EmbyPlayerView>(selection->item, selection->positionMilliseconds, !picked, picked);
    player.environmentObject(model_).id("player-" + selection->id());
    return player;
}

// --- The supplement ------------------------------------------------------------------------------------

Task<void> EmbyDetailView::loadSupplement(Binding<std::optional<EmbySupplement>> slot, EmbyMediaItem shown) {
    // Cleared before the first wait, so the previous item's text cannot stand under the new item
    // while the service is being asked. The parameters are taken by value because the coroutine
    // still uses them after it has been suspended.
    slot.set(std::nullopt);
    auto fallback = EmbyMetadataFallback::shared();
    // An item that needs no supplement ends here with the slot left empty.
    if (!fallback->needsSupplement(shown)) co_return;
    auto found = co_await fallback->supplement(shown);
    // A run cancelled for a newer item must not show its answer over the new item's page.
    if (platform::isCancelled()) co_return;
    slot.set(std::move(found));
}

// --- The page -----------------------------------------------------------------------------------------

Node EmbyDetailView::body() {
    // Has to come first: displayItem and the other methods of the page read model_, and it is null
    // until a body has run.
    model_ = environmentObject<EmbyModel>();
    auto model = model_;
    auto self = std::static_pointer_cast<EmbyDetailView>(shared_from_this());
    // The id is reduced to an optional so that the change handler below can tell a detail that has
    // gone from one that was never there.
    const auto detailID = [&] {
        const auto& detail = observe(model->detailItem).get();
        return detail ? std::optional<std::string>(detail->id) : std::nullopt;
    }();
    const std::vector<EmbySeason> seasonsNow = observe(model->detailSeasons).get();
    // The time of the first entry and the number of entries together stand for the whole history
    // in the change handler. Removing an older entry, say going from 12 to 11, leaves the time
    // alone but changes the count. An empty history counts as time 0.
    const std::int64_t historyHead = [&] {
        const auto& history = observe(model->history).get();
        return history.empty() ? std::int64_t{0} : history.front().lastPlayedAt;
    }();
    const std::size_t historyCount = model->history.get().size();
    const bool busy = observe(model->detailBusy).get();
    // The results are dropped on purpose. The sources section reads these values later through
    // plain get calls, and observing them here is what makes the page rebuild when they change.
    observe(model->detailRelatedItems);
    observe(model->libraries);
    observe(model->libraryItemsByID);
    observe(model->session);
    const auto& env = environment();
    const ColorScheme scheme = env.colorScheme;
    auto dismiss = env.dismiss;
    const EmbyMediaItem shown = displayItem();

    Node content = GeometryReader([self](const GeometryProxy& proxy) {
        Node column = self->detailContent(proxy.width);
        // Minimum and maximum width are both the measured width, so wide content cannot stretch
        // the column beyond the page.
        column.padding(EdgeSet(Edge::bottom), 28)
            .frame(FrameLimits{.minWidth = proxy.width, .maxWidth = proxy.width, .alignment = Alignment::topLeading()});
        Node scroll = ScrollView(column, Axis::vertical, false);
        scroll.ignoresSafeArea(EdgeSet(Edge::top))
            .onScrollPhaseChange(
                [self](ScrollPhase, ScrollPhase now) { self->scrollPhaseChanged(now == ScrollPhase::idle); })
            .accessibilityIdentifier("detail.scroll");
        return scroll;
    });

    // The artwork's tone is used only in the dark scheme; the light scheme keeps the ordinary page
    // background whatever the artwork.
    Node background = Fill(scheme == ColorScheme::dark ? ShapeStyle(artworkTone_.get())
                                                       : ShapeStyle(AppPalette::pageBackground()));
    background.ignoresSafeArea();

    Node backLabel = Text("返回");
    backLabel.font(Font::system(13, Font::Weight::semibold)).padding(EdgeSet::horizontal(), 12).frame(std::nullopt, 30);
    const WatchToolbarGlass glass{environment().value<bool>(WatchToolbarGlass::reduceTransparencyKey, false)};
    backLabel = glass.body(std::move(backLabel));
    // The capsule is drawn 30 points high, but the button around it is 44 high, and the
    // rectangular content shape makes that whole area take touches.
    backLabel.frame(std::nullopt, 44).contentShape(Shape::rectangle());
    // The page is dismissed directly as well, because the detail handler below acts only on a
    // change from an id to none and would stay silent if no detail had been loaded yet.
    Node back = Button(backLabel, [model, dismiss] {
        model->clearDetail();
        dismiss();
    });
    back.buttonStyle("plain").padding(EdgeInsets{2, 16, 0, 0}).accessibilityIdentifier("detail.back");

    // The background comes first in the stack and so lies beneath the content.
    Node page = ZStack({background, content});
    // The back button floats over the top-leading corner; the loading capsule over the bottom
    // takes no touches, so the page stays usable under it.
    page.overlay(back, Alignment::topLeading());
    if (busy) {
        Node capsule = HStack(VerticalAlignment::center, 8,
                              {ProgressView(), Text("正在加载并聚合资源…").font(Font::caption())});
        capsule.padding(12)
            .foregroundStyle(AppPalette::primaryText())
            .background(AppPalette::raisedSurface().opacity(0.92), Shape::capsule(RoundedCornerStyle::continuous))
            .padding(EdgeSet(Edge::bottom), 12)
            .allowsHitTesting(false)
            .accessibilityIdentifier("detail.loading");
        page.overlay(capsule, Alignment::bottom());
    }
    page.navigationTitle("").navigationBarTitleDisplayMode("inline").accessibilityIdentifier("detail.page");

    // ---- life cycle and change handlers
    page.onAppear([self] { self->appeared(); })
        .onDisappear([self] { self->disappeared(); })
        .onChange(seasonsNow, [self] { self->repickSeason(self->manuallySelectedSeason_.get()); })
        .onChange(std::make_pair(historyHead, historyCount),
                  [self] {
                      // Playback progress may move the page to the resume season only as long as
                      // the user has not selected one by hand.
                      if (!self->manuallySelectedSeason_.get()) self->repickSeason(false);
                  })
        .onChange(detailID,
                  [dismiss](const std::optional<std::string>& before, const std::optional<std::string>& now) {
                      // Only a detail that was there and has gone closes the page. The change from
                      // none to an id is the normal arrival of the load and must leave it open.
                      if (before && !now) dismiss();
                  })
        .onChange(selectedSeasonID_.get(),
                  [self](const std::optional<std::string>& now) {
                      // Runs for a season selected by hand as well as for one set by repickSeason.
                      // The page index is renewed because an index from the old season could lie
                      // beyond the end of a shorter one.
                      self->syncEpisodePage();
                      self->model_->startDetailSupplement(now);
                  })
        .onChange(selectedChoiceID_.get(), [self] { self->syncEpisodePage(); });

    // ---- the supplement of the shown item
    auto slot = supplement_.binding();
    // The task is tied to the item's id: a rebuild with the same item leaves it alone, while a new
    // id cancels the old run and starts another. This is the cancellation that loadSupplement
    // checks for after its wait.
    page.task(shown.id, TaskPriority::userInitiated, [slot, shown] { return loadSupplement(slot, shown); });

    // ---- sheets and the player
    page.sheet(showRoutes_.binding(), [model] {
        Node dialog = view<EmbyRoutesDialog>();
        dialog.environmentObject(model)
            .presentationDetents({"medium", "large"})
            .presentationDragIndicator(Visibility::visible);
        return dialog;
    });
    auto expanded = overviewExpanded_.binding();
    // The text is fetched when the sheet is built, through the view itself, so a supplement that
    // has arrived since this body ran is included.
    page.sheet(expanded, [self, expanded] {
        Node text = Text(self->overviewText());
        text.frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()})
            .padding(20)
            .accessibilityIdentifier("detail.overviewSheet.text");
        Node close = Button("关闭", [expanded] { expanded.set(false); });
        close.accessibilityIdentifier("detail.overviewSheet.close");
        Node root = ScrollView(text);
        close.attribute("toolbarPlacement", "confirmationAction");
        root.navigationTitle("完整简介").navigationBarTitleDisplayMode("inline").toolbar({close});
        Node sheet = NavigationStack(root);
        sheet.presentationDragIndicator(Visibility::visible).accessibilityIdentifier("detail.overviewSheet");
        return sheet;
    });
    auto selection = playItem_.binding();
    // The cover wants a yes or no, while the state holds the item to play, so this binding
    // translates. It reads true while a selection exists, and writing false clears it. Writing
    // true does nothing, as there would be no item to present; playback starts by setting
    // playItem_.
    Binding<bool> playing([selection] { return selection.get().has_value(); },
                          [selection](bool shown) {
                              if (!shown) selection.set(std::nullopt);
                          });
    page.fullScreenCover(
        playing, [self] { return self->playerCover(); },
        [model] {
            // Runs once the cover has closed. The flag is lowered before the directory install is
            // scheduled, so that the model no longer counts as playing when the work is queued.
            model->mobileRefresh.playing = false;
            model->scheduleDirectoryInstall(false);
        });
    return page;
}

}  // namespace varnu
