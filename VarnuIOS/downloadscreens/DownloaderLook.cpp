/*
 * Supplies the downloader screens with shared view pieces, a way to run model operations from
 * button actions, and conversions between figures and texts. The view functions take nodes by
 * value, add modifiers and return the result, keeping no state. Both start() overloads wrap the
 * operation in a small coroutine that owns a reference to the model, spawn it on the model's
 * executor and run the callback at its end. The text functions depend on their arguments alone and
 * bring odd input to a defined result.
 */
#include "VarnuIOS/downloadscreens/DownloaderLook.h"

#include <cmath>
#include <limits>

#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Foundation/FixedDigits.h"
#include "Platform/Foundation/Text.h"
#include "VarnuIOS/look/AppTheme.h"
#include "VarnuIOS/look/SharedLook.h"

namespace varnu::DownloaderLook {

using namespace platform::ui;

// The order of modifiers matters: padding and width come before the background so that the surface
// covers them, the depth is added after the clip so that the clip does not cut it, and the outline
// is drawn on top of all.
Node card(Node content, ColorScheme scheme, double radius, double padding, Color outline) {
    content.padding(padding)
        .frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()})
        .background(appCardSurface(scheme))
        .clipShape(Shape::roundedRectangle(radius, RoundedCornerStyle::continuous));
    Node shaded = lightCardDepth(std::move(content));
    shaded.overlay(RoundedRectangle(radius, RoundedCornerStyle::continuous).stroke(outline, 1));
    return shaded;
}

// Unlike card(), sets no width, so the field is as wide as its content and surroundings make it.
Node field(Node content, double padding, double radius) {
    content.padding(padding)
        .background(AppTheme::fieldBackground())
        .clipShape(Shape::roundedRectangle(radius, RoundedCornerStyle::continuous))
        .overlay(RoundedRectangle(radius, RoundedCornerStyle::continuous).stroke(AppTheme::line(), 1));
    return content;
}

// The row has three children in every case; an empty text only blanks the two labels and drops
// their gaps. Were the labels left out instead, the field would change its place in the row while
// being typed into.
Node figureField(std::string name, Node field, std::string unit, Font font, const std::string& text) {
    const bool shown = !text.empty();
    auto side = [&](std::string words, Edge edge) {
        // Taken before `words` is moved from in the next line. An empty name or unit gets no gap.
        const double gap = shown && !words.empty() ? 6 : 0;
        Node label = Text(shown ? std::move(words) : std::string());
        label.font(font).foregroundStyle(AppTheme::secondaryText()).fixedSize().padding(EdgeSet(edge), gap);
        return label;
    };
    Node before = side(std::move(name), Edge::trailing);
    Node after = side(std::move(unit), Edge::leading);
    return HStack(VerticalAlignment::firstTextBaseline, 0, {before, std::move(field), after});
}

// The caller owns the open state through `shown`: the button sets it, and the dialog is bound to
// the same value.
Node menu(Node label, std::string title, Binding<bool> shown, std::vector<Node> items) {
    Node button = Button(std::move(label), [shown] { shown.set(true); });
    // Needs no action of its own: the cancel role marks it as the way out without a choice.
    items.push_back(Button(
        "取消", [] {}, ButtonRole::cancel));
    button.buttonStyle("plain").confirmationDialog(std::move(title), shown, Visibility::hidden, std::move(items));
    return button;
}

namespace {

// `holder` keeps the model alive while its operation runs.
platform::Task<void> runHolding(std::shared_ptr<DownloaderModel> holder, platform::Task<void> operation,
                                std::function<void()> then) {
    co_await std::move(operation);
    // The model is let go before the callback, so the callback runs without this extra reference.
    holder.reset();
    if (then) then();
}

platform::Task<void> runHoldingUntilTrue(std::shared_ptr<DownloaderModel> holder, platform::Task<bool> operation,
                                         std::function<void()> onSuccess) {
    // A false result ends here silently; telling the user why is left to the operation itself.
    const bool succeeded = co_await std::move(operation);
    holder.reset();
    if (succeeded && onSuccess) onSuccess();
}

}  // namespace

// Lets an operation with a bool result go to the Task<void> overload of start(), whose callback
// runs whatever the result was.
platform::Task<void> ignoringResult(platform::Task<bool> operation) { co_await std::move(operation); }

// The model is copied into the coroutine's by-value parameter, so it outlives the caller's
// reference, for instance a sheet that closes meanwhile.
void start(const std::shared_ptr<DownloaderModel>& model, platform::Task<void> operation, std::function<void()> then) {
    platform::spawn(model->executor(), runHolding(model, std::move(operation), std::move(then)));
}

void start(const std::shared_ptr<DownloaderModel>& model, platform::Task<bool> operation,
           std::function<void()> onSuccess) {
    platform::spawn(model->executor(), runHoldingUntilTrue(model, std::move(operation), std::move(onSuccess)));
}

// Cuts and does not round: 0.999 gives 99.9 and so "99%", and 100% appears only once the product
// reaches 100.
std::string wholePercent(double progress) {
    const double hundredfold = progress * 100;
    std::int64_t whole = 0;
    // Has to come first: every comparison with NaN is false, so it would otherwise reach the cast,
    // which is undefined for values outside the integer's range. The same reason stands behind the
    // two range checks; the upper literal becomes 2^63 as a double, the first value that no longer
    // fits.
    if (std::isnan(hundredfold)) {
        whole = 0;
    } else if (hundredfold >= 9223372036854775807.0) {
        whole = std::numeric_limits<std::int64_t>::max();
    } else if (hundredfold <= -9223372036854775808.0) {
        whole = std::numeric_limits<std::int64_t>::min();
    } else {
        whole = static_cast<std::int64_t>(hundredfold);  // toward zero
    }
    return std::to_string(whole) + "%";
}

std::optional<std::int64_t> integerValue(std::string_view text) { return platform::parseStrictDecimalInt64(text); }

// "500" gives 512000, and "-5" or "abc" gives 0. The cap is applied before multiplying, so the
// product cannot overflow: the most it yields is 9007199254740991 * 1024.
std::int64_t limitBytes(std::string_view kibText) {
    const std::int64_t kib = std::max<std::int64_t>(0, integerValue(kibText).value_or(0));
    constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max() / 1024;
    return std::min(kib, largest) * 1024;
}

std::string limitText(std::int64_t bytesPerSecond) {
    if (bytesPerSecond == -2 || bytesPerSecond == -1) return std::to_string(bytesPerSecond);
    if (bytesPerSecond < 1) return "0";
    // 1024 gives "1" and 1500 gives "2", so a small limit never shows as "0", the text for no
    // limit. Adding the 1 after the division avoids an overflow near the top of the range.
    return std::to_string(bytesPerSecond / 1024 + (bytesPerSecond % 1024 ? 1 : 0));
}

// The two special values are compared exactly and written without decimals: -2 gives "-2", while
// 1.5 gives "1.50".
std::string ratioText(double ratio) {
    if (ratio == -2 || ratio == -1) return ratio == -2 ? "-2" : "-1";
    return twoDecimals(ratio);
}

std::string twoDecimals(double value) { return platform::fixedDigits(value, 2); }

std::string statusLabel(DownloadTaskStatus status) {
    switch (status) {
        case DownloadTaskStatus::downloading: return "下载中";
        case DownloadTaskStatus::uploading: return "上传中";
        case DownloadTaskStatus::seeding: return "做种";
        case DownloadTaskStatus::completed: return "已完成";
        case DownloadTaskStatus::paused: return "已暂停";
        case DownloadTaskStatus::checking: return "校验中";
        case DownloadTaskStatus::queued: return "排队中";
        case DownloadTaskStatus::error: return "错误";
        case DownloadTaskStatus::other: break;
    }
    return "其他";
}

// Uploading, seeding and completed share the success colour, checking and queued the warning one;
// paused, other and unlisted values get the neutral text colour.
Color statusColor(DownloadTaskStatus status) {
    switch (status) {
        case DownloadTaskStatus::downloading: return AppTheme::accent();
        case DownloadTaskStatus::uploading:
        case DownloadTaskStatus::seeding:
        case DownloadTaskStatus::completed: return AppTheme::success();
        case DownloadTaskStatus::checking:
        case DownloadTaskStatus::queued: return AppTheme::warning();
        case DownloadTaskStatus::error: return AppTheme::danger();
        case DownloadTaskStatus::paused:
        case DownloadTaskStatus::other: break;
    }
    return AppTheme::secondaryText();
}

std::string sortTitle(DownloadSort sort) {
    switch (sort) {
        case DownloadSort::added: return "添加时间";
        case DownloadSort::name: return "名称";
        case DownloadSort::size: return "大小";
        case DownloadSort::progress: break;
    }
    return "进度";
}

// "..a/b:c" becomes "a-b-c.torrent": the separators are replaced first, then the leading dots go.
std::string exportFileName(std::string_view title) {
    std::string name;
    for (char c : title) {
        // Compared as unsigned: where char is signed, the bytes of Chinese characters are negative
        // and would be dropped as control characters.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || c == ':') {
            name += '-';
        } else if (byte >= 0x20 && byte != 0x7f) {
            name += c;
        }
    }
    name.erase(0, name.find_first_not_of('.'));
    if (name.find_first_not_of('.') == std::string::npos) name.clear();
    return name + ".torrent";
}

}  // namespace varnu::DownloaderLook
