/*
 * Builds the information tab from one loaded snapshot of a qBittorrent task and turns taps on it
 * into model operations. The body assembles the cards; the edit sections share the open-section
 * set and write through bindings into the view's states, which the apply closures read back at the
 * tap. Switches, queue buttons and applied edits start a model operation and return at once, while
 * refresh and export go to the host's callbacks. The text helpers turn what was typed into tags
 * and share limits without touching any state.
 */
#include "VarnuIOS/downloadscreens/QBInfoTab.h"

#include <charconv>
#include <cmath>

#include "Platform/Foundation/Text.h"
#include "VarnuIOS/downloaders/DownloaderFormat.h"
#include "VarnuIOS/downloaders/DownloaderModel.h"
#include "VarnuIOS/downloadscreens/DownloaderLook.h"
#include "VarnuIOS/look/AppTheme.h"
#include "VarnuIOS/look/SharedLook.h"

namespace varnu {

using namespace platform::ui;
using platform::Task;

namespace {

// The key ties a section together: it is what the open set stores, what the accessibility
// identifiers are built from and what sectionKeys hands out. The title is just the heading shown.
struct SectionInfo {
    const char* key;
    const char* title;
};
// The body places its sections by hand in this same order, so a section that is added, moved or
// renamed has to change here and there. A key missing from this table would still fold and unfold,
// but under an empty heading.
constexpr SectionInfo infoSections[] = {{"name", "更改名称"}, {"path", "更改路径"},   {"category", "更改分类"},
                                        {"tags", "编辑标签"}, {"limits", "种子限速"}, {"share", "分享比率"}};

// A single-line field in the tab's field look.
Node editField(const std::string& placeholder, Binding<std::string> text, const std::string& keyboard,
               const std::string& capitalization, const std::string& identifier) {
    Node field = TextField(placeholder, std::move(text));
    // An empty keyboard leaves the field's own default in place, which is how the name, path,
    // category and tag fields are made.
    if (!keyboard.empty()) field.keyboardType(keyboard);
    field.textInputAutocapitalization(capitalization).accessibilityIdentifier("qbInfo." + identifier);
    return DownloaderLook::field(field, 10, 10);
}

// A figure field in the same look, its name and unit inside it beside the figure: seeded with the
// server's value ("0", "-1", "-2") it would otherwise be a bare number, its placeholder gone.
Node figureField(const std::string& placeholder, const std::string& name, const std::string& unit,
                 Binding<std::string> text, const std::string& keyboard, const std::string& identifier) {
    // Taken at build time and handed to the look beside the live field; the binding itself is
    // still needed below, so it is copied into both closures instead of moved.
    const std::string typed = text.get();
    // Full-width digits from a Chinese input method are 0-9; anything else stays to be refused.
    Node field = TextField(placeholder, Binding<std::string>([text] { return text.get(); },
                                                             [text](std::string value) {
                                                                 // Converting in the setter means the state already
                                                                 // holds the half-width form, so the apply closures
                                                                 // need no conversion of their own: typing "１２"
                                                                 // stores "12".
                                                                 text.set(platform::withHalfWidthDigits(value));
                                                             }));
    field.keyboardType(keyboard)
        .textInputAutocapitalization("sentences")
        .accessibilityIdentifier("qbInfo." + identifier);
    // The look's row wraps the text field, so the two get separate identifiers: the input keeps
    // the plain one and the wrapper takes the same with ".field" added.
    Node labelled = DownloaderLook::figureField(name, field, unit, Font::caption(), typed);
    labelled.accessibilityIdentifier("qbInfo." + identifier + ".field");
    return DownloaderLook::field(labelled, 10, 10);
}

// One horizontally scrolling row of capsules, one per entry in the given order. What a tap does is
// left to the caller: the path and category chips replace the text, the tag chips add to it.
Node suggestionChips(const std::vector<std::string>& entries, std::function<void(const std::string&)> choose,
                     const std::string& identifier) {
    // With nothing to suggest the row becomes an empty view, so callers can place it without
    // checking the list first.
    if (entries.empty()) return EmptyView();
    std::vector<Node> chips;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        Node face = Text(entries[i]);
        face.font(Font::caption())
            .foregroundStyle(AppTheme::accent())
            .padding(EdgeSet::horizontal(), 9)
            .padding(EdgeSet::vertical(), 6)
            .background(AppTheme::accent().opacity(0.12))
            .clipShape(Shape::capsule(RoundedCornerStyle::continuous));
        // The entry is copied into the closure because the button outlives this loop and the
        // caller's list is held here by reference. The identifier below uses the index, so two
        // equal entries still get different ones.
        Node chip = Button(face, [choose, entry = entries[i]] { choose(entry); });
        chip.buttonStyle("plain").accessibilityIdentifier("qbInfo." + identifier + ".chip." + std::to_string(i));
        chips.push_back(chip);
    }
    return ScrollView(HStack(VerticalAlignment::center, 7, std::move(chips)), Axis::horizontal, false);
}

// The spacer pushes the button to the trailing edge. The action takes no arguments, so whatever it
// sends has to be read from bindings it captured.
Node applyRow(std::function<void()> action, const std::string& identifier) {
    Node apply = Button(Text("更改").font(Font::caption().bold()).foregroundStyle(AppTheme::accent()),
                        std::move(action));
    apply.buttonStyle("plain").accessibilityIdentifier("qbInfo." + identifier + ".apply");
    return HStack({Spacer(), apply});
}

// The content of a section that edits one text the server also offers choices for (the path, the
// category, the tags): the field, its chips and the row that applies it.
std::vector<Node> choiceFieldRows(const std::string& placeholder, Binding<std::string> text,
                                  const std::string& capitalization, const std::vector<std::string>& entries,
                                  std::function<void(const std::string&)> choose, std::function<void()> apply,
                                  const std::string& identifier) {
    // The field and the chips work on the same text: a chip writes through its callback into the
    // binding, and nothing is sent until the apply button is tapped.
    return {editField(placeholder, std::move(text), "", capitalization, identifier),
            suggestionChips(entries, std::move(choose), identifier), applyRow(std::move(apply), identifier)};
}

Node infoRow(const std::string& label, std::string value, const std::string& identifier) {
    Node name = Text(label).font(Font::caption()).foregroundStyle(AppTheme::secondaryText());
    // Equal minimum and maximum widths fix the label column at 82, so the values of successive
    // rows start at the same edge however long the label is.
    name.frame(FrameLimits{.minWidth = 82, .maxWidth = 82, .alignment = Alignment::leading()});
    // An empty value shows as a dash, so a task without a category or comment still has a visible
    // row.
    Node text = Text(value.empty() ? std::string("—") : std::move(value));
    text.font(Font::caption())
        .foregroundStyle(AppTheme::ink())
        .lineLimit(3)
        .textSelectionEnabled()
        .accessibilityIdentifier("qbInfo.row." + identifier);
    return HStack(VerticalAlignment::top, std::nullopt, {name, text, Spacer(0)});
}

}  // namespace

const std::vector<std::string>& QBInfoTab::sectionKeys() {
    // Built from the section table on the first call and kept for the rest of the program, so the
    // returned reference stays valid and the keys cannot drift from the table.
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> list;
        for (const auto& s : infoSections) list.emplace_back(s.key);
        return list;
    }();
    return keys;
}

// The state members take their starting values from seed_ through their initializers in the class.
// Members are initialized in declaration order, so seed_ has to stay declared above them; below,
// they would read it before it exists.
QBInfoTab::QBInfoTab(DownloadTask task, QBTaskDetails details, std::function<void()> onRefresh,
                     std::function<void()> onExport, Fields fields)
    : task_(std::move(task)),
      details_(std::move(details)),
      onRefresh_(std::move(onRefresh)),
      onExport_(std::move(onExport)),
      seed_(std::move(fields)) {}

// Works in two passes: full-width commas become plain ones, then the text is cut at each comma.
// For "a， b,,c" the first pass gives "a, b,,c" and the second the pieces "a", " b", "" and "c",
// which end as a, b and c. Repeated tags are kept as typed.
std::vector<std::string> QBInfoTab::tagList(std::string_view text) {
    std::string commas;
    for (std::size_t i = 0; i < text.size();) {
        // The full-width comma is three bytes in UTF-8, hence the step of three. Other bytes are
        // copied one at a time, which keeps other multi-byte characters whole, and near the end
        // substr just returns a shorter piece that cannot match.
        if (text.substr(i, 3) == "，") {
            commas += ',';
            i += 3;
        } else {
            commas += text[i++];
        }
    }
    std::vector<std::string> tags;
    std::size_t from = 0;
    // The comparison includes the end so that the piece after the last comma is handled too. When
    // no comma is left, the minimum makes the cut at the text's end and the next start lies one
    // past it, which ends the loop. Empty text takes one pass and yields no tags.
    while (from <= commas.size()) {
        const std::size_t comma = std::min(commas.find(',', from), commas.size());
        std::string piece = platform::trimmingWhitespaceAndNewlines(
            std::string_view(commas).substr(from, comma - from));
        if (!piece.empty()) tags.push_back(std::move(piece));
        from = comma + 1;
    }
    return tags;
}

// Goes through tagList first, so the comparison is against trimmed tags and the result is
// normalized even when nothing is added: "a， b" with "c" gives "a,b,c", and with "b" gives "a,b".
// The match is exact, including case.
std::string QBInfoTab::addingTag(std::string_view text, const std::string& tag) {
    std::vector<std::string> tags = tagList(text);
    if (std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.push_back(tag);
    std::string joined;
    for (const auto& t : tags) joined += (joined.empty() ? "" : ",") + t;
    return joined;
}

QBInfoTab::ShareLimits QBInfoTab::shareLimits(std::string_view ratio, std::string_view seedingMinutes,
                                              std::string_view inactiveMinutes) {
    // Starts at -2 in all three members, so a text that is refused below simply leaves or restores
    // the global limit.
    ShareLimits limits;
    // A number as the C library reads it, without the locale: an optional sign, then the figure.
    std::string_view figure = ratio;
    // from_chars takes a leading minus but no plus, so one plus is removed by hand: "+1.5" reads
    // as 1.5 and "-1" as -1.
    if (!figure.empty() && figure.front() == '+') figure.remove_prefix(1);
    double value = 0;
    const char* end = figure.data() + figure.size();
    // After that one plus the figure has to begin directly, so "++1" and "+ 1" stay at -2, as does
    // an empty text.
    if (!figure.empty() && figure.front() != '+' && figure.front() != ' ') {
        auto [stop, error] = std::from_chars(figure.data(), end, value);
        // "nan" and "inf" read as numbers too; the server would take them as a limit.
        if (error == std::errc() && stop == end && std::isfinite(value)) limits.ratio = value;
    }
    limits.seedingMinutes = DownloaderLook::integerValue(seedingMinutes).value_or(-2);
    limits.inactiveMinutes = DownloaderLook::integerValue(inactiveMinutes).value_or(-2);
    return limits;
}

// The top card's content: the mark, the title and hash with the refresh button, and below them the
// automatic management switch.
Node QBInfoTab::header() {
    auto model = environmentObject<DownloaderModel>();
    Node mark = ZStack({Circle().fill(AppTheme::accent().opacity(0.18)),
                        Text("qB").font(Font::headline().bold()).foregroundStyle(AppTheme::accent())});
    mark.frame(54, 54);
    Node title = Text(task_.title).font(Font::headline()).foregroundStyle(AppTheme::ink()).lineLimit(2);
    title.accessibilityIdentifier("qbInfo.title");
    Node hash = Text("哈希：" + task_.id);
    hash.font(Font::caption2())
        .foregroundStyle(AppTheme::secondaryText())
        .lineLimit(1)
        .accessibilityIdentifier("qbInfo.hash");
    Node names = VStack(HorizontalAlignment::leading, 3, {title, hash});
    Node refresh = Button(Image("arrow.clockwise").foregroundStyle(AppTheme::accent()), onRefresh_);
    refresh.buttonStyle("plain").accessibilityLabel("刷新详情").accessibilityIdentifier("qbInfo.refresh");
    // The names give way (the hash cut short at the column's edge) so the refresh button keeps its
    // place and its size.
    refresh.fixedSize();
    Node row = HStack(VerticalAlignment::center, 11, {mark, names, Spacer(0), refresh});

    // The getter returns a value copied when the header was built, so a tap does not move the
    // switch by itself. The setter starts the model operation, and a new value is shown once the
    // tab is built from newly loaded details.
    Binding<bool> auto_([on = details_.properties.autoManagement] { return on; },
                        [model, task = task_](bool value) {
                            DownloaderLook::start(model, DownloaderLook::ignoringResult(
                                                             model->toggleQBOption(QBTaskToggle::autoManagement, value,
                                                                                   task)));
                        });
    Node automatic = Toggle("自动种子管理", auto_);
    automatic.tint(AppTheme::accent()).accessibilityIdentifier("qbInfo.autoManagement");
    return VStack(HorizontalAlignment::leading, 10, {row, automatic});
}

// Wraps the given rows in a card with a tappable heading. The caller builds the rows whether or
// not the section is open; a closed one just leaves them out, and typed text survives folding
// because it lives in the view's states and not in the rows.
Node QBInfoTab::section(const std::string& key, std::vector<Node> content) {
    const bool open = expanded_.get().contains(key);
    std::string heading;
    for (const auto& s : infoSections) {
        if (key == s.key) heading = s.title;
    }
    // The button captures the binding and the key instead of the view, and reads the open set at
    // the tap, so sections opened since this build are not lost when the set is written back.
    auto expanded = expanded_.binding();
    Node face = HStack(VerticalAlignment::center, std::nullopt,
                       {Text(heading).font(Font::subheadline().bold()).foregroundStyle(AppTheme::ink()), Spacer(),
                        Image(open ? "chevron.up" : "chevron.down").foregroundStyle(AppTheme::accent())});
    // Makes the full width of the heading row react to taps, including the gap the spacer leaves
    // between the title and the chevron.
    face.contentShape(Shape::rectangle());
    Node toggle = Button(face, [expanded, key] {
        std::set<std::string> keys = expanded.get();
        // erase returns how many keys it removed: 1 means the section was open and is now closed,
        // 0 means it was closed and the key is inserted.
        if (!keys.erase(key)) keys.insert(key);
        expanded.set(std::move(keys));
    });
    toggle.buttonStyle("plain").accessibilityIdentifier("qbInfo." + key + ".toggle");
    std::vector<Node> column{toggle};
    if (open) {
        for (auto& node : content) column.push_back(std::move(node));
    }
    Node card = DownloaderLook::card(VStack(HorizontalAlignment::leading, 10, std::move(column)),
                                     environment().colorScheme, 18, 14, AppTheme::line());
    card.accessibilityIdentifier("qbInfo." + key);
    return card;
}

// Builds the switches and buttons that act on the task directly, with no text to apply first.
// Three local helpers make the closures for the option switches, the queue moves and the task
// actions.
Node QBInfoTab::controlCard() {
    auto model = environmentObject<DownloaderModel>();
    const QBTaskProperties& p = details_.properties;
    // The outer lambda captures by reference because it is used up within this method. The binding
    // it makes lives on in the node, so that one copies the model, the option and the task.
    auto toggle = [&](const char* label, QBTaskToggle option, bool shown, const char* identifier) {
        Binding<bool> value([shown] { return shown; },
                            [model, option, task = task_](bool on) {
                                DownloaderLook::start(model, DownloaderLook::ignoringResult(
                                                                 model->toggleQBOption(option, on, task)));
                            });
        Node t = Toggle(label, value);
        t.tint(AppTheme::accent()).accessibilityIdentifier(std::string("qbInfo.") + identifier);
        return t;
    };
    // The action is kept as a bare pointer, so callers must pass text that outlives the buttons,
    // as the string literals below do.
    auto queue = [model, task = task_](const char* action) {
        return [model, task, action] {
            DownloaderLook::start(model, DownloaderLook::ignoringResult(model->moveInQueue(task, action)));
        };
    };
    // The model's perform works on a list of task ids, so this task's id goes in as a list of one,
    // made anew for each tap because it is moved away.
    auto perform = [model, id = task_.id](DownloaderTaskAction action) {
        return [model, id, action] {
            std::vector<std::string> ids{id};
            DownloaderLook::start(model, model->perform(action, std::move(ids), false));
        };
    };
    Node top = Button("置顶", queue("topPrio"));
    top.accessibilityIdentifier("qbInfo.queue.top");
    Node bottom = Button("置底", queue("bottomPrio"));
    bottom.accessibilityIdentifier("qbInfo.queue.bottom");
    // A negative position shows as a dash; zero and above are printed as they are.
    Node position = Text(p.queuePosition < 0 ? std::string("—") : std::to_string(p.queuePosition));
    position.foregroundStyle(AppTheme::ink()).accessibilityIdentifier("qbInfo.queue.position");
    Node queueRow = HStack(VerticalAlignment::center, 10,
                           {Text("队列位置").foregroundStyle(AppTheme::secondaryText()), Spacer(), position, top,
                            bottom});
    queueRow.font(Font::caption());
    Node reannounce = Button("重新汇报", perform(DownloaderTaskAction::reannounce));
    reannounce.accessibilityIdentifier("qbInfo.reannounce");
    Node recheck = Button("重新校验", perform(DownloaderTaskAction::recheck));
    recheck.accessibilityIdentifier("qbInfo.recheck");
    Node actions = HStack({reannounce, Spacer(), recheck});
    actions.foregroundStyle(AppTheme::accent());
    Node card = DownloaderLook::card(
        VStack(HorizontalAlignment::leading, 10,
               {Text("任务控制").font(Font::subheadline().bold()).foregroundStyle(AppTheme::ink()),
                toggle("强制继续", QBTaskToggle::forceStart, p.forceStart, "forceStart"),
                toggle("顺序下载", QBTaskToggle::sequentialDownload, p.sequentialDownload, "sequential"),
                toggle("先下载首尾文件块", QBTaskToggle::firstLastPiecePriority, p.firstLastPiecePriority,
                       "firstLastPiece"),
                toggle("超级做种", QBTaskToggle::superSeeding, p.superSeeding, "superSeeding"), queueRow, actions}),
        environment().colorScheme, 18, 14, AppTheme::line());
    card.accessibilityIdentifier("qbInfo.control");
    return card;
}

// Read-only rows that mix two sources: the category, tags, progress, transferred sizes and ratio
// come from the task, the rest from the loaded properties.
Node QBInfoTab::infoCard() {
    const QBTaskProperties& p = details_.properties;
    std::string progress = DownloaderLook::wholePercent(task_.progress);
    // Removes exactly one byte, so wholePercent has to return a non-empty text ending in a plain
    // percent sign. "45%" becomes "45", and the row below puts the sign back in front of the
    // completed size.
    progress.pop_back();  // the sign comes with the size
    Node card = DownloaderLook::card(
        VStack(HorizontalAlignment::leading, 10,
               {Text("种子信息").font(Font::subheadline().bold()).foregroundStyle(AppTheme::ink()),
                infoRow("保存路径", p.savePath, "savePath"), infoRow("分类", task_.category, "category"),
                infoRow("标签", task_.tags, "tags"),
                infoRow("完成度", progress + "% · " + DownloaderFormat::bytes(task_.completedSize), "progress"),
                infoRow("下载量", DownloaderFormat::bytes(task_.downloadedSize), "downloaded"),
                infoRow("上传量", DownloaderFormat::bytes(task_.uploadedSize), "uploaded"),
                infoRow("分享率", DownloaderLook::twoDecimals(task_.ratio), "ratio"),
                infoRow("连接", std::to_string(p.connections) + " / " + std::to_string(p.connectionsLimit),
                        "connections"),
                infoRow("分块", std::to_string(p.piecesHave) + " / " + std::to_string(p.piecesTotal), "pieces"),
                infoRow("分块大小", DownloaderFormat::bytes(p.pieceSize), "pieceSize"),
                infoRow("注释", p.comment, "comment"), infoRow("磁力链接", p.magnetURI, "magnet")}),
        environment().colorScheme, 18, 14, AppTheme::line());
    card.accessibilityIdentifier("qbInfo.info");
    return card;
}

Node QBInfoTab::body() {
    auto model = environmentObject<DownloaderModel>();
    // A copy for the closures below to hold by value, so that they do not depend on this view,
    // which the host replaces after a reload.
    const DownloadTask task = task_;

    auto name = name_.binding();
    // The name is read and trimmed at the tap, not at build time. Renaming has its own model call,
    // while the path, category, tags and speed limits go through the shared update below.
    auto rename = [model, task, name] {
        DownloaderLook::start(model, model->renameTask(task, platform::trimmingWhitespaceAndNewlines(name.get())));
    };
    Node nameSection = section("name",
                               {editField("种子名称", name, "", "sentences", "name"), applyRow(rename, "name")});
    // Takes the edit by value so it can be moved into the model call. The kind says which section
    // was applied, and each caller fills in just the members that belong to that kind.
    auto update = [model, task](DownloaderTaskEdit edit) {
        DownloaderLook::start(model, DownloaderLook::ignoringResult(model->updateTask(task, std::move(edit))));
    };
    // The apply of a section whose field is one text of the task.
    auto applyingText = [update](DownloaderTaskEditKind kind, std::string DownloaderTaskEdit::*field,
                                 Binding<std::string> value) {
        return [update, kind, field, value] {
            DownloaderTaskEdit edit;
            edit.kind = kind;
            edit.*field = value.get();
            update(edit);
        };
    };

    auto path = path_.binding();
    Node pathSection = section("path", choiceFieldRows(
                                           "保存路径", path, "never", details_.availablePaths,
                                           [path](const std::string& entry) { path.set(entry); },
                                           applyingText(DownloaderTaskEditKind::path, &DownloaderTaskEdit::path, path),
                                           "path"));
    auto category = category_.binding();
    Node categorySection = section("category", choiceFieldRows(
                                                   "分类", category, "sentences", details_.categories,
                                                   [category](const std::string& entry) { category.set(entry); },
                                                   applyingText(DownloaderTaskEditKind::category,
                                                                &DownloaderTaskEdit::category, category),
                                                   "category"));
    auto tags = tags_.binding();
    Node tagsSection = section("tags", choiceFieldRows(
                                           "多个标签用逗号分隔", tags, "sentences", details_.tags,
                                           [tags](const std::string& entry) { tags.set(addingTag(tags.get(), entry)); },
                                           [update, tags] {
                                               DownloaderTaskEdit edit;
                                               edit.kind = DownloaderTaskEditKind::tags;
                                               // Tags travel as a list, so the text is split at the
                                               // tap, with the same rules the chips use when they
                                               // add one.
                                               edit.tags = tagList(tags.get());
                                               update(edit);
                                           },
                                           "tags"));
    auto down = downloadLimit_.binding();
    auto up = uploadLimit_.binding();
    Node limitFields = HStack(VerticalAlignment::center, 8,
                              {figureField("下载 KiB/s", "下载", "KiB/s", down, "numberPad", "downloadLimit"),
                               figureField("上传 KiB/s", "上传", "KiB/s", up, "numberPad", "uploadLimit")});
    Node limitsSection = section(
        "limits", {limitFields, Text("0 表示不限速").font(Font::caption2()).foregroundStyle(AppTheme::secondaryText()),
                   applyRow(
                       [update, down, up] {
                           // Both limits go out in one edit, so applying a changed download limit
                           // also sends whatever the upload field holds at that moment.
                           DownloaderTaskEdit edit;
                           edit.kind = DownloaderTaskEditKind::limits;
                           edit.downloadLimit = DownloaderLook::limitBytes(down.get());
                           edit.uploadLimit = DownloaderLook::limitBytes(up.get());
                           update(edit);
                       },
                       "limits")});
    auto ratio = ratio_.binding();
    auto seeding = seedingMinutes_.binding();
    auto inactive = inactiveMinutes_.binding();
    // The share limits' own figures are negative (-2 the global limit, -1 none, as the note says): a
    // number pad has no minus key, so "-1" typed there reached the server as 1, a limit where none
    // was asked for. These fields take the keyboard of digits and signs.
    const std::string signedKeys = "numbersAndPunctuation";
    Node minuteFields = HStack(VerticalAlignment::center, 8,
                               {figureField("最大做种分钟", "做种", "分钟", seeding, signedKeys, "seedingMinutes"),
                                figureField("非活动分钟", "非活动", "分钟", inactive, signedKeys, "inactiveMinutes")});
    Node shareSection = section(
        "share", {figureField("最大分享比率", "最大分享比率", "", ratio, signedKeys, "ratio"), minuteFields,
                  // What the server's own figures in these fields mean.
                  Text("-2 表示沿用全局设置，-1 表示不限制")
                      .font(Font::caption2())
                      .foregroundStyle(AppTheme::secondaryText())
                      .accessibilityIdentifier("qbInfo.shareNote"),
                  applyRow(
                      [model, task, ratio, seeding, inactive] {
                          // The three texts are read together at the tap and sent in one call.
                          // With "2.5" as the ratio the limit is 2.5; with the field emptied it
                          // becomes -2, so clearing it returns the task to the global ratio.
                          const ShareLimits limits = shareLimits(ratio.get(), seeding.get(), inactive.get());
                          DownloaderLook::start(model,
                                                DownloaderLook::ignoringResult(
                                                    model->setShareLimits(task, limits.ratio, limits.seedingMinutes,
                                                                          limits.inactiveMinutes)));
                      },
                      "share")});

    Node exportFace = Label("导出种子", "arrow.down.to.line");
    exportFace.frame(FrameLimits{.maxWidth = infinity, .minHeight = 42});
    // The tab does no exporting itself: the tap runs the host's callback. The face is stretched to
    // the full width before the capsule style is applied around it.
    Node exportButton = Button(PrimaryCapsuleButtonStyle::makeBody(exportFace, false), onExport_);
    exportButton.buttonStyle("plain").accessibilityIdentifier("qbInfo.export");

    Node headerCard = DownloaderLook::card(header(), environment().colorScheme, 18, 14, AppTheme::line());
    headerCard.accessibilityIdentifier("qbInfo.header");
    // The sections come in the order of the section table, between the header and the cards that
    // need no apply step.
    Node column = VStack(HorizontalAlignment::center, 12,
                         {headerCard, nameSection, pathSection, categorySection, tagsSection, limitsSection,
                          shareSection, controlCard(), infoCard(), exportButton});
    column.accessibilityIdentifier("qbInfo");
    return column;
}

}  // namespace varnu
