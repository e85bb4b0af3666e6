/*
 * Draws the chat dock that stands beside a running game, either as a short preview of messages or
 * as a full chat with timeline and composer. body() picks the form from the inputs, and the toggle
 * only calls back to the owner, who holds the collapsed state. Both forms observe the chat model,
 * and the open form's actions go back to it: edits and replies set its fields directly, while
 * refreshing and sending run as tasks on its executor. The open form has a fixed height to share,
 * so the lines it shows decide how much room the composer's panel is given.
 */
#include "VarnuIOS/chatroom/GameChatDock.h"

#include <algorithm>

#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Foundation/Text.h"
#include "VarnuIOS/chat/game/GameChatModel.h"
#include "VarnuIOS/chatroom/ChatTimelineView.h"
#include "VarnuIOS/chatroom/PortalChatComposer.h"
#include "VarnuIOS/look/AppTheme.h"

namespace varnu {

using namespace platform::ui;
using platform::Task;

// The frame takes all the space offered and pins the form to the top leading corner, so the owner
// decides the dock's size. The collapsed form has smaller vertical insets (8 instead of 11) to fit
// its lower height.
Node GameChatDock::body() {
    Node form = inputs_.collapsed ? collapsedForm() : openForm();
    form.padding(EdgeInsets{inputs_.collapsed ? 8.0 : 11.0, 14, inputs_.collapsed ? 8.0 : 11.0, 14})
        .frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity, .alignment = Alignment::topLeading()})
        .background(AppTheme::surface().opacity(0.98))
        .clipShape(Shape::roundedRectangle(24, RoundedCornerStyle::continuous))
        .overlay(RoundedRectangle(24, RoundedCornerStyle::continuous).stroke(AppTheme::accent().opacity(0.42), 1))
        .accessibilityIdentifier(inputs_.collapsed ? "gameChat.collapsed" : "gameChat.open");
    return form;
}

// Observes only the chat itself, so errors, notices and the draft neither show here nor cause a
// redraw; they stay in the model and appear when the dock is opened.
Node GameChatDock::collapsedForm() {
    auto model = inputs_.model;
    const auto& chat = observe(model->chat).get();
    const std::string title = gameChatDockTitle(inputs_.kind, inputs_.roundID, inputs_.gameTitle);
    // Without a callback the button gets an empty action, because calling an empty std::function
    // would throw std::bad_function_call.
    Node expand = Button(Image("chevron.up").font(Font::headline().bold()).foregroundStyle(AppTheme::accent()).frame(34, 32),
                         inputs_.onToggleCollapsed ? inputs_.onToggleCollapsed : std::function<void()>([] {}));
    expand.buttonStyle("plain").accessibilityLabel("展开聊天").accessibilityIdentifier("gameChat.expand");
    Node header = HStack(VerticalAlignment::center, 8,
                         {Text(title).font(Font::subheadline().bold()).foregroundStyle(AppTheme::ink()).lineLimit(1).accessibilityIdentifier("gameChat.title"),
                          Spacer(), expand});
    const auto lines = gameChatPreviewLines(chat.messages, inputs_.showsGameNotices);
    std::vector<Node> rows;
    if (lines.empty()) {
        rows.push_back(Text("暂无消息").font(Font::caption()).foregroundStyle(AppTheme::ink()).frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()}));
        // The text and two spacers make three rows, as many as a filled preview has at least, so
        // the box hardly changes height when the first message arrives.
        for (int i = 0; i < 2; ++i) rows.push_back(Spacer(0).frame(std::nullopt, 18));
    } else {
        for (const auto& [id, text] : lines) {
            // The row's identity is the message's id and not its position, so when a new message
            // pushes the lines up, the remaining rows are recognised as the same ones.
            rows.push_back(Text(text)
                               .font(Font::caption())
                               .foregroundStyle(AppTheme::ink())
                               .lineLimit(1)
                               .frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()})
                               .id(std::to_string(id))
                               .accessibilityIdentifier("gameChat.preview." + std::to_string(id)));
        }
        // Fills the preview up to three rows: one line gets two spacers, and three lines or more
        // get none.
        for (std::size_t i = lines.size(); i < 3; ++i) rows.push_back(Spacer(0).frame(std::nullopt, 16));
    }
    Node preview = VStack(HorizontalAlignment::leading, 2, std::move(rows));
    preview.padding(EdgeInsets{5, 9, 5, 9})
        .background(AppTheme::accent().opacity(0.16))
        .clipShape(Shape::roundedRectangle(13, RoundedCornerStyle::continuous))
        .overlay(RoundedRectangle(13, RoundedCornerStyle::continuous).stroke(AppTheme::accent().opacity(0.58), 1))
        .accessibilityIdentifier("gameChat.preview");
    return VStack(HorizontalAlignment::leading, 5, {header, preview});
}

// Gives the height left for the panel's emoji, stickers or GIFs. It starts from 194 - 113 = 81
// points; an error line leaves 58, an error and a notice 35, and a reply bar alone 57.
double GameChatDock::panelContentHeight(bool errorLine, bool noticeLine, bool replyBar) {
    // The open dock (284 points) leaves its composer about 194 points under the header once the
    // timeline has given way; beside the panel's emoji, stickers or GIFs stand the composer's own
    // insets (2 and 2), the kinds (32) with their gap (6), the gap to the input row (5) and the row
    // at its most (66, a draft of several lines). At their own height (a picker of 150 points) the
    // picker lay over the kinds and the field over its last row; in the room left they scroll.
    constexpr double composerRoom = 194;
    constexpr double besideContent = 2 + 2 + 32 + 6 + 5 + 66;
    constexpr double line = 16 + 7;      // an error or notice line over the timeline, with its gap
    constexpr double replyRow = 19 + 5;  // the composer's reply bar, with its gap
    double room = composerRoom - besideContent;
    if (errorLine) room -= line;
    if (noticeLine) room -= line;
    if (replyBar) room -= replyRow;
    // With both lines and the reply bar only 81 - 23 - 23 - 24 = 11 points would remain. The floor
    // of 30 keeps a strip that can still be scrolled.
    return std::max(room, 30.0);
}

// Stacks the header, the error and notice lines if there are any, the timeline and the composer.
// The timeline alone takes the flexible height, so it is the part that shrinks when a line
// appears.
Node GameChatDock::openForm() {
    auto model = inputs_.model;
    const auto& chat = observe(model->chat).get();
    const bool refreshing = observe(model->refreshing).get();
    const bool sending = observe(model->sending).get();
    const auto& error = observe(model->error).get();
    const auto& notice = observe(model->transferNotice).get();
    const auto& replyTarget = observe(model->replyTarget).get();
    const auto& scrollRequest = observe(model->scrollRequest).get();
    // The value is not needed here, only the subscription: the composer reads the draft through a
    // binding, and this redraws the dock when the model itself changes the text.
    observe(model->draft);
    auto client = inputs_.client;

    Node collapse = Button(Image("chevron.down").font(Font::headline().bold()).foregroundStyle(AppTheme::accent()).frame(30, 30),
                           inputs_.onToggleCollapsed ? inputs_.onToggleCollapsed : std::function<void()>([] {}));
    collapse.buttonStyle("plain").accessibilityLabel("收窄聊天").accessibilityIdentifier("gameChat.collapse");
    Node spinner = refreshing ? ProgressView().tint(AppTheme::accent()) : Image("arrow.clockwise").foregroundStyle(AppTheme::accent());
    // A button's action cannot wait, so the refresh is started as a task on the model's executor.
    // The spinner and the disabled button come from the model's own refreshing flag, and so also
    // show for a refresh started elsewhere.
    Node refresh = Button(spinner.frame(30, 30), [model, client] {
        platform::spawn(model->executor(), [model, client]() -> Task<void> { co_await model->refresh(client, true); });
    });
    refresh.buttonStyle("plain").disabled(refreshing).accessibilityLabel("刷新房间聊天").accessibilityIdentifier("gameChat.refresh");
    Node titles = VStack(HorizontalAlignment::leading, 2,
                         {Text(gameChatDockTitle(inputs_.kind, inputs_.roundID, inputs_.gameTitle))
                              .font(Font::subheadline().bold())
                              .foregroundStyle(AppTheme::ink())
                              .accessibilityIdentifier("gameChat.title"),
                          Text("游戏保持运行，可边玩边聊").font(Font::caption2()).foregroundStyle(AppTheme::inkMuted())});
    std::vector<Node> parts{HStack(VerticalAlignment::center, 8, {titles, Spacer(), collapse, refresh})};
    if (error) parts.push_back(Text(*error).font(Font::caption()).foregroundStyle(AppTheme::danger()).accessibilityIdentifier("gameChat.error"));
    if (!notice.empty()) parts.push_back(Text(notice).font(Font::caption()).foregroundStyle(AppTheme::success()).accessibilityIdentifier("gameChat.notice"));

    Node timeline = view<ChatTimelineView>(
        chat.messages, client, true, scrollRequest,
        [model](const PortalChatMessage& message) { model->replyTarget = message; }, std::nullopt, inputs_.defaults);
    // The timeline and the composer have identities of their own: a notice line coming or going
    // above them (an edit clears both, a good refresh the error) leaves them the elements they were,
    // so a letter typed or a press sent before the page showed the change still reaches them.
    timeline.frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity}).id("timeline");
    parts.push_back(timeline);

    PortalChatComposer::Inputs composer;
    // The getter reads the model at each call, so the field gets the current draft and not the one
    // from when this body was built. The limit counts graphemes, so a long paste is never cut in
    // the middle of an emoji.
    composer.draft = Binding<std::string>([model] { return model->draft.get(); },
                                          [model](std::string text) {
                                              // Any edit clears both notice lines.
                                              model->draft = platform::prefixGraphemes(text, draftLimit);
                                              model->error = std::nullopt;
                                              model->transferNotice = std::string();
                                          });
    composer.busy = sending;
    composer.replyTarget = replyTarget;
    composer.compact = true;
    // Copied out of the inputs so that the send closures hold their own callbacks and need not
    // reach back into this view, which may be rebuilt while a send is under way.
    auto onTransfer = inputs_.onTransfer;
    auto onRandomDrop = inputs_.onRandomDrop;
    composer.onSend = [model, client, onTransfer, onRandomDrop] {
        platform::spawn(model->executor(), [model, client, onTransfer, onRandomDrop]() -> Task<void> {
            // No media is passed, so this sends what the model holds as its draft; the media
            // closure below uses the same call with an attachment.
            co_await model->send(client, onTransfer, onRandomDrop, std::nullopt);
        });
    };
    composer.onCancelReply = [model] { model->replyTarget = std::nullopt; };
    composer.client = client;
    composer.demo = inputs_.demo;
    // Unlike onSend this one is awaited by its caller and hands back the result of the model's
    // send, so the composer can tell whether the media went out.
    composer.onSendMedia = [model, client, onTransfer, onRandomDrop](ChatOutgoingMedia media) -> Task<bool> {
        co_return co_await model->send(client, onTransfer, onRandomDrop, std::move(media));
    };
    composer.dismissInputRequest = 0;
    composer.defaults = inputs_.defaults;
    // Uses the same error, notice and reply values that decide which rows are shown above, so the
    // height always fits the rows of this very layout. A new row above the composer needs its
    // share in panelContentHeight().
    composer.panelContentHeight = panelContentHeight(error.has_value(), !notice.empty(), replyTarget.has_value());
    parts.push_back(view<PortalChatComposer>(std::move(composer)).id("composer"));
    return VStack(HorizontalAlignment::leading, 7, std::move(parts));
}

}  // namespace varnu
