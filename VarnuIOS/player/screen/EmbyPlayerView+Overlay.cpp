// The player's chrome as drawn: the gesture surface with its bubble, the volume host, the lock
// overlay, the controls overlay (top bar, marker skip row, bottom bar with the timeline, option
// row) and the AirPlay sheet.
#include <algorithm>
#include <cctype>
#include <cstdio>

#include "Platform/AVFoundation/AVPictureInPictureController.h"
#include "Platform/UI/Color.h"
#include "Platform/UI/Font.h"
#include "VarnuIOS/emby/library/EmbyModel.h"
#include "VarnuIOS/player/screen/EmbyBufferedTimelineSlider.h"
#include "VarnuIOS/player/screen/EmbyPlayerTimelineRow.h"
#include "VarnuIOS/player/screen/EmbyPlayerView.h"
#include "VarnuIOS/player/screen/PlayerAirPlayRoutePicker.h"
#include "VarnuIOS/player/screen/PlayerGestureSurface.h"
#include "VarnuIOS/player/screen/PlayerLockOverlay.h"

namespace varnu {

using namespace platform::ui;

namespace {

// Black over the picture for a screen brightness below full.
double overlayDimming(float brightness) { return std::clamp((1.0 - brightness) * 0.8, 0.0, 0.8); }

std::string overlayRateTitle(float rate) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(rate));
    return std::string(text) + "×";
}

}  // namespace

// ---- layers ------------------------------------------------------------------------------------

Node EmbyPlayerView::gestureLayer() {
    const float brightness = observe(playerScreenBrightness()).get();
    auto weak = std::weak_ptr<EmbyPlayerView>(self());
    auto surface = std::make_shared<PlayerGestureSurface>();
    surface->positionMilliseconds = currentPositionMilliseconds();
    surface->positionProvider = [weak] {
        auto view = weak.lock();
        return view ? view->currentPositionMilliseconds() : std::int64_t{0};
    };
    surface->durationMilliseconds = durationMilliseconds();
    surface->isEnabled = !routeSwitching.get() && !optionPage.get() && !showMediaInformation.get() &&
                         !showCasting.get();
    surface->dimming = overlayDimming(brightness);
    // The pointer goes with the controls: a mouse's movement brings both back.
    surface->hidesPointer = !showControls.get();
    surface->brightnessProvider = [] { return playerScreenBrightness().get(); };
    surface->volumeProvider = [weak] {
        auto view = weak.lock();
        return view && view->systemVolume.get() ? view->systemVolume->outputVolume() : 1.0f;
    };
    surface->onToggleControls = [weak] {
        if (auto view = weak.lock()) view->tapOnPicture();
    };
    surface->onSeekPreview = [weak](std::optional<std::int64_t> preview) {
        if (auto view = weak.lock()) view->gestureState->seekPreview = preview;
    };
    surface->onSeek = [weak](std::int64_t target) {
        if (auto view = weak.lock()) view->seek(target, "Seek");
    };
    surface->onBrightnessChange = [](float level) { playerScreenBrightness() = level; };
    surface->onVolumeChange = [weak](float level) {
        if (auto view = weak.lock(); view && view->systemVolume.get()) view->systemVolume->setVolume(level);
    };
    surface->onHUD = [weak](std::optional<PlayerGestureHUD> hud) {
        if (auto view = weak.lock()) view->showToast(std::move(hud));
    };
    surface->onGestureBegan = [weak] {
        auto view = weak.lock();
        if (!view) return;
        if (view->autoHideTask.get()) view->autoHideTask.get()->cancel();
        view->autoHideTask = std::nullopt;
    };
    surface->onGestureEnded = [weak] {
        if (auto view = weak.lock()) view->finishGesture();
    };
    surface->onPointerOverControls = [weak](bool over) {
        if (auto view = weak.lock()) view->pointerRestsOverControls(over);
    };
    surface->onHover = [weak] {
        if (auto view = weak.lock()) view->pointerMovedOverPicture();
    };
    return ViewNode(surface, "PlayerGestureSurface");
}

Node EmbyPlayerView::systemVolumeLayer() {
    auto controller = systemVolume.get();
    if (!controller) return EmptyView();
    std::weak_ptr<HalvexPlaybackHost> host = playbackHost.get();
    controller->output = [host](float level) {
        auto held = host.lock();
        auto active = held ? held->active.get() : nullptr;
        if (active && active->engine) active->engine->setVolume(level);
    };
    return SystemVolumeHost(*controller);
}

Node EmbyPlayerView::lockOverlay() {
    auto weak = std::weak_ptr<EmbyPlayerView>(self());
    auto overlay = std::make_shared<PlayerLockOverlay>(
        unlockControlVisible.get(),
        [weak] {
            if (auto view = weak.lock()) view->revealUnlockControl();
        },
        [weak] {
            if (auto view = weak.lock()) view->setControlsLocked(false);
        });
    overlay->dimming = overlayDimming(observe(playerScreenBrightness()).get());
    return ViewNode(overlay, "PlayerLockOverlay");
}

Node EmbyPlayerView::gestureHUDOverlay() {
    // The bubble is the layer the layout always places last, so it also carries the window's keys and
    // fullscreen: without a bubble it is an empty, untouchable point.
    const auto& hud = observe(gestureState->hud).get();
    // While the next episode's card counts down, the bubble stands with the card (its layer).
    if (!hud || autoNextSeconds.get()) {
        Node anchor = Fill(Color::clear());
        anchor.frame(0, 0).allowsHitTesting(false).accessibilityHidden().accessibilityIdentifier("player.window");
        return windowBehaviour(anchor);
    }
    Node bubble = gestureBubble(*hud);
    bubble.accessibilityIdentifier("player.hud");
    return windowBehaviour(bubble);
}

Node EmbyPlayerView::gestureBubble(const PlayerGestureHUD& hud) {
    Node symbol = Image(hud.symbol);
    symbol.font(Font::title2());
    Node text = Text(hud.text);
    text.font(Font::headline().monospacedDigit());
    Node bubble = VStack(HorizontalAlignment::center, 8, {symbol, text});
    bubble.foregroundStyle(Color::white())
        .padding(EdgeInsets{16, 22, 16, 22})
        .background(Color::black().opacity(0.72), Shape::roundedRectangle(16, RoundedCornerStyle::continuous))
        .allowsHitTesting(false);
    return bubble;
}

// ---- the controls overlay ----------------------------------------------------------------------

Node EmbyPlayerView::overlayIconButtonLabel(const std::string& symbol) {
    Node image = Image(symbol);
    image.font(Font::headline())
        .foregroundStyle(Color::white())
        .frame(42, 42)
        .background(Color::black().opacity(0.55), Shape::circle());
    Node label = ZStack({image});
    label.frame(56, 56).contentShape(Shape::rectangle());
    return label;
}

Node EmbyPlayerView::controlsOverlay() {
    Node shade = Fill(LinearGradient::colors({Color::black().opacity(0.72), Color::clear(), Color::clear(),
                                              Color::black().opacity(0.82)},
                                             UnitPoint::top(), UnitPoint::bottom()));
    shade.ignoresSafeArea().allowsHitTesting(false);

    Node top = topBar();
    top.frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()});
    Node markers = markerSkipRow();
    markers.padding(EdgeSet::horizontal(), 14).padding(Edge::bottom, 8);
    Node stack = VStack(HorizontalAlignment::center, 0, {top, Spacer(0), markers, bottomSection()});
    stack.padding(EdgeInsets{6, 8, 6, 8});
    // The popovers of the bars are the window's popovers beside their buttons (a press outside one
    // or Esc closes it through its binding, which restarts the hide).
    std::vector<Node> layers{shade, stack};
    Node overlay = ZStack(std::move(layers));
    // Presses between the controls reach the gesture surface beneath.
    overlay.passesTouchesBetweenControls().accessibilityIdentifier("player.controls");
    return overlay;
}

Node EmbyPlayerView::markerSkipRow() {
    auto weak = std::weak_ptr<EmbyPlayerView>(self());
    std::vector<Node> items;
    const auto intro = introSkipTarget();
    if (intro && playbackPositionMilliseconds.get() < intro->startMilliseconds) {
        const std::int64_t target = intro->startMilliseconds;
        items.push_back(markerSkipButtonStyle(Button("跳过片头", [weak, target] {
                            if (auto view = weak.lock()) view->seek(target, "Seek");
                        })).accessibilityIdentifier("player.skipIntro"));
    }
    items.push_back(Spacer());
    if (const auto credits = creditsSkipTarget()) {
        const std::int64_t target = credits->startMilliseconds;
        items.push_back(markerSkipButtonStyle(Button("跳到片尾", [weak, target] {
                            if (auto view = weak.lock()) view->seek(target, "Seek");
                        })).accessibilityIdentifier("player.skipCredits"));
    }
    return HStack(VerticalAlignment::center, std::nullopt, std::move(items));
}

Node EmbyPlayerView::markerSkipButtonStyle(Node label) {
    label.font(Font::caption())
        .bold()
        .foregroundStyle(Color::white())
        .padding(EdgeInsets{9, 14, 9, 14})
        .frame(FrameLimits{.minHeight = 52})
        .background(Color::black().opacity(0.62), Shape::capsule(RoundedCornerStyle::continuous))
        .contentShape(Shape::rectangle())
        .buttonStyle("plain");
    return label;
}

Node EmbyPlayerView::bottomSection() {
    Node bar = bottomBar();
    bar.foregroundStyle(Color::white());
    Node options = optionButtonsLayout();
    options.padding(EdgeSet::horizontal(), 2);
    Node section = VStack(HorizontalAlignment::center, 8, {bar, options});
    section.padding(EdgeInsets{8, 14, 8, 14});
    return section;
}

Node EmbyPlayerView::bottomBar() {
    auto weak = std::weak_ptr<EmbyPlayerView>(self());
    // The member's intent: a film that waits for data still shows its pause button.
    const bool playing = wantsPlayback();
    const std::int64_t duration = durationMilliseconds();
    std::vector<Node> items;
    Node playPause = Button(overlayIconButtonLabel(playing ? "pause.fill" : "play.fill"), [weak] {
        if (auto view = weak.lock()) view->togglePlayback();
    });
    playPause.buttonStyle("plain")
        .accessibilityLabel(playing ? "暂停" : "播放")
        .accessibilityIdentifier("player.playPause");
    items.push_back(playPause);
    double taken = 56;
    if (const auto next = nextEpisodeItem()) {
        EmbyMediaItem episode = *next;
        Node nextButton = Button(overlayIconButtonLabel("forward.end.fill"), [weak, episode] {
            if (auto view = weak.lock()) view->switchToEpisode(episode);
        });
        nextButton.buttonStyle("plain").accessibilityLabel("下一集").accessibilityIdentifier("player.nextEpisode");
        items.push_back(nextButton);
        taken += 56 + 8;
    }
    // The timeline and its labels follow the playing position by themselves: a film that plays
    // makes their row again, not this body.
    EmbyPlayerTimelineRow::Inputs inputs;
    inputs.durationMilliseconds = duration;
    if (const auto preview = timelinePreviewMilliseconds.get()) inputs.shownMilliseconds = preview;
    else inputs.shownMilliseconds = waitingPositionMilliseconds.get();
    inputs.cachedSegments = cachedTimelineSegments.get();
    inputs.still = timelinePreviewStill.get();
    inputs.stillWidth = timelineStillWidth;
    // The bar's paddings, the buttons before the row, and the gaps around the row's three items.
    inputs.fixedWidth = 2 * (8 + 14) + taken + 8.0 * static_cast<double>(items.size() + 2);
    // The row keeps its body (and so these actions) through this body's later renders while its
    // inputs stay equal: they hold the screen, not a pointer that a newer instance of it outlives.
    auto screen = self();
    EmbyPlayerTimelineRow::Actions actions;
    actions.progress = [screen, duration]() {
        EmbyPlayerTimelineRow::Progress progress;
        progress.positionMilliseconds = screen->currentPositionMilliseconds();
        if (auto controller = screen->activeController(); controller && duration > 0) {
            const double buffered = controller->snapshot.get().bufferedPosition * 1000.0 /
                                    static_cast<double>(duration);
            if (buffered > 0) progress.bufferedFraction = std::min(buffered, 1.0);
        }
        return progress;
    };
    // The same read of the snapshot the screen is about to show (its controller's newest).
    actions.progressOf = [screen, duration](const VarnuPlaybackSnapshot& snapshot) {
        EmbyPlayerTimelineRow::Progress progress;
        progress.positionMilliseconds = screen->positionMillisecondsOf(snapshot);
        if (duration > 0) {
            const double buffered = snapshot.bufferedPosition * 1000.0 / static_cast<double>(duration);
            if (buffered > 0) progress.bufferedFraction = std::min(buffered, 1.0);
        }
        return progress;
    };
    actions.laidOutTrack = timelineTrack_;
    actions.value = timelineValueBinding();
    actions.editingChanged = [screen](bool begins) { screen->timelineEditingChanged(begins); };
    // A mouse over the timeline is over the controls: they stay while it rests there.
    actions.hover = [screen] {
        screen->pointerRestsOverControls(true);
        screen->pointerMovedOverPicture();
    };
    items.push_back(
        ViewNode(std::make_shared<EmbyPlayerTimelineRow>(std::move(inputs), displayedPlaybackSnapshot.publisher(),
                                                         std::move(actions)),
                 "EmbyPlayerTimelineRow"));
    return HStack(VerticalAlignment::center, 8, std::move(items));
}

Node EmbyPlayerView::optionButtonsLayout() {
    std::vector<Node> buttons = optionButtonRow();
    if (verticalSizeClass() == PlayerSizeClass::compact) {
        Node row = HStack(VerticalAlignment::center, 0, std::move(buttons));
        row.frame(FrameLimits{.maxWidth = infinity});
        return row;
    }
    GridItem column = GridItem::adaptive(72, 104);
    column.spacing = 6;
    return LazyVGrid({column}, 4, std::move(buttons));
}

// ---- the top bar -------------------------------------------------------------------------------

// The bar's buttons take most of a phone's width (the close and lock buttons, then up to four at
// the trailing edge, 56 points each), so a title centred between them would run under them: the
// title stands on its own line under the buttons, centred over the width.
Node EmbyPlayerView::topBar() { return VStack(HorizontalAlignment::center, 0, {topBarControls(), titleBlock()}); }

Node EmbyPlayerView::titleBlock() {
    std::vector<Node> lines;
    Node name = Text(currentItem->name);
    // A long episode name keeps its start and its end (the episode number and the version).
    name.font(Font::headline())
        .foregroundStyle(Color::white())
        .lineLimit(1)
        .truncationMode(TruncationMode::middle)
        .accessibilityIdentifier("player.title");
    lines.push_back(name);
    if (auto casting = castingState.get(); casting && observe(casting->isExternalPlaybackActive).get()) {
        const auto& connection = observe(casting->connection).get();
        Node line = Text(connection.kind() == PlayerCastingConnectionState::Kind::connected &&
                                 !connection.text().empty()
                             ? "投屏至 " + connection.text()
                             : std::string("本机播放"));
        line.font(Font::caption2()).foregroundStyle(Color::rgb(0x32ADE6)).accessibilityIdentifier("player.casting");
        lines.push_back(line);
    }
    Node block = VStack(HorizontalAlignment::center, 2, std::move(lines));
    block.frame(FrameLimits{.maxWidth = infinity}).padding(EdgeSet::horizontal(), 16).allowsHitTesting(false);
    return block;
}

Node EmbyPlayerView::topBarControls() {
    auto weak = std::weak_ptr<EmbyPlayerView>(self());
    Node close = Button(overlayIconButtonLabel("xmark"), [weak] {
        if (auto view = weak.lock()) view->handleDismissAttempt();
    });
    close.buttonStyle("plain")
        .disabled(routeSwitching.get())
        .accessibilityLabel("退出播放器")
        .accessibilityIdentifier("player.close");
    // The lock is offered beside the close button; the lock overlay's button and the close button unlock.
    Node lock = Button(overlayIconButtonLabel("lock.fill"), [weak] {
        if (auto view = weak.lock()) view->setControlsLocked(true);
    });
    lock.buttonStyle("plain").accessibilityLabel("锁定播放器").accessibilityIdentifier("player.lockButton");
    return HStack(VerticalAlignment::center, 0, {close, lock, Spacer(0), topBarTrailingButtons()});
}

Node EmbyPlayerView::topBarTrailingButtons() {
    auto weak = std::weak_ptr<EmbyPlayerView>(self());
    std::vector<Node> buttons;
    const bool casting = castingState.get() && observe(castingState->isExternalPlaybackActive).get();
    Node airPlay = Button(overlayIconButtonLabel(casting ? "airplayvideo.circle.fill" : "airplayvideo"), [weak] {
        auto view = weak.lock();
        if (!view) return;
        view->showCasting = true;
        view->holdControlsUnderAPage();
    });
    airPlay.buttonStyle("plain").accessibilityLabel("投屏").accessibilityIdentifier("player.airplay");
    buttons.push_back(airPlay);
    if (platform::AVPictureInPictureController::isPictureInPictureSupported()) {
        Node pip = Button(overlayIconButtonLabel("pip"), [weak] {
            auto view = weak.lock();
            if (!view) return;
            // Started within the click: the browser shows picture in picture only then.
            view->startHeldTask(view->startPictureInPicture());
        });
        pip.buttonStyle("plain")
            .disabled(systemHandoffPreparing.get())
            .accessibilityLabel("画中画")
            .accessibilityIdentifier("player.pip");
        buttons.push_back(pip);
    }
    buttons.push_back(routeButton());
    Node info = Button(overlayIconButtonLabel("info.circle"), [weak] {
        auto view = weak.lock();
        if (!view) return;
        view->showMediaInformation = true;
        view->holdControlsUnderAPage();
    });
    info.buttonStyle("plain").accessibilityLabel("播放信息").accessibilityIdentifier("player.info");
    // The media information hangs under the button while `showMediaInformation`; closing it by a
    // press outside restarts the hide.
    Binding<bool> informationShown(
        [weak] {
            auto view = weak.lock();
            return view && view->showMediaInformation.get();
        },
        [weak](bool shown) {
            auto view = weak.lock();
            if (!view) return;
            view->showMediaInformation = shown;
            if (!shown) view->restartControlsAutoHide();
        });
    std::optional<Node> information;
    if (showMediaInformation.get()) information = mediaInformationPopover();
    info.popover(
        informationShown, [information] { return information.value_or(EmptyView()); }, Edge::top);
    buttons.push_back(info);
    return HStack(VerticalAlignment::center, 0, std::move(buttons));
}

std::string EmbyPlayerView::deliveryLabel(const std::string& method) {
    std::string lower = method;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower == "directplay") return "原画";
    if (lower == "directstream") return "直接串流";
    if (lower == "transcode") return "服务器转码";
    return "自动";
}

// ---- the option-button row ---------------------------------------------------------------------

Node EmbyPlayerView::optionButtonLabel(const std::string& symbol, const std::string& title) {
    Node titleText = Text(title);
    titleText.font(Font::caption()).bold();
    Node label = HStack(VerticalAlignment::center, 5, {Image(symbol), titleText});
    label.frame(FrameLimits{.maxWidth = infinity, .minHeight = 44}).contentShape(Shape::rectangle());
    return label;
}

void EmbyPlayerView::openOptionPage(PlayerOptionPage page) {
    optionPage = page;
    holdControlsUnderAPage();
}

void EmbyPlayerView::dismissOptionPage() {
    optionPage = std::nullopt;
    restartControlsAutoHide();
}

std::vector<Node> EmbyPlayerView::optionButtonRow() {
    auto weak = std::weak_ptr<EmbyPlayerView>(self());
    std::vector<Node> items;
    auto pageButton = [&](PlayerOptionPage page, const std::string& symbol, const std::string& title,
                          const std::string& identifier) {
        Node button = Button(optionButtonLabel(symbol, title), [weak, page] {
            if (auto view = weak.lock()) view->openOptionPage(page);
        });
        button.buttonStyle("plain").foregroundStyle(Color::white()).accessibilityIdentifier(identifier);
        // Every page but the disc titles is a popover above its button (the disc titles are the
        // screen's option sheet); its content is made while it is open.
        if (page != PlayerOptionPage::discTitle) {
            std::optional<Node> content;
            if (optionPage.get() == page) content = optionPopover(page);
            button.popover(
                optionPagePresented(page), [content] { return content.value_or(EmptyView()); }, Edge::bottom);
        }
        items.push_back(button);
    };
    pageButton(PlayerOptionPage::variant, "rectangle.stack.badge.play", "片源", "player.option.variant");
    pageButton(PlayerOptionPage::audio, "waveform", "音轨", "player.option.audio");
    pageButton(PlayerOptionPage::subtitle, "captions.bubble", "字幕", "player.option.subtitle");
    pageButton(PlayerOptionPage::playbackRate, "speedometer", overlayRateTitle(preference->playbackRate),
               "player.option.rate");
    pageButton(PlayerOptionPage::aspectRatio, "rectangle.expand.vertical", "画面", "player.option.aspect");
    pageButton(PlayerOptionPage::chapter, "list.number", "章节", "player.option.chapter");
    if (auto controller = activeController(); controller && !controller->snapshot.get().discTitles.empty()) {
        pageButton(PlayerOptionPage::discTitle, "rectangle.stack.badge.play", "原盘标题", "player.option.discTitle");
    }
    items.push_back(sleepTimerMenu());
    if (currentItem->isEpisode() || !seriesEpisodes().empty()) {
        pageButton(PlayerOptionPage::episode, "rectangle.stack", "选集", "player.option.episode");
    }
    items.push_back(fullscreenButton());
    return items;
}

Node EmbyPlayerView::optionPopover(PlayerOptionPage page) {
    Node content = EmptyView();
    switch (page) {
        case PlayerOptionPage::audio: content = audioTrackPopover(); break;
        case PlayerOptionPage::subtitle: content = subtitleTrackPopover(); break;
        case PlayerOptionPage::episode: content = episodePopover(); break;
        default: content = compactOptionPopover(page); break;
    }
    // Shown above its button, arrow edge at the bottom; closing it writes false to its binding.
    Node popover = VStack(HorizontalAlignment::center, 0, {content});
    popover.fixedSize().accessibilityIdentifier("player.optionPopover");
    return popover;
}

// The pickers' own look and rows belong to the option views; until they are part of the screen
// the popovers show the option sheet of their page.
// The popovers show the option wiring's panel of their page.
Node EmbyPlayerView::audioTrackPopover() { return compactOptionPopover(PlayerOptionPage::audio); }
Node EmbyPlayerView::subtitleTrackPopover() { return compactOptionPopover(PlayerOptionPage::subtitle); }
Node EmbyPlayerView::compactOptionPopover(PlayerOptionPage page) {
    if (auto panel = optionPanel(page)) return std::move(*panel);
    return optionSheet(page);
}
Node EmbyPlayerView::episodePopover() { return compactOptionPopover(PlayerOptionPage::episode); }

// The track choices of the option row are the option wiring's (scheduleTrackSelection,
// scheduleSubtitleOff, setSubtitleMargin).

Node EmbyPlayerView::sleepTimerMenuLabel() {
    const int minutes = sleepTimerMinutes.get();
    Node title = Text(minutes < 1 ? std::string("定时") : std::to_string(minutes) + "m");
    title.font(Font::caption()).bold();
    Node label = HStack(VerticalAlignment::center, 5, {Image("timer"), title});
    label.frame(FrameLimits{.minWidth = 72, .minHeight = 44}).contentShape(Shape::rectangle());
    return label;
}

Node EmbyPlayerView::sleepTimerMenu() {
    auto weak = std::weak_ptr<EmbyPlayerView>(self());
    std::vector<Node> choices;
    for (auto [title, minutes] :
         {std::pair<const char*, int>{"关闭定时", 0}, {"15 分钟", 15}, {"30 分钟", 30}, {"60 分钟", 60}}) {
        const int chosen = minutes;
        choices.push_back(Button(title, [weak, chosen] {
            if (auto view = weak.lock()) view->setSleepTimer(chosen);
        }));
    }
    // The window opens and closes the menu by itself; its first choice coming into sight and going
    // tells the screen that the menu stands open, which keeps the controls it hangs from.
    choices.front().onScrollVisibilityChange([weak](bool shown) {
        if (auto view = weak.lock()) view->sleepTimerMenuShownChanged(shown);
    });
    // A menu: a press opens the choices beside it.
    Node menu = Menu(sleepTimerMenuLabel(), std::move(choices));
    menu.buttonStyle("plain").foregroundStyle(Color::white()).accessibilityIdentifier("player.option.sleepTimer");
    return menu;
}

Node EmbyPlayerView::fullscreenButton() {
    auto weak = std::weak_ptr<EmbyPlayerView>(self());
    const bool full = playerFullscreen.get();
    Node button = Button(overlayIconButtonLabel(full ? "arrow.down.right.and.arrow.up.left"
                                                     : "arrow.up.left.and.arrow.down.right"),
                         [weak] {
                             if (auto view = weak.lock()) view->toggleFullscreen();
                         });
    button.buttonStyle("plain")
        .accessibilityLabel(full ? "退出全屏" : "全屏")
        .accessibilityIdentifier("player.fullscreen");
    return button;
}

// ---- the AirPlay sheet -------------------------------------------------------------------------

Node EmbyPlayerView::airPlaySheet() {
    auto weak = std::weak_ptr<EmbyPlayerView>(self());
    auto casting = castingState.get();
    const bool active = casting && observe(casting->isExternalPlaybackActive).get();
    std::string headline = "选择 AirPlay 设备";
    if (active) {
        const auto& connection = observe(casting->connection).get();
        headline = connection.kind() == PlayerCastingConnectionState::Kind::connected ? "投屏至 " + connection.text()
                                                                                      : std::string("本机播放");
    }
    Node picker = view<PlayerAirPlayRoutePicker>(active);
    picker.frame(54, 46);
    Node title = Text(headline);
    title.font(Font::headline()).accessibilityIdentifier("player.airplay.headline");
    Node note = Text("HalvexEngine 负责本机解码与时钟，系统负责 AirPlay 输出。");
    note.font(Font::caption()).foregroundStyle(Color::secondary());
    Node row = HStack(VerticalAlignment::center, 14, {picker, VStack(HorizontalAlignment::leading, 4, {title, note})});
    Node list = List({Section(Text("AirPlay"), {row})});
    Node done = Button("完成", [weak] {
        if (auto view = weak.lock()) view->showCasting = false;
    });
    done.accessibilityIdentifier("player.airplay.done");
    done.attribute("toolbarPlacement", "confirmationAction");
    list.navigationTitle("投屏").navigationBarTitleDisplayMode("inline").toolbar({done});
    return list;
}

}  // namespace varnu
