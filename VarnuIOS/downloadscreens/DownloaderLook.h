#pragma once
// What the downloader screens share: the card and field looks, two-way bindings to the model's
// published fields, the start of a model operation as a task nobody waits for, and the readers and
// labels of their figures (whole percentages, KiB/s and ratio texts, the integer rule of the limit
// fields, the status and sort words, the name of an exported .torrent). The view parts run on the
// main executor; the text functions are pure.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Combine/Published.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/UI/Binding.h"
#include "Platform/UI/Color.h"
#include "Platform/UI/ColorScheme.h"
#include "Platform/UI/Font.h"
#include "Platform/UI/Node.h"
#include "VarnuIOS/downloaders/DownloadSort.h"
#include "VarnuIOS/downloaders/DownloadTaskStatus.h"
#include "VarnuIOS/downloaders/DownloaderModel.h"

namespace varnu::DownloaderLook {

// The card look: `content` padded by `padding`, on the card surface, clipped to a continuous
// rounded rectangle of `radius`, with the card depth and a 1-point outline in `outline`.
platform::ui::Node card(platform::ui::Node content, platform::ui::ColorScheme scheme, double radius, double padding,
                        platform::ui::Color outline);
// The field look: padded by `padding`, on the field fill, clipped to a continuous rounded rectangle
// of `radius` with a 1-point outline in the line colour.
platform::ui::Node field(platform::ui::Node content, double padding, double radius);

// A figure field that says what it holds: while `text` holds something, `name` before the field and
// `unit` after it in `font` and the secondary text colour, the field between them taking the rest
// of the row (a field holding only "0" or "-2" would otherwise read as a bare number, its prompt
// gone); while it is empty its prompt says both. The field keeps its place either way, so typing
// into it is not cut.
platform::ui::Node figureField(std::string name, platform::ui::Node field, std::string unit, platform::ui::Font font,
                               const std::string& text);

// A pop-up menu: `label` as a plain button that opens the menu's items as an action sheet, with
// "取消" last (the window has no menus that drop from a button).
platform::ui::Node menu(platform::ui::Node label, std::string title, platform::ui::Binding<bool> shown,
                        std::vector<platform::ui::Node> items);

// A binding that reads and writes `field` of the model.
template <class T>
platform::ui::Binding<T> bind(const std::shared_ptr<DownloaderModel>& model,
                              platform::Published<T> DownloaderModel::*field) {
    return platform::ui::Binding<T>([model, field] { return ((*model).*field).get(); },
                                    [model, field](T value) { (*model).*field = std::move(value); });
}

// Starts `operation` (one of the model's) on the model's executor, holding the model until it
// ends, then runs `then`; nobody waits for it and nobody cancels it.
void start(const std::shared_ptr<DownloaderModel>& model, platform::Task<void> operation,
           std::function<void()> then = {});
// The same for an operation that says whether it succeeded: `onSuccess` runs only after true.
void start(const std::shared_ptr<DownloaderModel>& model, platform::Task<bool> operation,
           std::function<void()> onSuccess);

// `operation` awaited for its effects alone.
platform::Task<void> ignoringResult(platform::Task<bool> operation);

// `progress` × 100 cut toward zero and "%" ("99%"); a figure that is not a finite number within the
// 64-bit range reads 0 below and the largest whole number above.
std::string wholePercent(double progress);
// The integer rule of the limit and minute fields: the whole text a decimal integer with an
// optional leading "+" or "-", within 64 bits; nothing else (no blank, no point, no sign alone).
std::optional<std::int64_t> integerValue(std::string_view text);
// A KiB/s figure of a field in bytes per second: unreadable or negative texts are 0 (no limit); a
// figure whose bytes do not fit 64 bits is held to the largest whole KiB that does.
std::int64_t limitBytes(std::string_view kibText);
// A task's speed limit (bytes per second) as the KiB/s text of a field: -2 and -1 as themselves,
// other values below 1 as "0", positive ones in whole KiB rounded up.
std::string limitText(std::int64_t bytesPerSecond);
// A share-ratio limit as a field's text: -2 and -1 as themselves, else two decimals.
std::string ratioText(double ratio);
// "%.2f" of a figure, always with a point.
std::string twoDecimals(double value);

// The status row's word of a task's status ("下载中", "做种", ...).
std::string statusLabel(DownloadTaskStatus status);
// The colour of a task's status on its card and bar.
platform::ui::Color statusColor(DownloadTaskStatus status);
// The sort order's name ("添加时间", "名称", "大小", "进度").
std::string sortTitle(DownloadSort sort);

// The file name under which a task's .torrent is offered: the title with "/", "\\" and ":" as "-",
// control characters dropped and leading dots taken off (a name never climbs out of the folder it
// is saved in, nor hides there), then ".torrent".
std::string exportFileName(std::string_view title);

}  // namespace varnu::DownloaderLook
