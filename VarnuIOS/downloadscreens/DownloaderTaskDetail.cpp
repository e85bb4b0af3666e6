/*
 * Lays out one task as a form in a navigation stack and wires its buttons to the model. The rows
 * read the stored task copy; the qBittorrent section depends instead on the server selected in the
 * model, which is why the server list and the selection are observed. Sections are collected in
 * display order and then moved into the list, so a new one has to be pushed before that. The
 * action buttons and the confirmed deletion end alike: the model's operation goes to
 * DownloaderLook::start() together with this sheet's dismiss.
 */
#include "VarnuIOS/downloadscreens/DownloaderTaskDetail.h"

#include "VarnuIOS/downloaders/DownloaderFormat.h"
#include "VarnuIOS/downloaders/DownloaderModel.h"
#include "VarnuIOS/downloadscreens/DownloaderDeleteSheet.h"
#include "VarnuIOS/downloadscreens/DownloaderLook.h"
#include "VarnuIOS/downloadscreens/DownloaderQBDetailView.h"

namespace varnu {

using namespace platform::ui;
using platform::Task;

namespace {

// A label-and-value row: the label at the leading edge, the value at the trailing edge.
Node labelled(std::string label, std::string value, std::string identifier) {
    Node valueText = Text(std::move(value));
    valueText.multilineTextAlignment(TextAlignment::trailing).accessibilityIdentifier(std::move(identifier));
    // The label keeps its one line; a long value (a save path) wraps beside it instead.
    return HStack(VerticalAlignment::firstTextBaseline, 12,
                  {Text(std::move(label)).fixedSize(true, false), Spacer(), valueText});
}

}  // namespace

Node DownloaderTaskDetail::body() {
    auto model = environmentObject<DownloaderModel>();
    auto dismiss = environment().dismiss;
    // The results are not used here: the calls tie the body to both values, so that the
    // qBittorrent link can appear or go when the selected downloader changes.
    observe(model->servers);
    observe(model->selectedServerID);
    // May be null, which the check further down allows for. The pointer is used during this call
    // alone and must not be captured by a closure, since the server list can change afterwards.
    const DownloaderServer* selected = model->selectedServer();

    Node title = Text(task_.title);
    title.accessibilityIdentifier("taskDetail.title");
    Node progress = ProgressView(task_.progress);
    progress.accessibilityIdentifier("taskDetail.progressBar");
    std::vector<Node> sections;
    sections.push_back(
        Section(Text("任务"),
                {title, labelled("状态", DownloaderLook::statusLabel(task_.status), "taskDetail.status"), progress,
                 labelled("进度", DownloaderLook::wholePercent(task_.progress), "taskDetail.progress"),
                 labelled("大小", DownloaderFormat::bytes(task_.totalSize), "taskDetail.size"),
                 labelled("剩余时间", DownloaderFormat::eta(task_.etaSeconds), "taskDetail.eta")}));
    sections.push_back(
        Section(Text("传输"),
                {labelled("下载速度", DownloaderFormat::speed(task_.downloadSpeed), "taskDetail.downloadSpeed"),
                 labelled("上传速度", DownloaderFormat::speed(task_.uploadSpeed), "taskDetail.uploadSpeed"),
                 labelled("分享率", DownloaderLook::twoDecimals(task_.ratio), "taskDetail.ratio"),
                 labelled("连接", task_.peers, "taskDetail.peers")}));
    sections.push_back(Section(Text("位置与来源"), {labelled("分类", task_.category, "taskDetail.category"),
                                                    labelled("标签", task_.tags, "taskDetail.tags"),
                                                    labelled("保存路径", task_.savePath, "taskDetail.savePath"),
                                                    labelled("Tracker", task_.trackerAddress, "taskDetail.tracker")}));

    // Captures the id, the model and dismiss by value, because an action can still be running when
    // this view is gone.
    auto act = [model, dismiss, id = task_.id](DownloaderTaskAction action) {
        // The sheet closes once the model has carried the action out, whatever the outcome.
        std::vector<std::string> ids{id};
        DownloaderLook::start(model, model->perform(action, std::move(ids), false), dismiss);
    };
    // One row of the table below: adding an action takes one more entry, and its identifier stays
    // next to its title. The titles are string literals, so plain pointers to them stay valid.
    struct ActionButton {
        const char* title;
        DownloaderTaskAction action;
        const char* identifier;
    };
    std::vector<Node> buttons;
    for (const ActionButton& b : {ActionButton{"开始/继续", DownloaderTaskAction::start, "taskDetail.start"},
                                  ActionButton{"暂停", DownloaderTaskAction::pause, "taskDetail.pause"},
                                  ActionButton{"重新汇报", DownloaderTaskAction::reannounce, "taskDetail.reannounce"},
                                  ActionButton{"重新校验", DownloaderTaskAction::recheck, "taskDetail.recheck"}}) {
        // `b` refers to an element of a list that ends with the loop, so the closure takes its own
        // copy of the action.
        Node button = Button(b.title, [act, action = b.action] { act(action); });
        button.accessibilityIdentifier(b.identifier);
        buttons.push_back(button);
    }
    // One binding shared by the button that raises the flag and the sheet that is presented on it.
    auto showDelete = showDelete_.binding();
    // Pressing this changes nothing in the downloader; it merely opens the confirmation, whose
    // callback does the deletion.
    Node remove = Button(
        "删除", [showDelete] { showDelete.set(true); }, ButtonRole::destructive);
    remove.accessibilityIdentifier("taskDetail.delete");
    buttons.push_back(remove);
    sections.push_back(Section(std::nullopt, std::move(buttons)));
    // Goes by the downloader selected at present, as the task itself is not asked where it came
    // from. With none selected the section is left out.
    if (selected && selected->config.kind == DownloaderKind::qbittorrent) {
        // The destination is made by the closure, which carries its own copy of the task and so
        // shows the same one as these rows.
        Node link = NavigationLink("文件、Tracker、Peer 与高级选项",
                                   [task = task_] { return view<DownloaderQBDetailView>(task); });
        link.accessibilityIdentifier("taskDetail.qbittorrent");
        sections.push_back(Section(Text("qBittorrent"), {link}));
    }

    Node form = ScrollView(List(std::move(sections)), Axis::vertical, true);
    Node close = Button("关闭", [dismiss] { dismiss(); });
    close.attribute("toolbarPlacement", "topBarTrailing").accessibilityIdentifier("taskDetail.close");
    form.navigationTitle("任务详情").toolbar({close});
    // The deletion sheet takes a list, so the task is passed as a list of one, and its id goes
    // straight to the model without touching the model's task selection. `dismiss` was taken from
    // this view's environment, so after the deletion it closes the whole detail, not just the
    // sheet on top.
    form.sheet(showDelete, [model, dismiss, task = task_] {
        return view<DownloaderDeleteSheet>(std::vector<DownloadTask>{task}, [model, dismiss,
                                                                             id = task.id](TaskDeleteOptions options) {
            std::vector<std::string> ids{id};
            DownloaderLook::start(model, model->deleteTasks(std::move(ids), options), dismiss);
        });
    });
    // The stack has to enclose the form: the title, the toolbar's close button and the navigation
    // link all rely on one around them.
    Node stack = NavigationStack(form);
    stack.accessibilityIdentifier("taskDetail.sheet");
    return stack;
}

}  // namespace varnu
