/*
 * Lists the cloud copies of downloader configurations and lets the member tick some of them for
 * download or deletion. The list, the selection and the loading flag all belong to
 * DownloaderModel; the view itself keeps only whether the delete confirmation is open. A tap on a
 * row changes the model's cloudSelectedIDs, and the two operations are started without arguments,
 * so that set is the only link between the rows and the buttons. Deletion takes two steps: the
 * toolbar button opens the dialog, and the dialog's button starts the work.
 */
#include "VarnuIOS/downloadscreens/DownloaderCloudSheet.h"

#include "VarnuIOS/downloaders/DownloaderModel.h"
#include "VarnuIOS/downloadscreens/DownloaderLook.h"
#include "VarnuIOS/look/AppTheme.h"

namespace varnu {

using namespace platform::ui;
using platform::Task;

std::string DownloaderCloudSheet::detailLine(const CloudDownloaderConfig& copy) {
    const std::string kind = copy.kind == DownloaderKind::transmission ? "Transmission" : "qBittorrent";
    return kind + " · " + (copy.hideURL ? std::string("服务器地址已隐藏") : copy.url);
}

Node DownloaderCloudSheet::body() {
    auto model = environmentObject<DownloaderModel>();
    auto dismiss = environment().dismiss;
    const ColorScheme scheme = environment().colorScheme;
    const auto& copies = observe(model->cloudConfigs).get();
    // Taken as a copy, so the check marks, the disabled state and the number in the dialog all
    // come from the same state of the selection.
    const std::set<std::int64_t> selected = observe(model->cloudSelectedIDs).get();
    const bool loading = observe(model->cloudLoading).get();

    std::vector<Node> column;
    column.push_back(Text("配置跟随 Varnu UID 自动备份。选择后可下载到本机，或删除云端备份。")
                         .font(Font::subheadline())
                         .foregroundStyle(AppTheme::secondaryText()));
    // The progress and the empty card exclude each other, so "no copies" is not claimed while
    // loading. The rows are added in either case, which keeps copies already present visible under
    // the progress during a reload.
    if (loading) {
        Node progress = VStack(HorizontalAlignment::center, 8,
                               {ProgressView(), Text("正在同步云端配置…").foregroundStyle(AppTheme::secondaryText())});
        progress.frame(FrameLimits{.maxWidth = infinity, .minHeight = 100}).accessibilityIdentifier("cloud.loading");
        column.push_back(progress);
    } else if (copies.empty()) {
        Node empty = Text("云端暂无下载器配置").foregroundStyle(AppTheme::secondaryText());
        empty.frame(FrameLimits{.maxWidth = infinity, .minHeight = 140});
        Node card = DownloaderLook::card(empty, scheme, 18, 0, AppTheme::line());
        card.accessibilityIdentifier("cloud.empty");
        column.push_back(card);
    }
    column.push_back(ForEach(
        copies, [](const CloudDownloaderConfig& c) { return c.id; },
        [&](const CloudDownloaderConfig& copy) {
            const bool chosen = selected.contains(copy.id);
            Node lines = VStack(
                HorizontalAlignment::leading, 4,
                {Text(copy.name).font(Font::headline()).foregroundStyle(AppTheme::ink()),
                 Text(detailLine(copy)).font(Font::caption()).foregroundStyle(AppTheme::secondaryText()).lineLimit(2),
                 Text("分组：" + copy.group).font(Font::caption2()).foregroundStyle(AppTheme::secondaryText())});
            Node row = HStack(VerticalAlignment::center, 12,
                              {Image(chosen ? "checkmark.square.fill" : "square").foregroundStyle(AppTheme::accent()),
                               lines, Spacer()});
            Node face = DownloaderLook::card(row, scheme, 16, 14, chosen ? AppTheme::accent() : AppTheme::line());
            // The action runs long after this loop, so it captures the plain id and not the
            // reference to the copy.
            const std::int64_t id = copy.id;
            Node button = Button(face, [model, id] {
                model->cloudSelectedIDs.modify([&](auto& ids) {
                    // erase returns how many entries it removed, so 0 means the id was not
                    // selected and it is inserted instead. With 3 and 7 selected, a tap on 7
                    // leaves 3, and a second tap brings 7 back.
                    if (!ids.erase(id)) ids.insert(id);
                });
            });
            button.buttonStyle("plain").accessibilityIdentifier("cloud.copy." + std::to_string(id));
            // Otherwise the selected state shows only in the symbol and the border colour, so the
            // trait carries it to assistive technologies.
            if (chosen) button.accessibilityAddTraits("isSelected");
            return button;
        }));

    Node content = VStack(HorizontalAlignment::leading, 14, std::move(column));
    content.padding(18);
    Node page = ScrollView(content, Axis::vertical, true);
    page.background(AppTheme::pageBackground()).ignoresSafeArea();

    // One condition for both operations: each needs at least one selected copy and must wait until
    // loading ends. The close button is not tied to it.
    const bool blocked = selected.empty() || loading;
    auto confirm = confirmDelete_.binding();
    Node close = Button("关闭", [dismiss] { dismiss(); });
    close.accessibilityIdentifier("cloud.close");
    Node remove = Button(
        "删除", [confirm] { confirm.set(true); }, ButtonRole::destructive);
    remove.disabled(blocked).accessibilityIdentifier("cloud.delete");
    // No dismiss action is passed, unlike in the sheets that add something.
    Node download = Button("下载", [model] { DownloaderLook::start(model, model->downloadSelectedCloudConfigs()); });
    download.disabled(blocked).accessibilityIdentifier("cloud.download");
    close.attribute("toolbarPlacement", "cancellationAction");
    remove.attribute("toolbarPlacement", "confirmationAction");
    download.attribute("toolbarPlacement", "confirmationAction");
    page.navigationTitle("云端下载器配置").toolbar({close, remove, download});

    // The only place here that starts a deletion. It passes no ids, as the selection already sits
    // in the model.
    Node really = Button(
        "确定删除", [model] { DownloaderLook::start(model, model->deleteSelectedCloudConfigs()); },
        ButtonRole::destructive);
    really.accessibilityIdentifier("cloud.delete.confirm");
    page.confirmationDialog("删除云端配置？", confirm, Visibility::visible,
                            {really, Button(
                                         "取消", [] {}, ButtonRole::cancel)},
                            Text("将删除选中的 " + std::to_string(selected.size()) +
                                 " 个云端备份，不会删除本机下载器配置。"));
    Node stack = NavigationStack(page);
    stack.accessibilityIdentifier("cloud.sheet");
    return stack;
}

}  // namespace varnu
