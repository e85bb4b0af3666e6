// The launch splash, the sign-in screen and the page header.
#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Foundation/Text.h"
#include "VarnuIOS/avatars/AvatarStore.h"
#include "VarnuIOS/look/AppTheme.h"
#include "VarnuIOS/look/SharedLook.h"
#include "VarnuIOS/session/AppModel.h"
#include "VarnuIOS/shell/views/AppHeader.h"
#include "VarnuIOS/shell/views/AuthView.h"
#include "VarnuIOS/shell/views/LaunchView.h"

namespace varnu {

using namespace platform::ui;

namespace {

// Shared by the launch splash and the sign-in column, so both show the same mark at their own
// sizes.
constexpr const char* monogram = "V";

// A one-line number-pad field under its caption, as both sign-in steps show them.
Node fieldBlock(std::string caption, std::string placeholder, Binding<std::string> text, std::string identifier) {
    Node field = TextField(std::move(placeholder), std::move(text));
    field.keyboardType("numberPad")
        .textContentType("oneTimeCode")
        .foregroundStyle(AppTheme::ink())
        .padding(15)
        .background(AppTheme::fieldFill())
        .clipShape(Shape::roundedRectangle(15, RoundedCornerStyle::continuous))
        .overlay(RoundedRectangle(15, RoundedCornerStyle::continuous).stroke(AppTheme::line(), 1))
        .accessibilityIdentifier(std::move(identifier));
    return VStack(HorizontalAlignment::leading, 8,
                  {Text(std::move(caption)).font(Font::caption().bold()).foregroundStyle(AppTheme::muted()), field});
}

// A card-wide capsule button, a spinner in place of its title while the model is busy.
Node primaryButton(std::string title, bool busy, std::function<void()> action, std::string identifier) {
    // The spinner replaces only the content. The colour, height and capsule are applied to either
    // one below, so the button keeps its shape when the busy flag changes.
    Node label = busy ? ProgressView().tint(AppTheme::pageBackground()) : Text(std::move(title)).font(Font::headline());
    label.foregroundStyle(AppTheme::pageBackground())
        .frame(FrameLimits{.maxWidth = infinity, .minHeight = 52})
        .background(AppTheme::accent())
        .clipShape(Shape::capsule(RoundedCornerStyle::continuous));
    Node button = Button(label, std::move(action));
    // Disabling goes with the spinner: while the model is busy, a second tap cannot start the same
    // operation again.
    button.buttonStyle("plain").disabled(busy).accessibilityIdentifier(std::move(identifier));
    return button;
}

// Takes no busy flag, unlike primaryButton, so a link made here stays enabled while a model
// operation runs.
Node textButton(std::string title, std::function<void()> action, std::string identifier) {
    Node label = Text(std::move(title)).foregroundStyle(AppTheme::accent());
    label.frame(FrameLimits{.maxWidth = infinity});
    Node button = Button(label, std::move(action));
    button.buttonStyle("plain").accessibilityIdentifier(std::move(identifier));
    return button;
}

// The bot's link as the screen may open it: the bot's web link (https) or the Telegram app (tg).
// The portal names the link, so any other scheme (javascript:, file:, another app's) is never
// opened; empty then.
std::string telegramLinkToOpen(const std::optional<TelegramChallenge>& challenge) {
    // An empty result also covers no pending challenge and a challenge without a link, so callers
    // need only one test before opening or offering anything.
    if (!challenge || !challenge->deepLink) return {};
    const auto& scheme = challenge->deepLink->scheme();
    if (!scheme) return {};
    // URL schemes are case-insensitive, so "TG" must pass as "tg". The whole scheme is compared,
    // not a prefix, so "httpsx" is refused. Lowercasing touches only this copy; the link is
    // returned as the portal wrote it.
    const std::string lower = platform::lowercased(*scheme);
    if (lower != "https" && lower != "tg") return {};
    return challenge->deepLink->absoluteString();
}

// Starts a model operation without waiting for it (the screen never inspects the task).
template <class Make>
void start(const std::shared_ptr<AppModel>& model, Make make) {
    // The task outlives the tap that started it, so the closure takes its own shared_ptr to the
    // model and its own copy of make instead of references. make receives the model and returns
    // the operation's task, which is awaited on the model's executor.
    platform::spawn(model->executor(), [model, make]() -> platform::Task<void> { co_await make(*model); });
}

}  // namespace

// Reads nothing from the environment, so the splash can be shown before there is a model to
// observe.
Node LaunchView::body() {
    Node page = VStack(HorizontalAlignment::center, 18,
                       {Text(monogram).font(Font::system(72, Font::Weight::black)).foregroundStyle(AppTheme::accent()),
                        Text("Varnu").font(Font::title2().bold()).tracking(4).foregroundStyle(AppTheme::ink()),
                        ProgressView().tint(AppTheme::accent())});
    page.frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity}).accessibilityIdentifier("launch");
    return page;
}

// Rebuilds the whole screen from the model on each call: first the observed values, then the card
// for the current step, then the column around it. Taps and edits go back to the model, and the
// screen changes when the model does.
Node AuthView::body() {
    auto model = environmentObject<AppModel>();
    const bool busy = observe(model->busy).get();
    const AuthenticationStep step = observe(model->authenticationStep).get();
    // The challenge, error and notice are references into the model's published values and are
    // used only while this body runs. Closures that run later must capture copies, as the link
    // closures below do.
    const auto& challenge = observe(model->telegramChallenge).get();
    const auto& error = observe(model->errorMessage).get();
    const auto& notice = observe(model->noticeMessage).get();
    // The results are dropped on purpose: the text bindings and the hint read the model directly
    // through get(), so these calls are here only for the observation. Without them, nothing in
    // this body would observe those three values.
    observe(model->uidInput);
    observe(model->codeInput);
    observe(model->loginHint);

    std::vector<Node> card;
    card.push_back(Text("验证你的社区身份").font(Font::headline()).foregroundStyle(AppTheme::highlight()));
    // Exactly one of the two forms is built. Any step other than uid gets the code form, so a new
    // AuthenticationStep value would land there too.
    if (step == AuthenticationStep::uid) {
        // Typing goes through setUIDInput instead of writing the published value, and the getter
        // reads the model again, so the field shows what the model kept, which may differ from
        // what was typed. The code field works the same way.
        card.push_back(fieldBlock("Varnu UID", "输入你的 UID",
                                  Binding<std::string>([model] { return model->uidInput.get(); },
                                                       [model](std::string text) { model->setUIDInput(text); }),
                                  "auth.uid"));
        card.push_back(primaryButton("发送站内信验证码", busy, [model] { start(model, [](AppModel& m) { return m.sendLoginCode(); }); },
                                     "auth.send"));
    } else {
        card.push_back(Text(model->loginHint.get()).font(Font::subheadline()).foregroundStyle(AppTheme::muted()));
        card.push_back(fieldBlock("站内信验证码", "000000",
                                  Binding<std::string>([model] { return model->codeInput.get(); },
                                                       [model](std::string text) { model->setCodeInput(text); }),
                                  "auth.code"));
        card.push_back(primaryButton("登录社区", busy, [model] { start(model, [](AppModel& m) { return m.verifyLoginCode(); }); },
                                     "auth.verify"));
        // Called directly in the tap rather than through start, so the reset is not queued behind
        // a spawned task.
        card.push_back(textButton("更换 UID", [model] { model->resetLoginForm(); }, "auth.changeUID"));
    }
    // The error wins when both are set, so a leftover notice never appears beside a failure. With
    // neither set, the card simply has no message row.
    if (error) {
        card.push_back(Label(*error, "exclamationmark.triangle.fill").font(Font::subheadline()).foregroundStyle(AppTheme::danger())
                           .accessibilityIdentifier("auth.error"));
    } else if (notice) {
        card.push_back(Label(*notice, "checkmark.circle.fill").font(Font::subheadline()).foregroundStyle(AppTheme::success())
                           .accessibilityIdentifier("auth.notice"));
    }
    card.push_back(Divider().tint(AppTheme::line()));
    Node telegramLabel = Label("Telegram 验证登录", "paperplane.fill");
    telegramLabel.font(Font::headline())
        .foregroundStyle(AppTheme::ink())
        .frame(FrameLimits{.maxWidth = infinity, .minHeight = 50})
        .overlay(Capsule(RoundedCornerStyle::continuous).stroke(AppTheme::line(), 1));
    Node telegram = Button(telegramLabel, [model] { start(model, [](AppModel& m) { return m.startTelegramLogin(); }); });
    // A pending challenge blocks this button as well as the busy flag, so a second request cannot
    // be started from here while one is open. Until the challenge is cleared, the way back to the
    // bot is the reopen row below.
    telegram.buttonStyle("plain").disabled(busy || challenge.has_value()).accessibilityIdentifier("auth.telegram");
    card.push_back(telegram);
    if (challenge) {
        // The seconds are the challenge's own number, printed as given; this screen runs no
        // countdown.
        card.push_back(Text("已创建 Telegram 登录请求，请在 " + std::to_string(challenge->expiresIn) + " 秒内于机器人中确认。")
                           .font(Font::subheadline())
                           .foregroundStyle(AppTheme::muted()));
        // A challenge with a missing or refused link still shows the waiting text above, only
        // without the reopen row. This row matters because the automatic opening below reacts to a
        // change of link, not to the same link again.
        if (std::string link = telegramLinkToOpen(challenge); !link.empty()) {
            // Copied out of the environment because the tap comes after this body has returned.
            // The handler may be unset, so it is tested before the call.
            auto open = environment().openURL;
            card.push_back(textButton("重新打开 Telegram", [open, link] { if (open) open(link); }, "auth.reopenTelegram"));
        }
    }
    Node cardNode = VStack(HorizontalAlignment::leading, 18, std::move(card));
    cardNode.padding(22)
        .background(appCardSurface(environment().colorScheme))
        .clipShape(Shape::roundedRectangle(24, RoundedCornerStyle::continuous));
    cardNode = lightCardDepth(cardNode);
    cardNode.overlay(RoundedRectangle(24, RoundedCornerStyle::continuous).stroke(AppTheme::accent().opacity(0.45), 1));

    Node column = VStack(HorizontalAlignment::leading, 18,
                         {VStack(HorizontalAlignment::leading, 4,
                                 {Text(monogram).font(Font::system(54, Font::Weight::black)),
                                  Text("Varnu 社区").font(Font::headline()).tracking(2)})
                              .foregroundStyle(AppTheme::accent()),
                          Text("社区通行证").font(Font::system(34, Font::Weight::heavy)).foregroundStyle(AppTheme::ink()),
                          Text("用 Varnu UID 进入社区游戏，登录后可以查看统一账本并参与 Telegram / Web 同场游戏。")
                              .font(Font::body())
                              .foregroundStyle(AppTheme::muted())
                              .lineSpacing(5),
                          cardNode,
                          Text("魔力和银元沿用社区统一账本；请勿把验证码转发给其他人。").font(Font::caption()).foregroundStyle(AppTheme::muted())});
    // The padding lies inside the 620 limit, which leaves at most 580 points for the content. The
    // second frame then takes the full width around the limited column: on a 1000-point page the
    // column is 620 wide with 190 free on each side.
    column.padding(EdgeInsets{36, 20, 36, 20}).frame(FrameLimits{.maxWidth = 620}).frame(FrameLimits{.maxWidth = infinity});

    // The bot's link opens by itself whenever the pending challenge's link changes to a URL.
    std::string link = telegramLinkToOpen(challenge);
    auto open = environment().openURL;
    Node page = ScrollView(column);
    // The filtered string is watched, not the challenge itself, so a link with a refused scheme
    // counts as empty and opens nothing. When the challenge ends, the value changes back to empty,
    // and the test inside ignores that change.
    page.scrollDismissesKeyboard("interactively").accessibilityIdentifier("auth").onChange(link, [open](const std::string& now) {
        if (!now.empty() && open) open(now);
    });
    return page;
}

Node AppHeader::body() {
    auto model = environmentObject<AppModel>();
    auto avatars = environmentObject<AvatarStore>();
    const auto& profile = observe(model->profile).get();
    const auto& picture = observe(avatars->image).get();
    // 0 stands for no profile. The test for at least 1 below keeps that 0 from matching a store
    // whose owner is also 0.
    const std::int64_t account = profile ? profile->account.id : 0;
    // The picture must match both the account and the portal address, since ids are only compared
    // within one portal: a picture of account 42 loaded from another base URL gives the
    // placeholder. This keeps the previous member's picture from showing after a switch, before
    // the store has caught up.
    const bool showsPicture = profile && account >= 1 && avatars->owner() == account &&
                              avatars->environment() == model->client()->baseURL().absoluteString() && picture;
    // The placeholder needs no picture, and the first branch is taken only when the test above
    // found one.
    Node content = showsPicture ? Image(picture).resizable().scaledTo(ContentMode::fill)
                                : Image("person.fill").font(Font::system(24, Font::Weight::semibold)).foregroundStyle(AppTheme::ink());
    Node avatar = ZStack({Circle().fill(LinearGradient::colors({AppTheme::surface(), AppTheme::accent().opacity(0.65)},
                                                               UnitPoint::topLeading(), UnitPoint::bottomTrailing())),
                          content.accessibilityIdentifier(showsPicture ? "header.avatar.picture" : "header.avatar.placeholder")});
    // A picture scaled to fill can be larger than its box, so the frame fixes 52 points first and
    // the circle then cuts off the overflow. The ring is added after the clip.
    avatar.frame(52, 52).clipShape(Shape::circle()).overlay(Circle().stroke(AppTheme::ink().opacity(0.65), 1));
    Node text = VStack(HorizontalAlignment::leading, 3,
                       {Text("你好，" + (profile ? profile->account.displayName : std::string("Varnu")))
                            .font(Font::title3().bold())
                            .foregroundStyle(AppTheme::ink()),
                        Text(section_).font(Font::subheadline()).foregroundStyle(AppTheme::inkMuted())});
    // The trailing spacer takes the spare width and keeps the avatar and text at the leading edge.
    return HStack(VerticalAlignment::center, 14, {avatar, text, Spacer()});
}

}  // namespace varnu
