/*
 * Asks for confirmation before tasks are deleted and collects the options for doing so. The four
 * toggles all edit one TaskDeleteOptions value held in options_, each through a binding onto a
 * single field. The sheet deletes nothing itself: the confirm button gives the finished options to
 * the onConfirm_ callback and then closes, while cancel closes without calling it.
 */
#include "VarnuIOS/downloadscreens/DownloaderDeleteSheet.h"

#include "VarnuIOS/look/AppTheme.h"

namespace varnu {

using namespace platform::ui;

// A line break is put before a title only when there is text already, so titles "A" and "B" give
// two lines without a trailing break, and no tasks give an empty string.
std::string DownloaderDeleteSheet::titleLines(const std::vector<DownloadTask>& tasks) {
    std::string lines;
    for (const auto& task : tasks) {
        if (!lines.empty()) lines += '\n';
        lines += task.title;
    }
    return lines;
}

Node DownloaderDeleteSheet::body() {
    auto dismiss = environment().dismiss;
    auto options = options_.binding();
    // Makes a bool binding for the field that the member pointer names, so one helper serves every
    // toggle. The binding's functions capture copies of options and field, because they are used
    // after this lambda's arguments are gone.
    auto flag = [options](bool TaskDeleteOptions::*field) {
        return Binding<bool>([options, field] { return options.get().*field; },
                             [options, field](bool on) {
                                 // The state holds the whole struct, so a change reads the current
                                 // value, sets one field and writes everything back. Reading it at
                                 // this moment, and not when the body is built, is what preserves
                                 // changes made with the other toggles.
                                 TaskDeleteOptions changed = options.get();
                                 changed.*field = on;
                                 options.set(changed);
                             });
    };
    auto toggle = [&](const char* label, bool TaskDeleteOptions::*field, const char* identifier) {
        Node t = Toggle(label, flag(field));
        t.accessibilityIdentifier(identifier);
        return t;
    };

    // At most five lines are shown, so with many tasks the titles are cut; the count below still
    // gives the full number.
    Node titles =
        Text(titleLines(tasks_)).font(Font::caption()).lineLimit(5).foregroundStyle(AppTheme::secondaryText());
    titles.accessibilityIdentifier("delete.titles");
    Node count = Text("将删除 " + std::to_string(tasks_.size()) + " 个已选任务");
    count.accessibilityIdentifier("delete.count");
    Node list = List(
        {Section(count, {titles}),
         Section(Text("删除选项"),
                 {toggle("删除前重新汇报", &TaskDeleteOptions::reannounceBeforeDelete, "delete.reannounce"),
                  toggle("无辅种则删除文件", &TaskDeleteOptions::deleteFilesWithoutSeeds, "delete.withoutSeeds"),
                  toggle("同时删除辅种", &TaskDeleteOptions::includeSeedingTasks, "delete.includeSeeding"),
                  toggle("同时删除文件", &TaskDeleteOptions::deleteFiles, "delete.files")}),
         Section(std::nullopt,
                 {Text("“同时删除文件”会删除下载器上的数据文件，无法通过本应用恢复。默认不删除正在辅种的任务。")
                      .font(Font::caption())
                      .foregroundStyle(AppTheme::secondaryText())})});
    Node form = ScrollView(list, Axis::vertical, true);
    Node cancel = Button("取消", [dismiss] { dismiss(); });
    cancel.accessibilityIdentifier("delete.cancel");
    Node confirm = Button(
        "确定删除",
        [options, onConfirm = onConfirm_, dismiss] {
            // The callback may be empty, in which case the sheet just closes. The options are read
            // at the tap, and the callback gets them before the sheet is dismissed.
            if (onConfirm) onConfirm(options.get());
            dismiss();
        },
        ButtonRole::destructive);
    confirm.accessibilityIdentifier("delete.confirm");
    cancel.attribute("toolbarPlacement", "cancellationAction");
    confirm.attribute("toolbarPlacement", "confirmationAction");
    form.navigationTitle("删除种子").toolbar({cancel, confirm});
    Node stack = NavigationStack(form);
    stack.accessibilityIdentifier("delete.sheet");
    return stack;
}

}  // namespace varnu
