/*
 * Shows one qBittorrent task in four tabs and turns what the tabs ask for into model calls. body()
 * starts the load under the task's id, chooses between progress, placeholder and tabs from the
 * model's observed state, and hands the chosen tab its part of the details together with
 * callbacks. Those callbacks capture the model, a copy of the task and State bindings, not the
 * view, so they stay usable across rebuilds. The tracker editor, the removal question and the
 * exporter hang on the outer page and open when a callback fills their state.
 */
#include "VarnuIOS/downloadscreens/DownloaderQBDetailView.h"

#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Foundation/UUID.h"
#include "VarnuIOS/downloaders/DownloaderModel.h"
#include "VarnuIOS/downloadscreens/DownloaderLook.h"
#include "VarnuIOS/downloadscreens/QBDetailTabs.h"
#include "VarnuIOS/look/AppTheme.h"
#include "VarnuIOS/look/FileExportSheet.h"
#include "VarnuIOS/settings/appearance/GlassBackButton.h"

namespace varnu {

using namespace platform::ui;
using platform::Task;

namespace {

// Exports the task's .torrent and, when bytes came back, offers them to the exporter.
Task<void> exportTaskFile(std::shared_ptr<DownloaderModel> model, DownloadTask task,
                          Binding<std::optional<TorrentDocument>> document, Binding<bool> showExporter) {
    // The parameters are taken by value because the coroutine is suspended here and goes on after
    // its caller has returned.
    std::optional<platform::Data> bytes = co_await model->exportTorrent(std::move(task));
    if (!bytes) co_return;
    // The document goes in before the flag: body() takes the exporter's bytes from it, and raising
    // the flag first could open the exporter with nothing to write.
    document.set(TorrentDocument(std::move(*bytes)));
    showExporter.set(true);
}

}  // namespace

// These texts are keys, not wording: tab_ stores them and the accessibility identifiers are built
// from them. The file case leaves the switch for the final return, so each path yields a value
// while the switch still names each enumerator.
std::string_view rawValue(QBDetailTab tab) {
    switch (tab) {
        case QBDetailTab::info: return "info";
        case QBDetailTab::server: return "server";
        case QBDetailTab::user: return "user";
        case QBDetailTab::file: break;
    }
    return "file";
}

// Searches through rawValue() itself, so the two directions cannot drift apart. The match is
// exact: "user" finds the tab, "User" gives nullopt, and body() then falls back to info.
std::optional<QBDetailTab> qbDetailTabFromRawValue(std::string_view text) {
    for (QBDetailTab tab : allQBDetailTabs) {
        if (rawValue(tab) == text) return tab;
    }
    return std::nullopt;
}

// Display text only. The selection is stored by rawValue(), so the wording can change without
// touching it.
std::string_view label(QBDetailTab tab) {
    switch (tab) {
        case QBDetailTab::info: return "信息";
        case QBDetailTab::server: return "服务器";
        case QBDetailTab::user: return "用户";
        case QBDetailTab::file: break;
    }
    return "文件";
}

QBInfoTab::Fields DownloaderQBDetailView::startingFields(const DownloadTask& task, const QBTaskProperties& properties) {
    QBInfoTab::Fields fields;
    fields.name = task.title;
    fields.path = properties.savePath;
    fields.category = task.category;
    // The placeholder counts only when it is the whole text. Left in, it would stand in an
    // editable field as if it were a real tag.
    fields.tags = task.tags == "无标签" ? std::string() : task.tags;
    // Speed limits and the ratio go through DownloaderLook's own formatting, while the two minute
    // limits below are written as plain integers, sign included: -1 becomes "-1".
    fields.downloadLimit = DownloaderLook::limitText(properties.downloadLimit);
    fields.uploadLimit = DownloaderLook::limitText(properties.uploadLimit);
    fields.ratio = DownloaderLook::ratioText(properties.shareRatioLimit);
    fields.seedingMinutes = std::to_string(properties.seedingTimeLimitMinutes);
    fields.inactiveMinutes = std::to_string(properties.inactiveSeedingTimeLimitMinutes);
    const auto& keys = QBInfoTab::sectionKeys();
    fields.expanded = std::set<std::string>(keys.begin(), keys.end());
    return fields;
}

// Takes the selected tab from body() instead of reading tab_ again, so with an unknown stored text
// the bar marks the same info tab that the content shows.
Node DownloaderQBDetailView::tabBar(QBDetailTab selected) {
    auto tab = tab_.binding();
    std::vector<Node> buttons;
    for (QBDetailTab option : allQBDetailTabs) {
        const bool chosen = option == selected;
        // Tabs that are not chosen keep a clear bar of the same 3-point height, so the labels stay
        // level and do not jump when the selection moves.
        Node bar = Capsule(RoundedCornerStyle::continuous).fill(chosen ? AppTheme::accent() : Color::clear());
        bar.frame(FrameLimits{.maxWidth = infinity, .minHeight = 3, .maxHeight = 3});
        Node face = VStack(HorizontalAlignment::center, 7,
                           {Text(std::string(label(option)))
                                .font(chosen ? Font::subheadline().bold() : Font::subheadline())
                                .foregroundStyle(chosen ? AppTheme::accent() : AppTheme::ink()),
                            bar});
        // Each face takes an equal share of the row, and the content shape makes the blank area
        // around the label tappable too.
        face.frame(FrameLimits{.maxWidth = infinity}).contentShape(Shape::rectangle());
        Node button = Button(face, [tab, value = std::string(rawValue(option))] { tab.set(value); });
        button.buttonStyle("plain").accessibilityIdentifier("qbDetail.tab." + std::string(rawValue(option)));
        // Tells assistive technology which tab is chosen, which the colour and the bar alone do
        // not.
        if (chosen) button.accessibilityAddTraits("isSelected");
        buttons.push_back(button);
    }
    Node row = HStack(VerticalAlignment::center, 0, std::move(buttons));
    row.padding(Edge::top, 3)
        .background(AppTheme::fieldBackground().opacity(0.72))
        .clipShape(Shape::roundedRectangle(12, RoundedCornerStyle::continuous))
        .accessibilityIdentifier("qbDetail.tabs");
    return row;
}

Node DownloaderQBDetailView::body() {
    auto model = environmentObject<DownloaderModel>();
    auto dismiss = environment().dismiss;
    const bool loading = observe(model->detailsLoading).get();
    const auto& loaded = observe(model->qbDetails).get();
    const auto& error = observe(model->errorMessage).get();
    const QBDetailTab selected = qbDetailTabFromRawValue(tab_.get()).value_or(QBDetailTab::info);
    // Details of another task (a load of it answered last) are not this task's: wait for this one's.
    const bool ours = loaded && loaded->task.id == task_.id;

    // Shared by the info, tracker and peer tabs; the file tab gets no reload. It captures a copy
    // of the task, so it does not depend on this view object.
    auto reload = [model, task = task_] { DownloaderLook::start(model, model->loadQBDetails(task)); };

    Node content;
    // The order of the tests matters. Loading comes first, so a reload hides details that are
    // already there. Details of another task come next: with this screen on "b" while the model
    // holds "a", ours is false and progress is shown, not the figures of "a". The placeholder is
    // left for when nothing is loading and nothing is loaded.
    if (loading || (loaded && !ours)) {
        content = VStack(HorizontalAlignment::center, 10,
                         {ProgressView().tint(AppTheme::accent()),
                          Text("正在读取 qB 详情…").foregroundStyle(AppTheme::secondaryText())});
        content.frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity})
            .accessibilityIdentifier("qbDetail.loading");
    } else if (!loaded) {
        content = VStack(
            HorizontalAlignment::center, 10,
            {Image("exclamationmark.triangle").font(Font::largeTitle()).foregroundStyle(AppTheme::secondaryText()),
             Text("无法读取详情").font(Font::title2().bold()).foregroundStyle(AppTheme::ink()),
             Text(error && !error->empty() ? *error : std::string("请稍后重试"))
                 .multilineTextAlignment(TextAlignment::center)
                 .foregroundStyle(AppTheme::secondaryText())
                 .accessibilityIdentifier("qbDetail.unavailable.reason")});
        content.padding(24)
            .frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity})
            .accessibilityIdentifier("qbDetail.unavailable");
    } else {
        // Only reached when loaded has a value and belongs to this task, so the dereference holds.
        const QBTaskDetails& details = *loaded;
        Node tabView;
        switch (selected) {
            case QBDetailTab::info: {
                // The bindings are taken while the view is at hand and travel with the coroutine,
                // which fills them once the export has answered.
                std::function<void()> exportFile = [model, task = task_, document = exportDocument_.binding(),
                                                    shown = showExporter_.binding()] {
                    platform::spawn(model->executor(), exportTaskFile(model, task, document, shown));
                };
                // The task as the details were read with it: after a rename the header, the name
                // field and the figures show the server's new values as the reload ends.
                tabView = view<QBInfoTab>(details.task, details, reload, exportFile,
                                          startingFields(details.task, details.properties));
                break;
            }
            case QBDetailTab::server: {
                auto editor = trackerEditor_.binding();
                auto toDelete = trackerToDelete_.binding();
                tabView = view<QBServerTab>(
                    details.trackers, reload,
                    [editor] {
                        // A fresh UUID for each opening. The sheet's identity is built from it, so
                        // editing the same tracker twice starts a new editor each time, without
                        // the text left from the first.
                        editor.set(TrackerEditor{platform::UUID().uuidString(), TrackerEditor::Mode::add, {}});
                    },
                    [editor](QBTracker tracker) {
                        editor.set(
                            TrackerEditor{platform::UUID().uuidString(), TrackerEditor::Mode::edit, tracker.url});
                    },
                    [toDelete](QBTracker tracker) { toDelete.set(std::move(tracker)); });
                break;
            }
            case QBDetailTab::user: tabView = view<QBUserTab>(details.peers, reload); break;
            case QBDetailTab::file: {
                auto chosen = selectedFileIndexes_.binding();
                tabView = view<QBFileTab>(details.files, chosen, [model, chosen, task = task_](std::int64_t priority) {
                    // A copy, taken at the tap. The set yields ascending indexes without
                    // duplicates, so files chosen as 4, 1 are sent as 1, 4. With nothing chosen no
                    // request is made.
                    const std::set<std::int64_t> indexes = chosen.get();
                    if (indexes.empty()) return;
                    // Whatever the outcome, no file stays chosen.
                    std::vector<std::int64_t> files(indexes.begin(), indexes.end());
                    // setFilePriority() returns a result that start() has no use for, so the task
                    // is wrapped before it is handed over. The selection stays visible while the
                    // change runs and is cleared by the callback at its end.
                    Task<void> change = DownloaderLook::ignoringResult(
                        model->setFilePriority(priority, std::move(files), task));
                    DownloaderLook::start(model, std::move(change), [chosen] { chosen.set({}); });
                });
                break;
            }
        }
        // A different id per tab makes a switch build the new tab afresh instead of carrying view
        // state over from the old one.
        tabView.id("qbDetail.tab." + std::string(rawValue(selected)));
        Node column = VStack(HorizontalAlignment::center, 12, {tabBar(selected), tabView});
        column.padding(EdgeSet::horizontal(), 20).padding(EdgeSet::vertical(), 10);
        content = ScrollView(column, Axis::vertical, false);
    }
    // One stable container carries the load and the presentations: the content changes its kind
    // between loading and showing, and the load must not start again with it.
    Node page = ZStack({content});
    page.frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity})
        .background(AppTheme::pageBackground())
        .ignoresSafeArea();
    // Keyed by the task's id alone: rebuilding the page, as each model change does, leaves the
    // load as it is, and only another task starts a new one.
    page.task(AnyEquatable(task_.id), TaskPriority::userInitiated,
              [model, task = task_]() -> Task<void> { co_await model->loadQBDetails(task); });

    Node back = GlassBackButton{"下载器", dismiss}.body();
    back.attribute("toolbarPlacement", "cancellationAction").accessibilityIdentifier("qbDetail.back");
    page.navigationTitle("qBittorrent").navigationBarTitleDisplayMode("inline").toolbar({back});

    // ---- the tracker editor, the removal confirmation and the exporter
    auto editor = trackerEditor_.binding();
    // Opening is done by filling trackerEditor_; this binding only reports whether it is filled
    // and empties it on closing. A write of true is ignored, as there would be no editor to show.
    Binding<bool> editing([editor] { return editor.get().has_value(); },
                          [editor](bool shown) {
                              if (!shown) editor.set(std::nullopt);
                          });
    page.sheet(editing, [editor, task = task_] {
        // May already be empty while the sheet closes, hence the empty view.
        const std::optional<TrackerEditor> current = editor.get();
        if (!current) return EmptyView();
        Node sheet = view<TrackerEditorSheet>(*current, task);
        sheet.id("trackerEditor-" + current->id);
        return sheet;
    });
    auto toDelete = trackerToDelete_.binding();
    Binding<bool> confirming([toDelete] { return toDelete.get().has_value(); },
                             [toDelete](bool shown) {
                                 if (!shown) toDelete.set(std::nullopt);
                             });
    const std::optional<QBTracker>& pending = trackerToDelete_.get();
    Node remove = Button(
        "删除",
        [model, toDelete, task = task_] {
            // Copied out before the state is cleared, because the url is still needed for the
            // request. Clearing first closes the dialog at once and turns a second tap into a
            // no-op.
            const std::optional<QBTracker> tracker = toDelete.get();
            if (!tracker) return;
            toDelete.set(std::nullopt);
            DownloaderLook::start(model, model->changeTracker(task, "remove", tracker->url, std::string()), {});
        },
        ButtonRole::destructive);
    remove.accessibilityIdentifier("qbDetail.removeTracker.confirm");
    page.confirmationDialog("删除 Tracker？", confirming, Visibility::visible,
                            {remove, Button(
                                         "取消", [toDelete] { toDelete.set(std::nullopt); }, ButtonRole::cancel)},
                            Text(pending ? pending->url : std::string()));
    // The exporter is attached on each pass, open or not, so it needs bytes even before an export;
    // an empty string fills that place until a document is set. The file name follows the loaded
    // title when the details are this task's, so an export after a rename carries the new name.
    const std::optional<TorrentDocument>& document = exportDocument_.get();
    page = fileExporter(page, showExporter_.binding(),
                        document ? document->exportedBytes() : std::make_shared<const std::string>(),
                        DownloaderLook::exportFileName(ours ? loaded->task.title : task_.title));
    page.accessibilityIdentifier("qbDetail");
    return page;
}

}  // namespace varnu
