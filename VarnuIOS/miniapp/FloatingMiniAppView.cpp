#include "VarnuIOS/miniapp/FloatingMiniAppView.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "Platform/Concurrency/Sleep.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/UserDefaults.h"
#include "VarnuIOS/chatroom/ChatTimelineView.h"
#include "VarnuIOS/chatroom/ChatView.h"
#include "VarnuIOS/chatroom/PortalChatComposer.h"
#include "VarnuIOS/look/AppTheme.h"
#include "VarnuIOS/miniapp/FloatingMiniAppPanel.h"
#include "VarnuIOS/miniapp/FloatingMiniGameContent.h"
#include "VarnuIOS/portal/PortalClient.h"
#include "VarnuIOS/secretary/SecretaryViews.h"
#include "VarnuIOS/session/AppModel.h"

namespace varnu {

using namespace platform::ui;
using platform::Task;

namespace {

platform::UserDefaults& settingsOf(platform::UserDefaults* defaults) {
    return defaults ? *defaults : platform::UserDefaults::standard();
}

// The foot of the chat section's timeline the secretary's cards leave clear: the newest message
// of one line with its sender's name above it.
constexpr double newestMessageRoom = 64;

// The player chrome's top row (56-point buttons) and the gap under it.
constexpr double playerTopRow = 60;

PortalGameKind gameOf(std::string_view raw) {
    return portalGameKindFromRawValue(raw).value_or(PortalGameKind::zhajinhua);
}

// ---- the chat section

// The lobby chat in the panel: the chat tab's own shared state (timeline, draft, reply target,
// sending) through the same timeline and composer in their compact form, the secretary's pinned
// cards over its top-right corner, and the way to the full room. It keeps no state of its own.
class FloatingMiniChatContent : public View {
public:
    // `panelHeight`: the panel's height, which the composer's emoji, sticker and GIF panel keeps to.
    FloatingMiniChatContent(std::shared_ptr<AppModel> model, std::function<void()> onOpenFullScreen,
                            platform::UserDefaults* defaults, double panelHeight)
        : model_(std::move(model)),
          onOpenFullScreen_(std::move(onOpenFullScreen)),
          defaults_(defaults),
          panelHeight_(panelHeight) {}

    Node body() override {
        auto app = model_;
        const auto& chat = observe(app->chat).get();
        const bool sending = observe(app->chatSending).get();
        const auto& replyTarget = observe(app->chatReplyTarget).get();
        const platform::UUID scrollRequest = observe(app->chatScrollRequest).get();
        const auto& profile = observe(app->profile).get();
        const auto& error = observe(app->errorMessage).get();
        const bool drafting = !observe(app->chatDraft).get().empty();
        auto client = app->client();

        Node speaker = Text("以 " + (chat.selfNickname.empty() ? std::string("社区用户") : chat.selfNickname) +
                            " 发言");
        speaker.font(Font::caption2())
            .foregroundStyle(AppTheme::muted())
            .accessibilityIdentifier("miniApp.chat.speaker");

        Node timeline = view<ChatTimelineView>(
            chat.messages, client, true, scrollRequest,
            [app](const PortalChatMessage& message) { app->chatReplyTarget = message; }, std::nullopt, defaults_);
        timeline.frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity})
            .accessibilityIdentifier("miniApp.chat.timeline");

        PortalChatComposer::Inputs inputs;
        inputs.draft = Binding<std::string>([app] { return app->chatDraft.get(); },
                                            [app](std::string text) {
                                                app->chatDraft = platform::prefixGraphemes(text, 240);
                                            });
        inputs.busy = sending;
        inputs.replyTarget = replyTarget;
        inputs.compact = true;
        inputs.onSend = [app] {
            platform::spawn(app->executor(), [app, pressed = app->chatDraft.get()]() -> Task<void> {
                co_await app->sendChatDraft(pressed);
            });
        };
        inputs.onCancelReply = [app] { app->chatReplyTarget = std::nullopt; };
        inputs.client = client;
        inputs.onSendMedia = [app](ChatOutgoingMedia media) -> Task<bool> {
            co_return co_await app->sendChatMedia(std::move(media));
        };
        inputs.defaults = defaults_;
        // The composer's panel opened in a panel of the first size (340 points) stood taller than
        // the chat section: its last row of emoji lay over the composer's buttons and the full-room
        // button. There its content keeps to two rows (the timeline gives way, as to the
        // keyboard), and grows with a taller panel up to its own height.
        inputs.panelContentHeight = std::clamp(panelHeight_ - (FloatingMiniAppLayout::defaultHeight - 57), 57.0, 150.0);
        Node composer = view<PortalChatComposer>(std::move(inputs));

        Node open = Button(
            Text("打开完整聊天室")
                .font(Font::caption().bold())
                .foregroundStyle(AppTheme::accent())
                .frame(FrameLimits{.maxWidth = infinity, .minHeight = 34})
                .background(Capsule(RoundedCornerStyle::continuous).fill(AppTheme::pageBackground().opacity(0.62))),
            onOpenFullScreen_);
        // Never squeezed by what stands over it (an error line): the timeline gives the room.
        open.buttonStyle("plain").fixedSize(false, true).id("openChat").accessibilityIdentifier("miniApp.openChat");

        // The secretary's cards, with a model of their own for as long as the section is shown.
        const std::string hostIdentity = client->baseURL().absoluteString() + "|" +
                                         std::to_string(profile ? profile->account.varnuUID : 0);
        Node secretary = view<SecretaryActivityHost>(
            SecretaryActivityServices{&app->executor(), &app->clock(), &app->defaults()});
        // At their own heights from the top, never the cards over one another, above the section or
        // over the composer and the full-room button: a chat section shorter than the cards (the
        // panel's first size is such a section) scrolls them in their band.
        secretary.id("miniApp.secretary|" + hostIdentity)
            .fixedSize(false, true)
            .frame(FrameLimits{.maxWidth = 220, .alignment = Alignment::topTrailing()});

        // The floating window shows no error line of its own: a draft that stayed after a send (or
        // a command refused) says why over the composer. The composer and the full-room button
        // have identities of their own: the line coming (the first letter typed under a standing
        // error) or going leaves them the elements they were, so a letter or a press the page sent
        // before it showed the change still reaches them.
        // The cards lie over the speaker's line and the timeline only, and never over the
        // timeline's foot: there the newest message stays in the clear (at the first size the life
        // card and the lottery strip lay over all the timeline). In the band above it their column
        // scrolls when they are taller than the band (cut at its foot, a card's lower part could
        // not be read or pressed); a press beside them reaches the messages: the column lets
        // presses between its cards through, and a scroll view in such a layer takes no press of
        // its own (the wheel over a card still scrolls it).
        Node newest = Rectangle();
        newest.fill(Color::clear()).frame(std::nullopt, newestMessageRoom).allowsHitTesting(false);
        secretary.frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::topTrailing()});
        Node cardsColumn = ScrollView(secretary, Axis::vertical, false);
        cardsColumn.passesTouchesBetweenControls().accessibilityIdentifier("miniApp.chat.cards");
        Node cards = VStack(HorizontalAlignment::trailing, 0, {cardsColumn, newest});
        cards.frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity, .alignment = Alignment::topTrailing()});
        Node room = VStack(HorizontalAlignment::leading, 7, {speaker, timeline});
        room.frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity, .alignment = Alignment::topLeading()})
            .overlay(cards, Alignment::topTrailing())
            .clipShape(Shape::rectangle())
            .id("room");
        std::vector<Node> parts{room};
        // Only the room's own failure: another screen's refusal (a table's, under the table) is not
        // the draft's.
        if (error && drafting && app->errorLineIsChatRooms())
            parts.push_back(ChatSendErrorLine(*error, "miniApp.chat.sendError", true));
        composer.id("composer");
        // The room gives way to the composer whole, as to the keyboard: squeezed beside it, the
        // commands box lay over the input row and took the presses meant for the send button.
        composer.layoutPriority(1);
        parts.push_back(composer);
        parts.push_back(open);
        Node column = VStack(HorizontalAlignment::leading, 7, std::move(parts));
        column.frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity, .alignment = Alignment::topLeading()})
            .accessibilityIdentifier("miniApp.chat");
        return column;
    }

private:
    std::shared_ptr<AppModel> model_;
    std::function<void()> onOpenFullScreen_;
    platform::UserDefaults* defaults_;
    double panelHeight_;
};

// ---- the panel

// The canvas's size and whether it is the window's measured one.
struct CanvasMeasure {
    FloatingMiniAppSize size;
    bool measured = false;
    bool operator==(const CanvasMeasure&) const = default;
};

std::function<void(const PointerEvent&)> dragHandler(std::shared_ptr<FloatingMiniAppPanel::Drag> drag,
                                                     Binding<FloatingMiniAppSize> translation,
                                                     std::function<void(FloatingMiniAppSize)> onEnded) {
    return [drag, translation, onEnded](const PointerEvent& e) {
        auto travelled = [&] { return FloatingMiniAppSize{e.windowX - drag->start->x, e.windowY - drag->start->y}; };
        switch (e.phase) {
            case PointerEvent::Phase::down:
                drag->start = FloatingMiniAppPoint{e.windowX, e.windowY};
                drag->dragging = false;
                break;
            case PointerEvent::Phase::move: {
                if (!drag->start) break;
                const FloatingMiniAppSize t = travelled();
                if (!drag->dragging && std::hypot(t.width, t.height) < 1) break;
                drag->dragging = true;
                translation.set(t);
                break;
            }
            case PointerEvent::Phase::up: {
                if (!drag->start) break;
                const FloatingMiniAppSize t = travelled();
                const bool ended = drag->dragging || std::hypot(t.width, t.height) >= 1;
                *drag = FloatingMiniAppPanel::Drag{};
                // The translation goes back to zero before the end is handed up, so the panel never
                // applies it twice.
                translation.set(FloatingMiniAppSize{});
                if (ended) onEnded(t);
                break;
            }
            case PointerEvent::Phase::cancel:
                *drag = FloatingMiniAppPanel::Drag{};
                translation.set(FloatingMiniAppSize{});
                break;
            default: break;
        }
    };
}

}  // namespace

FloatingMiniAppLayout FloatingMiniAppPanel::displayedLayout() const {
    return displayedLayout(in_.layout, in_.canvas, moveTranslation_.get(), resizeTranslation_.get());
}

Node FloatingMiniAppPanel::body() {
    const FloatingMiniAppLayout frame = displayedLayout();

    // ---- header: the title block carries the move drag
    Node titleBlock = VStack(HorizontalAlignment::leading, 2,
                             {Text("Varnu 小程序").font(Font::subheadline().bold()).foregroundStyle(AppTheme::ink()),
                              Text("拖动标题栏移动 · 右下角调整大小")
                                  .font(Font::system(9))
                                  .foregroundStyle(AppTheme::muted())
                                  .lineLimit(1)});
    titleBlock.contentShape(Shape::rectangle())
        .onPointer(dragHandler(moveDrag_.get(), moveTranslation_.binding(), in_.onMoveEnded))
        .accessibilityIdentifier("miniApp.titleBar");
    std::vector<Node> header{titleBlock, Spacer(2)};
    if (in_.onHide) {
        Node hide = Button(Text("隐藏").font(Font::caption()).foregroundStyle(AppTheme::ink()), in_.onHide);
        hide.buttonStyle("plain")
            .attribute("accessibilityHint", "隐藏后需要在设置中重新开启")
            .accessibilityIdentifier("miniApp.hide");
        header.push_back(hide);
    }
    Node close = Button(Text("关闭")
                            .font(Font::caption().bold())
                            .foregroundStyle(AppTheme::ink())
                            .padding(EdgeInsets{5, 8, 5, 8})
                            .background(
                                Capsule(RoundedCornerStyle::continuous).fill(AppTheme::pageBackground().opacity(0.65))),
                        in_.onClose);
    close.buttonStyle("plain").accessibilityIdentifier("miniApp.close");
    header.push_back(close);

    // ---- section switch
    std::vector<Node> switches;
    for (FloatingMiniAppSection s : {FloatingMiniAppSection::games, FloatingMiniAppSection::chat}) {
        const bool current = s == in_.section;
        Node label = Label(s == FloatingMiniAppSection::games ? "游戏" : "聊天",
                           s == FloatingMiniAppSection::games ? "gamecontroller.fill" : "message.fill");
        label.font(Font::caption().bold())
            .foregroundStyle(current ? AppTheme::ink() : AppTheme::muted())
            .frame(FrameLimits{.maxWidth = infinity, .minHeight = 32})
            .background(RoundedRectangle(10, RoundedCornerStyle::continuous)
                            .fill(current ? AppTheme::accent().opacity(0.24) : Color::clear()));
        auto change = in_.onSectionChange;
        Node button = Button(label, [change, s] { change(s); });
        button.buttonStyle("plain").accessibilityIdentifier("miniApp.section." + std::string(rawValue(s)));
        if (current) button.accessibilityAddTraits("isSelected");
        switches.push_back(std::move(button));
    }
    Node sectionSwitch = HStack(VerticalAlignment::center, 4, std::move(switches));
    sectionSwitch.padding(3)
        .background(RoundedRectangle(13, RoundedCornerStyle::continuous).fill(AppTheme::pageBackground().opacity(0.58)))
        .overlay(RoundedRectangle(13, RoundedCornerStyle::continuous).stroke(AppTheme::line(), 1))
        // At its own height: the chat section's timeline, not the switch, gives way in a small panel.
        .fixedSize(false, true);

    // ---- the section
    Node content = in_.section == FloatingMiniAppSection::chat
                       ? view<FloatingMiniChatContent>(in_.model, in_.onOpenFullScreen, in_.defaults,
                                                       in_.layout.size.height)
                       : view<FloatingMiniGameContent>(in_.model, in_.selectedGame, in_.onGameChange,
                                                       in_.onOpenFullScreen, in_.defaults);
    content.id(std::string(rawValue(in_.section)));

    Node column = VStack(HorizontalAlignment::leading, 8,
                         {HStack(VerticalAlignment::center, 8, std::move(header)), sectionSwitch, content});
    column.padding(10).frame(
        FrameLimits{.maxWidth = infinity, .maxHeight = infinity, .alignment = Alignment::topLeading()});

    // ---- the corner handle carries the resize drag
    // The whole 48-point square takes the press, not only its 14-point symbol: the square is the
    // stack the drag hangs on, its rounded fill stretching it to the frame.
    Node glyph = Image("arrow.down.right.and.arrow.up.left");
    glyph.font(Font::system(14).bold()).foregroundStyle(AppTheme::accent());
    Node handle = ZStack(
        Alignment::center(),
        {RoundedRectangle(12, RoundedCornerStyle::continuous).fill(AppTheme::pageBackground().opacity(0.25)), glyph});
    handle.frame(48, 48)
        .contentShape(Shape::rectangle())
        .onPointer(dragHandler(resizeDrag_.get(), resizeTranslation_.binding(), in_.onResizeEnded))
        .accessibilityLabel("调整小程序窗口大小")
        .accessibilityIdentifier("miniApp.resize");

    const Shape outline = Shape::roundedRectangle(18, RoundedCornerStyle::continuous);
    Node panel = ZStack(Alignment::bottomTrailing(), {column, handle});
    // The panel is placed by its insets in the canvas, and its shadow is its background's: a moved
    // or shadowed layer around the content holds what the page shows at a fixed place in the window,
    // so a message's menu opened in the chat stood off by the panel's place, cut by its edges, and
    // a press on it reached the screen below.
    Node background = RoundedRectangle(18, RoundedCornerStyle::continuous);
    background.fill(AppTheme::surface().opacity(in_.panelOpacity)).shadow(Color::black().opacity(0.38), 16, 0, 8);
    panel.clipShape(outline)
        .background(std::move(background))
        .overlay(RoundedRectangle(18, RoundedCornerStyle::continuous).stroke(AppTheme::accent().opacity(0.42), 1))
        .accessibilityLabel(FloatingMiniAppView::accessibilityLabel(frame.size))
        .frame(frame.size.width, frame.size.height)
        .contentShape(outline)
        .accessibilityIdentifier("miniApp.panel");
    Node placed = VStack(HorizontalAlignment::leading, 0, {panel});
    placed.padding(EdgeInsets{frame.origin.y, frame.origin.x, 0, 0})
        .frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity, .alignment = Alignment::topLeading()})
        .passesTouchesBetweenControls()
        .zIndex(2);
    return placed;
}

std::string_view rawValue(FloatingMiniAppSection section) {
    return section == FloatingMiniAppSection::chat ? "chat" : "games";
}

FloatingMiniAppView::FloatingMiniAppView(Binding<AppTab> selection, bool playerVisible,
                                         platform::UserDefaults* defaults, double bottomRoom)
    : selection_(std::move(selection)),
      playerVisible_(playerVisible),
      defaults_(defaults),
      bottomRoom_(bottomRoom),
      playerEnabled_(this, playerEnabledKey, true, defaults),
      storedOpacity_(this, opacityKey, 0.91, defaults),
      lastSectionRaw_(this, lastSectionKey, "games", defaults),
      lastGameRaw_(this, lastGameKey, "zhajinhua", defaults),
      layout_(this, FloatingMiniAppLayout::load(settingsOf(defaults))) {}

FloatingMiniAppSection FloatingMiniAppView::section(std::string_view lastSectionRaw) {
    return lastSectionRaw == "chat" ? FloatingMiniAppSection::chat : FloatingMiniAppSection::games;
}

double FloatingMiniAppView::panelOpacity(double storedOpacity) {
    const double value = std::isfinite(storedOpacity) ? storedOpacity : 0.91;
    return std::min(std::max(value, 0.45), 1.0);
}

std::string FloatingMiniAppView::accessibilityLabel(const FloatingMiniAppSize& size) {
    auto whole = [](double v) { return std::to_string(static_cast<long long>(std::isfinite(v) ? std::trunc(v) : 0)); };
    return "Varnu 小程序浮窗，大小 " + whole(size.width) + "×" + whole(size.height);
}

Node FloatingMiniAppView::body() {
    const bool playerEnabled = playerEnabled_.get();
    if (playerVisible_ && !playerEnabled) {
        Node nothing = EmptyView();
        nothing.accessibilityIdentifier("floating.miniApp");
        return nothing;
    }
    auto app = environmentObject<AppModel>();
    const ScenePhase phase = environment().scenePhase;
    const FloatingMiniAppSection section = FloatingMiniAppView::section(lastSectionRaw_.get());
    const PortalGameKind game = gameOf(lastGameRaw_.get());
    const bool expanded = expanded_.get();
    const bool playerVisible = playerVisible_;
    const double bottomRoom = bottomRoom_;
    const double opacity = panelOpacity(storedOpacity_.get());
    const FloatingMiniAppLayout current = layout_.get();

    auto expandedBinding = expanded_.binding();
    auto layoutBinding = layout_.binding();
    auto sectionRaw = lastSectionRaw_.binding();
    auto gameRaw = lastGameRaw_.binding();
    auto enabled = playerEnabled_.binding();
    auto selection = selection_;
    platform::UserDefaults* defaults = defaults_;
    auto remember = [layoutBinding, defaults](const FloatingMiniAppLayout& layout) {
        layoutBinding.set(layout);
        layout.save(settingsOf(defaults));
    };

    Node canvas = GeometryReader([=](const GeometryProxy& proxy) {
        const FloatingMiniAppSize size{proxy.width, std::max(proxy.height - bottomRoom, 0.0)};
        const bool measured = proxy.measured;
        const FloatingMiniAppLayout frame = floatingMiniAppFrame(size, current);
        std::vector<Node> layers;
        if (expanded && app) {
            FloatingMiniAppPanel::Inputs in;
            in.model = app;
            in.section = section;
            in.selectedGame = game;
            in.panelOpacity = opacity;
            in.layout = frame;
            in.onSectionChange = [sectionRaw](FloatingMiniAppSection s) { sectionRaw.set(std::string(rawValue(s))); };
            in.onGameChange = [gameRaw](PortalGameKind kind) { gameRaw.set(std::string(rawValue(kind))); };
            in.onOpenFullScreen = [selection, sectionRaw, expandedBinding] {
                selection.set(sectionRaw.get() == "chat" ? AppTab::chat : AppTab::games);
                expandedBinding.set(false);
            };
            in.onClose = [expandedBinding] { expandedBinding.set(false); };
            if (playerVisible) {
                in.onHide = [expandedBinding, enabled] {
                    expandedBinding.set(false);
                    enabled.set(false);
                };
            }
            in.canvas = size;
            // A drag ends on the layout kept at its end, not on the one this render drew: under load
            // the window can take a move's release and the next resize in one turn, before drawing
            // again, and the resize must not put the panel back where the move began.
            in.onMoveEnded = [remember, layoutBinding, size](FloatingMiniAppSize t) {
                remember(floatingMiniMovedLayout(floatingMiniAppFrame(size, layoutBinding.get()), size, t));
            };
            in.onResizeEnded = [remember, layoutBinding, size](FloatingMiniAppSize t) {
                remember(floatingMiniResizedLayout(floatingMiniAppFrame(size, layoutBinding.get()), size, t));
            };
            in.defaults = defaults;
            layers.push_back(view<FloatingMiniAppPanel>(std::move(in)));
        } else {
            Node mark = Image("sparkles");
            mark.font(Font::system(16, Font::Weight::black))
                .foregroundStyle(AppTheme::pageBackground())
                .frame(38, 38)
                .background(Circle().fill(AppTheme::accent()))
                .overlay(Circle().stroke(AppTheme::ink().opacity(0.75), 1))
                .shadow(Color::black().opacity(0.35), 8, 0, 4)
                .frame(50, 50)
                .contentShape(Shape::circle());
            Node launcher = Button(mark, [expandedBinding] { expandedBinding.set(true); });
            // The button's own box is the 50-point square: only the circle in it opens the panel,
            // and a press in the square's corners reaches the home below (a shortcut scrolled there).
            launcher.buttonStyle("plain")
                .contentShape(Shape::circle())
                .accessibilityLabel("打开 Varnu 小程序")
                .accessibilityIdentifier("miniApp.launcher");
            // Over the player the launcher waits below the chrome's top row of 56-point buttons,
            // whose trailing one (the media information) it would otherwise cover and take.
            const double top = playerVisible ? proxy.safeAreaInsets.top + 6 + playerTopRow : 10;
            const double trailing = playerVisible ? 0 : 14;
            const double shift = std::max(proxy.safeAreaInsets.trailing - 10, 0.0);
            Node place = VStack(HorizontalAlignment::trailing, 0, {launcher});
            place.padding(EdgeInsets{top, 0, 0, trailing})
                .offset(shift, 0)
                .opacity(playerVisible ? 0.4 : 1)
                .frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity, .alignment = Alignment::topTrailing()})
                .zIndex(2);
            layers.push_back(std::move(place));
        }
        Node stack = ZStack(Alignment::topLeading(), std::move(layers));
        stack.frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity, .alignment = Alignment::topLeading()})
            .attribute("coordinateSpace", "varnu.floating-mini-app.canvas")
            .onAppear([remember, frame, measured] {
                if (measured) remember(frame);
            })
            // The window's real size arriving counts as a change of the canvas: until then the
            // stand-in size only places the panel and nothing is stored from it.
            .onChange(CanvasMeasure{size, measured}, [remember, layoutBinding](const CanvasMeasure& now) {
                if (now.measured) remember(floatingMiniAppFrame(now.size, layoutBinding.get()));
            });
        return stack;
    });
    // Only the launcher and the panel take the pointer: a press anywhere else reaches the screen below.
    canvas.passesTouchesBetweenControls()
        .zIndex(playerVisible ? 1000 : 100)
        .accessibilityIdentifier("floating.miniApp");

    // Keeps the open section current while the window is open and the scene active.
    const std::string identity = std::string(expanded ? "open" : "closed") + "|" + std::string(rawValue(section)) +
                                 "|" + std::string(rawValue(game)) + "|" + std::string(rawValue(phase)) + "|" +
                                 (playerEnabled ? "on" : "off");
    canvas.task(identity, TaskPriority::userInitiated,
                [app, expanded, playerVisible, playerEnabled, phase, section, game]() -> Task<void> {
                    if (!app || !expanded || (playerVisible && !playerEnabled) || phase != ScenePhase::active)
                        co_return;
                    auto pause = [app](std::chrono::seconds length) -> Task<bool> {
                        try {
                            co_await platform::sleepFor(app->clock(), length);
                        } catch (const platform::CancellationError&) {
                            co_return false;
                        }
                        co_return !platform::isCancelled();
                    };
                    if (section == FloatingMiniAppSection::chat) {
                        co_await app->refreshChat(0, true);
                        while (!platform::isCancelled()) {
                            if (!co_await pause(std::chrono::seconds(1))) co_return;
                            co_await app->refreshChat(app->chat.get().lastMessageID, false);
                        }
                        co_return;
                    }
                    // The chosen game's own state: the wheel, the horse, or the card tables' lobby.
                    auto refresh = [app, game]() -> Task<void> {
                        if (game == PortalGameKind::lucky) {
                            co_await app->refreshLucky();
                        } else if (game == PortalGameKind::horse) {
                            co_await app->refreshHorse();
                        } else {
                            co_await app->refreshGameLobby();
                        }
                    };
                    co_await refresh();
                    while (!platform::isCancelled()) {
                        if (!co_await pause(std::chrono::seconds(3))) co_return;
                        co_await refresh();
                    }
                });
    return canvas;
}

}  // namespace varnu
