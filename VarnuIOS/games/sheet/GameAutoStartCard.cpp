/*
 * Draws the automatic start card from the snapshot and its own editable state, and carries a
 * change to the server in two steps. The save button checks the fields and opens an alert; the
 * alert's confirm button reads the fields again, turns them into numbers and spawns the model's
 * saveAutoStart. A task fills the fields from the snapshot once, after which `loaded_` keeps newer
 * snapshots from overwriting what the member typed. The rounds left and the running table come
 * straight from the snapshot at each draw.
 */
#include "VarnuIOS/games/sheet/GameAutoStartCard.h"

#include <algorithm>

#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Foundation/TextFormat.h"
#include "VarnuIOS/games/sheet/GameMainDashboard.h"
#include "VarnuIOS/games/sheet/GameSheetRules.h"
#include "VarnuIOS/games/views/GameTheme.h"
#include "VarnuIOS/look/SharedLook.h"
#include "VarnuIOS/session/AppModel.h"

namespace varnu {

using namespace platform::ui;
using platform::Task;

// A changed key starts the fill task again, but once `loaded_` is set that run returns at once.
std::string GameAutoStartCard::loadKey() const { return autoStartLoadKey(kind_, snapshot_); }

Node GameAutoStartCard::body() {
    auto app = environmentObject<AppModel>();
    const std::string raw(rawValue(kind_));
    const std::string name(sheetGameName(kind_));
    const auto& autoStart = snapshot_.autoStart;
    const bool on = enabled_.get();
    // The form as it stands at this draw, used for the button's enabled state and the alert's
    // text; the handlers below read the bindings afresh.
    const AutoStartForm form{on, amountText_.get(), roundsText_.get()};
    const bool valid = autoStartIsValid(kind_, form, snapshot_);
    const std::string locale = app->locale();

    Node head = HStack(VerticalAlignment::top, 8,
                       {VStack(HorizontalAlignment::leading, 4,
                               {Text("自动开局").font(Font::title3().bold()).foregroundStyle(GameTheme::primaryText()),
                                Text("由服务端自动创建后续" + name + "牌桌")
                                    .font(Font::subheadline())
                                    .foregroundStyle(GameTheme::secondaryText())}),
                        Spacer(),
                        statusBadge(on ? "剩余 " + std::to_string(autoStart.remainingRounds) + " 局" : "未开启",
                                    on ? GameTheme::positive() : GameTheme::secondaryText())
                            .accessibilityIdentifier("autoStart.badge")});
    // A running table has a number of at least 1; with 0 the line falls back to the general
    // explanation.
    Node caption = autoStart.runningRoundID >= 1 ? Text("正在运行牌桌 #" + std::to_string(autoStart.runningRoundID) +
                                                        " · 剩余 " + std::to_string(autoStart.remainingRounds) + " 局")
                                                       .font(Font::caption())
                                                       .foregroundStyle(GameTheme::accent())
                                                 : Text("牌局结束后自动扣减局数，服务端持续执行")
                                                       .font(Font::caption())
                                                       .foregroundStyle(GameTheme::secondaryText());
    Node toggle = Toggle("自动开局", enabled_.binding());
    toggle.labelStyle("hidden").tint(GameTheme::accent()).fixedSize().accessibilityIdentifier("autoStart.switch");
    Node switchRow = HStack(VerticalAlignment::center, 8,
                            {VStack(HorizontalAlignment::leading, 3,
                                    {Text(on ? "自动开局已开启" : "自动开局已关闭")
                                         .font(Font::headline())
                                         .foregroundStyle(GameTheme::primaryText()),
                                     caption.accessibilityIdentifier("autoStart.running")}),
                             Spacer(), toggle});
    std::vector<Node> rows{head, switchRow};
    // Amount and rounds are shown only while the switch is on. Their texts survive being hidden,
    // which is why switching off needs values of its own further down.
    if (on) {
        // Only the label differs by game; both variants edit the same amount text.
        Node fields = HStack(VerticalAlignment::center, 10,
                             {GameMainDashboard::numberField(kind_ == PortalGameKind::tenhalf ? "牌局金额" : "底注",
                                                             amountText_.binding(), std::nullopt, "autoStart.amount"),
                              GameMainDashboard::numberField("开局局数", roundsText_.binding(), std::nullopt,
                                                             "autoStart.rounds")});
        rows.push_back(fields);
        rows.push_back(Text("金额 " + platform::formattedInteger(snapshot_.minAmount, locale) + "–" +
                            platform::formattedInteger(snapshot_.maxAmount, locale) + "，步长 " +
                            std::to_string(autoStartStep(kind_, snapshot_)) + "；局数 1–100")
                           .font(Font::caption2())
                           .foregroundStyle(GameTheme::secondaryText())
                           .accessibilityIdentifier("autoStart.rule"));
    }
    if (!error_.get().empty())
        rows.push_back(Text(error_.get())
                           .font(Font::caption())
                           .foregroundStyle(GameTheme::negative())
                           .accessibilityIdentifier("autoStart.error"));

    // The handlers outlive this draw, so they take copies and bindings instead of reaching back
    // into the card.
    const PortalGameKind kind = kind_;
    const PortalGameSnapshot snapshot = snapshot_;
    auto enabled = enabled_.binding();
    auto amount = amountText_.binding();
    auto roundsText = roundsText_.binding();
    auto error = error_.binding();
    auto confirming = confirmation_.binding();
    Node save = Button(PrimaryCapsuleButtonStyle::makeBody(Text(on ? "保存并开启自动开局" : "保存并关闭自动开局")
                                                               .frame(FrameLimits{.maxWidth = infinity}),
                                                           false),
                       [kind, snapshot, enabled, amount, roundsText, error, confirming] {
                           // Checked again at the press, since the fields may have changed after
                           // the draw that enabled the button. Passing only opens the alert;
                           // nothing is saved yet.
                           if (autoStartIsValid(kind, {enabled.get(), amount.get(), roundsText.get()}, snapshot))
                               confirming.set(true);
                           else error.set("请输入符合范围和步长的金额，局数需为 1–100");
                       });
    // Disabled while another game action runs or the form breaks the snapshot's range, step or
    // round limits.
    save.buttonStyle("plain").disabled(busy_ || !valid).accessibilityIdentifier("autoStart.save");
    rows.push_back(save);

    Node card = VStack(HorizontalAlignment::leading, 12, std::move(rows));
    card.padding(16)
        .background(appCardSurface(environment().colorScheme))
        .clipShape(Shape::roundedRectangle(24, RoundedCornerStyle::continuous));
    Node finished = lightCardDepth(card);
    finished.overlay(RoundedRectangle(24, RoundedCornerStyle::continuous).stroke(GameTheme::gold().opacity(0.32), 1))
        .accessibilityIdentifier("autoStart.card");

    // Held weakly, so an alert left open doesn't keep the model alive.
    std::weak_ptr<AppModel> weak = app;
    Node confirm = Button("确认保存", [weak, kind, enabled, amount, roundsText, snapshot] {
        auto model = weak.lock();
        if (!model) return;
        // Text that isn't a whole number becomes 0.
        std::int64_t parsedAmount = parseWholeNumber(amount.get()).value_or(0);
        // Clamped before the narrowing to int, to just outside the allowed 1–100. "4294967301"
        // would otherwise wrap to 5 and look valid; it becomes 101 and stays out of range. An
        // unreadable text gives 0, also out of range.
        int parsedRounds = static_cast<int>(
            std::clamp<std::int64_t>(parseWholeNumber(roundsText.get()).value_or(0), -1, 101));
        if (!enabled.get()) {
            // Turning it off never fails on the hidden fields.
            const AutoStartValues off = autoStartValuesToTurnOff(kind, {false, amount.get(), roundsText.get()},
                                                                 snapshot);
            // Both parsed figures are replaced, so whatever was left in the hidden fields doesn't
            // decide the request.
            parsedAmount = off.amount;
            parsedRounds = off.rounds;
        }
        // The button's action is an ordinary function, so the save runs as a task of its own. The
        // coroutine lambda captures nothing and takes its values as parameters: these are copied
        // into the coroutine's frame, while captures would die with the temporary lambda.
        platform::spawn(model->executor(),
                        [](std::weak_ptr<AppModel> weak, PortalGameKind kind, bool on, std::int64_t amount,
                           int rounds) -> Task<void> {
                            // The locked pointer lives until the awaited save ends, so the model
                            // can't vanish halfway.
                            if (auto m = weak.lock()) co_await m->saveAutoStart(kind, on, amount, rounds);
                        }(weak, kind, enabled.get(), parsedAmount, parsedRounds));
    });
    confirm.accessibilityIdentifier("autoStart.confirm");
    finished.alert("确认更新自动开局？", confirming,
                   {Button(
                        "取消", [] {}, ButtonRole::cancel),
                    confirm},
                   Text(autoStartConfirmationMessage(kind_, form)));

    // The fields take the server's setting once.
    auto loaded = loaded_.binding();
    finished.task(AnyEquatable(loadKey()), TaskPriority::userInitiated,
                  [loaded, enabled, amount, roundsText, snapshot]() -> Task<void> {
                      // Without this guard every change of the load key, such as one round fewer
                      // left, would throw away the member's edits.
                      if (loaded.get()) co_return;
                      const AutoStartForm filled = autoStartFormFrom(snapshot);
                      enabled.set(filled.enabled);
                      amount.set(filled.amountText);
                      roundsText.set(filled.roundsText);
                      // Set last, after all three fields have their values.
                      loaded.set(true);
                      co_return;
                  });
    (void)raw;
    return finished;
}

}  // namespace varnu
