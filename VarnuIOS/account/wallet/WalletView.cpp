// The wallet page, its item-card panel and the transfer confirmation sheet.
#include "VarnuIOS/account/wallet/WalletView.h"

#include <vector>

#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Foundation/Text.h"
#include "VarnuIOS/account/CardFrame.h"
#include "VarnuIOS/account/wallet/TransferConfirmationView.h"
#include "VarnuIOS/account/wallet/WalletInventoryPanel.h"
#include "VarnuIOS/account/wallet/WalletLedgerView.h"
#include "VarnuIOS/look/AppTheme.h"
#include "VarnuIOS/look/SharedLook.h"
#include "VarnuIOS/model/portal/PortalNumberText.h"
#include "VarnuIOS/session/AppModel.h"

namespace varnu {

using namespace platform::ui;

namespace {

// The strings do three jobs: the chip's text goes through presetLabel, a tap writes the digits
// into the amount field, and the identifier ends with them. A chip writes to the state directly,
// past the digit filter of numericField, so entries must hold plain digits without separators.
constexpr std::array<const char*, 4> presets{"10000", "50000", "100000", "500000"};
// One id serves both the error and the notice text. The two are never in the card together, so the
// id stays unique on the page and the scroll below needs no case for which one is showing.
constexpr std::string_view feedbackLine = "wallet.feedback";  // the transfer card's message line

// Starts a model operation without keeping the task (its outcome lands in the model).
template <class Make>
void walletStart(const std::shared_ptr<AppModel>& model, Make make) {
    // The closure takes its own shared_ptr, so a running operation does not lean on the view that
    // started it. `make` receives the model by reference and must return something awaitable;
    // anything else it needs, such as typed text, has to be captured by value, since the tap
    // handler has returned by then.
    platform::spawn(model->executor(), [model, make]() -> platform::Task<void> { co_await make(*model); });
}

// Builds the filled, full-width action button. The caller passes the face in, which lets
// primaryButtonLabel swap the title for a spinner without a second button. The "plain" style
// leaves the look to the face.
Node capsuleButton(Node label, Color fill, bool disabled, std::function<void()> action, std::string identifier) {
    // Order matters: the frame widens the label first, so the background fills the whole width and
    // the clip then rounds that fill. With the background first, only the area behind the text
    // would be coloured.
    label.foregroundStyle(AppTheme::pageBackground())
        .frame(FrameLimits{.maxWidth = infinity, .minHeight = 50})
        .background(fill)
        .clipShape(Shape::capsule(RoundedCornerStyle::continuous));
    Node button = Button(label, std::move(action));
    button.buttonStyle("plain").disabled(disabled).accessibilityIdentifier(std::move(identifier));
    return button;
}

// The face is a bare symbol, so `label` is not drawn: it is the spoken name for accessibility. The
// 44 by 44 frame comes before the circle behind it and sets its size, whatever the font of the
// symbol.
Node circleButton(std::string symbol, Font font, std::function<void()> action, std::string identifier, std::string label) {
    Node face = Image(std::move(symbol));
    face.font(font).foregroundStyle(AppTheme::ink()).frame(44, 44).background(AppTheme::surface(), Shape::circle());
    Node button = Button(face, std::move(action));
    button.buttonStyle("plain").accessibilityLabel(std::move(label)).accessibilityIdentifier(std::move(identifier));
    return button;
}

// The colours are literals, not AppTheme values, because the tile lies on the balance card's
// constant white; theme colours could change with the scheme while the card does not. The
// identifier is on the value text, so a lookup by it finds the figure and not the title.
Node balanceTile(std::string title, std::string value, std::string identifier) {
    Node tile = VStack(HorizontalAlignment::leading, 4,
                       {Text(std::move(title)).font(Font::caption()).foregroundStyle(Color::rgb(0x536D80)),
                        Text(std::move(value)).font(Font::headline()).foregroundStyle(Color::rgb(0x152F40)).accessibilityIdentifier(identifier)});
    tile.padding(14)
        .frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()})
        .background(Color::rgb(0xE8F0F5))
        .clipShape(Shape::roundedRectangle(16, RoundedCornerStyle::circular));
    return tile;
}

// The amount of a recent entry: "+" and the grouped amount, or U+2212 and the magnitude.
Node recentRow(const PortalLedgerItem& item, std::size_t index) {
    // Only amounts below zero count as negative, so a zero entry takes the success colour along
    // with the gains.
    const bool negative = item.amount < 0;
    Node amount = Text(signedAmountText(item.amount));
    // The amount keeps its one line whatever the label beside it holds: the label wraps instead.
    amount.font(Font::subheadline().bold())
        .foregroundStyle(negative ? AppTheme::danger() : AppTheme::success())
        .lineLimit(1)
        .fixedSize(true, false);
    // `index` is used for the accessibility identifier alone. The row's identity in the list is
    // the entry's own id, which body() puts on the node returned from here.
    Node row = HStack(VerticalAlignment::center, 8,
                      {VStack(HorizontalAlignment::leading, 3,
                              {Text(item.label).font(Font::subheadline().bold()).foregroundStyle(AppTheme::ink()),
                               Text(item.time.empty() ? std::string("时间未知") : item.time).font(Font::caption()).foregroundStyle(AppTheme::muted())}),
                       Spacer(), amount});
    row.accessibilityIdentifier("wallet.recent." + std::to_string(index));
    return row;
}

}  // namespace

// Wraps the caller's binding in one that filters on the way in: typing "12,000" stores "12000".
// Reading passes the stored text through as it is. Pass nullopt as `unit` for a field that counts
// nothing, as the recipient UID does.
Node WalletView::numericField(std::string title, Binding<std::string> text, std::optional<std::string> unit, std::string identifier) {
    // Every change keeps the digits only, so pasted separators and letters vanish; full-width digits
    // from a Chinese input method are 0-9 and the amount reads as it shows.
    Binding<std::string> filtered([text] { return text.get(); },
                                  [text](std::string value) { text.set(platform::digitsOnly(value)); });
    // The field is tied to `filtered`, not to `text`; binding it to `text` would let letters and
    // separators into the state. Both closures hold the binding by value, so they stay usable
    // after this call returns.
    Node field = TextField(std::move(title), filtered);
    field.keyboardType("numberPad").foregroundStyle(AppTheme::ink()).accessibilityIdentifier(std::move(identifier));
    std::vector<Node> row{field};
    if (unit) row.push_back(Text(*unit).foregroundStyle(AppTheme::muted()));
    Node box = HStack(VerticalAlignment::center, 8, std::move(row));
    box.padding(15)
        .background(AppTheme::fieldFill())
        .clipShape(Shape::roundedRectangle(15, RoundedCornerStyle::circular))
        .overlay(RoundedRectangle(15).stroke(AppTheme::line(), 1));
    return box;
}

// While busy, the title gives way to a spinner. The exchange and transfer buttons are given the
// same model-wide flag, so either operation makes both of them spin and disables both.
Node WalletView::primaryButtonLabel(std::string title, bool busy) {
    if (busy) return ProgressView().tint(AppTheme::pageBackground());
    return Text(std::move(title)).font(Font::headline());
}

// Shortens by units of 10000: "50000" becomes "5W" and "500000" becomes "50W". Text that does not
// parse, or a value up to 9999, comes back unchanged. The division drops the remainder, so only
// multiples of 10000 are labelled exactly; 15000 would read "1W".
std::string WalletView::presetLabel(const std::string& preset) {
    auto value = AppModel::parseWholeNumber(preset);
    if (!value || *value <= 9999) return preset;
    return std::to_string(*value / 10000) + "W";
}

// Rebuilds the page from two sources: the observed AppModel fields and the view's own states for
// direction, amounts, UID and open dialogs. Taps write a state or start a model operation, and the
// results come back through the observed fields. An exchange goes from button to alert to
// exchange(); a transfer goes from previewTransfer() to transferPreview, which opens the sheet.
Node WalletView::body() {
    auto app = environmentObject<AppModel>();
    const ColorScheme scheme = environment().colorScheme;
    const auto& profile = observe(app->profile).get();
    const bool busy = observe(app->busy).get();
    const auto& error = observe(app->errorMessage).get();
    const auto& notice = observe(app->noticeMessage).get();
    const auto& preview = observe(app->transferPreview).get();
    // The direction is "yin" (magic to silver) or "mo" (silver to magic). The texts below test for
    // "yin" alone, so any other value is worded as "mo" while neither direction button is marked
    // as selected.
    const std::string direction = direction_.get();
    auto dismiss = environment().dismiss;

    // ---- header
    auto refresh = [app] { walletStart(app, [](AppModel& m) { return m.refreshProfile(false); }); };
    Node header = HStack(VerticalAlignment::center, 12,
                         {circleButton("chevron.left", Font::headline(), dismiss, "wallet.back", "返回"),
                          VStack(HorizontalAlignment::leading, 2,
                                 {Text("资产明细").font(Font::title2().bold()).foregroundStyle(AppTheme::ink()),
                                  Text("统一社区账本").font(Font::caption()).foregroundStyle(AppTheme::muted())}),
                          Spacer(), circleButton("arrow.clockwise", Font::title3(), refresh, "wallet.refresh", "刷新")});

    // ---- balance card (fixed colours in both schemes)
    const std::string magic = profile && profile->wallet.magic ? groupedInteger(*profile->wallet.magic) : std::string("—");
    // Without a profile this tile reads 0 while the magic tile reads a dash. The dash also stands
    // for a loaded profile that carries no magic figure, which keeps an unknown amount apart from
    // a real 0.
    const std::int64_t uid = profile ? profile->account.varnuUID : 0;
    Node balance = VStack(HorizontalAlignment::leading, 14,
                          {Text("可用银元").font(Font::caption()).foregroundStyle(Color::rgb(0x536D80)),
                           Text(app->balanceText()).font(Font::system(36, Font::Weight::heavy)).foregroundStyle(Color::rgb(0x916400))
                               .accessibilityIdentifier("wallet.balance"),
                           HStack(VerticalAlignment::center, 10,
                                  {balanceTile("站内魔力", magic, "wallet.magic"), balanceTile("Varnu UID", std::to_string(uid), "wallet.uid")})});
    balance.padding(22)
        .frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()})
        .background(Color::white())
        .clipShape(Shape::roundedRectangle(26, RoundedCornerStyle::circular))
        .overlay(RoundedRectangle(26).stroke(AppTheme::accent().opacity(0.5), 1));

    // ---- exchange card
    auto directionBinding = direction_.binding();
    // Capturing by reference is fine here because the lambda runs only while body() does. The tap
    // action it creates lives longer, so that one copies the binding and a std::string of the tag.
    auto directionButton = [&](const char* title, const char* value) {
        const bool selected = direction == value;
        Node label = Text(title);
        label.font(Font::subheadline().bold())
            .foregroundStyle(selected ? AppTheme::pageBackground() : AppTheme::ink())
            .frame(FrameLimits{.maxWidth = infinity, .minHeight = 44})
            .background(selected ? AppTheme::accent() : AppTheme::surfaceShade())
            .clipShape(Shape::capsule());
        std::string tag = value;
        Node button = Button(label, [directionBinding, tag] { directionBinding.set(tag); });
        button.buttonStyle("plain").accessibilityIdentifier("wallet.direction." + tag);
        // The trait tells assistive technology which direction is chosen; otherwise the choice
        // would be visible in the colours alone.
        if (selected) button.accessibilityAddTraits("isSelected");
        return button;
    };
    auto amountBinding = exchangeAmount_.binding();
    std::vector<Node> chips;
    for (const char* preset : presets) {
        Node label = Text(presetLabel(preset));
        label.font(Font::caption().bold())
            .foregroundStyle(AppTheme::accent())
            .frame(FrameLimits{.maxWidth = infinity, .minHeight = 38})
            .overlay(Capsule().stroke(AppTheme::line(), 1));
        // Copied into a std::string for the tap action, which writes the full digits and not the
        // short label: the chip reading "10W" fills in "100000". It replaces what was typed rather
        // than adding to it.
        std::string digits = preset;
        Node chip = Button(label, [amountBinding, digits] { amountBinding.set(digits); });
        chip.buttonStyle("plain").accessibilityIdentifier("wallet.preset." + digits);
        chips.push_back(std::move(chip));
    }
    // The exchange button only sets this flag, which presents the alert attached to the page
    // further down. Nothing is submitted until the alert's own confirm button is tapped.
    auto confirmBinding = confirmExchange_.binding();
    Node exchangeCard = cardFrame(
        VStack(HorizontalAlignment::leading, 16,
               {sectionHeading("兑换", std::string("在两种社区资产之间快速转换")),
                HStack(VerticalAlignment::center, 8, {directionButton("魔力 → 银元", "yin"), directionButton("银元 → 魔力", "mo")}),
                numericField("兑换数量", amountBinding, std::string(direction == "yin" ? "魔力" : "银元"), "wallet.exchangeAmount"),
                HStack(VerticalAlignment::center, 7, std::move(chips)),
                Text(direction == "yin" ? "从 Varnu 扣除魔力，兑换后增加同额银元。" : "扣除银元后向 Varnu 增加魔力，历史净兑换可能产生手续费。")
                    .font(Font::caption())
                    .foregroundStyle(AppTheme::muted()),
                capsuleButton(primaryButtonLabel("确认兑换", busy), AppTheme::accent(), busy, [confirmBinding] { confirmBinding.set(true); },
                              "wallet.exchange")}),
        scheme, AppTheme::line());

    // ---- transfer card
    auto uidBinding = transferUID_.binding();
    auto transferAmountBinding = transferAmount_.binding();
    std::vector<Node> transfer{sectionHeading("转赠银元", std::string("确认收款 UID 后再提交")),
                               numericField("收款用户 UID", uidBinding, std::nullopt, "wallet.transferUID"),
                               numericField("转赠金额", transferAmountBinding, std::string("银元"), "wallet.transferAmount"),
                               capsuleButton(primaryButtonLabel("查询收款人", busy), AppTheme::accent(), busy,
                                             [app, uidBinding, transferAmountBinding] {
                                                 // Read at the tap, not at the render, so the lookup
                                                 // gets the latest text. The copies then travel with
                                                 // the task, and edits made while it runs do not
                                                 // alter the request.
                                                 std::string uidText = uidBinding.get(), amountText = transferAmountBinding.get();
                                                 walletStart(app, [uidText, amountText](AppModel& m) {
                                                     return m.previewTransfer(uidText, amountText);
                                                 });
                                             },
                                             "wallet.previewTransfer")};
    // An error hides a notice when both are set. The `feedback` value below picks in the same
    // order; keep the two in step, or the page would judge newness by a text other than the one it
    // shows.
    if (error) {
        transfer.push_back(Text(*error)
                               .font(Font::caption())
                               .foregroundStyle(AppTheme::danger())
                               .accessibilityIdentifier("wallet.error")
                               .id(std::string(feedbackLine)));
    } else if (notice) {
        transfer.push_back(Text(*notice)
                               .font(Font::caption())
                               .foregroundStyle(AppTheme::success())
                               .accessibilityIdentifier("wallet.notice")
                               .id(std::string(feedbackLine)));
    }
    Node transferCard = cardFrame(VStack(HorizontalAlignment::leading, 16, std::move(transfer)), scheme, AppTheme::line());

    // ---- recent entries
    auto ledgerBinding = showLedger_.binding();
    Node allLedger = Button(Text("全部流水").font(Font::caption().bold()).foregroundStyle(AppTheme::accent()), [ledgerBinding] { ledgerBinding.set(true); });
    allLedger.buttonStyle("plain").accessibilityIdentifier("wallet.allLedger");
    std::vector<Node> recent{HStack(VerticalAlignment::firstTextBaseline, 8,
                                    {Text("最近流水").font(Font::title3().bold()).foregroundStyle(AppTheme::ink()), Spacer(), allLedger})};
    // A missing profile and a profile without entries both end up as an empty list, so the same
    // placeholder is shown while nothing has loaded yet.
    const std::vector<PortalLedgerItem> entries = profile ? profile->wallet.recent : std::vector<PortalLedgerItem>{};
    if (entries.empty()) {
        recent.push_back(Text("暂无银元流水").foregroundStyle(AppTheme::muted()));
    } else {
        std::vector<Node> rows;
        // At most eight rows are shown: with 12 entries the loop stops after index 7, and the rest
        // is left to the full ledger. Using the entry's id rather than its position keeps a row's
        // identity when a refresh puts newer entries above it.
        for (std::size_t i = 0; i < entries.size() && i < 8; ++i) rows.push_back(recentRow(entries[i], i).id(entries[i].id()));
        recent.push_back(VStack(HorizontalAlignment::leading, 14, std::move(rows)));
    }
    Node recentCard = cardFrame(VStack(HorizontalAlignment::leading, 14, std::move(recent)), scheme, AppTheme::line());

    // A missing profile is passed on as a missing inventory, so the panel has one case to handle
    // and shows dashes with its syncing line.
    Node column = LazyVStack(HorizontalAlignment::leading, 18,
                             {header, balance,
                              view<WalletInventoryPanel>(profile ? profile->inventory : std::nullopt),
                              exchangeCard, transferCard, recentCard});
    column.padding(EdgeInsets{16, 20, 16, 20});
    // A new outcome on the transfer card's message line is brought into view: the line lies far
    // down the page, below the buttons that cause it. Asked for by the render that shows it (asked
    // for once the render had gone, the move came an update later, after the page had drawn the
    // line out of sight); what the line showed as the page opened stays where it is.
    const std::optional<std::string> feedback = error ? error : notice;
    auto shown = feedbackShown_.get();
    // The proxy exists only inside this builder, so the scroll request has to be made here. The
    // inner `scroll` is the scroll view itself, while the outer one is the reader around it that
    // goes into the page.
    Node scroll = ScrollViewReader([app, column, refresh, feedback, shown](const ScrollViewProxy& proxy) -> Node {
        Node scroll = ScrollView(column);
        scroll
            .scrollDismissesKeyboard("interactively")
            // A pull past the top reloads the profile; its indicator stays until the answer.
            .refreshable([app]() -> platform::Task<void> { co_await app->refreshProfile(false); })
            .accessibilityAction("refresh", refresh)
            .accessibilityIdentifier("wallet.scroll");
        if (shown->isNew(feedback)) proxy.scrollTo(std::string(feedbackLine));
        return scroll;
    });

    // The background is a layer of its own so that it can run under the safe areas while the
    // content stays within them. The alert and both sheets hang on this outer node, not on
    // anything that scrolls.
    Node page = ZStack({Fill(AppTheme::pageBackground()).ignoresSafeArea(), scroll});
    page.accessibilityIdentifier("wallet");

    // ---- exchange confirmation
    const auto amount = AppModel::parseWholeNumber(exchangeAmount_.get());
    // Text that does not parse is shown as 0 here, so an empty field asks about an amount of 0.
    // The number serves the question only: the confirm action hands the typed text itself to
    // exchange(), which gets to judge it.
    const std::string question = "确认提交 " + groupedInteger(amount.value_or(0)) + " 的" +
                                 (direction == "yin" ? "魔力兑换银元" : "银元兑换魔力") + "？";
    // The alert's action holds bindings rather than this render's values, and reads direction and
    // amount at the moment of confirming.
    auto amountState = exchangeAmount_.binding();
    page.alert("确认兑换", confirmBinding,
               {Button("取消", [] {}, ButtonRole::cancel),
                Button("确认",
                       [app, directionBinding, amountState] {
                           std::string chosen = directionBinding.get(), typed = amountState.get();
                           walletStart(app, [chosen, typed](AppModel& m) { return m.exchange(chosen, typed); });
                       })},
               Text(question));

    // ---- the transfer preview and the full ledger
    Binding<bool> previewShown([app] { return app->transferPreview.get().has_value(); },
                               [app](bool shown) {
                                   // The sheet has no flag of its own: it is open exactly while
                                   // the model holds a preview. Closing it therefore has to clear
                                   // the preview, or it would count as shown again. A write of
                                   // true is ignored, since only a lookup can supply the preview
                                   // to show.
                                   if (!shown) app->transferPreview = std::nullopt;
                               });
    // `preview` is captured as a copy of this render's value, so the content does not read from
    // the model after the preview there has been cleared. The empty view covers a build for a
    // render that had none.
    page.sheet(previewShown, [app, preview] {
        if (!preview) return EmptyView();
        Node sheet = view<TransferConfirmationView>(*preview);
        // Tying the identity to the token makes a different preview a new sheet view instead of an
        // update of the old one.
        sheet.id(preview->confirmationToken).presentationDetents({"medium"});
        return sheet;
    });
    // The executor and clock go on as raw pointers and only the client is shared, so both must
    // outlive the ledger view. They are taken out here so that the closure below need not hold the
    // model.
    auto executor = &app->executor();
    auto clock = &app->clock();
    auto client = app->client();
    page.sheet(ledgerBinding, [client, executor, clock] { return view<WalletLedgerView>(client, executor, clock); });
    return page;
}

// ---- transfer confirmation ---------------------------------------------------------------------

Node infoRow(std::string label, std::string value, Color tint) {
    // The label keeps its one line however long the portal's value is (a name of hundreds of
    // characters would squeeze it to a character a line); the value wraps beside it.
    return HStack(VerticalAlignment::center, 8,
                  {Text(std::move(label)).foregroundStyle(AppTheme::muted()).fixedSize(), Spacer(),
                   Text(std::move(value))
                       .fontWeight(Font::Weight::semibold)
                       .foregroundStyle(tint)
                       .multilineTextAlignment(TextAlignment::trailing)});
}

// Shows the figures of one preview and submits it. The sheet never learns the result as a return
// value: after confirmTransfer() it looks at whether transferPreview is still set, and a refusal
// reaches it as the observed error message.
Node TransferConfirmationView::body() {
    auto app = environmentObject<AppModel>();
    // The returned value is dropped on purpose: the call subscribes this view to the flag, and the
    // confirm button reads it further down. Without it, a change of the flag alone would not
    // redraw the button.
    observe(app->busy);
    const auto& error = observe(app->errorMessage).get();
    auto dismiss = environment().dismiss;
    Node confirmLabel = Text("确认无误，立即转赠");
    confirmLabel.frame(FrameLimits{.maxWidth = infinity});
    Node confirm = Button(PrimaryCapsuleButtonStyle::makeBody(confirmLabel, false), [app, dismiss] {
        platform::spawn(app->executor(), [app, dismiss]() -> platform::Task<void> {
            co_await app->confirmTransfer();
            // Through: the preview is gone and the sheet closes; a failure keeps it open.
            if (!app->transferPreview.get()) dismiss();
        });
    });
    // Disabled while any model operation is busy, which stops a second tap from submitting the
    // transfer again once the flag is up. The back button has no such limit.
    confirm.buttonStyle("plain").disabled(app->busy.get()).accessibilityIdentifier("transfer.confirm");
    // Going back loses no input: the UID and amount are states of the wallet page, so both fields
    // still hold what was typed.
    Node back = Button(Text("返回修改").foregroundStyle(AppTheme::accent()), dismiss);
    back.buttonStyle("plain").frame(FrameLimits{.maxWidth = infinity}).accessibilityIdentifier("transfer.back");
    // Every figure comes from the preview, not from the text fields, so the member checks what the
    // lookup returned, including the recipient's name and the balance that would remain.
    std::vector<Node> rows{Text("确认银元转赠").font(Font::title2().bold()).foregroundStyle(AppTheme::ink()),
                           infoRow("收款用户", preview_.recipientName, AppTheme::ink()),
                           infoRow("Varnu UID", std::to_string(preview_.recipientUID), AppTheme::ink()),
                           infoRow("转赠金额", groupedInteger(preview_.amount) + " 银元", AppTheme::highlight()),
                           infoRow("转赠后余额", groupedInteger(preview_.balanceAfter) + " 银元", AppTheme::ink()),
                           Text("转赠提交后不能撤销，请确认信息完全正确。")
                               .font(Font::subheadline().bold())
                               .foregroundStyle(AppTheme::danger())};
    // The wallet's message line lies under the open sheet: a confirmation the portal refused would
    // seem to do nothing, so its text shows here too, above the buttons.
    if (error) {
        rows.push_back(Label(*error, "exclamationmark.triangle.fill")
                           .font(Font::caption())
                           .foregroundStyle(AppTheme::danger())
                           .accessibilityIdentifier("transfer.error"));
    }
    rows.push_back(confirm);
    rows.push_back(back);
    Node column = VStack(HorizontalAlignment::leading, 18, std::move(rows));
    column.padding(24);
    // The column scrolls: the figures come from the portal, and a long name or amount must not push
    // the confirm and back buttons out of the sheet's medium height.
    Node page = ZStack({Fill(AppTheme::pageBackground()).ignoresSafeArea(), ScrollView(column)});
    page.accessibilityIdentifier("transfer.sheet");
    return page;
}

// ---- item cards --------------------------------------------------------------------------------

std::string WalletInventoryPanel::countText(std::optional<std::int64_t> count) {
    // Keeps "none" and "unknown" apart: a count of 0 reads "0 张", while a missing count reads as a
    // dash.
    return count ? std::to_string(*count) + " 张" : std::string("—");
}

// Handles two levels of missing data. If the whole inventory is absent, both cards show a dash and
// a syncing line follows; if just one count is absent, its card shows the dash and no line is
// added.
Node WalletInventoryPanel::body() {
    // The lambda captures nothing, so countText has to stay a static function to be callable from
    // it.
    auto item = [](const char* symbol, const char* title, const char* subtitle, std::optional<std::int64_t> count, std::string identifier) {
        Node icon = Image(symbol);
        icon.font(Font::title2())
            .foregroundStyle(AppTheme::accent())
            .frame(48, 48)
            .background(AppTheme::accent().opacity(0.1))
            .clipShape(Shape::roundedRectangle(14, RoundedCornerStyle::circular));
        Node card = HStack(VerticalAlignment::center, 12,
                           {icon,
                            VStack(HorizontalAlignment::leading, 4,
                                   {Text(title).font(Font::headline()).foregroundStyle(AppTheme::ink()),
                                    Text(subtitle).font(Font::caption()).foregroundStyle(AppTheme::muted())}),
                            Spacer(),
                            Text(countText(count)).font(Font::title3().bold().monospacedDigit()).foregroundStyle(AppTheme::highlight())
                                .accessibilityIdentifier(identifier)});
        card.padding(16).background(AppTheme::surfaceShade()).clipShape(Shape::roundedRectangle(18, RoundedCornerStyle::circular));
        return card;
    };
    const std::optional<std::int64_t> invites = inventory_ ? inventory_->inviteCards : std::nullopt;
    const std::optional<std::int64_t> renames = inventory_ ? inventory_->renameCards : std::nullopt;
    // Adaptive columns are at least 240 wide, so the number of columns follows the space: a panel
    // 300 wide stacks the two cards, and one 600 wide sets them side by side.
    std::vector<Node> column{sectionHeading("我的道具卡", std::string("本账户持有")),
                             LazyVGrid({GridItem::adaptive(240)}, 14,
                                       {item("ticket", "邀请卡", "可用邀请名额", invites, "inventory.invite"),
                                        item("person.text.rectangle", "改名卡", "可用改名次数", renames, "inventory.rename")})};
    if (!inventory_) {
        column.push_back(Text("道具库存正在同步，暂未取得数量。").font(Font::caption()).foregroundStyle(AppTheme::muted())
                             .accessibilityIdentifier("inventory.syncing"));
    }
    return cardFrame(VStack(HorizontalAlignment::leading, 16, std::move(column)), environment().colorScheme, AppTheme::line());
}

}  // namespace varnu
