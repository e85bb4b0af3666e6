/*
 * Builds the node tree of one task's card and the callbacks behind its tap, long press, menu and
 * swipe actions. The figures come from the task copy the card holds, while the mark is read from
 * the model's selection when body() runs. The closures select, pauseOrStart and deleteAlone are
 * made once and shared by the gestures that offer them, so the menu and the swipe cannot drift
 * apart. Task actions and marks go to the model, the screen's state goes through the bindings.
 * addedText() and remainingBytes() turn out-of-range input into something that can be shown.
 */
#include "VarnuIOS/downloadscreens/DownloaderTaskCard.h"

#include <ctime>
#include <limits>

#include "Platform/Foundation/Text.h"
#include "VarnuIOS/downloaders/DownloadFilterStatus.h"
#include "VarnuIOS/downloaders/DownloaderFormat.h"
#include "VarnuIOS/downloaders/DownloaderModel.h"
#include "VarnuIOS/downloadscreens/DownloaderLook.h"
#include "VarnuIOS/look/AppTheme.h"
#include "VarnuIOS/look/SharedLook.h"

namespace varnu {

using namespace platform::ui;
using platform::Task;

namespace {

// The unlimited width lets the cells of a row share it between them, so the columns of the two
// metric rows line up. A long value shrinks to 65 % of its size before it is cut.
Node metricCell(std::string label, std::string value) {
    Node cell = VStack(HorizontalAlignment::leading, 2,
                       {Text(std::move(label)).lineLimit(1), Text(std::move(value))
                                                                 .font(Font::caption().bold())
                                                                 .foregroundStyle(AppTheme::ink())
                                                                 .lineLimit(1)
                                                                 .minimumScaleFactor(0.65)});
    cell.foregroundStyle(AppTheme::secondaryText())
        .frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()});
    return cell;
}

// The badge of a category the client names. The state's badge keeps its one line; this one gives
// way to it and to the date: a category longer than the room left wraps once and ends with "…",
// so one of any length stays inside the card (a single line cut short would still ask the row for
// the whole text's width).
Node categoryBadge(const std::string& category) {
    Node badge = HStack(VerticalAlignment::center, 7,
                        {Circle().fill(AppTheme::accent()).frame(7, 7),
                         Text(category).font(Font::caption().weight(Font::Weight::semibold)).lineLimit(2)});
    badge.foregroundStyle(AppTheme::accent())
        .padding(EdgeSet::horizontal(), 12)
        .padding(EdgeSet::vertical(), 8)
        .background(AppTheme::accent().opacity(0.11))
        .clipShape(Shape::capsule(RoundedCornerStyle::continuous));
    return badge;
}

}  // namespace

std::string DownloaderTaskCard::addedText(std::int64_t addedAtSeconds) {
    // Zero and negative times count as "not recorded"; otherwise 0 would be shown as a date around
    // the start of 1970.
    if (addedAtSeconds < 1) return "未记录时间";
    const std::time_t when = static_cast<std::time_t>(addedAtSeconds);
    std::tm local{};
    // localtime_r fills the caller's own buffer and returns null when the year does not fit its
    // field, as with a count of seconds near the 64-bit limit; `local` must not be formatted then.
    if (!localtime_r(&when, &local)) return "未记录时间";
    char text[32];
    // The result is 11 characters, such as "03-07 09:05", so 32 bytes are ample. The year is left
    // out: times exactly one year apart read the same.
    const std::size_t length = std::strftime(text, sizeof text, "%m-%d %H:%M", &local);
    return std::string(text, length);
}

std::int64_t DownloaderTaskCard::remainingBytes(std::int64_t totalSize, std::int64_t completedSize) {
    std::int64_t remaining = 0;
    // The builtin reports overflow instead of running into undefined signed arithmetic. A total of
    // INT64_MAX with -1 completed would be one beyond the range and gives the largest figure;
    // INT64_MIN less 1 falls below it and gives 0.
    if (__builtin_sub_overflow(totalSize, completedSize, &remaining)) {
        return totalSize > 0 ? std::numeric_limits<std::int64_t>::max() : 0;
    }
    // More completed than the total, say 100 less 120, gives -20 and is shown as 0. The template
    // argument is spelled out because the literal 0 is an int and the two types would not deduce
    // to one.
    return std::max<std::int64_t>(0, remaining);
}

Node DownloaderTaskCard::body() {
    auto model = environmentObject<DownloaderModel>();
    const bool marked = observe(model->selectedTaskIDs).get().contains(task_.id);
    const Color color = DownloaderLook::statusColor(task_.status);
    const std::string& id = task_.id;

    std::vector<Node> titleLine;
    if (selectionMode_) {
        titleLine.push_back(Image(marked ? "checkmark.circle.fill" : "circle")
                                .font(Font::title3())
                                .foregroundStyle(marked ? AppTheme::accent() : AppTheme::secondaryText()));
    }
    titleLine.push_back(Text(task_.title).font(Font::headline()).foregroundStyle(AppTheme::ink()).lineLimit(2));
    titleLine.push_back(Spacer(4));
    // The percentage keeps its full width; when room is short it is the title that wraps to its
    // second line or is cut.
    titleLine.push_back(Text(DownloaderLook::wholePercent(task_.progress))
                            .font(Font::caption().bold())
                            .foregroundStyle(AppTheme::ink())
                            .fixedSize());

    // The badge's words come from the filter status worked out for the task, its colour from the
    // task's own status, the same colour the progress bar takes.
    std::vector<Node> statusLine{statusBadge(std::string(title(downloadFilterStatus(task_))), color).fixedSize()};
    if (!task_.category.empty()) statusLine.push_back(categoryBadge(task_.category));
    statusLine.push_back(Text(addedText(task_.addedAtSeconds))
                             .font(Font::caption2())
                             .foregroundStyle(AppTheme::secondaryText())
                             .fixedSize());
    statusLine.push_back(Spacer());

    std::vector<Node> placeLine{Image("externaldrive"),
                                Text(task_.savePath.empty() ? std::string("保存路径未知") : task_.savePath)
                                    .lineLimit(1)
                                    .truncationMode(TruncationMode::middle),
                                Spacer(0)};
    // The literal "无标签" stands for no tags and is treated like an empty text: no tag node is
    // added, and the save path has the line to itself.
    if (!task_.tags.empty() && task_.tags != "无标签") {
        Node tags = Text(task_.tags);
        tags.lineLimit(1).accessibilityIdentifier("task.tags." + task_.id);
        // Beside a save path that is cut in its middle anyway, a few tags ("动漫", "4K, HDR") keep
        // their words; a long list of them gives way with the path.
        if (platform::graphemeCount(task_.tags) <= 10) tags.layoutPriority(1);
        placeLine.push_back(tags);
    }
    Node place = HStack(VerticalAlignment::center, 5, std::move(placeLine));
    place.font(Font::caption2()).foregroundStyle(AppTheme::secondaryText());

    Node content = VStack(
        HorizontalAlignment::leading, 10,
        {HStack(VerticalAlignment::top, 8, std::move(titleLine)),
         HStack(VerticalAlignment::center, 7, std::move(statusLine)), ProgressView(task_.progress).tint(color),
         HStack(VerticalAlignment::center, 8,
                {metricCell("↑ " + DownloaderFormat::bytes(task_.uploadedSize),
                            DownloaderFormat::speed(task_.uploadSpeed)),
                 metricCell("↓ " + DownloaderFormat::bytes(task_.completedSize),
                            DownloaderFormat::speed(task_.downloadSpeed)),
                 metricCell("比例", DownloaderLook::twoDecimals(task_.ratio))}),
         HStack(VerticalAlignment::center, 8,
                {metricCell("剩余", DownloaderFormat::bytes(remainingBytes(task_.totalSize, task_.completedSize))),
                 metricCell("剩余时间", DownloaderFormat::eta(task_.etaSeconds)), metricCell("连接", task_.peers)}),
         place});
    // The outline follows the mark alone, not selection mode, so a task still in the model's
    // selection is outlined even when the circle beside its title is not shown.
    Node face = DownloaderLook::card(content, environment().colorScheme, 19, 15,
                                     marked ? AppTheme::accent() : AppTheme::line());
    // Makes the whole rounded face respond to touch, including the gaps the spacers leave between
    // texts.
    face.contentShape(Shape::roundedRectangle(19, RoundedCornerStyle::continuous));

    // The callbacks run after body() has returned, so they take copies of the bindings and the
    // task rather than `this`.
    auto selectedTask = selectedTask_;
    auto selectionMode = selectionModeBinding_;
    auto showDelete = showDelete_;
    const bool inSelection = selectionMode_;
    const DownloadTask task = task_;
    auto select = [model, selectionMode, id] {
        selectionMode.set(true);
        model->toggleSelection(id);
    };
    // Decides label, symbol and action together, so they always agree: a paused task offers start,
    // a task in whatever other status offers pause.
    const bool paused = task_.status == DownloadTaskStatus::paused;
    auto pauseOrStart = [model, id, paused] {
        std::vector<std::string> ids{id};
        DownloaderLook::start(model, model->perform(paused ? DownloaderTaskAction::start : DownloaderTaskAction::pause,
                                                    std::move(ids), false));
    };
    // The selection is replaced, not added to: with a and b marked, deleting c leaves just c. That
    // has to happen before the sheet's flag is raised, because the deletion sheet works on the
    // chosen tasks and would otherwise open for the earlier marks.
    auto deleteAlone = [model, selectionMode, showDelete, id] {
        model->selectedTaskIDs = std::set<std::string>{id};
        selectionMode.set(true);
        showDelete.set(true);
    };
    // Whether a tap marks the task or opens its detail is fixed when the card is built; a change
    // of mode takes effect once the screen builds the card anew with the new flag.
    Node card = Button(face, [model, inSelection, selectedTask, task] {
        if (inSelection) model->toggleSelection(task.id);
        else selectedTask.set(task);
    });
    card.buttonStyle("plain")
        .onLongPressGesture(0.5, 10, select)
        .contextMenu(
            {Button(Label("选择任务", "checkmark.circle"), select).accessibilityIdentifier("task.menu.select." + id),
             Button(Label(paused ? "开始/继续" : "暂停", paused ? "play.fill" : "pause.fill"), pauseOrStart)
                 .accessibilityIdentifier("task.menu.toggle." + id),
             Button(Label("删除", "trash"), deleteAlone, ButtonRole::destructive)
                 .accessibilityIdentifier("task.menu.delete." + id)})
        .accessibilityIdentifier("task.card." + id);
    // Tells assistive technology what sighted users read from the outline and the filled circle.
    if (marked) card.accessibilityAddTraits("isSelected");
    Node resume = Button(Label(paused ? "继续" : "暂停", paused ? "play.fill" : "pause.fill"), pauseOrStart);
    // The dark scheme's amber is a light one: its title is drawn dark there to stay legible.
    resume.tint(AppTheme::warning())
        .foregroundStyle(Color::adaptive(0xFFFFFF, 0x2A1E00))
        .accessibilityIdentifier("task.swipe.toggle." + id);
    Node remove = Button(Label("删除", "trash"), deleteAlone, ButtonRole::destructive);
    remove.accessibilityIdentifier("task.swipe.delete." + id);
    card.swipeActions({std::move(resume), std::move(remove)});
    return card;
}

}  // namespace varnu
