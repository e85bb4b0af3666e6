/*
 * Builds the download-client page and turns its taps into calls on the shared DownloaderModel.
 * body() stacks the header, the cards or the empty card, and the hint into one column, then
 * attaches the refresh loop, the sheets, the file importer and the delete alert to that column.
 * Which presentation is up is kept in the view's State members, except for the cloud sheet, whose
 * flag belongs to the model. The optional states serve as flag and payload at once: a card's
 * callback fills one, a derived bool binding presents it, and closing empties it again.
 */
#include "VarnuIOS/downloadscreens/DownloaderPane.h"

#include "VarnuIOS/downloaders/DownloaderModel.h"
#include "VarnuIOS/downloadscreens/AddDownloaderSheet.h"
#include "VarnuIOS/downloadscreens/AddTorrentSheet.h"
#include "VarnuIOS/downloadscreens/DownloaderCloudSheet.h"
#include "VarnuIOS/downloadscreens/DownloaderLook.h"
#include "VarnuIOS/downloadscreens/DownloaderServerCardView.h"
#include "VarnuIOS/downloadscreens/DownloaderServerDetailView.h"
#include "VarnuIOS/look/AppTheme.h"
#include "VarnuIOS/look/EmptyArtwork.h"
#include "VarnuIOS/look/SharedLook.h"

namespace varnu {

using namespace platform::ui;
using platform::Task;

// Static, so it works from its two arguments alone and needs no live pane. The name is checked
// before the bytes are touched: a refused file costs no copy, starts no task and leaves only the
// text in errorMessage.
void DownloaderPane::importTorrent(const std::shared_ptr<DownloaderModel>& model, TorrentFileChoice choice) {
    if (!isTorrentFileName(choice.name)) {
        model->errorMessage = std::string("请选择 .torrent 种子文件");
        return;
    }
    // The pointer may be null. The path is copied out at once, so the task does not depend on the
    // server record staying where it is. With nothing selected the path is empty and the call is
    // still made, leaving the outcome to the model.
    const DownloaderServer* selected = model->selectedServer();
    std::string savePath = selected ? selected->defaultSavePath : std::string();
    // choice.bytes must point at a buffer, since it is dereferenced here. The content is copied,
    // so the task owns its data and the importer's buffer stays as it was.
    platform::Data bytes(choice.bytes->begin(), choice.bytes->end());
    // The model publishes its own notice or error; nothing follows here.
    DownloaderLook::start(model,
                          model->addTorrentFile(std::move(bytes), std::move(choice.name), std::move(savePath), false),
                          {});
}

// The name goes between the quotation marks unchanged: "NAS" gives 将移除“NAS”在本机保存的配置. An empty
// name, which body() passes while no deletion is pending, leaves an empty pair of marks.
std::string DownloaderPane::deleteMessage(const std::string& name) {
    return "将移除“" + name + "”在本机保存的配置，不会影响远端任务。";
}

// Reads the model with plain get() calls and relies on body() to observe the same fields. A
// further model value shown here needs its own observe() there, or the header may go on showing
// the old one.
Node DownloaderPane::header(const std::shared_ptr<DownloaderModel>& model) {
    // A spinner while a refresh or an operation of the member's is on its way.
    const bool busy = model->busy.get() || model->refreshing.get();
    const bool analytics = model->showAnalytics.get();

    // Only the face changes while work is under way. The button stays enabled, so a tap during a
    // pass still reaches refreshAllByHand().
    Node refreshFace = busy ? ProgressView().tint(AppTheme::accent()) : Image("arrow.clockwise");
    Node refresh = Button(refreshFace, [model] { DownloaderLook::start(model, model->refreshAllByHand()); });
    refresh.buttonStyle("plain").accessibilityLabel("刷新下载器").accessibilityIdentifier("downloaders.refresh");

    // The action reads the flag again at the tap instead of capturing analytics, so two taps
    // before a redraw toggle twice. The flag sits in the model because each card reads it too.
    Node chart = Button(Image("chart.pie.fill").foregroundStyle(analytics ? AppTheme::accent() : AppTheme::ink()),
                        [model] { model->showAnalytics = !model->showAnalytics.get(); });
    chart.buttonStyle("plain")
        .accessibilityLabel(analytics ? "隐藏统计" : "显示统计")
        .accessibilityIdentifier("downloaders.analytics");

    // The tap only starts the load. The sheet is bound to the model's showCloudManager, which
    // nothing in this pane raises, so it is up to the model when the sheet opens.
    Node cloud = Button(Image("icloud.and.arrow.down.fill").foregroundStyle(AppTheme::accent()),
                        [model] { DownloaderLook::start(model, model->loadCloudConfigs()); });
    cloud.buttonStyle("plain").accessibilityLabel("云端下载器").accessibilityIdentifier("downloaders.cloud");

    // Taken as local handles so that the menu actions capture the bindings and not the view
    // itself.
    auto showAddTorrent = showAddTorrent_.binding();
    auto showImporter = showImporter_.binding();
    Node add =
        DownloaderLook::menu(Image("plus").foregroundStyle(AppTheme::accent()), "添加任务", showAddMenu_.binding(),
                             {Button(Label("添加磁力任务", "link"), [showAddTorrent] { showAddTorrent.set(true); })
                                  .accessibilityIdentifier("downloaders.add.magnet"),
                              Button(Label("导入 .torrent", "doc.badge.plus"), [showImporter] {
                                  showImporter.set(true);
                              }).accessibilityIdentifier("downloaders.add.import")});
    add.accessibilityLabel("添加任务").accessibilityIdentifier("downloaders.add");

    Node controls = HStack(VerticalAlignment::center, 5, {refresh, chart, cloud, add});
    // The titles wrap before the controls give up their width.
    controls.font(Font::title3()).fixedSize();
    // The 3 秒 in the subtitle is fixed text while the interval is kept by the model, so the two
    // have to be changed together.
    Node titles = VStack(HorizontalAlignment::leading, 4,
                         {Text("远程下载器").font(Font::title().bold()).foregroundStyle(AppTheme::ink()),
                          Text("连接 qBittorrent 或 Transmission · 每 3 秒自动刷新")
                              .font(Font::subheadline())
                              .foregroundStyle(AppTheme::secondaryText())});
    return HStack(VerticalAlignment::center, std::nullopt, {titles, Spacer(), controls});
}

// Stands in for the cards while the list is empty. Its button only raises showAddServer_; the
// sheet is attached in body() whatever the list holds, so it does not vanish when the first
// downloader arrives and this card goes away.
Node DownloaderPane::emptyState() {
    Node art = view<EmptyArtwork>(std::string("externaldrive.connected.to.line.below"), AppTheme::success());
    // The frame comes before the clip, so the rounded corners are cut from the 180-point-high box
    // and not from the artwork's own bounds.
    art.frame(std::nullopt, 180).clipShape(Shape::roundedRectangle(22, RoundedCornerStyle::continuous));
    auto showAddServer = showAddServer_.binding();
    Node add = Button(PrimaryCapsuleButtonStyle::makeBody(Text("添加下载器"), false),
                      [showAddServer] { showAddServer.set(true); });
    add.buttonStyle("plain").accessibilityIdentifier("downloaders.addServer");
    Node column = VStack(HorizontalAlignment::center, 18,
                         {art, Text("连接下载器").font(Font::title2().bold()).foregroundStyle(AppTheme::ink()),
                          Text("添加 qBittorrent 或 Transmission 后，可查看速度、任务、统计并远程控制。")
                              .multilineTextAlignment(TextAlignment::center)
                              .foregroundStyle(AppTheme::secondaryText()),
                          add});
    Node card = DownloaderLook::card(column, environment().colorScheme, 24, 24, AppTheme::line());
    card.accessibilityIdentifier("downloaders.empty");
    return card;
}

// Shown under the cards and under the empty state alike. Its border is drawn at 0.7 opacity, which
// keeps it quieter than the empty card above it.
Node DownloaderPane::hintCard() {
    Node hint =
        HStack(VerticalAlignment::top, 8,
               {Image("icloud.and.arrow.down.fill").foregroundStyle(AppTheme::accent()),
                Text("提示：配置默认保存在本机；登录 Varnu UID 后，新添加的下载器会自动备份到云端。连接失败时请确认 "
                     "WebUI/RPC 地址、账号密码以及网络权限。")
                    .foregroundStyle(AppTheme::secondaryText())});
    hint.font(Font::caption());
    Node card = DownloaderLook::card(hint, environment().colorScheme, 18, 14, AppTheme::line().opacity(0.7));
    card.accessibilityIdentifier("downloaders.hint");
    return card;
}

Node DownloaderPane::body() {
    auto model = environmentObject<DownloaderModel>();
    // A reference into the model's list, good for this pass only. Callbacks that run later
    // therefore capture their own copy of a server.
    const auto& servers = observe(model->servers).get();
    const std::string selectedID = observe(model->selectedServerID).get();
    // These three are observed for header(), which reads them itself.
    observe(model->busy);
    observe(model->refreshing);
    observe(model->showAnalytics);
    // Observed so that the pane is rebuilt when the flag flips; the sheet reads the flag through
    // its own binding further down.
    const bool cloudShown = observe(model->showCloudManager).get();
    const bool active = environment().scenePhase == ScenePhase::active;
    const bool detailShown = serverForDetail_.get().has_value();

    std::vector<Node> column{header(model)};
    if (servers.empty()) {
        column.push_back(emptyState());
    } else {
        auto toDelete = serverToDelete_.binding();
        auto forDetail = serverForDetail_.binding();
        // Cards are keyed by config.id, so each keeps its own state, such as an open menu, when
        // the list is refreshed or reordered. The ids must be unique for that.
        column.push_back(ForEach(
            servers, [](const DownloaderServer& s) { return s.config.id; },
            [&](const DownloaderServer& server) {
                // The first callback selects the downloader before it opens the task list, so the
                // list comes up with the model already pointing at it. The second only marks the
                // server as pending; nothing is deleted until the alert is confirmed.
                return view<DownloaderServerCardView>(
                    server,
                    [model, forDetail, server] {
                        model->selectedServerID = server.config.id;
                        forDetail.set(server);
                    },
                    [toDelete, server] { toDelete.set(server); });
            }));
    }
    column.push_back(hintCard());
    Node pane = VStack(HorizontalAlignment::leading, 18, std::move(column));
    pane.frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()})
        .accessibilityIdentifier("downloaderPane");

    // No refresh while the page is out of sight. A downloader's task list refreshes its own
    // downloader, so the pane's loop leaves that one to it; the other cards go on following their
    // clients, in sight beside the list on a tablet and current when it closes on a phone.
    const std::string listed = detailShown ? serverForDetail_.get()->config.id : std::string();
    // The key restarts the loop whenever one of its parts changes. With "a" selected it is
    // "a|on|"; opening the list of "a" makes it "a|on|a", and leaving the active scene makes it
    // "a|off", where the coroutine returns at once. The lambda keeps the values it was made with,
    // so anything else the loop comes to depend on must enter the key as well.
    pane.task(AnyEquatable(selectedID + (active ? "|on|" + listed : "|off")), TaskPriority::userInitiated,
              [model, active, listed]() -> Task<void> {
                  if (!active) co_return;
                  co_await model->refreshLoop(listed);
              });

    pane.sheet(showAddServer_.binding(), [] { return view<AddDownloaderSheet>(); });
    pane.sheet(showAddTorrent_.binding(), [] { return view<AddTorrentSheet>(); });
    // Lets only the closing through: a swipe down clears the model's flag, while a write of true
    // is ignored because opening is the model's decision.
    Binding<bool> cloud([model] { return model->showCloudManager.get(); },
                        [model](bool shown) {
                            if (!shown) model->showCloudManager = false;
                        });
    (void)cloudShown;
    pane.sheet(cloud, [] { return view<DownloaderCloudSheet>(); });
    auto forDetail = serverForDetail_.binding();
    // Presents an optional as a bool. Closing empties the state, which also changes the key of the
    // refresh loop above and so gives the listed downloader back to it.
    Binding<bool> detail([forDetail] { return forDetail.get().has_value(); },
                         [forDetail](bool shown) {
                             if (!shown) forDetail.set(std::nullopt);
                         });
    pane.sheet(detail, [forDetail] {
        // Read again when the content is built, because the state may already be empty while the
        // sheet is going away.
        const std::optional<DownloaderServer> server = forDetail.get();
        if (!server) return EmptyView();
        Node screen = view<DownloaderServerDetailView>(server->config.id);
        // The id ties the screen's state to one downloader, so another downloader gets a fresh
        // screen and not the previous one's leftovers.
        screen.id("serverDetail-" + server->config.id)
            .presentationDetents({"large"})
            .presentationDragIndicator(Visibility::visible);
        return screen;
    });
    // The importer returns a new node around the pane, so the result has to be assigned back; the
    // alert below is then attached to that node.
    pane = torrentFileImporter(pane, showImporter_.binding(),
                               [model](TorrentFileChoice choice) { importTorrent(model, std::move(choice)); });

    auto toDelete = serverToDelete_.binding();
    Binding<bool> confirming([toDelete] { return toDelete.get().has_value(); },
                             [toDelete](bool shown) {
                                 if (!shown) toDelete.set(std::nullopt);
                             });
    const std::optional<DownloaderServer>& pending = serverToDelete_.get();
    Node cancel = Button(
        "取消", [toDelete] { toDelete.set(std::nullopt); }, ButtonRole::cancel);
    cancel.accessibilityIdentifier("downloaders.delete.cancel");
    Node confirm = Button(
        "删除",
        [model, toDelete] {
            // Copied before the state is cleared, since clearing empties the optional the server
            // lives in. A second tap finds nothing and returns, so one confirmation deletes once.
            const std::optional<DownloaderServer> server = toDelete.get();
            if (!server) return;
            toDelete.set(std::nullopt);
            model->deleteServer(*server);
        },
        ButtonRole::destructive);
    confirm.accessibilityIdentifier("downloaders.delete.confirm");
    pane.alert("删除下载器？", confirming, {cancel, confirm},
               Text(deleteMessage(pending ? pending->config.name : std::string()))
                   .accessibilityIdentifier("downloaders.delete.message"));
    return pane;
}

}  // namespace varnu
