/*
 * Builds the batch-edit form and turns its typed texts into one DownloaderTaskEdit. body() shows a
 * picker and just the fields of the picked kind, while the texts of the other kinds stay in the
 * sheet's state. The apply button reads the texts through their bindings, passes them to edit(),
 * and hands the model's applyEdit task to DownloaderLook::start with dismiss as the follow-up.
 * Trimming, tag splitting and the KiB conversion all sit in edit() and its helpers; the digit
 * width alone is settled earlier, as the limits are typed.
 */
#include "VarnuIOS/downloadscreens/DownloaderEditSheet.h"

#include "Platform/Foundation/Text.h"
#include "VarnuIOS/downloaders/DownloaderModel.h"
#include "VarnuIOS/downloadscreens/DownloaderLook.h"
#include "VarnuIOS/look/AppTheme.h"

namespace varnu {

using namespace platform::ui;
using platform::Task;

// Walks the text from comma to comma. For "a, ,b" `from` goes 0, 2, 4, 6: the pieces are "a", " "
// and "b", the blank one is dropped, and 6 is past the size of 5, so the loop ends. An empty text
// gives no tags.
std::vector<std::string> DownloaderEditSheet::tagList(const std::string& text) {
    std::vector<std::string> tags;
    std::size_t from = 0;
    while (from <= text.size()) {
        // Without a further comma find() returns npos; capping it at the size makes the rest of
        // the text the last piece and keeps `comma + 1` from wrapping round to 0, which would
        // restart the loop.
        const std::size_t comma = std::min(text.find(',', from), text.size());
        std::string piece = platform::trimmingWhitespaceAndNewlines(text.substr(from, comma - from));
        if (!piece.empty()) tags.push_back(std::move(piece));
        from = comma + 1;
    }
    return tags;
}

// Fills every property whatever the kind is; `kind` tells which one is meant. With "512" as the
// download text, downloadLimit becomes 524288 bytes per second.
DownloaderTaskEdit DownloaderEditSheet::edit(DownloaderTaskEditKind kind, const std::string& path,
                                             const std::string& category, const std::string& tags,
                                             const std::string& downloadKB, const std::string& uploadKB) {
    DownloaderTaskEdit edit;
    edit.kind = kind;
    edit.path = platform::trimmingWhitespaceAndNewlines(path);
    edit.category = platform::trimmingWhitespaceAndNewlines(category);
    edit.tags = tagList(tags);
    edit.downloadLimit = DownloaderLook::limitBytes(downloadKB);
    edit.uploadLimit = DownloaderLook::limitBytes(uploadKB);
    return edit;
}

// The limits case leaves the switch and shares the final return, which also gives a value outside
// the enumerators a title.
std::string DownloaderEditSheet::kindTitle(DownloaderTaskEditKind kind) {
    switch (kind) {
        case DownloaderTaskEditKind::path: return "保存路径";
        case DownloaderTaskEditKind::category: return "分类";
        case DownloaderTaskEditKind::tags: return "标签";
        case DownloaderTaskEditKind::limits: break;
    }
    return "速度限制";
}

Node DownloaderEditSheet::body() {
    auto model = environmentObject<DownloaderModel>();
    // Copied into a local because the button actions below run after body() has returned.
    auto dismiss = environment().dismiss;
    const bool busy = observe(model->busy).get();
    const std::size_t count = observe(model->selectedTaskIDs).get().size();
    // The state holds the raw text of the kind, since the picker's tags are strings; a text that
    // matches no kind falls back to the save path.
    const DownloaderTaskEditKind kind =
        downloaderTaskEditKindFromRawValue(kind_.get()).value_or(DownloaderTaskEditKind::path);

    std::vector<Node> options;
    // Each tag must be the same raw value that kind_ stores, or the picker could not match its
    // selection to an option.
    for (DownloaderTaskEditKind option : allDownloaderTaskEditKinds)
        options.push_back(Text(kindTitle(option)).tag(std::string(rawValue(option))));
    Node picker = Picker("编辑项目", kind_.binding(), std::move(options));
    picker.accessibilityIdentifier("edit.kind");

    std::vector<Node> fields;
    // One kind's fields are built per pass. Each text lives in its own State member, so leaving a
    // kind out here does not clear it.
    switch (kind) {
        case DownloaderTaskEditKind::path: {
            Node f = TextField("完整保存路径", path_.binding());
            // An automatic capital would change the first letter of the path, which is sent as
            // typed apart from trimming.
            f.textInputAutocapitalization("never").accessibilityIdentifier("edit.path");
            fields.push_back(f);
            break;
        }
        case DownloaderTaskEditKind::category: {
            Node f = TextField("分类；留空表示清除", category_.binding());
            f.accessibilityIdentifier("edit.category");
            fields.push_back(f);
            break;
        }
        case DownloaderTaskEditKind::tags: {
            Node f = TextField("标签，以逗号分隔；留空表示清除", tags_.binding());
            f.accessibilityIdentifier("edit.tags");
            fields.push_back(f);
            break;
        }
        case DownloaderTaskEditKind::limits: {
            // Each says what it limits and in what: a field starts at "0", where its prompt is gone.
            // Full-width digits from a Chinese input method are 0-9; anything else stays to be refused.
            auto halfWidth = [](Binding<std::string> text) {
                // Reads pass straight through and writes are converted first, so the stored text,
                // the one edit() later reads, already has its digits in half width. `text` is
                // captured by value because the new binding outlives this call.
                return Binding<std::string>([text] { return text.get(); },
                                            [text](std::string value) {
                                                text.set(platform::withHalfWidthDigits(value));
                                            });
            };
            Node down = TextField("下载限速 KiB/s；0 表示不限", halfWidth(downloadKB_.binding()));
            down.keyboardType("numberPad").accessibilityIdentifier("edit.downloadLimit");
            Node up = TextField("上传限速 KiB/s；0 表示不限", halfWidth(uploadKB_.binding()));
            up.keyboardType("numberPad").accessibilityIdentifier("edit.uploadLimit");
            // The current text goes along as well, because figureField shows the name and unit
            // only while it is not empty.
            Node downRow = DownloaderLook::figureField("下载限速", down, "KiB/s", Font::body(), downloadKB_.get());
            downRow.accessibilityIdentifier("edit.downloadLimit.field");
            Node upRow = DownloaderLook::figureField("上传限速", up, "KiB/s", Font::body(), uploadKB_.get());
            upRow.accessibilityIdentifier("edit.uploadLimit.field");
            fields.push_back(downRow);
            fields.push_back(upRow);
            fields.push_back(Text("0 表示不限速")
                                 .font(Font::caption())
                                 .foregroundStyle(AppTheme::secondaryText())
                                 .accessibilityIdentifier("edit.limitsNote"));
            break;
        }
    }

    // Captures the bindings, not their texts, so the tap reads what the fields hold at that
    // moment; the kind is the one this pass of body() was built for.
    Node apply = Button("应用到所选任务", [model, dismiss, kind, path = path_.binding(), category = category_.binding(),
                                           tags = tags_.binding(), down = downloadKB_.binding(),
                                           up = uploadKB_.binding()] {
        // Built at the tap: later edits of the fields do not change what is sent.
        DownloaderTaskEdit change = edit(kind, path.get(), category.get(), tags.get(), down.get(), up.get());
        // `dismiss` runs only if the operation yields true, so after a failure the sheet stays
        // open with its texts.
        DownloaderLook::start(model, model->applyEdit(std::move(change)), dismiss);
    });
    // Disabled while the model is busy, so that a second tap does not start another edit on top of
    // a running operation.
    apply.disabled(busy).accessibilityIdentifier("edit.apply");
    Node footer = Text("Transmission 的分类与标签均映射到 labels；限速会自动换算为服务端单位。")
                      .font(Font::caption())
                      .foregroundStyle(AppTheme::secondaryText());

    Node header = Text("批量编辑 " + std::to_string(count) + " 个任务");
    header.accessibilityIdentifier("edit.count");
    Node list = List(
        {Section(header, {picker}), Section(std::nullopt, std::move(fields)), Section(std::nullopt, {apply, footer})});
    Node form = ScrollView(list, Axis::vertical, true);
    // Closes the sheet and nothing more: an edit already started keeps running, since start()
    // offers no way to cancel it.
    Node cancel = Button("取消", [dismiss] { dismiss(); });
    cancel.accessibilityIdentifier("edit.cancel");
    cancel.attribute("toolbarPlacement", "cancellationAction");
    form.navigationTitle("批量编辑").toolbar({cancel});
    Node stack = NavigationStack(form);
    stack.accessibilityIdentifier("edit.sheet");
    return stack;
}

}  // namespace varnu
