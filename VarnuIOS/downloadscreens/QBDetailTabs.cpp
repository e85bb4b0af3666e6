/*
 * Draws the tracker, peer and file tabs of a qBittorrent task, each a column with a heading card
 * followed by one card per entry or a text when there are none. The tabs show the lists they hold
 * and pass requests on through callbacks given to them, so refreshing, adding, editing, deleting
 * and setting a priority are carried out elsewhere. The file tab also keeps a set of chosen file
 * indexes: tapping a row changes the set, and the set decides the marks, the count and whether the
 * priority menu can be used.
 */
#include "VarnuIOS/downloadscreens/QBDetailTabs.h"

#include "Platform/System/Pasteboard.h"
#include "VarnuIOS/downloaders/DownloaderFormat.h"
#include "VarnuIOS/downloadscreens/DownloaderLook.h"
#include "VarnuIOS/look/AppTheme.h"
#include "VarnuIOS/look/SharedLook.h"

namespace varnu {

using namespace platform::ui;

namespace {

// The common frame of the headings and of the tracker and peer entries. File rows call
// DownloaderLook::card() themselves, because there the identifier belongs on the button around the
// card.
Node detailCard(Node content, ColorScheme scheme, std::string identifier) {
    Node card = DownloaderLook::card(VStack(HorizontalAlignment::leading, 10, {std::move(content)}), scheme, 18, 14,
                                     AppTheme::line());
    card.accessibilityIdentifier(std::move(identifier));
    return card;
}

// A symbol alone gives a screen reader nothing to say, so the label is a required argument. The
// plain style leaves the symbol in the accent colour set here.
Node iconButton(const std::string& symbol, std::function<void()> action, std::string label, std::string identifier,
                ButtonRole role = ButtonRole::none) {
    Node button = Button(Image(symbol).foregroundStyle(AppTheme::accent()), std::move(action), role);
    button.buttonStyle("plain").accessibilityLabel(std::move(label)).accessibilityIdentifier(std::move(identifier));
    return button;
}

// With `framed` the text takes the full width and at least 100 in height, so a tab with nothing
// else under its heading does not collapse to one line; the file tab asks for the bare text.
Node emptyText(std::string text, bool framed, std::string identifier) {
    Node empty = Text(std::move(text)).font(Font::subheadline()).foregroundStyle(AppTheme::secondaryText());
    if (framed) empty.frame(FrameLimits{.maxWidth = infinity, .minHeight = 100});
    empty.accessibilityIdentifier(std::move(identifier));
    return empty;
}

// Uses the same codes as QBServerTab::statusText() and must be changed along with it. Codes 0 and
// 1, and those not listed, get the muted colour.
Color trackerColor(std::int64_t status) {
    switch (status) {
        case 2: return AppTheme::success();
        case 3: return AppTheme::warning();
        case 4: return AppTheme::danger();
        default: return AppTheme::secondaryText();
    }
}

}  // namespace

// The default takes code 4 and whatever is not listed, so the badge never comes out empty: 4 and 9
// both read "未工作".
std::string QBServerTab::statusText(std::int64_t status) {
    switch (status) {
        case 0: return "禁用";
        case 1: return "未联系";
        case 2: return "正常";
        case 3: return "更新中";
        default: return "未工作";
    }
}

Node QBServerTab::body() {
    const ColorScheme scheme = environment().colorScheme;
    Node heading = HStack(VerticalAlignment::center, 12,
                          {Label("Tracker · " + std::to_string(trackers_.size()), "globe")
                               .font(Font::headline())
                               .foregroundStyle(AppTheme::ink()),
                           Spacer(), iconButton("arrow.clockwise", onRefresh_, "刷新", "qbTrackers.refresh"),
                           iconButton("plus", onAdd_, "添加 Tracker", "qbTrackers.add")});
    // The heading goes in first and regardless of the list, so refresh and add stay within reach
    // when there are no trackers.
    std::vector<Node> column{detailCard(heading, scheme, "qbTrackers.header")};
    if (trackers_.empty()) {
        column.push_back(emptyText("当前种子没有 Tracker 数据", true, "qbTrackers.empty"));
    }
    // Counted by position because the accessibility identifiers are numbered: the first tracker's
    // parts end in ".0".
    for (std::size_t i = 0; i < trackers_.size(); ++i) {
        const QBTracker& tracker = trackers_[i];
        const std::string n = std::to_string(i);
        Node url = Text(tracker.url)
                       .font(Font::subheadline())
                       .foregroundStyle(AppTheme::ink())
                       .lineLimit(4)
                       .textSelectionEnabled();
        url.accessibilityIdentifier("qbTrackers.url." + n);
        // A dash stands in for an empty message, which keeps the line in place and the cards alike
        // in height.
        Node message = Text(tracker.message.empty() ? std::string("—") : tracker.message);
        message.font(Font::caption())
            .foregroundStyle(tracker.status == 2 ? AppTheme::secondaryText() : AppTheme::danger())
            .accessibilityIdentifier("qbTrackers.message." + n);
        Node counts = Text("用户 " + DownloaderFormat::count(tracker.peers) + " · 种子 " +
                           DownloaderFormat::count(tracker.seeds) + " · 下载者 " +
                           DownloaderFormat::count(tracker.leeches));
        counts.font(Font::caption())
            .foregroundStyle(AppTheme::secondaryText())
            .accessibilityIdentifier("qbTrackers.counts." + n);
        // Each closure holds copies of the callback and of the tracker or its address. `tracker`
        // is a reference into trackers_, and a refresh may replace that list before the button is
        // pressed.
        Node buttons =
            HStack(VerticalAlignment::center, 16,
                   {iconButton(
                        "doc.on.doc", [address = tracker.url] { platform::Pasteboard::general().setString(address); },
                        "复制", "qbTrackers.copy." + n),
                    iconButton(
                        "pencil", [edit = onEdit_, tracker] { edit(tracker); }, "编辑", "qbTrackers.edit." + n),
                    Spacer(),
                    iconButton(
                        "trash", [remove = onDelete_, tracker] { remove(tracker); }, "删除", "qbTrackers.delete." + n,
                        ButtonRole::destructive)});
        Node content =
            VStack(HorizontalAlignment::leading, 10,
                   {HStack(VerticalAlignment::top, 8,
                           {statusBadge(statusText(tracker.status), trackerColor(tracker.status)).fixedSize(), url}),
                    message, counts, buttons});
        // The node's identity is the address, not the position, so a card stays tied to its
        // tracker when a refresh changes the order; the accessibility number does follow the
        // position.
        column.push_back(detailCard(content, scheme, "qbTrackers.tracker." + n).id(tracker.url));
    }
    Node tab = VStack(HorizontalAlignment::center, 12, std::move(column));
    tab.accessibilityIdentifier("qbTrackers");
    return tab;
}

// Built like the tracker tab but for reading: the entries have no buttons, and refresh is the
// single action.
Node QBUserTab::body() {
    const ColorScheme scheme = environment().colorScheme;
    Node heading = HStack(VerticalAlignment::center, 12,
                          {Label("连接用户 · " + std::to_string(peers_.size()), "person.2.fill")
                               .font(Font::headline())
                               .foregroundStyle(AppTheme::ink()),
                           Spacer(), iconButton("arrow.clockwise", onRefresh_, "刷新", "qbPeers.refresh")});
    std::vector<Node> column{detailCard(heading, scheme, "qbPeers.header")};
    if (peers_.empty()) column.push_back(emptyText("暂无连接用户", true, "qbPeers.empty"));
    for (std::size_t i = 0; i < peers_.size(); ++i) {
        const QBPeer& peer = peers_[i];
        const std::string n = std::to_string(i);
        Node top = HStack(VerticalAlignment::center, 8,
                          {Image("person.2.fill").foregroundStyle(AppTheme::success()),
                           Text(peer.address).font(Font::headline()).foregroundStyle(AppTheme::ink()), Spacer(),
                           Text(DownloaderLook::wholePercent(peer.progress)).foregroundStyle(AppTheme::accent())});
        Node speeds = HStack(
            VerticalAlignment::center, 10,
            {Text("↓ " + DownloaderFormat::speed(peer.downloadSpeed)).foregroundStyle(AppTheme::accent()),
             Text("↑ " + DownloaderFormat::speed(peer.uploadSpeed)).foregroundStyle(AppTheme::warning()), Spacer(),
             Text(peer.flags)
                 .font(Font::system(12, Font::Weight::regular, Font::Design::monospaced))
                 .foregroundStyle(AppTheme::secondaryText())});
        // Sets the font of the two speeds; the flags keep the monospaced one given to them
        // directly, as the inner setting wins.
        speeds.font(Font::caption());
        Node content = VStack(HorizontalAlignment::leading, 10,
                              {top, Text(peer.client).font(Font::caption()).foregroundStyle(AppTheme::secondaryText()),
                               speeds});
        // Identity again follows the entry, here the peer's address, so that peers coming and
        // going do not make one card turn into another.
        column.push_back(detailCard(content, scheme, "qbPeers.peer." + n).id(peer.address));
    }
    Node tab = VStack(HorizontalAlignment::center, 12, std::move(column));
    tab.accessibilityIdentifier("qbPeers");
    return tab;
}

// Names the four values the menu offers. Whatever else arrives reads "普通", so 1 and 4 look the
// same in the list.
std::string QBFileTab::priorityText(std::int64_t priority) {
    switch (priority) {
        case 0: return "不下载";
        case 6: return "高";
        case 7: return "最高";
        default: return "普通";
    }
}

Node QBFileTab::body() {
    const ColorScheme scheme = environment().colorScheme;
    // A copy taken once, so the count, the menu's state and the marks of one build all come from
    // the same set.
    const std::set<std::int64_t> chosen = selectedIndexes_.get();
    auto set = onSetPriority_;
    std::vector<Node> priorities;
    // The first pair spells out its type and the braces after it take that type. The values are
    // those priorityText() names, so the row shows the title that was picked once the new priority
    // has arrived.
    for (auto [title, value] :
         {std::pair<const char*, std::int64_t>{"不下载", 0}, {"普通", 1}, {"高", 6}, {"最高", 7}}) {
        // The callback is given the priority alone. Which files it applies to is not passed here,
        // so its owner has to take them from the selection.
        priorities.push_back(Button(title, [set, value = value] {
                                 set(value);
                             }).accessibilityIdentifier("qbFiles.priority." + std::to_string(value)));
    }
    Node menuFace = Label("更改优先级", "slider.horizontal.3");
    menuFace.frame(FrameLimits{.maxWidth = infinity, .minHeight = 38})
        .foregroundStyle(AppTheme::accent())
        .background(AppTheme::accent().opacity(0.12))
        .clipShape(Shape::roundedRectangle(10, RoundedCornerStyle::continuous));
    Node menu = DownloaderLook::menu(menuFace, "更改优先级", showPriorities_.binding(), std::move(priorities));
    // Nothing chosen means nothing to change, so the menu stays disabled until a row is marked.
    menu.disabled(chosen.empty()).accessibilityIdentifier("qbFiles.priority");
    // Counts the set itself, not the marked rows: an index kept in the set without a file in the
    // list is still included.
    Node count = Text("已选 " + std::to_string(chosen.size()));
    count.font(Font::caption()).foregroundStyle(AppTheme::secondaryText()).accessibilityIdentifier("qbFiles.chosen");
    Node heading = VStack(HorizontalAlignment::leading, 10,
                          {HStack(VerticalAlignment::center, 8,
                                  {Label("文件 · " + std::to_string(files_.size()), "doc.fill")
                                       .font(Font::headline())
                                       .foregroundStyle(AppTheme::ink()),
                                   Spacer(), count}),
                           menu});
    std::vector<Node> column{detailCard(heading, scheme, "qbFiles.header")};
    if (files_.empty()) column.push_back(emptyText("没有文件", false, "qbFiles.empty"));
    // A handle for the row closures, separate from the `chosen` copy, so that a tap works on the
    // selection of that moment.
    auto selection = selectedIndexes_;
    for (const QBTaskFile& file : files_) {
        // Files are known by their own index, not by their place in the list; the marks, the
        // selection and the identifiers all use it and stay right if the list is ordered
        // differently.
        const bool marked = chosen.contains(file.index);
        const std::string n = std::to_string(file.index);
        Node info = HStack(VerticalAlignment::center, 8,
                           {Text(DownloaderLook::wholePercent(file.progress)), Text(DownloaderFormat::bytes(file.size)),
                            Spacer(),
                            Text(priorityText(file.priority))
                                .foregroundStyle(AppTheme::warning())
                                .accessibilityIdentifier("qbFiles.fileP." + n)});
        info.font(Font::caption2()).foregroundStyle(AppTheme::secondaryText());
        Node name = Text(file.name).foregroundStyle(AppTheme::ink()).multilineTextAlignment(TextAlignment::leading);
        Node lines = VStack(HorizontalAlignment::leading, 7,
                            {name, ProgressView(file.progress).tint(AppTheme::accent()), info});
        // Fills the rest of the row, so that files with short names have the same layout as those
        // with long ones and the progress bars are equally wide.
        lines.frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()});
        Node row = HStack(VerticalAlignment::top, 8,
                          {Image(marked ? "checkmark.circle.fill" : "circle")
                               .foregroundStyle(marked ? AppTheme::accent() : AppTheme::secondaryText()),
                           lines});
        Node face = DownloaderLook::card(row, scheme, 18, 14, AppTheme::line());
        Node card = Button(face, [selection, index = file.index] {
            std::set<std::int64_t> indexes = selection.get();
            // erase() returns how many elements it removed, so a single step toggles: with {2},
            // tapping 5 finds nothing to erase and gives {2, 5}; tapping 2 then gives {5}. The set
            // is read anew at the tap, since a copy from build time would lose a tap made before
            // the next build.
            if (!indexes.erase(index)) indexes.insert(index);
            selection.set(std::move(indexes));
        });
        card.buttonStyle("plain").accessibilityIdentifier("qbFiles.file." + n).id(n);
        // Makes the mark known to assistive technology, which cannot tell it from the circle's
        // colour.
        if (marked) card.accessibilityAddTraits("isSelected");
        column.push_back(card);
    }
    Node tab = VStack(HorizontalAlignment::center, 12, std::move(column));
    tab.accessibilityIdentifier("qbFiles");
    return tab;
}

}  // namespace varnu
