// The chat room's views: the message row, the timeline, the composer stand-in and the chat tab.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "Platform/Concurrency/Sleep.h"
#include "Platform/Foundation/Text.h"
#include "VarnuIOS/chatroom/ChatAttributedText.h"
#include "VarnuIOS/chatroom/ChatAvatar.h"
#include "VarnuIOS/chatroom/ChatEnvironment.h"
#include "VarnuIOS/chatroom/ChatGameSignupCard.h"
#include "VarnuIOS/chatroom/ChatMediaImage.h"
#include "VarnuIOS/chatroom/ChatMessageRow.h"
#include "VarnuIOS/chatroom/ChatNeighbours.h"
#include "VarnuIOS/chatroom/ChatTimelineView.h"
#include "VarnuIOS/chatroom/ChatView.h"
#include "VarnuIOS/chatroom/ChatWallpaper.h"
#include "VarnuIOS/chatroom/PortalChatComposer.h"
#include "VarnuIOS/chatroom/RainbowChatName.h"
#include "VarnuIOS/look/AppTheme.h"
#include "VarnuIOS/look/SharedLook.h"
#include "VarnuIOS/model/chat/ChatMediaReference.h"
#include "VarnuIOS/model/chat/ChatMessageGrouping.h"
#include "VarnuIOS/portal/PortalClient.h"
#include "VarnuIOS/secretary/SecretaryViews.h"
#include "VarnuIOS/session/AppModel.h"

namespace varnu {

using namespace platform::ui;
using platform::Task;

// ---- message row ------------------------------------------------------------------------------------

std::string ChatMessageRow::timeLabel(std::int64_t createdAtMilliseconds) {
    if (createdAtMilliseconds < 1) return {};
    const time_t seconds = static_cast<time_t>(createdAtMilliseconds / 1000);
    struct tm local {};
    if (!localtime_r(&seconds, &local)) return {};
    char text[8];
    std::strftime(text, sizeof text, "%H:%M", &local);
    return text;
}

namespace {

// The timeline's scroll view and the header's copy over the floating hosts, as the hosts that
// follow the timeline's scrolling name them.
constexpr std::string_view chatTimelineName = "chat.timeline";
constexpr std::string_view chatHeaderCopyName = "chat.headerCopy";

// A member's text with the inline Markdown it carries: strong, emphasis, code and strike-through as
// written, a link's label underlined in the accent and opened by a tap (through the window's
// openURL), with its address beside it in the muted colour (the label never hides where it leads).
// A text without any of them stays one plain text, and so does one of more runs than a message of
// the room's 240 characters can hold (a peer's text of thousands of markers would otherwise become
// thousands of pieces of the page).
Node messageText(const std::string& text) {
    constexpr std::size_t mostStyledRuns = 240;
    const ChatAttributedText attributed = chatAttributedText(text);
    const bool styled = attributed.runs.size() <= mostStyledRuns &&
                        std::any_of(attributed.runs.begin(), attributed.runs.end(), [](const ChatTextRun& run) {
                            return run.strong || run.emphasis || run.code || run.strikethrough || !run.link.empty();
                        });
    if (!styled) return Text(attributed.plainText());
    std::vector<TextRun> runs;
    for (const ChatTextRun& run : attributed.runs) {
        TextRun shown;
        shown.text = run.text;
        if (run.strong) shown.weight = Font::Weight::bold;
        shown.italic = run.emphasis;
        shown.strikethrough = run.strikethrough;
        if (run.code) {
            shown.family = "Menlo";
            shown.color = AppTheme::highlight();
        }
        if (!run.link.empty()) {
            shown.underline = true;
            shown.color = AppTheme::accent();
            shown.link = run.link;  // the member opens it with a tap; the address stays beside it
        }
        runs.push_back(std::move(shown));
        if (!run.link.empty() && run.link != run.text) {
            TextRun target;
            target.text = " (" + run.link + ")";
            target.color = AppTheme::muted();
            runs.push_back(std::move(target));
        }
    }
    return Text(std::move(runs));
}

}  // namespace

bool ChatMessageRow::hasDetachedTime(const PortalChatMessage& m) {
    return m.gameSignup || ChatMediaReference::parse(m.text) || m.kind == "lottery_notice" ||
           (m.kind == "torrent_notice" && m.torrent && m.torrent->isOwnSite());
}

Node ChatMessageRow::body() {
    const PortalChatMessage& m = row_.message;
    const double avatarSize = compact_ ? 32 : 44;
    const double spacing = compact_ ? 8 : 12;
    const double inner = compact_ ? 4 : 7;
    const double inset = compact_ ? 10 : 14;
    const double radius = compact_ ? 12 : 18;
    const Font textFont = compact_ ? Font::subheadline() : Font::body();
    const std::string id = std::to_string(m.id);

    std::vector<Node> parts;
    if (row_.showName) {
        const std::string name = m.isSelf ? "我 · " + m.nickname : m.nickname;
        std::vector<Node> line{view<RainbowChatName>(name, m.senderKey.value_or(m.nickname))};
        if (m.isAssistant) {
            line.push_back(Text("AI").font(Font::caption2().bold()).foregroundStyle(AppTheme::highlight()));
        } else if (platform::lowercased(m.source) == "telegram") {
            line.push_back(view<ChatTelegramBadge>(m.telegramFirstName));
        }
        parts.push_back(HStack(VerticalAlignment::center, 7, std::move(line)));
    }
    if (m.replyTo) {
        Node header = HStack(VerticalAlignment::center, 3,
                             {Text("回复").font(Font::caption()).foregroundStyle(AppTheme::muted()),
                              view<RainbowChatName>(m.replyTo->nickname, std::string())});
        Node quoted = VStack(HorizontalAlignment::leading, 2, {header, view<ChatReplyContent>(m.replyTo->text, client_)});
        quoted.padding(EdgeSet(Edge::leading), 8)
            .overlay(Rectangle().fill(AppTheme::accent()).frame(3, std::nullopt), Alignment::leading())
            .accessibilityIdentifier("chat.quote." + id);
        parts.push_back(quoted);
    }
    const std::string time = timeLabel(m.createdAtMilliseconds);
    auto timeText = [&] {
        Node label = Text(time);
        label.font(Font::caption2()).foregroundStyle(AppTheme::muted()).lineLimit(1).fixedSize();
        return label;
    };
    if (m.gameSignup) {
        parts.push_back(view<ChatGameSignupCard>(*m.gameSignup, client_));
    } else if (ChatMediaReference::parse(m.text)) {
        parts.push_back(view<ChatMediaImage>(m.text, client_, compact_ ? 120 : 160, compact_ ? 90 : 128, true));
    } else if (m.kind == "lottery_notice" && m.lottery) {
        parts.push_back(view<LotteryNoticeCard>(*m.lottery, m.text));
    } else if (m.kind == "torrent_notice" && m.torrent && m.torrent->isOwnSite()) {
        parts.push_back(view<TorrentNoticeCard>(*m.torrent));
    } else {
        Node text = messageText(m.text);
        text.font(textFont).foregroundStyle(AppTheme::ink()).textSelectionEnabled().accessibilityIdentifier("chat.text." + id);
        parts.push_back(HStack(VerticalAlignment::lastTextBaseline, 8, {text, timeText()}));
    }
    if (hasDetachedTime(m)) {
        Node line = timeText();
        line.frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::trailing()});
        parts.push_back(line);
    }

    auto reply = onReply_;
    const PortalChatMessage message = m;
    Node bubble = VStack(HorizontalAlignment::leading, inner, std::move(parts));
    bubble.padding(inset)
        .background(m.isSelf ? AppTheme::accent().opacity(0.15) : AppTheme::surface())
        .clipShape(Shape::roundedRectangle(radius, RoundedCornerStyle::continuous))
        .overlay(RoundedRectangle(radius, RoundedCornerStyle::continuous).stroke(AppTheme::line(), 1))
        .contextMenu({Button("回复", [reply, message] {
            if (reply) reply(message);
        })})
        .accessibilityIdentifier("chat.message." + id);

    Node avatar;
    if (row_.showAvatar) {
        avatar = view<ChatAvatar>(m.avatarURL, m.nickname, m.isSelf, avatarSize);
    } else {
        avatar = Rectangle().fill(Color::clear());
        avatar.frame(avatarSize, avatarSize).accessibilityHidden();
    }
    // A bubble with its time on a line of its own (a card, a picture) takes all the width beside the
    // avatar and the 24 points kept on the other side: a spacer free to grow would share that width
    // with the bubble, and a notice card would be squeezed to half the row.
    Node side = Spacer(24);
    if (hasDetachedTime(m)) side.frame(24, std::nullopt);
    Node row = m.isSelf ? HStack(VerticalAlignment::bottom, spacing, {side, bubble, avatar})
                        : HStack(VerticalAlignment::bottom, spacing, {avatar, bubble, side});
    if (row_.showName) row.padding(EdgeSet(Edge::top), 12);
    row.accessibilityAction("回复", [reply, message] {
        if (reply) reply(message);
    });
    return row;
}

// ---- timeline ---------------------------------------------------------------------------------------

ChatTimelineView::ChatTimelineView(std::vector<PortalChatMessage> messages, std::shared_ptr<PortalClient> client,
                                   bool compact, platform::UUID scrollRequest,
                                   std::function<void(const PortalChatMessage&)> onReply, std::optional<Node> header,
                                   platform::UserDefaults* defaults, double trailingRoom,
                                   std::function<void(const ScrollGeometry&)> onScrolled)
    : messages_(std::move(messages)),
      client_(std::move(client)),
      compact_(compact),
      scrollRequest_(scrollRequest),
      onReply_(std::move(onReply)),
      header_(std::move(header)),
      trailingRoom_(trailingRoom),
      onScrolled_(std::move(onScrolled)),
      showsGameNotices_(this, gameNoticesKey, true, defaults) {}

bool ChatTimelineView::nearBottom(const ScrollGeometry& g) {
    return g.contentHeight - g.contentOffsetY - g.containerHeight <= nearBottomDistance;
}

void ChatTimelineView::scrolled(Follow& follow, const ScrollGeometry& geometry) {
    follow.geometry = geometry;
    const bool near = nearBottom(geometry);
    const bool moving = follow.phase == ScrollPhase::tracking || follow.phase == ScrollPhase::interacting ||
                        follow.phase == ScrollPhase::decelerating;
    // Only the member's own moves decide; content growing or a programmatic scroll does not.
    if (moving && follow.lastNearBottom != near) follow.followsLatest = near;
    follow.lastNearBottom = near;
}

void ChatTimelineView::phaseChanged(Follow& follow, ScrollPhase phase) {
    follow.phase = phase;
    if (phase == ScrollPhase::idle) follow.followsLatest = nearBottom(follow.geometry);
}

Node ChatTimelineView::body() {
    const std::vector<PortalChatMessage> visible = filterGameNotices(messages_, showsGameNotices_.get());
    std::vector<ChatMessageGrouping::Row> rows = ChatMessageGrouping::rows(visible);
    std::vector<std::int64_t> ids;
    ids.reserve(visible.size());
    for (const auto& message : visible) ids.push_back(message.id);

    auto follow = follow_.get();
    auto resting = resting_.binding();
    const bool idle = resting_.get();
    auto client = client_;
    auto onReply = onReply_;
    const bool compact = compact_;
    const std::optional<Node> header = header_;
    const platform::UUID request = scrollRequest_;
    const bool empty = visible.empty();
    const double trailingRoom = trailingRoom_;
    auto onScrolled = onScrolled_;

    return ScrollViewReader([rows = std::move(rows), ids = std::move(ids), follow, resting, idle, client, onReply,
                             compact, header, request, empty, trailingRoom,
                             onScrolled](const ScrollViewProxy& proxy) -> Node {
        std::vector<Node> children;
        if (header) children.push_back(*header);
        children.push_back(ForEach(rows, [](const ChatMessageGrouping::Row& row) { return row.message.id; },
                                   [&](const ChatMessageGrouping::Row& row) { return view<ChatMessageRow>(row, client, compact, onReply); }));
        if (empty) {
            Node none = Text("暂时没有消息");
            none.font(Font::caption()).foregroundStyle(AppTheme::muted()).padding(EdgeSet::vertical(), 20);
            children.push_back(none);
        }
        Node anchor = Rectangle().fill(Color::clear());
        anchor.frame(std::nullopt, 1).id(bottomAnchor);
        children.push_back(anchor);

        Node stack = LazyVStack(HorizontalAlignment::leading, 6, std::move(children));
        stack.padding(EdgeSet::horizontal(), compact ? 2 : 20)
            .padding(EdgeSet(Edge::trailing), trailingRoom)
            .padding(EdgeSet(Edge::bottom), 12)
            .environment(
                [idle](EnvironmentValues& values) { values.values[std::string(chatNameAnimationsAllowedKey)] = idle; });
        // The room opens on its newest messages and builds older ones as the member scrolls up:
        // a room of hundreds of messages lays out a screen of them, not all.
        Node scroll = ScrollView(stack, Axis::vertical, false);
        scroll.defaultScrollAnchor(UnitPoint::bottom());
        auto toBottom = [proxy] { proxy.scrollTo(bottomAnchor, UnitPoint::bottom()); };
        scroll
            .onScrollGeometryChange([follow, onScrolled](const ScrollGeometry& geometry) {
                scrolled(*follow, geometry);
                if (onScrolled) onScrolled(geometry);
            })
            .onScrollPhaseChange([follow, resting](ScrollPhase, ScrollPhase now) {
                phaseChanged(*follow, now);
                if (resting.get() != (now == ScrollPhase::idle)) resting.set(now == ScrollPhase::idle);
            })
            .onAppear(toBottom)
            .onChange(ids,
                      [follow, toBottom] {
                          if (follow->followsLatest) toBottom();
                      })
            .onChange(request,
                      [follow, toBottom] {
                          follow->followsLatest = true;
                          toBottom();
                      })
            .accessibilityIdentifier("chat.timeline")
            .scrollName(std::string(chatTimelineName));
        return scroll;
    });
}

// ---- composer ---------------------------------------------------------------------------------------

// ---- the chat tab -----------------------------------------------------------------------------------

Node ChatSendErrorLine(const std::string& error, const std::string& identifier, bool compact) {
    Node line = Text(error);
    line.font(compact ? Font::caption2() : Font::caption())
        .foregroundStyle(AppTheme::danger())
        .lineLimit(2)
        .frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()})
        .padding(EdgeSet::horizontal(), compact ? 10 : 20)
        .padding(EdgeSet::vertical(), compact ? 4 : 6)
        .background(AppTheme::surface())
        .fixedSize(false, true)
        .accessibilityIdentifier(identifier)
        .id("sendError");
    return line;
}

namespace {
// How far down the room's header reaches with its trailing column: its 20 points of padding, the
// status badge (a caption line and 8 points above and below it), the 18 points between and the
// refresh button's title-2 symbol, with a few points to spare.
constexpr double chatHeaderTrailingDepth = 100;
// More than the room's header stands tall with an error line of two lines under its own.
constexpr double chatHeaderMostDepth = 300;
// The secretary's cards' column at its widest (the life card, at most 300 points) with the 20 points
// it keeps from the trailing edge.
constexpr double chatCardsColumnWidth = 320;
// The foot of the timeline the secretary's cards leave clear for the newest message: a game's
// sign-up card (its sender's name, its title and its button) with the timeline's inset under it.
constexpr double newestMessageRoom = 156;
// The least height of the cards' band on a phone: on a small one (320 x 568) the header's wrapped
// lines, the packets and the newest message's room left the band a sliver, and the life card, the
// lottery strip and the drop card could be neither seen nor reached. The band keeps the life card
// and the strip's head there, over the newest message's room (the cards fold away from it).
constexpr double chatCardsLeastBand = 150;
}  // namespace

Node ChatView::body() {
    auto app = environmentObject<AppModel>();
    const auto& chat = observe(app->chat).get();
    const auto& error = observe(app->errorMessage).get();
    const bool refreshing = observe(app->chatRefreshing).get();
    const bool sending = observe(app->chatSending).get();
    const auto& replyTarget = observe(app->chatReplyTarget).get();
    const platform::UUID scrollRequest = observe(app->chatScrollRequest).get();
    const auto& profile = observe(app->profile).get();
    const bool drafting = !observe(app->chatDraft).get().empty();
    const ScenePhase phase = environment().scenePhase;
    auto client = app->client();

    const bool phoneWidth = environment().horizontalSizeClass == UserInterfaceSizeClass::compact;
    // A room as low as a phone's on its side (wider than a phone) has no height below the header for
    // the secretary's cards: standing over the messages from the top down to the foot, they lay over
    // the member's own messages at the trailing side and the newest message's foot. There the cards
    // take a trailing column of their own from the top of the room, and the messages (the header
    // with them) keep to the room beside it.
    const bool lowRoom = !phoneWidth && environment().verticalSizeClass == UserInterfaceSizeClass::compact;
    const double sideRoom = lowRoom ? chatCardsColumnWidth : 0;

    // ---- the room's header
    // `live`: the header itself. Otherwise a copy of its lines that takes the header's place in the
    // floating hosts' column on a phone, unseen, unheard and let through by presses: the hosts
    // stand below the header's lines however they wrap and whatever error they say.
    auto makeHeader = [&](bool live) {
        auto named = [live](Node node, const char* identifier) {
            if (live) node.accessibilityIdentifier(identifier);
            return node;
        };
        std::vector<Node> lines{
            named(Text("Varnu 公共聊天室").font(Font::title3().bold()).foregroundStyle(AppTheme::ink()), "chat.title"),
            named(Text("默认昵称 · 长按消息可回复").foregroundStyle(AppTheme::muted()), "chat.hint"),
            named(Text("当前昵称：" + chat.selfNickname)
                      .font(Font::subheadline())
                      .foregroundStyle(AppTheme::muted())
                      .padding(EdgeSet(Edge::top), 12),
                  "chat.nickname")};
        if (error)
            lines.push_back(
                named(Text(*error).font(Font::caption()).foregroundStyle(AppTheme::danger()), "chat.error"));
        Node refreshLabel = refreshing ? ProgressView().tint(AppTheme::accent())
                                       : Image("arrow.clockwise").font(Font::title2());
        Node refresh = refreshLabel;
        if (live) {
            refresh = Button(refreshLabel, [app] {
                platform::spawn(app->executor(), [app]() -> Task<void> { co_await app->refreshChat(0, true); });
            });
            refresh.buttonStyle("plain")
                .foregroundStyle(AppTheme::accent())
                .accessibilityLabel("刷新")
                .accessibilityIdentifier("chat.refresh");
        }
        // The badge keeps its ideal width, and so does the column that holds it: the lines beside it
        // wrap first (on a narrow phone the column gave way instead and the badge read "在…").
        Node status = VStack(HorizontalAlignment::center, 18, {statusBadge("在线", AppTheme::muted()), refresh});
        status.fixedSize(true, false);
        Node header = HStack(VerticalAlignment::top, 8,
                             {VStack(HorizontalAlignment::leading, 6, std::move(lines)), Spacer(), std::move(status)});
        header.padding(20);
        if (!live) {
            // In the room's width less the timeline's 20 points a side (and in a low room the cards'
            // column beside it), as the header stands there.
            // Held at its own height: in a low room the packets' column takes none of the cards'
            // column's height, and a copy squeezed to nothing there left the capsules at the top.
            header.padding(EdgeSet::horizontal(), 20)
                .padding(EdgeSet(Edge::trailing), sideRoom)
                .fixedSize(false, true)
                .hidden()
                .accessibilityHidden()
                .allowsHitTesting(false);
        }
        return header;
    };
    auto gap = [](double height) {
        Node none = Rectangle();
        none.fill(Color::clear()).frame(0, height).allowsHitTesting(false);
        return none;
    };
    // Where the hosts stand below the header's lines (a phone, a low room), they follow the header
    // up as the list scrolls it away and stand at the room's top once it has gone (held at the place
    // its lines had at the top of the list, a capsule, on a phone the cards too, floated over the
    // messages of a room read at its newest); they come down with it as it comes back.
    const bool followsHeader = phoneWidth || lowRoom;
    // Where the packets stand below the header's lines, the messages under the header keep their
    // room: the first message's name line lay under a capsule. The room is an unseen copy of the
    // capsules the banner shows, made in the render that shows them, so nothing under the header
    // (nor the cards under the packets on a phone) moves a render after they come or go.
    auto redPacketsShown = redPacketsShown_.get();
    Node header = VStack(HorizontalAlignment::leading, 0,
                         {makeHeader(true), view<ChatRedPacketRoom>(redPacketsShown, followsHeader)});
    // On a phone the cards' band under the packets is as much shorter as the header's copy above it
    // is tall: while the member reads far below the header (two rooms and more), the copy goes and the
    // band reaches down to the newest message's room again. The hosts stand at the room's top there
    // either way; the copy is back, a report later, long before the header comes into sight.
    std::function<void(const ScrollGeometry&)> onScrolled;
    if (phoneWidth) {
        auto headerFar = headerFar_.binding();
        onScrolled = [headerFar](const ScrollGeometry& geometry) {
            const bool far = geometry.contentOffsetY > 2 * geometry.containerHeight + chatHeaderMostDepth;
            if (headerFar.get() != far) headerFar.set(far);
        };
    }
    const bool keepsHeaderCopy = followsHeader && !(phoneWidth && headerFar_.get());

    // ---- timeline with the two floating hosts
    auto dismissRequest = dismissInputRequest_.binding();
    Node timeline = view<ChatTimelineView>(
        chat.messages, client, false, scrollRequest,
        [app](const PortalChatMessage& message) { app->chatReplyTarget = message; }, header, defaults_, sideRoom,
        std::move(onScrolled));
    const std::string hostIdentity =
        client->baseURL().absoluteString() + "|" + std::to_string(profile ? profile->account.varnuUID : 0);
    // The red packets' column is centred in the band between 20 points from the leading edge and
    // 110 from the trailing one (in a low room: over the messages' room, clear of the cards' column);
    // the secretary's cards stand 20 points from the trailing edge.
    Node redPacket = view<ChatRedPacketHost>();
    redPacket.environmentObject(redPacketsShown)
        .id("redPacket|" + hostIdentity)
        .frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::top()})
        .padding(EdgeInsets{0, 20, 0, lowRoom ? sideRoom + 20 : 110});
    Node secretary = view<SecretaryActivityHost>(
        SecretaryActivityServices{&app->executor(), &app->clock(), &app->defaults()});
    // The cards at their own heights from the top of the room; a room shorter than they are (a phone
    // on its side) leaves the lower ones under its edge, never over the composer.
    secretary.id("secretary|" + hostIdentity)
        .fixedSize(false, true)
        .frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::topTrailing()})
        .padding(EdgeSet(Edge::trailing), 20);
    timeline.frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity}).simultaneousTapGesture([dismissRequest] {
        dismissRequest.set(dismissRequest.get() + 1);
    });
    // The header's lines and its trailing column (the status badge and the refresh button, 20
    // points inside the room) lie under the secretary's corner: the cards stand below the header
    // (its unseen copy takes its place in their column), or the button could not be pressed while
    // any card shows and a long error line read cut under the life card.
    //
    // Both hosts stand in one column of one shape at every width, only its measures differ: a
    // window turned or resized across a phone's width and a wider one keeps each host (its model,
    // its polling and an open detail sheet) where it was.
    // A phone's room is narrower than the two corners together (the capsules reach 110 points from
    // the trailing edge, the secretary's cards are up to 300 wide): the secretary stands under the
    // red packets there, so neither covers the other. And the packets' band reaches over the
    // header's lines there (a capsule lay over the room's title): the packets, and the cards under
    // them, stand below the header, through its last line however the lines wrap. Wider, the
    // packets lie over the top of the room and take none of the column's height: the secretary's
    // cards stand in their own corner, below the header's trailing column (its badge and refresh
    // button); below its lines too while an error line stands, which may run under them. Its
    // lines without one end short of the cards there. A room as low as a phone's on its side gives
    // the cards its top (below the header they stood cut at the timeline's foot), in their column
    // beside the messages' room, which the header keeps to.
    // The messages' room beside a low room's cards has no width for the header's lines and a
    // capsule side by side (a capsule lay over the room's title and its second line): the packets
    // stand below the header there as on a phone, taking none of the column's height, which is the
    // cards' from the top.
    // The header's copy stands under the packets (on a phone the cards too) at the room's top, and
    // the page moves them up with each scroll of the list, by no more than the copy's height (the
    // header's own), in the frame that draws the scroll: the capsule stands where the header's lines
    // end, and at the room's top once they have gone. Moved by the app, a report later, the capsule
    // stood over a message a moment on a fast wheel before it went up; and with the copy dropped
    // once the header had gone, the capsule stayed at the room's top over the header's lines as they
    // came back, until the app heard they were in sight.
    Node headerCopy = VStack(HorizontalAlignment::leading, 0, {keepsHeaderCopy ? makeHeader(false) : gap(0)});
    headerCopy.fixedSize(false, true).scrollName(std::string(chatHeaderCopyName));
    Node packets = VStack(HorizontalAlignment::leading, 0, {headerCopy, redPacket});
    if (lowRoom) packets.followsScroll(std::string(chatTimelineName), std::string(chatHeaderCopyName));
    if (!phoneWidth) packets.frame(FrameLimits{.maxHeight = 0, .alignment = Alignment::top()});
    // On a phone the header's copy and the packets keep their height over the cards' least band: the
    // newest message's room gives way to it instead (squeezed, the copy let the cards up over the
    // header's lines and a capsule).
    else packets.fixedSize(false, true);
    Node belowHeader = phoneWidth || lowRoom ? gap(0) : error ? makeHeader(false) : gap(chatHeaderTrailingDepth);
    // The cards in a scroll view of their own, in the band the room leaves them: the life card, an
    // unfolded lottery strip and the drop card are taller than a phone's room below its header (on
    // a phone the drop card lay over the newest sign-up card's button, and under the timeline's
    // edge on a small one). Their column scrolls there; shorter, the cards stand as they are. On a
    // phone the band ends above the timeline's foot, where the newest message (a game's sign-up
    // card with its button, as wide as the room) stays in the clear: older ones scroll there. On a
    // tablet the band reaches the foot: the messages' controls stand at their leading side, clear of
    // the cards, and the drop card stays in sight. In a low room the cards have a column of their
    // own beside the messages, from the top of the room to its foot. Either way a press
    // beside the cards reaches the messages below: the column lets presses between its cards
    // through, and a scroll view in such a layer takes no press of its own (the wheel or a drag on
    // a card still scrolls it).
    // On a phone the messages keep no room for the cards, as they do for the packets: the cards
    // float over the room's first messages while the list stands at its start, and fold to the
    // screen's edge (the life card's chevron, the lottery strip's tab) for the member to read and
    // press what lies under them. A capsule has no fold; a message under it could not be reached.
    Node cardsColumn = ScrollView(secretary, Axis::vertical, false);
    cardsColumn.passesTouchesBetweenControls().accessibilityIdentifier("chat.cards");
    if (phoneWidth) cardsColumn.frame(FrameLimits{.minHeight = chatCardsLeastBand});
    Node cards = VStack(HorizontalAlignment::leading, 0,
                        {packets.id("redPacketColumn"), belowHeader, cardsColumn,
                         gap(phoneWidth ? newestMessageRoom : 0)});
    cards.frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity, .alignment = Alignment::top()});
    // On a phone the cards stand under the packets: they go up with them.
    if (phoneWidth) cards.followsScroll(std::string(chatTimelineName), std::string(chatHeaderCopyName));
    timeline.overlay(cards.id("floatingHosts"), Alignment::topLeading());
    timeline.clipShape(Shape::rectangle());

    // ---- composer
    PortalChatComposer::Inputs inputs;
    inputs.draft = Binding<std::string>([app] { return app->chatDraft.get(); },
                                        [app](std::string text) { app->chatDraft = platform::prefixGraphemes(text, 240); });
    inputs.busy = sending;
    inputs.replyTarget = replyTarget;
    // The draft is taken at the press: keys the window hands over after it belong to the next line.
    // A send settles the error that stood at its press: one it leaves standing (a command refused
    // before the one sent) is no longer the member's to read over the composer of a phone.
    auto settledError = settledError_.binding();
    inputs.onSend = [app, settledError] {
        settledError.set(app->errorMessage.get());
        platform::spawn(app->executor(), [app, pressed = app->chatDraft.get()]() -> Task<void> {
            co_await app->sendChatDraft(pressed);
        });
    };
    inputs.onCancelReply = [app] { app->chatReplyTarget = std::nullopt; };
    inputs.client = client;
    inputs.onSendMedia = [app, settledError](ChatOutgoingMedia media) -> Task<bool> {
        settledError.set(app->errorMessage.get());
        co_return co_await app->sendChatMedia(std::move(media));
    };
    inputs.dismissInputRequest = dismissInputRequest_.get();
    inputs.defaults = defaults_;
    // A room as low as a phone's on its side holds the panel's stickers or GIFs to the emoji grid's
    // height (four rows, 135 points): at the picker's own 230 points beside the field at its most
    // (a draft of several lines) and the tab bar, the picker lay over the panel's kinds and the
    // field over its last row. They scroll there.
    if (environment().verticalSizeClass == UserInterfaceSizeClass::compact) inputs.panelContentHeight = 135;
    Node composer = view<PortalChatComposer>(std::move(inputs));

    std::vector<Node> column{timeline};
    const std::optional<std::string>& settled = settledError_.get();
    // Only the room's own failures stand over the composer: another screen's refusal (a table
    // sign-up in the floating window) read there while drafting as if the draft had failed.
    if (error && app->errorLineIsChatRooms() && (drafting || (phoneWidth && settled != error))) {
        // The header's error line lies at the top of the room, out of sight while the member reads
        // the newest messages: a draft that stayed after a send (or a command refused) says why
        // here, over the composer, until the next send or the draft is cleared. On a phone the
        // header's line lies under the secretary's cards even with the header in sight (the life
        // card over the top-trailing corner reaches across the room): an error that came with no
        // draft (the room unable to reach the portal, a picture that did not go) says itself here
        // too, until it goes or a send settles it.
        column.push_back(ChatSendErrorLine(*error, "chat.sendError"));
    }
    // Keyed, so the line coming and going never makes the composer (and the member's typing) anew.
    composer.id("composer");
    // The timeline gives way to the composer whole: in a room as low as a phone's on its side a
    // full timeline and the composer shared the shortfall by their heights, and "/" left the
    // suggestions box squeezed under the input row and below the window's foot.
    composer.layoutPriority(1);
    column.push_back(composer);
    Node content = VStack(HorizontalAlignment::center, 0, std::move(column));
    Node screen = ZStack({view<ChatWindowBackground>().ignoresSafeArea(), content});
    screen.accessibilityIdentifier("screen.chat");
    // An error gone settles nothing any more: the same text coming again is news.
    screen.onChange(error.has_value(), [settledError](bool shown) {
        if (!shown) settledError.set(std::nullopt);
    });

    // ---- refresh loop while the scene is active
    screen.task(phase, TaskPriority::userInitiated, [app, phase]() -> Task<void> {
        if (phase != ScenePhase::active) co_return;
        co_await app->refreshChat(0, true);
        while (true) {
            if (platform::isCancelled()) co_return;
            try {
                co_await platform::sleepFor(app->clock(), std::chrono::seconds(1));
            } catch (const platform::CancellationError&) {
                co_return;
            }
            if (platform::isCancelled()) co_return;
            co_await app->refreshChat(app->chat.get().lastMessageID, false);
        }
    });

    // ---- keyboard
    auto keyboardVisible = keyboardVisible_.binding();
    auto keyboardScroll = keyboardScroll_.get();
    screen.onKeyboard(KeyboardEvent::willShow, [keyboardVisible] { keyboardVisible.set(true); })
        .onKeyboard(KeyboardEvent::didHide, [keyboardVisible, keyboardScroll, app] {
            if (!keyboardVisible.get()) return;
            keyboardVisible.set(false);
            keyboardScroll->task.cancel();
            keyboardScroll->task = platform::spawn(app->executor(), [keyboardVisible, app]() -> Task<void> {
                try {
                    co_await platform::sleepFor(app->clock(), std::chrono::milliseconds(100));
                } catch (const platform::CancellationError&) {
                    co_return;
                }
                if (platform::isCancelled() || keyboardVisible.get()) co_return;
                app->chatScrollRequest = platform::UUID();
            });
        })
        .onDisappear([keyboardScroll] { keyboardScroll->task.cancel(); });
    return screen;
}

}  // namespace varnu
