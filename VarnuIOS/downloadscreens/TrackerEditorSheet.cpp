/*
 * Builds the sheet as a list of rows under a navigation title; the text field, the save button and
 * the appear handler share one text state through its binding. Typing changes that state, which
 * decides whether saving is enabled and is read once more at the click. Saving and cancelling end
 * in the same dismiss action, but saving reaches it only through the model's answer.
 */
#include "VarnuIOS/downloadscreens/TrackerEditorSheet.h"

#include "Platform/Foundation/Text.h"
#include "VarnuIOS/downloaders/DownloaderModel.h"
#include "VarnuIOS/downloadscreens/DownloaderLook.h"

namespace varnu {

using namespace platform::ui;
using platform::Task;

Node TrackerEditorSheet::body() {
    auto model = environmentObject<DownloaderModel>();
    auto dismiss = environment().dismiss;
    const bool editing = editor_.mode == TrackerEditor::Mode::edit;

    std::vector<Node> rows;
    if (editing) {
        Node original = Text(editor_.original);
        original.multilineTextAlignment(TextAlignment::trailing).accessibilityIdentifier("tracker.original");
        // The label keeps its one line; a long address wraps beside it instead.
        rows.push_back(HStack(VerticalAlignment::firstTextBaseline, 12,
                              {Text("原地址").fixedSize(true, false), Spacer(), original}));
    }
    auto url = url_.binding();
    Node field = TextField("Tracker 地址", url);
    field.textInputAutocapitalization("never").keyboardType("URL").accessibilityIdentifier("tracker.url");
    rows.push_back(field);
    // The handler holds copies of the editor record and the task and reads the text through the
    // binding at the click, so it captures no pointer to this view.
    Node save = Button(editing ? "保存" : "添加", [model, dismiss, url, editor = editor_, task = task_] {
        const std::string text = url.get();
        const bool edit = editor.mode == TrackerEditor::Mode::edit;
        // An add has no original, so the typed text fills both arguments; editing "a" into "b"
        // passes "a" as the current address and "b" as the new one.
        std::string current = !editor.original.empty() ? editor.original : text;
        // The sheet closes once the model has answered, whatever the outcome.
        Task<void> change = DownloaderLook::ignoringResult(
            model->changeTracker(task, edit ? "edit" : "add", std::move(current), text));
        DownloaderLook::start(model, std::move(change), dismiss);
    });
    // The trimmed text serves this test alone and is never written back to the field.
    save.disabled(platform::trimmingWhitespaceAndNewlines(url_.get()).empty()).accessibilityIdentifier("tracker.save");
    rows.push_back(save);

    Node form = ScrollView(List(std::move(rows)), Axis::vertical, true);
    // Filled in on appearing and not while the body is built, since a rebuild would then put the
    // original back over what was typed.
    form.onAppear([url, editing, original = editor_.original] {
        if (editing) url.set(original);
    });
    Node cancel = Button("取消", [dismiss] { dismiss(); });
    cancel.attribute("toolbarPlacement", "cancellationAction").accessibilityIdentifier("tracker.cancel");
    form.navigationTitle(editing ? "编辑 Tracker" : "添加 Tracker").toolbar({cancel});
    Node stack = NavigationStack(form);
    stack.accessibilityIdentifier("tracker.sheet");
    return stack;
}

}  // namespace varnu
