/*
 * Draws one downloader's card from server_ and reports taps through onSelect_ and onDelete_,
 * changing nothing in the model itself. body() stacks the rows from the top: identity with speeds
 * and menu, badges, a divider, the optional analytics, the figures and an error. The model is
 * observed for two things only, the selected id and the analytics switch. The horizontal size
 * class decides whether the address and the default mark sit inside the identity button or in a
 * row of their own.
 */
#include "VarnuIOS/downloadscreens/DownloaderServerCardView.h"

#include "VarnuIOS/downloaders/DownloaderFormat.h"
#include "VarnuIOS/downloaders/DownloaderModel.h"
#include "VarnuIOS/downloadscreens/DownloaderCharts.h"
#include "VarnuIOS/downloadscreens/DownloaderLook.h"
#include "VarnuIOS/look/AppTheme.h"
#include "VarnuIOS/look/SharedLook.h"

namespace varnu {

using namespace platform::ui;

namespace {

// Any kind other than transmission takes the accent colour. kindMark() makes the same two-way
// choice for its letters, so a further kind needs a decision in both places.
Color kindColor(DownloaderKind kind) {
    return kind == DownloaderKind::transmission ? AppTheme::warning() : AppTheme::accent();
}

// Both texts stay on one line and shrink before they are cut, the value further (to 0.55) than the
// label (to 0.7), since a cut figure would mislead. The unlimited width makes the three tiles of a
// row share it equally.
Node metricTile(std::string label, std::string value) {
    Node tile = VStack(HorizontalAlignment::leading, 3,
                       {Text(std::move(label))
                            .font(Font::caption2())
                            .foregroundStyle(AppTheme::secondaryText())
                            .lineLimit(1)
                            .minimumScaleFactor(0.7),
                        Text(std::move(value))
                            .font(Font::caption().bold())
                            .foregroundStyle(AppTheme::ink())
                            .lineLimit(1)
                            .minimumScaleFactor(0.55)});
    tile.frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()});
    return tile;
}

}  // namespace

// Replaces the whole address, host included, and not just a part of it. Only the text on display
// changes; the config keeps its url.
std::string DownloaderServerCardView::addressLine(const DownloaderConfig& config) {
    return config.hideURL ? std::string("服务器地址已隐藏") : config.url;
}

// The flag separates a limit of zero from no limit. (0, false) gives "∞", (0, true) gives zero
// formatted as a speed, and (2048, false) gives 2048 formatted as a speed. A negative value
// without the flag also counts as unlimited.
std::string DownloaderServerCardView::limitValue(std::int64_t bytesPerSecond, bool heldAtZero) {
    if (bytesPerSecond >= 1 || heldAtZero) return DownloaderFormat::speed(bytesPerSecond);
    return "∞";
}

// Zero and negative figures both read 未知, so a reported 0 cannot be told from a missing figure on
// the card.
std::string DownloaderServerCardView::freeSpaceValue(std::int64_t bytes) {
    return bytes >= 1 ? DownloaderFormat::bytes(bytes) : std::string("未知");
}

Node DownloaderServerCardView::kindMark() {
    const DownloaderKind kind = server_.config.kind;
    const Color color = kindColor(kind);
    Node mark = ZStack(
        {Circle().fill(color.opacity(0.18)),
         Text(kind == DownloaderKind::transmission ? "T" : "qB").font(Font::headline().bold()).foregroundStyle(color)});
    mark.frame(52, 52);
    return mark;
}

// Placed by identity() on a wide card and by addressRow() on a compact one, never by both, so its
// identifier occurs once per card. The same holds for defaultMark().
Node DownloaderServerCardView::addressText() {
    Node address =
        Text(addressLine(server_.config)).font(Font::caption()).foregroundStyle(AppTheme::secondaryText()).lineLimit(1);
    address.accessibilityIdentifier("downloader.card.address." + server_.config.id);
    return address;
}

Node DownloaderServerCardView::defaultMark() {
    Node mark = statusBadge("默认", AppTheme::warning());
    // The fixed size keeps the badge whole; the name or the address beside it gives way instead.
    mark.fixedSize().accessibilityIdentifier("downloader.card.default." + server_.config.id);
    return mark;
}

// One button around the mark and the text column. The speeds and the menu are added beside it in
// body(), so a tap on the menu does not open the downloader as well.
Node DownloaderServerCardView::identity(bool spacious) {
    const DownloaderConfig& config = server_.config;
    Node mark = kindMark();

    std::vector<Node> nameRow{Text(config.name)
                                  .font(Font::headline())
                                  .foregroundStyle(AppTheme::ink())
                                  .lineLimit(1)
                                  .accessibilityIdentifier("downloader.card.name." + config.id)};
    // Where the card is wide the default mark follows the name and the address has the line under
    // it. Beside the mark, the speeds and the menu a phone's column holds only a few characters:
    // there the name has it to itself, and the address line (led by the default mark) is the card's
    // own, under this row (addressRow).
    if (config.isDefault && spacious) nameRow.push_back(defaultMark());
    // The column takes the width the speeds and the menu leave, no more: a long name is cut with an
    // ellipsis, so it never runs over the speeds or hides the menu.
    nameRow.push_back(Spacer(0));
    std::vector<Node> lines{HStack(VerticalAlignment::center, 7, std::move(nameRow))};
    if (spacious) lines.push_back(addressText());
    Node column = VStack(HorizontalAlignment::leading, 4, std::move(lines));
    column.frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()});
    Node label = HStack(VerticalAlignment::top, 11, {mark, column});
    // The column stretches over blank space, and the content shape makes that space part of the
    // tap area.
    label.frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()}).contentShape(Shape::rectangle());
    Node button = Button(label, onSelect_);
    button.buttonStyle("plain").accessibilityIdentifier("downloader.card.open." + config.id);
    return button;
}

// The compact card's second line, with the same onSelect_ as identity(). The default mark comes
// first, so a long address is cut at its end without pushing the mark out.
Node DownloaderServerCardView::addressRow() {
    std::vector<Node> row;
    if (server_.config.isDefault) row.push_back(defaultMark());
    row.push_back(addressText());
    row.push_back(Spacer(0));
    Node line = HStack(VerticalAlignment::center, 7, std::move(row));
    line.contentShape(Shape::rectangle());
    // Part of what opens the downloader, as it is beside the mark on a wide card.
    Node button = Button(line, onSelect_);
    button.buttonStyle("plain");
    return button;
}

Node DownloaderServerCardView::badges() {
    const DownloaderConfig& config = server_.config;
    // The state badge is always there, while group and version appear only with text, so the row
    // holds one to three badges.
    std::vector<Node> badges{server_.connected ? statusBadge("在线", AppTheme::success())
                                               : statusBadge("离线", AppTheme::danger())};
    // A downloader kept without a group (an older backup, a hand-made one) has no empty badge.
    if (!config.group.empty())
        badges.push_back(statusBadge(config.group, AppTheme::accent())
                             .accessibilityIdentifier("downloader.card.group." + config.id));
    if (!server_.version.empty()) badges.push_back(statusBadge(server_.version, AppTheme::warning()));
    // The badges have the card's whole width (beside the mark and the speeds a phone's card holds
    // hardly two): a short one keeps its words whole, a long group or version gives way with an
    // ellipsis, so every badge stands inside the card.
    badges.push_back(Spacer(0));
    Node row = HStack(VerticalAlignment::center, 5, std::move(badges));
    row.accessibilityIdentifier("downloader.card.badges." + config.id);
    return row;
}

// Shows the speeds held in server_.stats without looking at connected, so an offline card displays
// whatever was last stored there.
Node DownloaderServerCardView::speeds() {
    Node column = VStack(
        HorizontalAlignment::trailing, 4,
        {Label(DownloaderFormat::speed(server_.stats.uploadSpeed), "arrow.up").foregroundStyle(AppTheme::accent()),
         Label(DownloaderFormat::speed(server_.stats.downloadSpeed), "arrow.down")
             .foregroundStyle(AppTheme::danger())});
    column.font(Font::caption().bold()).accessibilityIdentifier("downloader.card.speeds." + server_.config.id);
    return column;
}

Node DownloaderServerCardView::statsGrid() {
    const DownloaderStats& s = server_.stats;
    // Every row has the same spacing and three equally wide tiles, which is what lines the columns
    // up without a real grid.
    auto row = [](Node a, Node b, Node c) { return HStack(VerticalAlignment::center, 8, {a, b, c}); };
    Node grid = VStack(HorizontalAlignment::leading, 10,
                       {row(metricTile("种子总数", std::to_string(s.torrentTotal)),
                            metricTile("正在上传", std::to_string(s.uploading)),
                            metricTile("正在下载", std::to_string(s.downloading))),
                        row(metricTile("正在做种", std::to_string(s.seeding)),
                            metricTile("暂停/排队", std::to_string(s.paused) + "/" + std::to_string(s.queued)),
                            metricTile("错误状态", std::to_string(s.errors))),
                        row(metricTile("上传限速", limitValue(s.uploadLimit, s.uploadHeldAtZero)),
                            metricTile("下载限速", limitValue(s.downloadLimit, s.downloadHeldAtZero)),
                            metricTile("剩余空间", freeSpaceValue(s.freeSpace)))});
    grid.accessibilityIdentifier("downloader.card.stats." + server_.config.id);
    return grid;
}

Node DownloaderServerCardView::body() {
    auto model = environmentObject<DownloaderModel>();
    // Each card compares the observed id with its own, so a change of selection updates both the
    // card that loses the mark and the one that gains it.
    const bool selected = observe(model->selectedServerID).get() == server_.config.id;
    const bool analytics = observe(model->showAnalytics).get();
    const std::string& id = server_.config.id;

    // showMenu_ belongs to this card, so opening one menu leaves the others closed. The delete
    // entry only calls onDelete_; asking for confirmation is left to the owner.
    Node more = DownloaderLook::menu(
        Image("ellipsis.circle").font(Font::title3()).foregroundStyle(AppTheme::secondaryText()), server_.config.name,
        showMenu_.binding(),
        {Button("打开任务列表", onSelect_).accessibilityIdentifier("downloader.card.menu.open." + id),
         Button("删除下载器", onDelete_, ButtonRole::destructive)
             .accessibilityIdentifier("downloader.card.menu.delete." + id)});
    more.accessibilityLabel("更多").accessibilityIdentifier("downloader.card.menu." + id);

    // Anything but compact counts as wide. The same value goes to identity() and decides on
    // addressRow(), which keeps the address from appearing twice or not at all.
    const bool spacious = environment().horizontalSizeClass != UserInterfaceSizeClass::compact;
    std::vector<Node> column{HStack(VerticalAlignment::top, 10, {identity(spacious), speeds(), more})};
    if (!spacious) column.push_back(addressRow());
    column.push_back(badges());
    column.push_back(Rectangle().fill(AppTheme::line()).frame(std::nullopt, 1));
    // The switch lives in the model, so the panel opens and closes on all cards together.
    if (analytics) column.push_back(view<DownloaderAnalyticsPanel>(server_.analytics));
    column.push_back(statsGrid());
    // Both conditions are needed: an error text left over on a connected downloader stays hidden,
    // and an offline one without a text adds no empty line.
    if (!server_.connected && !server_.error.empty()) {
        column.push_back(Text(server_.error)
                             .font(Font::caption())
                             .foregroundStyle(AppTheme::danger())
                             .lineLimit(2)
                             .accessibilityIdentifier("downloader.card.error." + id));
    }
    // The selection is shown by the border colour alone, so the trait below repeats it for
    // assistive technology.
    Node card = DownloaderLook::card(VStack(HorizontalAlignment::leading, 12, std::move(column)),
                                     environment().colorScheme, 22, 16,
                                     selected ? AppTheme::accent().opacity(0.85) : AppTheme::line());
    card.accessibilityIdentifier("downloader.card." + id);
    if (selected) card.accessibilityAddTraits("isSelected");
    return card;
}

}  // namespace varnu
