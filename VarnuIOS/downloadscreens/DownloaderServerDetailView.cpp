#include "VarnuIOS/downloadscreens/DownloaderServerDetailView.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <string_view>

#include "VarnuIOS/downloaders/DownloaderFormat.h"
#include "VarnuIOS/downloaders/DownloaderModel.h"
#include "VarnuIOS/downloadscreens/AddTorrentSheet.h"
#include "VarnuIOS/downloadscreens/DownloaderDeleteSheet.h"
#include "VarnuIOS/downloadscreens/DownloaderEditSheet.h"
#include "VarnuIOS/downloadscreens/DownloaderFilterSheet.h"
#include "VarnuIOS/downloadscreens/DownloaderLook.h"
#include "VarnuIOS/downloadscreens/DownloaderQBDetailView.h"
#include "VarnuIOS/downloadscreens/DownloaderTaskCard.h"
#include "VarnuIOS/downloadscreens/DownloaderTaskDetail.h"
#include "VarnuIOS/look/AppTheme.h"
#include "VarnuIOS/look/LineWidth.h"
#include "VarnuIOS/settings/appearance/GlassBackButton.h"

namespace varnu {

using namespace platform::ui;
using platform::Task;

namespace {

const DownloaderServer* serverOf(const DownloaderModel& model, const std::string& id) {
    for (const auto& server : model.servers.get()) {
        if (server.config.id == id) return &server;
    }
    return nullptr;
}

// The helpers below read a list of tasks or of pointers into the model's stored list (what the
// body shows: no task is copied for a render).
const DownloadTask& taskOf(const DownloadTask& task) { return task; }
const DownloadTask& taskOf(const DownloadTask* task) { return *task; }

template <class Tasks>
std::vector<std::string> idsOf(const Tasks& tasks) {
    std::vector<std::string> ids;
    ids.reserve(tasks.size());
    for (const auto& task : tasks) ids.push_back(taskOf(task).id);
    return ids;
}

template <class Tasks>
std::int64_t sizeOf(const Tasks& tasks) {
    std::int64_t total = 0;
    for (const auto& task : tasks) {
        if (__builtin_add_overflow(total, std::max<std::int64_t>(0, taskOf(task).totalSize), &total))
            return std::numeric_limits<std::int64_t>::max();
    }
    return total;
}

template <class Tasks>
bool everySelected(const Tasks& visible, const std::set<std::string>& selectedIDs) {
    return !visible.empty() && std::all_of(visible.begin(), visible.end(),
                                           [&](const auto& t) { return selectedIDs.contains(taskOf(t).id); });
}

// The selection becomes the chosen tasks the member sees, so what a sheet counts and what it
// changes are the same tasks.
void narrowSelection(DownloaderModel& model, const std::vector<std::string>& chosen) {
    model.selectedTaskIDs = std::set<std::string>(chosen.begin(), chosen.end());
}

// Select all over the ids of the visible tasks: empties the selection when every one is chosen,
// else chooses exactly them.
void selectAllOf(DownloaderModel& model, const std::vector<std::string>& visibleIDs) {
    const std::set<std::string>& chosen = model.selectedTaskIDs.get();
    const bool all = !visibleIDs.empty() && std::all_of(visibleIDs.begin(), visibleIDs.end(),
                                                        [&](const std::string& id) { return chosen.contains(id); });
    if (all) {
        model.selectedTaskIDs = std::set<std::string>();
    } else {
        narrowSelection(model, visibleIDs);
    }
}

Node speedLabel(std::int64_t rate, const char* symbol, Color color) {
    Node label = Label(DownloaderFormat::speed(rate), symbol);
    label.font(Font::caption().bold()).foregroundStyle(color).lineLimit(1).minimumScaleFactor(0.65);
    return label;
}

// The header's refresh button: a spinner while the model refreshes (every refresh of the loop
// included) or is busy, else the refresh symbol. A view of its own, so the mark turning on and off
// at each 3 s refresh makes only this button again, not the list of thousands of tasks.
class ServerRefreshButton : public View {
public:
    Node body() override {
        auto model = environmentObject<DownloaderModel>();
        const bool refreshing = observe(model->refreshing).get();
        Node face = observe(model->busy).get() || refreshing ? ProgressView().tint(AppTheme::accent())
                                                             : Image("arrow.clockwise");
        Node refresh = Button(face, [model] { DownloaderLook::start(model, model->refreshSelectedServerByHand()); });
        refresh.buttonStyle("plain").accessibilityLabel("刷新任务").accessibilityIdentifier("server.refresh");
        return refresh;
    }
};

// A figure of the summary bar, on one line and never cut.
Node figure(std::string text, const char* identifier) {
    Node line = Text(std::move(text));
    line.lineLimit(1).fixedSize().accessibilityIdentifier(identifier);
    return line;
}

Node offlineNotice(const std::string& reason) {
    Node words = VStack(HorizontalAlignment::leading, 2,
                        {Text(reason).font(Font::subheadline().bold()).foregroundStyle(AppTheme::danger()),
                         Text("任务为上次成功刷新时的状态，恢复连接后自动更新")
                             .font(Font::caption())
                             .foregroundStyle(AppTheme::secondaryText())});
    words.frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()});
    Node notice = HStack(VerticalAlignment::center, 10,
                         {Image("wifi.slash").font(Font::headline()).foregroundStyle(AppTheme::danger()), words});
    notice.padding(EdgeSet::horizontal(), 12)
        .padding(EdgeSet::vertical(), 10)
        .background(AppTheme::danger().opacity(0.12), Shape::roundedRectangle(14, RoundedCornerStyle::continuous))
        .accessibilityIdentifier("server.offline");
    return notice;
}

}  // namespace

std::string DownloaderServerDetailView::sortText(const DownloaderModel& model) {
    return "排序：" + DownloaderLook::sortTitle(model.sort.get()) + (model.sortReversed.get() ? " · 逆序" : "");
}

std::int64_t DownloaderServerDetailView::totalSize(const std::vector<DownloadTask>& tasks) { return sizeOf(tasks); }

std::vector<DownloadTask> DownloaderServerDetailView::selectedTasks(const std::vector<DownloadTask>& visible,
                                                                    const std::set<std::string>& selectedIDs) {
    std::vector<DownloadTask> chosen;
    for (const auto& task : visible) {
        if (selectedIDs.contains(task.id)) chosen.push_back(task);
    }
    return chosen;
}

bool DownloaderServerDetailView::allVisibleSelected(const std::vector<DownloadTask>& visible,
                                                    const std::set<std::string>& selectedIDs) {
    return everySelected(visible, selectedIDs);
}

void DownloaderServerDetailView::selectAll(DownloaderModel& model, const std::vector<DownloadTask>& visible) {
    selectAllOf(model, idsOf(visible));
}

Node DownloaderServerDetailView::header(const std::shared_ptr<DownloaderModel>& model, const DownloaderServer& server,
                                        const std::vector<const DownloadTask*>& chosen) {
    auto dismiss = environment().dismiss;
    const bool selecting = selectionMode_.get();
    Node up = speedLabel(server.stats.uploadSpeed, "arrow.up", AppTheme::accent());
    up.accessibilityIdentifier("server.upload");
    Node down = speedLabel(server.stats.downloadSpeed, "arrow.down", AppTheme::danger());
    down.accessibilityIdentifier("server.download");
    std::vector<Node> row;
    if (!selecting) {
        Node back = Button(Image("chevron.left").font(Font::headline()), [dismiss] { dismiss(); });
        back.buttonStyle("plain").accessibilityLabel("返回").accessibilityIdentifier("server.back");
        Node refresh = view<ServerRefreshButton>();
        auto filters = showFilters_.binding();
        Node filter = Button(Image("line.3.horizontal.decrease.circle"), [filters] { filters.set(true); });
        filter.buttonStyle("plain").accessibilityLabel("筛选与排序").accessibilityIdentifier("server.filter");
        auto addTorrent = showAddTorrent_.binding();
        auto importer = showImporter_.binding();
        Node add = Button(Image("plus").foregroundStyle(AppTheme::accent()), [addTorrent] { addTorrent.set(true); });
        add.buttonStyle("plain")
            .contextMenu({Button(Label("导入 .torrent", "doc.badge.plus"), [importer] { importer.set(true); })})
            .accessibilityLabel("添加任务")
            .accessibilityIdentifier("server.add");
        row = {back, up, down, Spacer(), refresh, filter, add};
    } else {
        Node leave = Button(Image("xmark").font(Font::headline()), [model, mode = selectionMode_.binding()] {
            mode.set(false);
            model->selectedTaskIDs = std::set<std::string>();
        });
        leave.buttonStyle("plain").accessibilityLabel("退出多选").accessibilityIdentifier("server.leaveSelection");
        Node count = Text("已选 " + std::to_string(chosen.size()));
        count.font(Font::subheadline().bold())
            .foregroundStyle(AppTheme::ink())
            .accessibilityIdentifier("server.selectedCount");

        // One list of the chosen ids shared by the menu's actions (a selection of thousands of
        // tasks is not copied into each of them at every render).
        const auto ids = std::make_shared<const std::vector<std::string>>(idsOf(chosen));
        auto mode = selectionMode_.binding();
        auto batch = [model, ids, mode](DownloaderTaskAction action) {
            return [model, ids, mode, action] {
                if (ids->empty()) return;
                narrowSelection(*model, *ids);
                // Out of selection mode afterwards, whatever the outcome.
                DownloaderLook::start(model, model->perform(action, *ids, false), [mode] { mode.set(false); });
            };
        };
        auto kind = pendingEditKind_.binding();
        auto edit = showEdit_.binding();
        auto editing = [model, ids, kind, edit](DownloaderTaskEditKind k) {
            return [model, ids, kind, edit, k] {
                narrowSelection(*model, *ids);
                kind.set(std::string(rawValue(k)));
                edit.set(true);
            };
        };
        auto deleting = showDelete_.binding();
        std::vector<Node> items{
            Button(Label("开始/继续", "play.fill"), batch(DownloaderTaskAction::start))
                .accessibilityIdentifier("server.batch.start"),
            Button(Label("暂停", "pause.fill"), batch(DownloaderTaskAction::pause))
                .accessibilityIdentifier("server.batch.pause"),
            Button("重新汇报", batch(DownloaderTaskAction::reannounce))
                .accessibilityIdentifier("server.batch.reannounce"),
            Button("重新校验", batch(DownloaderTaskAction::recheck)).accessibilityIdentifier("server.batch.recheck"),
            Divider(),
            Button("更改路径", editing(DownloaderTaskEditKind::path)).accessibilityIdentifier("server.batch.path"),
            Button("更改分类", editing(DownloaderTaskEditKind::category))
                .accessibilityIdentifier("server.batch.category"),
            Button("编辑标签", editing(DownloaderTaskEditKind::tags)).accessibilityIdentifier("server.batch.tags"),
            Button("种子限速", editing(DownloaderTaskEditKind::limits)).accessibilityIdentifier("server.batch.limits"),
            Divider(),
            Button(
                "删除选中",
                [model, ids, deleting] {
                    narrowSelection(*model, *ids);
                    deleting.set(true);
                },
                ButtonRole::destructive)
                .accessibilityIdentifier("server.batch.delete")};
        Node menu = DownloaderLook::menu(Image("ellipsis").font(Font::headline()), "批量操作", showBatchMenu_.binding(),
                                         std::move(items));
        menu.disabled(chosen.empty()).accessibilityLabel("批量操作").accessibilityIdentifier("server.batch");
        row = {leave, count, up, down, Spacer(), menu};
    }
    // The bar keeps its height over a list of thousands of tasks (the list's whole length would
    // otherwise squeeze it under the navigation bar).
    Node bar = HStack(VerticalAlignment::center, 8, std::move(row));
    bar.padding(EdgeSet::horizontal(), 10)
        .padding(EdgeSet::vertical(), 4)
        .fixedSize(false, true)
        .accessibilityIdentifier("server.header");
    return bar;
}

Node DownloaderServerDetailView::summary(const std::shared_ptr<DownloaderModel>& model,
                                         const std::vector<const DownloadTask*>& visible,
                                         const std::vector<const DownloadTask*>& chosen) {
    std::vector<Node> row;
    const bool selecting = selectionMode_.get();
    if (selecting) {
        const bool all = everySelected(visible, model->selectedTaskIDs.get());
        Node selectAllButton = Button(
            Image(all ? "checkmark.circle.fill" : "circle").font(Font::title3()).foregroundStyle(AppTheme::accent()),
            [model, ids = std::make_shared<const std::vector<std::string>>(idsOf(visible))] {
                selectAllOf(*model, *ids);
            });
        selectAllButton.buttonStyle("plain")
            .accessibilityLabel("全选当前列表")
            .accessibilityIdentifier("server.selectAll");
        row.push_back(selectAllButton);
    }
    const std::string count = (selecting ? "已选数量：" : "数量：") +
                              std::to_string((selecting ? chosen : visible).size());
    const std::string size = (selecting ? "已选大小：" : "总大小：") +
                             DownloaderFormat::bytes(sizeOf(selecting ? chosen : visible));
    row.push_back(figure(count, "server.summary.count"));
    row.push_back(figure(size, "server.summary.size"));
    const std::string sort = sortText(*model);
    // The bar's own width: the list's less its 20 on each side and the bar's 10 of padding.
    const double room = listWidth_.get() - 2 * 20 - 2 * 10;
    // The select-all mark (a title-3 symbol), the texts, the row's gaps of 8 and the spacer's 6.
    const double needed = (selecting ? 24 + 8 : 0) + estimatedLineWidth(count, 12) + 8 + estimatedLineWidth(size, 12) +
                          8 + 6 + 8 + estimatedLineWidth(sort, 12);
    Node sortLine = Text(sort)
                        .foregroundStyle(AppTheme::secondaryText())
                        .lineLimit(1)
                        .minimumScaleFactor(0.65)
                        .accessibilityIdentifier("server.sort");
    Node bar;
    if (room <= 0 || needed <= room) {
        row.push_back(Spacer(6));
        row.push_back(sortLine);
        bar = HStack(VerticalAlignment::center, 8, std::move(row));
    } else {
        // Where the figures and the sort do not share one line (a phone's width, a selection's
        // longer words) the sort takes a line of its own under them, at its end, and stays whole.
        row.push_back(Spacer(0));
        bar = VStack(HorizontalAlignment::leading, 6,
                     {HStack(VerticalAlignment::center, 8, std::move(row)),
                      HStack(VerticalAlignment::center, 0, {Spacer(0), sortLine})});
    }
    bar.font(Font::caption())
        .foregroundStyle(AppTheme::ink())
        .padding(EdgeSet::horizontal(), 10)
        .padding(EdgeSet::vertical(), 9)
        .background(AppTheme::accent().opacity(0.14), Shape::roundedRectangle(14, RoundedCornerStyle::continuous))
        .accessibilityIdentifier("server.summary");
    return bar;
}

Node DownloaderServerDetailView::body() {
    auto model = environmentObject<DownloaderModel>();
    auto dismiss = environment().dismiss;
    observe(model->servers);
    const std::set<std::string>& selection = observe(model->selectedTaskIDs).get();
    observe(model->sort);
    observe(model->sortReversed);
    observe(model->query);
    observe(model->statusFilter);
    observe(model->categoryFilter);
    observe(model->tagFilter);
    observe(model->pathFilter);
    observe(model->trackerFilter);
    const bool active = environment().scenePhase == ScenePhase::active;
    const DownloaderServer* server = serverOf(*model, serverID_);

    Node content;
    if (!server) {
        content = VStack(HorizontalAlignment::center, 12,
                         {Image("server.rack").font(Font::largeTitle()).foregroundStyle(AppTheme::secondaryText()),
                          Text("下载器已不存在").font(Font::title2().bold()).foregroundStyle(AppTheme::ink())});
        content.frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity})
            .accessibilityIdentifier("server.missing");
    } else {
        // One list for the body and the cards it makes as the column builds them: pointers into
        // the model's stored list, which the list keeps alive until the column's next body.
        const auto shown = std::make_shared<const DownloaderModel::VisibleTasks>(model->visibleTaskView(serverID_));
        const std::vector<const DownloadTask*>& visible = shown->tasks;
        std::vector<const DownloadTask*> chosen;
        for (const DownloadTask* task : visible) {
            if (selection.contains(task->id)) chosen.push_back(task);
        }
        std::vector<Node> column{summary(model, visible, chosen)};
        // While the downloader cannot be reached the tasks are those of its last good refresh: the
        // list says so (the alert says it once; the loop goes on trying). What follows the notice
        // has an identity of its own, so the notice coming or going leaves every card the element
        // it was and a press the page sent before it showed the change still reaches its card.
        if (!server->connected && !server->error.empty()) column.push_back(offlineNotice(server->error));
        if (visible.empty()) {
            Node empty = Text(server->tasks.empty() ? "暂无下载任务" : "没有符合筛选条件的任务");
            empty.font(Font::subheadline())
                .foregroundStyle(AppTheme::secondaryText())
                .frame(FrameLimits{.maxWidth = infinity, .minHeight = 180})
                .accessibilityIdentifier("server.empty");
            column.push_back(empty.id("empty"));
        } else {
            const bool selecting = selectionMode_.get();
            auto selectedTask = selectedTask_.binding();
            auto mode = selectionMode_.binding();
            auto deleting = showDelete_.binding();
            // A card is made only for a task the column builds (a window's height of them and
            // what the page scrolls to), not for each of thousands on every render.
            Node cards = LazyVStack(HorizontalAlignment::center, 12,
                                    LazyChildren{visible.size(),
                                                 [shown, selecting, selectedTask, mode, deleting](std::size_t i) {
                                                     return view<DownloaderTaskCard>(*shown->tasks[i], selecting,
                                                                                     selectedTask, mode, deleting);
                                                 },
                                                 [shown](std::size_t i) { return shown->tasks[i]->id; }});
            column.push_back(cards.id("tasks"));
        }
        Node list = VStack(HorizontalAlignment::center, 12, std::move(column));
        list.padding(EdgeSet::horizontal(), 20).padding(EdgeSet::vertical(), 10);
        Node scroll = ScrollView(list, Axis::vertical, false);
        auto width = listWidth_.binding();
        // The width the list is laid out in (a sheet's, less than the window's on a tablet): the
        // summary bar lays its figures and sort by it.
        scroll
            .onScrollGeometryChange([width](const ScrollGeometry& geometry) {
                if (geometry.containerWidth > 0 && geometry.containerWidth != width.get())
                    width.set(geometry.containerWidth);
            })
            .accessibilityIdentifier("server.list");
        content = VStack(HorizontalAlignment::center, 0, {header(model, *server, chosen), scroll});
    }

    // One stable container carries the refresh loop and the presentations.
    Node page = ZStack({content});
    page.frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity})
        .background(AppTheme::pageBackground())
        .ignoresSafeArea();
    page.task(AnyEquatable(serverID_ + (active ? "|active" : "|away")), TaskPriority::userInitiated,
              [model, serverID = serverID_, active]() -> Task<void> {
                  if (!active) co_return;
                  co_await model->refreshServerLoop(serverID);
              });
    page.onDisappear([model] { model->selectedTaskIDs = std::set<std::string>(); });

    // ---- sheets
    const std::string serverID = serverID_;
    page.sheet(
        showAddTorrent_.binding(),
        [model, serverID] {
            Node sheet = view<AddTorrentSheet>();
            sheet.onAppear([model, serverID] { model->selectedServerID = serverID; });
            return sheet;
        },
        [model, serverID] { model->selectedServerID = serverID; });
    page.sheet(showFilters_.binding(), [] { return view<DownloaderFilterSheet>(); });
    auto kind = pendingEditKind_.binding();
    page.sheet(showEdit_.binding(), [kind] {
        return view<DownloaderEditSheet>(
            downloaderTaskEditKindFromRawValue(kind.get()).value_or(DownloaderTaskEditKind::path));
    });
    page.sheet(showDelete_.binding(), [model, serverID] {
        std::vector<DownloadTask> tasks;
        if (const DownloaderServer* s = serverOf(*model, serverID)) {
            const std::set<std::string>& ids = model->selectedTaskIDs.get();
            for (const auto& task : s->tasks) {
                if (ids.contains(task.id)) tasks.push_back(task);
            }
        }
        return view<DownloaderDeleteSheet>(std::move(tasks), [model](TaskDeleteOptions options) {
            DownloaderLook::start(model, model->deleteTasks(std::nullopt, options));
        });
    });
    auto selectedTask = selectedTask_.binding();
    Binding<bool> detailShown([selectedTask] { return selectedTask.get().has_value(); },
                              [selectedTask](bool shown) {
                                  if (!shown) selectedTask.set(std::nullopt);
                              });
    page.sheet(detailShown, [model, serverID, selectedTask] {
        const std::optional<DownloadTask> task = selectedTask.get();
        if (!task) return EmptyView();
        const DownloaderServer* s = serverOf(*model, serverID);
        Node detail = s && s->config.kind == DownloaderKind::qbittorrent
                          ? NavigationStack(view<DownloaderQBDetailView>(*task))
                          : view<DownloaderTaskDetail>(*task, false);
        detail.id("taskDetail-" + task->id);
        return detail;
    });
    page = torrentFileImporter(page, showImporter_.binding(), [model, serverID](TorrentFileChoice choice) {
        if (!isTorrentFileName(choice.name)) {
            model->errorMessage = std::string("请选择 .torrent 种子文件");
            return;
        }
        const DownloaderServer* s = serverOf(*model, serverID);
        std::string savePath = s ? s->defaultSavePath : std::string();
        platform::Data bytes(choice.bytes->begin(), choice.bytes->end());
        DownloaderLook::start(
            model, model->addTorrentFile(std::move(bytes), std::move(choice.name), std::move(savePath), false), {});
    });

    Node back = GlassBackButton{"下载器", dismiss}.body();
    back.attribute("toolbarPlacement", "cancellationAction").accessibilityIdentifier("server.glassBack");
    page.navigationTitle(server ? server->config.name : std::string("下载器"))
        .navigationBarTitleDisplayMode("inline")
        .toolbar({back});
    Node stack = NavigationStack(page);
    stack.accessibilityIdentifier("server.sheet");
    return stack;
}

}  // namespace varnu
