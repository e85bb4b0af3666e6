// The player screen's option pages and what their choices do: the panels built from the screen's
// current values, the track choices on the running engine and what the item's content preference
// remembers of them, the remembered subtitle at the start, chapters and disc titles, episodes and
// the other servers' sources, the player settings, external subtitle files, the intro and credits
// buttons, and the route and media information popovers.
#include <algorithm>
#include <chrono>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/Sleep.h"
#include "Platform/Foundation/Text.h"
#include "VarnuIOS/emby/library/EmbyModel.h"
#include "VarnuIOS/player/EmbyStreamCarryover.h"
#include "VarnuIOS/player/screen/EmbyPlayerRoutePopover.h"
#include "VarnuIOS/player/screen/EmbyPlayerView.h"
#include "VarnuIOS/player/screen/MobileEmbyPlayerServerChoices.h"
#include "VarnuIOS/player/screen/PlayerOptionPanels.h"
#include "VarnuIOS/player/screen/PlayerOptionRules.h"

namespace varnu {

using namespace platform::ui;

namespace {

// One text serves all three refusals in importExternalSubtitle: an empty body, a body over the
// size limit and a parse that throws.
constexpr const char* optionsImportFailure = "外挂字幕载入失败，请选择有效的 SRT、VTT、ASS 或 SSA 文件。";

// The weak handle a panel's action holds: a closed screen keeps nothing alive and does nothing.
std::weak_ptr<EmbyPlayerView> optionsWeak(EmbyPlayerView& view) { return view.self(); }

// Turns a body that takes the screen into a callback without arguments. The lock is held in strong
// while the body runs, so the screen cannot be destroyed halfway through it, and once the screen
// is gone the call does nothing.
template <class F>
std::function<void()> optionsAction(EmbyPlayerView& view, F body) {
    return [weak = optionsWeak(view), body = std::move(body)] {
        if (auto strong = weak.lock()) body(*strong);
    };
}

// Sends one report from its own main-thread task; the change that caused it never waits for it.
void optionsReport(EmbyPlayerView& view, std::string event) {
    // Position and paused state are sampled here, in the caller's turn, and handed to the report
    // as values, so playback moving on before the task gets its turn does not change what is
    // reported.
    const std::int64_t position = view.currentPositionMilliseconds();
    const bool paused = !view.isActivelyPlaying();
    view.startHeldTask(view.reportProgress(std::move(event), position, paused));
}

}  // namespace

// ---- panels and bindings ----------------------------------------------------------------------

Node EmbyPlayerView::optionSheet(PlayerOptionPage page) {
    auto sheet = std::make_shared<SystemPlayerOptionSheet>();
    auto controller = activeController();
    // One copy of the snapshot feeds titles, chapters and the selected title, so they belong to
    // the same moment. Without a controller a default snapshot stands in and the sheet is still
    // built.
    const VarnuPlaybackSnapshot snapshot = controller ? controller->snapshot.get() : VarnuPlaybackSnapshot{};
    sheet->page = page;
    sheet->audioStreams = audioStreams();
    sheet->subtitleStreams = subtitleStreams();
    // The source may not be known yet; the sheet then gets an empty marker list instead of reading
    // an empty optional.
    sheet->markers = source->has_value() ? source.get()->markers : std::vector<EmbyPlaybackMarker>{};
    sheet->discTitles = snapshot.discTitles;
    sheet->chapters = snapshot.chapters;
    sheet->selectedDiscTitle = snapshot.selectedDiscTitleID;
    sheet->episodes = seriesEpisodes();
    sheet->variants = playbackVariants.get();
    // The sheet takes both indices straight from the preference. The pickers in optionPanel use
    // shownAudioIndex and shownSubtitleIndex instead, which can also mark a track that was picked
    // automatically.
    sheet->selectedAudioIndex = preference->audioStreamIndex;
    sheet->selectedSubtitleIndex = preference->subtitleStreamIndex;
    sheet->selectedVariantID = selectedPlaybackVariantID.get();
    sheet->playbackRate = preference->playbackRate;
    sheet->videoGravity = preference->videoGravity;
    // Every callback acts on the screen's state when it runs, not when the sheet was built.
    auto weak = optionsWeak(*this);
    sheet->onRate = [weak](float rate) {
        if (auto s = weak.lock()) s->applyPlaybackRate(rate);
    };
    sheet->onGravity = [weak](const std::string& gravity) {
        if (auto s = weak.lock()) s->applyVideoGravity(gravity);
    };
    sheet->onAudio = [weak](const EmbyPlaybackStream& stream) {
        if (auto s = weak.lock()) s->applyEngineTrackSelection(stream, PlayerTrackCharacteristic::audible);
    };
    sheet->onSubtitle = [weak](const EmbyPlaybackStream& stream) {
        if (auto s = weak.lock()) s->applyEngineTrackSelection(stream, PlayerTrackCharacteristic::legible);
    };
    sheet->onDisableSubtitle = optionsAction(*this, [](EmbyPlayerView& s) { s.clearEngineSubtitle(); });
    sheet->onSeek = [weak](std::int64_t milliseconds) {
        if (auto s = weak.lock()) s->seek(milliseconds, "Seek");
    };
    sheet->onDiscTitle = [weak](std::int64_t id) {
        if (auto s = weak.lock()) s->selectDiscTitle(id);
    };
    sheet->onChapter = [weak](std::int64_t id) {
        if (auto s = weak.lock()) s->selectChapter(id);
    };
    // Goes straight to beginEpisodeSwitch. The picker in optionPanel goes through switchToEpisode,
    // which closes the page first and treats the episode already playing as no change.
    sheet->onEpisode = [weak](const EmbyMediaItem& episode) {
        if (auto s = weak.lock()) s->beginEpisodeSwitch(episode);
    };
    sheet->onVariant = [weak](const EmbyPlaybackVariant& variant) {
        if (auto s = weak.lock()) s->switchPlaybackVariant(variant);
    };
    sheet->onImportSubtitle = optionsAction(*this, [](EmbyPlayerView& s) { s.presentSubtitleImporter(); });
    sheet->externalSources = externalSourcesView(page);
    return optionPanelNode(sheet);
}

// Picks the panel by page: audio and subtitle share the stream picker, episodes have their own,
// and the remaining pages except discTitle fall through the switch to the compact popover. An
// empty result means there is no panel to draw here.
std::optional<Node> EmbyPlayerView::optionPanel(PlayerOptionPage page) {
    auto weak = optionsWeak(*this);
    // Shared by the panels built below. Clearing the page is not enough on its own: the controls'
    // hide delay has to be started again, or nothing here would set it running after the panel
    // closes.
    auto close = optionsAction(*this, [](EmbyPlayerView& s) {
        s.optionPage = std::nullopt;
        s.restartControlsAutoHide();
    });
    switch (page) {
        case PlayerOptionPage::audio:
        case PlayerOptionPage::subtitle: {
            const bool subtitles = page == PlayerOptionPage::subtitle;
            const auto characteristic = subtitles ? PlayerTrackCharacteristic::legible
                                                  : PlayerTrackCharacteristic::audible;
            auto picker = std::make_shared<PlayerStreamPicker>();
            picker->page = page;
            picker->streams = subtitles ? subtitleStreams() : audioStreams();
            // Asks for the index to mark, not the stored one, so a track chosen automatically is
            // ticked too, although the preference holds no index for it.
            picker->selectedIndex = subtitles ? shownSubtitleIndex() : shownAudioIndex();
            picker->externalSubtitleName = subtitles ? externalSubtitleName.get() : std::string();
            // A tap goes through scheduleTrackSelection, which closes the picker and leaves the
            // engine work to a task, so the track is not changed from inside the callback of the
            // panel that is going away.
            picker->onSelect = [weak, characteristic](const EmbyPlaybackStream& stream) {
                if (auto s = weak.lock()) s->scheduleTrackSelection(stream, characteristic);
            };
            picker->subtitleMargin = model()->preferences->subtitleMargin;
            if (subtitles) {
                picker->onDisableSubtitle = optionsAction(*this, [](EmbyPlayerView& s) { s.scheduleSubtitleOff(); });
                picker->onImportSubtitle = optionsAction(*this, [](EmbyPlayerView& s) { s.presentSubtitleImporter(); });
                picker->onSubtitleMargin = [weak](std::int64_t margin) {
                    if (auto s = weak.lock()) s->setSubtitleMargin(margin);
                };
            } else {
                // The audio page gets actions that do nothing rather than unset ones, because
                // calling an empty std::function throws std::bad_function_call.
                picker->onDisableSubtitle = [] {};
                picker->onImportSubtitle = [] {};
                picker->onSubtitleMargin = [](std::int64_t) {};
            }
            picker->onDismiss = close;
            return optionPanelNode(picker);
        }
        case PlayerOptionPage::episode: {
            auto picker = std::make_shared<PlayerEpisodePicker>(
                seriesEpisodes(), currentItem->id,
                [weak](const EmbyMediaItem& episode) {
                    if (auto s = weak.lock()) s->switchToEpisode(episode);
                },
                close);
            return optionPanelNode(picker);
        }
        // Disc titles are presented as a sheet by withOptionPresentations, through
        // discTitleOptionPage; a panel here as well would show the same page twice.
        case PlayerOptionPage::discTitle: return std::nullopt;
        default: break;
    }
    auto popover = std::make_shared<PlayerCompactOptionPopover>();
    auto controller = activeController();
    popover->page = page;
    popover->markers = source->has_value() ? source.get()->markers : std::vector<EmbyPlaybackMarker>{};
    popover->chapters = controller ? controller->snapshot->chapters : std::vector<VarnuPlaybackChapter>{};
    popover->variants = playbackVariants.get();
    popover->selectedVariantID = selectedPlaybackVariantID.get();
    popover->playbackRate = preference->playbackRate;
    popover->videoGravity = preference->videoGravity;
    popover->onRate = [weak](float rate) {
        if (auto s = weak.lock()) s->applyPlaybackRate(rate);
    };
    popover->onGravity = [weak](const std::string& gravity) {
        if (auto s = weak.lock()) s->applyVideoGravity(gravity);
    };
    popover->onSeek = [weak](std::int64_t milliseconds) {
        if (auto s = weak.lock()) s->seek(milliseconds, "Seek");
    };
    popover->onChapter = [weak](std::int64_t id) {
        if (auto s = weak.lock()) s->selectChapter(id);
    };
    popover->onVariant = [weak](const EmbyPlaybackVariant& variant) {
        if (auto s = weak.lock()) s->switchPlaybackVariant(variant);
    };
    popover->onDismiss = close;
    // Empty for every page but variant, and also there when the screen has no multi-server
    // context.
    popover->externalSources = externalSourcesView(page);
    return optionPanelNode(popover);
}

// A view of optionPage that sees the disc title page and reads as empty for the others. The sheet
// bound to it therefore stays closed while a picker or popover is open, although they share the
// same state.
Binding<std::optional<PlayerOptionPage>> EmbyPlayerView::discTitleOptionPage() {
    auto weak = optionsWeak(*this);
    return Binding<std::optional<PlayerOptionPage>>(
        [weak]() -> std::optional<PlayerOptionPage> {
            auto s = weak.lock();
            // Comparing an empty optional with a page gives unequal, so a closed page takes this
            // return as well as a different open one.
            if (!s || s->optionPage.get() != PlayerOptionPage::discTitle) return std::nullopt;
            return PlayerOptionPage::discTitle;
        },
        [weak](std::optional<PlayerOptionPage> page) {
            auto s = weak.lock();
            if (!s) return;
            // Read before the write to tell whose page is open. If subtitle is open, a null write
            // is dropped and the picker stays; if discTitle is open, the same write closes it.
            // Pages other than the three pickers are cleared too.
            const auto open = s->optionPage.get();
            // A picker's page survives the sheet's own dismissal.
            if (!page && (open == PlayerOptionPage::audio || open == PlayerOptionPage::subtitle ||
                          open == PlayerOptionPage::episode))
                return;
            s->optionPage = page;
        });
}

// Gives one page a shown flag on top of the shared optionPage. The getter is true while exactly
// that page is open, so bindings for different pages can never be true together.
Binding<bool> EmbyPlayerView::optionPageBinding(PlayerOptionPage page) {
    auto weak = optionsWeak(*this);
    return Binding<bool>(
        [weak, page] {
            auto s = weak.lock();
            return s && s->optionPage.get() == page;
        },
        [weak, page](bool shown) {
            auto s = weak.lock();
            // Handles closing only; a page is opened by setting optionPage itself. The last test
            // guards against a late dismissal: if audio reports false after subtitle has opened,
            // optionPage no longer equals audio, and the subtitle page stays open.
            if (!s || shown || s->optionPage.get() != page) return;
            s->optionPage = std::nullopt;
            s->restartControlsAutoHide();
        });
}

// ---- track choices ----------------------------------------------------------------------------

platform::Task<void> EmbyPlayerView::deferTrackSelection(EmbyPlaybackStream stream,
                                                         PlayerTrackCharacteristic characteristic) {
    // Reads the active engine, the preference and the position when it runs: a switch committed
    // meanwhile makes it act on the new engine.
    applyEngineTrackSelection(stream, characteristic);
    // Nothing is awaited in this body. The co_return is what makes it a coroutine, so
    // scheduleTrackSelection can await it.
    co_return;
}

// Subtitles can come from two places, the engine's track and the cues of a loaded file, and both
// are turned off here. Cues or a name alone count as a loaded file; with neither,
// disableExternalSubtitle is skipped, so its notice does not appear for a file that was never
// there.
platform::Task<void> EmbyPlayerView::deferSubtitleOff() {
    clearEngineSubtitle();
    // "关闭字幕" means no subtitle at all: a loaded file goes too, or its next cue would show again.
    if (!externalCues->empty() || !externalSubtitleName->empty()) disableExternalSubtitle();
    co_return;
}

void EmbyPlayerView::scheduleTrackSelection(const EmbyPlaybackStream& stream,
                                            PlayerTrackCharacteristic characteristic) {
    // The page closes in this turn, ahead of the task's work on the engine.
    optionPage = std::nullopt;
    auto strong = self();
    // Screen, stream and kind are passed as parameters, not captured. The lambda object is a
    // temporary that dies at the end of this statement, while a coroutine's by-value parameters
    // live in its frame; captures read after a suspension would dangle.
    startTask([](std::shared_ptr<EmbyPlayerView> s, EmbyPlaybackStream chosen,
                 PlayerTrackCharacteristic kind) -> platform::Task<void> {
        co_await s->deferTrackSelection(std::move(chosen), kind);
    }(strong, stream, characteristic));
}

void EmbyPlayerView::scheduleSubtitleOff() {
    optionPage = std::nullopt;
    auto strong = self();
    // Built like the task in scheduleTrackSelection: the screen is a parameter, so the coroutine
    // frame keeps it alive until the work is done.
    startTask(
        [](std::shared_ptr<EmbyPlayerView> s) -> platform::Task<void> { co_await s->deferSubtitleOff(); }(strong));
}

void EmbyPlayerView::applySubtitlePreference() { applySubtitlePreference(preference.get()); }

// Matches the remembered index against the current item's subtitle streams through
// carriedStreamIndex, notes the result for shownSubtitleIndex when it was not the viewer's stored
// choice, then puts it on the engine.
void EmbyPlayerView::applySubtitlePreference(const EmbyContentPlaybackPreference& remembered) {
    const auto candidates = subtitleStreams();
    const auto choice = carriedStreamIndex(remembered.subtitleStreamIndex, candidates,
                                           remembered.subtitleSelectionStored);
    // Kept only for an automatic result. With nothing stored and stream 3 chosen it becomes 3,
    // with nothing chosen -1. With a stored selection it is emptied, so an old automatic index
    // cannot outlive the viewer's own choice.
    automaticSubtitleIndex = remembered.subtitleSelectionStored ? std::nullopt
                                                                : std::optional<std::int64_t>(choice.value_or(-1));
    PlaybackEngine* engine = activeEngine();
    // Without an engine the automatic index above is still recorded, so the picker can mark it;
    // only the engine's part is left out.
    if (!engine) return;
    // No choice is an explicit clear, so a track the engine already has on does not stay visible.
    if (choice) engine->selectSubtitleTrack(static_cast<int>(*choice));
    else engine->clearSubtitle();
}

// A stored selection wins even when its index is negative. Stored with -1 gives -1, whatever was
// picked automatically; not stored with -1 and an automatic index of 4 gives 4; not stored with 2
// gives 2.
std::int64_t EmbyPlayerView::shownSubtitleIndex() const {
    const EmbyContentPlaybackPreference& chosen = preference.get();
    if (chosen.subtitleSelectionStored || chosen.subtitleStreamIndex >= 0) return chosen.subtitleStreamIndex;
    return automaticSubtitleIndex->value_or(-1);
}

// Index 0 is a valid preference, so only a negative one falls through to what the engine reports
// as playing. With -1 stored and the engine on track 1 the result is 1; with no engine or no
// report it is -1, which marks nothing.
std::int64_t EmbyPlayerView::shownAudioIndex() const {
    if (preference->audioStreamIndex >= 0) return preference->audioStreamIndex;
    const PlaybackEngine* engine = activeEngine();
    const auto playing = engine ? engine->activeAudioTrackIndex() : std::nullopt;
    return playing ? *playing : -1;
}

void EmbyPlayerView::selectChapter(std::int64_t chapterID) {
    if (PlaybackEngine* engine = activeEngine()) engine->selectChapter(static_cast<int>(chapterID));
    // Sent after the request to the engine, so the position in the report is read once the chapter
    // has been asked for.
    optionsReport(*this, "ChapterChange");
}

void EmbyPlayerView::selectDiscTitle(std::int64_t titleID) {
    if (PlaybackEngine* engine = activeEngine()) engine->selectDiscTitle(static_cast<int>(titleID));
    optionsReport(*this, "TitleChange");
}

void EmbyPlayerView::switchToEpisode(EmbyMediaItem episode) {
    optionPage = std::nullopt;
    // Choosing the episode that already plays only closes the picker. Going on would switch the
    // item to itself. Since no switch follows, the hide delay is restarted here.
    if (episode.id == currentItem->id) {
        restartControlsAutoHide();
        return;
    }
    auto strong = self();
    // The episode is moved into the coroutine's own parameter, so it does not depend on the picker
    // that supplied it, which the cleared page takes down.
    startTask([](std::shared_ptr<EmbyPlayerView> s, EmbyMediaItem next) -> platform::Task<void> {
        s->beginEpisodeSwitch(std::move(next));
        co_return;
    }(strong, std::move(episode)));
}

// ---- other servers ----------------------------------------------------------------------------

std::optional<Node> EmbyPlayerView::externalSourcesView(PlayerOptionPage page) {
    // The other servers' sources belong to the variant page alone, so optionSheet and optionPanel
    // can call this for whatever page they build and add the result without a check of their own.
    if (page != PlayerOptionPage::variant || !multiEmbyContext) return std::nullopt;
    auto weak = optionsWeak(*this);
    Node list = view<MobileEmbyPlayerServerChoices>(*multiEmbyContext, currentItem.get(),
                                                    std::function<void(const MobileEmbyPlaybackChoice&)>(
                                                        [weak](const MobileEmbyPlaybackChoice& choice) {
                                                            if (auto s = weak.lock()) s->activateExternalSource(choice);
                                                        }));
    list.accessibilityIdentifier("player.options.otherServers");
    return list;
}

void EmbyPlayerView::activateExternalSource(const MobileEmbyPlaybackChoice& choice) {
    // The position and playing state are read before the checkpoint and the hand-over change them.
    const std::int64_t position = currentPositionMilliseconds();
    const bool wasPlaying = isActivelyPlaying();
    checkpointPlayback();
    optionPage = std::nullopt;
    // Both the context and its callback are optional. Without either, the checkpoint and the
    // closed page are all that happens.
    if (multiEmbyContext && multiEmbyContext->activate) multiEmbyContext->activate(choice, position, wasPlaying);
}

// ---- player settings --------------------------------------------------------------------------

void EmbyPlayerView::applyPlayerPreferences(const EmbyPlayerPreferences& preferences) {
    // The normalized copy is what the running playback goes by; updateExternalSubtitle takes the
    // subtitle delay from it. Storing settings is the separate job of savePlayerPreferences.
    activePlayerPreferences = preferences.normalized();
    // The item's own rate, not a value of the settings (none at the end: it rolled the picture
    // again under the ended state, as applyPlaybackRate says).
    if (PlaybackEngine* engine = activeEngine(); engine && !playedToTheEnd()) engine->setRate(preference->playbackRate);
    // Comes after the rate, so the refreshed snapshot is taken once the engine has been given it.
    if (auto controller = activeController()) controller->refreshSnapshot();
}

void EmbyPlayerView::savePlayerPreferences(const EmbyPlayerPreferences& preferences) {
    auto emby = model();
    emby->preferences = preferences.normalized();
    // The save takes no argument, so the model must already hold the new settings; with the two
    // lines swapped the previous ones would be saved.
    emby->savePlayerPreferences();
}

// Changes one field in a copy of the full settings, so the others are saved as they were. The
// margin is held to -100 through 300: 350 becomes 300 and -250 becomes -100.
void EmbyPlayerView::setSubtitleMargin(std::int64_t margin) {
    EmbyPlayerPreferences changed = model()->preferences.get();
    changed.subtitleMargin = std::clamp<std::int64_t>(margin, -100, 300);
    savePlayerPreferences(changed);
}

// ---- external subtitle files ------------------------------------------------------------------

void EmbyPlayerView::presentSubtitleImporter() {
    optionPage = std::nullopt;
    // The strong reference keeps the screen alive through the wait, unlike the weak handles in the
    // panels; a cancelled task still ends without opening anything.
    auto strong = self();
    startTask([](std::shared_ptr<EmbyPlayerView> s) -> platform::Task<void> {
        try {
            // The pause separates closing the option page from opening the importer, so one
            // presentation is not replaced by another in the same turn.
            co_await platform::sleepFor(s->clock(), std::chrono::milliseconds(250));
        } catch (...) {
            // An interrupted sleep still opens the importer unless the task itself was cancelled.
        }
        // Tested after the catch because the catch swallows every exception, cancellation
        // included; without this line a cancelled task would go on to open the sheet.
        if (platform::isCancelled()) co_return;
        s->showSubtitleImporter = true;
    }(strong));
}

Node EmbyPlayerView::withSubtitleImporter(Node content) {
    auto weak = optionsWeak(*this);
    content.sheet(
        showSubtitleImporter.binding(),
        [weak]() -> Node {
            auto s = weak.lock();
            if (!s) return EmptyView();
            Node picker = FileImporter(Label("选择字幕文件", "doc.fill"),
                                       {".srt", ".vtt", ".ass", ".ssa", "text/plain"},
                                       std::function<void(const std::string&, const std::string&)>(
                                           [weak](const std::string& name, const std::string& bytes) {
                                               auto strong = weak.lock();
                                               if (!strong) return;
                                               // The sheet closes before the import runs. Success
                                               // and failure both end in a toast on the player, so
                                               // neither outcome is left behind an open sheet.
                                               strong->showSubtitleImporter = false;
                                               strong->importExternalSubtitle(name, bytes);
                                           }));
            picker.accessibilityIdentifier("player.subtitleImporter.file");
            Node cancel = Button("取消", [weak] {
                if (auto strong = weak.lock()) strong->showSubtitleImporter = false;
            });
            Node title = Text("加载外挂字幕");
            title.font(Font::headline());
            Node note = Text("SRT、VTT、ASS、SSA 或纯文本字幕");
            note.font(Font::caption()).foregroundStyle(Color::secondary());
            Node sheet = VStack(HorizontalAlignment::center, 16, {title, note, picker, cancel});
            sheet.padding(20).accessibilityIdentifier("player.subtitleImporter");
            return sheet;
        },
        // The controls stayed while the sheet was open; they hide again after their delay.
        [weak] {
            if (auto strong = weak.lock()) strong->restartControlsAutoHide();
        });
    return content;
}

// Attaches both of the screen's sheets to the content: the disc title page here and the subtitle
// importer through withSubtitleImporter.
Node EmbyPlayerView::withOptionPresentations(Node content) {
    auto weak = optionsWeak(*this);
    auto pageBinding = discTitleOptionPage();
    // The sheet needs a flag where the state is an optional page. False becomes an empty page;
    // true is ignored, since a flag cannot say which page to open.
    Binding<bool> sheetShown([pageBinding] { return pageBinding.get().has_value(); },
                             [pageBinding](bool shown) {
                                 if (!shown) pageBinding.set(std::nullopt);
                             });
    content.sheet(sheetShown, [weak]() -> Node {
        auto s = weak.lock();
        return s ? s->optionSheet(PlayerOptionPage::discTitle) : EmptyView();
    });
    return withSubtitleImporter(std::move(content));
}

void EmbyPlayerView::importExternalSubtitle(const std::string& fileName, const std::string& bytes) {
    // An empty body is what the window sends for a file beyond what it takes; a file larger than
    // any subtitle file is refused before it is decoded.
    if (bytes.empty() || bytes.size() > maximumExternalSubtitleBytes) {
        externalSubtitleImportFailed();
        return;
    }
    // Parsed into a local first, so a parse that throws leaves the cues and name of an earlier
    // file untouched.
    std::vector<ExternalSubtitleCue> cues;
    try {
        cues = ExternalSubtitleCue::parse(std::string_view(bytes));
    } catch (...) {
        externalSubtitleImportFailed();
        return;
    }
    // The count is taken before the cues are moved into the state below; a moved-from vector no
    // longer has a dependable size.
    const std::string notice = "外挂字幕已载入（" + std::to_string(cues.size()) + " 条）";
    // Cues and name replace those of an earlier file together. The line on screen is not touched
    // here; it follows at the next updateExternalSubtitle call.
    externalCues = std::move(cues);
    externalSubtitleName = externalSubtitleDisplayName(fileName);
    model()->noticeMessage = notice;
    // The model's notice is shown by the watch screen under the player; the player says it too.
    showToast(PlayerGestureHUD{"captions.bubble", notice});
}

void EmbyPlayerView::externalSubtitleImportFailed() {
    // Shown as the player's own notice, not as the playback's error: a bad subtitle file must not
    // stop a healthy playback or start a route recovery. Cues, text and name stay as they were.
    showToast(PlayerGestureHUD{"exclamationmark.triangle", optionsImportFailure});
}

void EmbyPlayerView::disableExternalSubtitle() {
    const std::string notice = "外挂字幕已关闭";
    externalCues = std::vector<ExternalSubtitleCue>{};
    // Clearing the text as well takes a visible line down at once, not at the next position
    // update, which may be long in coming while playback is paused.
    externalSubtitleText = std::string();
    externalSubtitleName = std::string();
    model()->noticeMessage = notice;
    // The model's notice is shown by the watch screen under the player; the player says it too.
    showToast(PlayerGestureHUD{"captions.bubble", notice});
}

void EmbyPlayerView::updateExternalSubtitle(std::int64_t positionMilliseconds) {
    std::string text = externalSubtitleTextAt(externalCues.get(), positionMilliseconds,
                                              activePlayerPreferences->subtitleDelayMilliseconds);
    // Written only when the text differs, so repeated position updates within one cue leave the
    // state alone and do not wake whatever observes it.
    if (text != externalSubtitleText.get()) externalSubtitleText = std::move(text);
}

// ---- intro and credits ------------------------------------------------------------------------

std::optional<EmbyPlaybackMarker> EmbyPlayerView::introEndMarker() const {
    if (!source->has_value()) return std::nullopt;
    return introEndMarkerOf(source.get()->markers);
}

std::optional<EmbyPlaybackMarker> EmbyPlayerView::creditsMarker() const {
    if (!source->has_value()) return std::nullopt;
    return creditsMarkerOf(source.get()->markers);
}

// Unlike creditsMarker, this passes the current position along, so its result can change as
// playback moves and the credits button with it.
std::optional<EmbyPlaybackMarker> EmbyPlayerView::upcomingCreditsMarker() const {
    if (!source->has_value()) return std::nullopt;
    return upcomingCreditsMarkerOf(source.get()->markers, playbackPositionMilliseconds.get());
}

std::optional<EmbyPlaybackMarker> EmbyPlayerView::introSkipTarget() const { return introEndMarker(); }

bool EmbyPlayerView::showsSkipIntro() const {
    auto intro = introEndMarker();
    // The marker is a point whose startMilliseconds is where the intro ends. The comparison is
    // strict: with the marker at 90000 the button shows at 89999 and is gone at 90000, where a
    // seek would lead nowhere.
    return intro && playbackPositionMilliseconds.get() < intro->startMilliseconds;
}

Node EmbyPlayerView::introCreditsButtons() {
    std::vector<Node> buttons;
    // The helper captures this because it is used only within this call. The button it returns
    // outlives the call, so its action holds the weak handle and the target by value.
    auto skipButton = [this](const std::string& title, const std::string& symbol, std::int64_t target,
                             const std::string& identity) {
        auto weak = optionsWeak(*this);
        Node label = Label(title, symbol);
        label.font(Font::subheadline().weight(Font::Weight::semibold))
            .padding(EdgeSet::horizontal(), 16)
            .padding(EdgeSet::vertical(), 10)
            .background(Color::black().opacity(0.62), Shape::capsule())
            .foregroundStyle(Color::white());
        Node button = Button(label, [weak, target] {
            if (auto s = weak.lock()) s->seek(target, "Seek");
        });
        button.buttonStyle("plain").accessibilityIdentifier(identity);
        return button;
    };
    // The marker is needed again for its time, beyond the position test in showsSkipIntro. This
    // and the next test are independent, so both buttons can be stacked.
    if (auto intro = introEndMarker(); intro && showsSkipIntro())
        buttons.push_back(skipButton("跳过片头", "forward.end.fill", intro->startMilliseconds, "player.skipIntro"));
    if (auto credits = upcomingCreditsMarker())
        buttons.push_back(skipButton("跳到片尾", "forward.end.fill", credits->startMilliseconds, "player.skipCredits"));
    if (buttons.empty()) return EmptyView();
    return VStack(HorizontalAlignment::trailing, 10, std::move(buttons));
}

// Takes the start position as an argument, so the decision rests on where playback begins. With
// the intro ending at 90000, a start at 0 seeks to 90000, while a resume at 600000 is left alone
// instead of being thrown back.
void EmbyPlayerView::skipIntroAtStart(std::int64_t startMilliseconds) {
    if (!model()->preferences->autoSkipIntro) return;
    auto intro = introEndMarker();
    if (intro && startMilliseconds < intro->startMilliseconds) seek(intro->startMilliseconds, "Seek");
}

// ---- route and media information popovers ---------------------------------------------------

Node EmbyPlayerView::routePopover(std::function<void(const EmbyRoute&)> onSelect) {
    return view<EmbyPlayerRoutePopover>(routeSwitchingID.get(), routeSwitchMessage.get(), std::move(onSelect));
}

Node EmbyPlayerView::mediaInformationPopover() {
    auto info = std::make_shared<PlayerMediaInformationPopover>();
    auto controller = activeController();
    const VarnuPlaybackSnapshot snapshot = controller ? controller->snapshot.get() : VarnuPlaybackSnapshot{};
    // Empty until the source is known. The popover then falls back to a dash for the container and
    // to the snapshot's tracks for the counts, so it can open at any time.
    const auto& playing = source.get();
    info->itemName = currentItem->name;
    info->delivery = PlayerMediaInformationPopover::deliveryLabel(playing ? playing->method : std::string(),
                                                                  playing.has_value());
    info->container = playing ? platform::uppercased(playing->container) : std::string("—");
    // The model's label of the version that plays (of the item alone before its source is known).
    const std::string label = playing ? model()->versionLabel(currentItem.get(), *playing)
                                      : model()->versionLabel(currentItem.get());
    if (!label.empty()) info->versionLabel = label;
    info->audioCount = static_cast<std::int64_t>(playing ? playing->audioStreams().size()
                                                         : snapshot.audioTracks.size());
    info->subtitleCount = static_cast<std::int64_t>(playing ? playing->subtitleStreams().size()
                                                            : snapshot.subtitleTracks.size());
    // Markers and the engine's chapters may describe the same points, so the larger count is
    // shown, not the sum: 5 markers and 12 chapters give 12. Without a source, the chapters alone
    // count.
    info->chapterCount = static_cast<std::int64_t>(
        std::max(playing ? playing->markers.size() : std::size_t{0}, snapshot.chapters.size()));
    info->duration = PlayerMediaInformationPopover::durationText(snapshot.duration);
    info->onDismiss = optionsAction(*this, [](EmbyPlayerView& s) {
        s.showMediaInformation = false;
        s.restartControlsAutoHide();
    });
    // The width is known only at layout, so it is filled in here each time the reader runs. The
    // lambda shares ownership of info, which keeps the panel's data alive after this function
    // returns.
    return GeometryReader([info](const GeometryProxy& proxy) {
        info->screenWidth = proxy.width;
        return optionPanelNode(info);
    });
}

}  // namespace varnu
