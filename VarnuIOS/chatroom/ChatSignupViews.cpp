// The sign-up card of a chat message and the sign-up sheet it opens.
#include <chrono>

#include "Platform/Concurrency/Clock.h"
#include "Platform/Concurrency/Sleep.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/TextFormat.h"
#include "VarnuIOS/chatroom/ChatGameSignupCard.h"
#include "VarnuIOS/chatroom/ChatGameSignupSheetModel.h"
#include "VarnuIOS/chatroom/ChatNeighbours.h"
#include "VarnuIOS/chatroom/ChatNotices.h"
#include "VarnuIOS/games/drops/GameDropOverlay.h"
#include "VarnuIOS/games/horse/HorseGameSheet.h"
#include "VarnuIOS/games/sheet/GameDetailSheet.h"
#include "VarnuIOS/look/AppTheme.h"
#include "VarnuIOS/notifications/NotificationStore.h"
#include "VarnuIOS/session/AppModel.h"

namespace varnu {

using namespace platform::ui;
using platform::Task;

namespace {

// Whole milliseconds since the clock's epoch, the scale on which deadlineAtMs is compared. The
// cast truncates, so 1,999,999 microseconds counts as 1999.
std::int64_t nowMilliseconds(platform::Clock& clock) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count();
}

}  // namespace

// ---- card -------------------------------------------------------------------------------------------

Node ChatGameSignupCard::body() {
    // The clock comes from the app model and is captured by reference in the button action and the
    // deadline task below, so it has to outlive both.
    auto app = environmentObject<AppModel>();
    const auto& profile = observe(app->profile).get();
    platform::Clock& clock = app->clock();
    const ChatGameSignup notice = notice_;
    // Reading the clock does not cause a render by itself, so closed_ is the state that turns an
    // idle card over once the deadline passes. The comparison is strict: with a deadline of 10,000
    // the card is open at 9,999 and closed at 10,000.
    const bool open = !closed_.get() && nowMilliseconds(clock) < notice.deadlineAtMs;
    const std::string title(varnu::title(notice.gameKind));

    std::vector<Node> lines;
    lines.push_back(Label(title + " #" + std::to_string(notice.roundId), "gamecontroller").font(Font::headline()).foregroundStyle(AppTheme::ink()));
    // A notice without an amount gets no amount line at all, rather than a zero.
    if (notice.amount) {
        const std::string amount = app->formatAmount(*notice.amount);
        lines.push_back(Text(std::string(amountLabel(notice.gameKind)) + " " + amount + " 银元").font(Font::caption()).foregroundStyle(AppTheme::muted()));
    }
    // One binding links the two halves: the button sets it to true, and the sheet attached to the
    // card below is presented from it.
    auto presented = presented_.binding();
    Node button = Button(open ? "前往报名" : "报名已截止", [presented, &clock, notice] {
        // A tap that lands after the deadline, between two renders, does nothing.
        if (nowMilliseconds(clock) < notice.deadlineAtMs) presented.set(true);
    });
    button.buttonStyle("borderedProminent")
        .disabled(!open)
        .attribute("accessibilityHint", (open ? std::string("前往报名") : std::string("报名已截止")) + "，场次 " + std::to_string(notice.roundId))
        .accessibilityIdentifier("chat.signup." + std::to_string(notice.roundId));
    lines.push_back(button);

    Node card = VStack(HorizontalAlignment::leading, 6, std::move(lines));
    // Signed out, owner falls back to 0. The separate signedIn flag, not the 0, decides whether
    // the sheet gets any content.
    const std::int64_t owner = profile ? profile->account.id : 0;
    const bool signedIn = profile.has_value();
    auto client = client_;
    card.sheet(presented, [notice, client, owner, signedIn]() -> Node {
        if (!signedIn) return EmptyView();
        return view<ChatGameSignupSheet>(notice, client, owner);
    });
    // A card already closed at render starts no task, as there is nothing left to turn over.
    if (open) {
        // One wake-up at the deadline turns the card over (no per-second renders).
        auto closed = closed_.binding();
        // The task is keyed by the deadline, the one value its wait depends on.
        card.task(notice.deadlineAtMs, TaskPriority::userInitiated, [closed, &clock, notice]() -> Task<void> {
            // The wait is worked out when the task starts, not at render. With a deadline of
            // 10,000 and a clock at 9,250 it sleeps 750 ms; if the deadline has passed meanwhile,
            // left is zero or negative and the sleep is skipped.
            const std::int64_t left = notice.deadlineAtMs - nowMilliseconds(clock);
            try {
                if (left > 0) co_await platform::sleepFor(clock, std::chrono::milliseconds(left));
            } catch (const platform::CancellationError&) {
                // A cancelled wait says nothing about the deadline, so closed stays as it was.
                co_return;
            }
            // Covers cancellation that did not surface as an exception, such as when no sleep was
            // needed.
            if (!platform::isCancelled()) closed.set(true);
        });
    }
    return card;
}

// ---- sheet ------------------------------------------------------------------------------------------

ChatGameSignupSheet::ChatGameSignupSheet(ChatGameSignup notice, std::shared_ptr<PortalClient> client, std::int64_t owner)
    : model_(this, [notice, client, owner] { return std::make_shared<ChatGameSignupSheetModel>(notice, client, owner); }) {}

Node ChatGameSignupSheet::body() {
    auto app = environmentObject<AppModel>();
    auto notifications = environmentObject<NotificationStore>();
    auto model = model_.get();
    // Runs on every render, before the model's state is read and before any action below can call
    // into it.
    model->attach(app);
    const auto& profile = observe(app->profile).get();
    const auto& status = observe(model->status).get();
    const std::string& feedback = observe(model->feedback).get();
    const bool busy = observe(model->busy).get();
    const auto& retryKey = observe(model->retryKey).get();
    const platform::UUID refreshID = observe(model->refreshID).get();
    // These two values are dropped here because they are read later through the model, by the
    // getters of the text field's and the cover's bindings. Observing them ties this body to their
    // changes.
    observe(model->amountText);
    observe(model->openGame);
    auto dismiss = environment().dismiss;
    const ChatGameSignup notice = model->notice;

    std::vector<Node> rows;
    rows.push_back(Text(status ? status->message : std::string(ChatGameSignupSheetModel::readingText))
                       .foregroundStyle(AppTheme::ink())
                       .accessibilityIdentifier("signup.status"));
    // Until a first status arrives, only the reading text stands above the general buttons; the
    // amount field and the confirm button need a status that allows joining.
    if (status && status->canJoin) {
        // A status may allow joining without an amount range. Then no field is shown, and
        // isAmountValid receives the empty range for the confirm button.
        if (status->amountRange) {
            const auto& range = *status->amountRange;
            Node field = TextField("下注 " + std::to_string(range.lower) + "–" + std::to_string(range.upper) + " 银元",
                                   Binding<std::string>([model] { return model->amountText.get(); },
                                                        // Full-width digits from a Chinese input method are 0-9.
                                                        [model](std::string text) {
                                                            model->amountText = platform::withHalfWidthDigits(text);
                                                        }));
            // While a retry key is held the amount is locked, so a retry goes out with the amount
            // shown. The confirm button stays usable then, since it depends on busy and the
            // amount's validity alone.
            field.keyboardType("numberPad").disabled(busy || retryKey.has_value()).accessibilityIdentifier("signup.amount");
            rows.push_back(field);
        }
        // Both labels run the same confirmSignup call; the retry key changes only the wording
        // here.
        Node confirm = Button(retryKey ? "重试报名" : "确认报名", [model] { model->confirmSignup(); });
        confirm.disabled(busy || !model->isAmountValid(status->amountRange)).accessibilityIdentifier("signup.confirm");
        rows.push_back(confirm);
    }
    if (status && status->joined && !busy) {
        // Only flips the flag; the full-screen cover below reacts to it and builds the game
        // screen.
        rows.push_back(Button("进入本场", [model] { model->openGame = true; }).accessibilityIdentifier("signup.enter"));
    }
    if (!feedback.empty()) rows.push_back(Text(feedback).foregroundStyle(AppTheme::muted()).accessibilityIdentifier("signup.feedback"));
    rows.push_back(Button("刷新场次", [model] { model->reload(); }).disabled(busy));
    rows.push_back(Button("前往游戏大厅", [dismiss, notifications] {
                       dismiss();
                       notifications->pendingRoute = AppNotificationRoute::gamesLobby();
                   }).disabled(busy));
    if (busy) rows.push_back(ProgressView());

    Node form = List({Section(Text("场次 #" + std::to_string(notice.roundId)), std::move(rows))});
    form.navigationTitle(std::string(title(notice.gameKind)))
        .toolbar({Button(
                      "返回", [dismiss] { dismiss(); }, ButtonRole::cancel)
                      .attribute("toolbarPlacement", "cancellationAction")
                      .accessibilityIdentifier("signup.back")});
    Node sheet = NavigationStack(form);

    // The setter lets the cover write false back when it goes away, keeping the model's flag in
    // step with what is on screen.
    auto openBinding = Binding<bool>([model] { return model->openGame.get(); }, [model](bool open) { model->openGame = open; });
    sheet.fullScreenCover(
        openBinding,
        [model, app, notice]() -> Node {
            Node screen;
            // Negative round ids become 0 for the three GameDetailSheet kinds, so -5 is passed as
            // 0. The texas and horse screens get notice.roundId unchanged.
            const std::int64_t round = notice.roundId < 0 ? 0 : notice.roundId;
            switch (notice.gameKind) {
                case ChatGameSignup::Kind::zhajinhua:
                    screen = view<GameDetailSheet>(PortalGameKind::zhajinhua, round, false, true, &app->defaults());
                    break;
                case ChatGameSignup::Kind::showhand:
                    screen = view<GameDetailSheet>(PortalGameKind::showhand, round, false, true, &app->defaults());
                    break;
                case ChatGameSignup::Kind::tenhalf:
                    screen = view<GameDetailSheet>(PortalGameKind::tenhalf, round, false, true, &app->defaults());
                    break;
                case ChatGameSignup::Kind::texas:
                    // This screen is handed a callback that clears openGame, which closes the
                    // cover.
                    screen = view<TexasGameView>([model] { model->openGame = false; }, true, notice.roundId,
                                                 &app->defaults());
                    break;
                case ChatGameSignup::Kind::horse: screen = view<HorseGameSheet>(notice.roundId); break;
            }
            // Applied after the switch so that each kind gets the drop overlay and keeps
            // chatSignupGameOpen true while its screen is up.
            screen.overlay(view<GameDropOverlay>(), Alignment::top())
                .onAppear([app] { app->chatSignupGameOpen = true; })
                .onDisappear([app] { app->chatSignupGameOpen = false; });
            return screen;
        },
        [model] { model->reload(); });
    // Polling is keyed by refreshID, observed above, so a new id from the model replaces the
    // running poll with a fresh one.
    sheet.task(refreshID, TaskPriority::userInitiated, [model]() -> Task<void> { co_await model->pollStatus(); })
        .onChange(profile ? profile->account.id : std::int64_t{0}, [model, dismiss] {
            if (model->ownerChanged()) dismiss();
        })
        .onDisappear([model] {
            // The sheet may also disappear because the game cover has come over it. With openGame
            // set, the model's operation is left running; otherwise the sheet is really leaving
            // and it is cancelled.
            if (!model->openGame.get()) model->cancelOperation();
        })
        .accessibilityIdentifier("signup.sheet");
    return sheet;
}

}  // namespace varnu
