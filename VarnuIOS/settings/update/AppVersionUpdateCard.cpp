/*
 * Draws the update card and ties it to an update service of its own. body() reads the service's
 * state, builds the rows from it, then attaches the alert and a task that reads the saved package.
 * Taps spawn coroutines on the service's executor, and their outcome returns as state that body()
 * reads. The check's result opens the alert through the showDownloadPrompt_ binding, while the
 * saved file's path keys the task that fills shared_.
 */
#include "VarnuIOS/settings/update/AppVersionUpdateCard.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "Platform/Concurrency/Blocking.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Foundation/FileLocations.h"
#include "VarnuIOS/look/AppTheme.h"
#include "VarnuIOS/look/SharedLook.h"
#include "VarnuIOS/settings/update/AppUpdateService.h"

namespace varnu {

using namespace platform::ui;
using platform::Task;

namespace {

// The saved package's bytes, or null when it cannot be read.
std::shared_ptr<const std::string> readPackage(const std::filesystem::path& path) {
    const int fd = platform::FileLocations::openPrivateFile(path, O_RDONLY);
    if (fd < 0) return nullptr;
    auto bytes = std::make_shared<std::string>();
    char piece[64 * 1024];
    while (true) {
        const ssize_t n = ::read(fd, piece, sizeof piece);
        // A signal can interrupt the read before any byte arrives; that is no failure, so the read
        // is tried again.
        if (n < 0 && errno == EINTR) continue;
        // Zero is the end of the file and a negative count a failure. A failure part-way drops the
        // bytes already read, so the caller gets the whole package or null, never a truncated one.
        if (n <= 0) {
            ::close(fd);
            return n == 0 ? std::shared_ptr<const std::string>(std::move(bytes)) : nullptr;
        }
        bytes->append(piece, static_cast<std::size_t>(n));
    }
}

}  // namespace

// The factory keeps its own copy of the options, so it does not depend on the argument's lifetime.
AppVersionUpdateCard::AppVersionUpdateCard(AppUpdateServiceOptions options)
    : update_(this, [options] { return std::make_shared<AppUpdateService>(options); }) {}

std::string AppVersionUpdateCard::fileSizeText(std::int64_t bytes) {
    // A negative count is shown as 0, and 999 is still written out in bytes.
    if (bytes < 1000) return std::to_string(std::max<std::int64_t>(bytes, 0)) + " 字节";
    char text[32];
    const double value = static_cast<double>(bytes);
    // The unit is chosen before rounding: 999,999 bytes reads "1000 KB", 1,000,000 reads "1.0 MB"
    // and 45,300,000 reads "45.3 MB". The largest 64-bit count, "9223372036.85 GB", still fits the
    // buffer.
    if (value < 1e6) std::snprintf(text, sizeof text, "%.0f KB", value / 1e3);
    else if (value < 1e9) std::snprintf(text, sizeof text, "%.1f MB", value / 1e6);
    else std::snprintf(text, sizeof text, "%.2f GB", value / 1e9);
    return text;
}

std::string AppVersionUpdateCard::promptMessage(const AppReleaseManifest& release) {
    std::string notes;
    // The line break goes before every note but the first, so none trails. A release without notes
    // leaves a blank line in the message.
    for (std::size_t i = 0; i < release.releaseNotes.size() && i < 4; ++i) {
        if (i > 0) notes += "\n";
        notes += release.releaseNotes[i];
    }
    // Version 2.1.0, build 57, of 45,300,000 bytes opens with "2.1.0（57） · 45.3 MB".
    std::string message = release.versionName + "（" + std::to_string(release.buildNumber) + "）" + " · " +
                          fileSizeText(release.artifact.size) + "\n" + notes + "\n是否下载并保存到本机？";
    if (!release.isSigned) message += "\nIPA 需签名后安装。";
    return message;
}

Node AppVersionUpdateCard::body() {
    auto update = update_.get();
    const bool checking = observe(update->isChecking).get();
    const bool downloading = observe(update->isDownloading).get();
    const auto& release = observe(update->latestRelease).get();
    const auto& saved = observe(update->savedFile).get();
    const std::string& status = observe(update->statusText).get();
    const auto [version, build] = AppUpdateService::installedVersion();

    std::vector<Node> rows{sectionHeading("版本更新", "当前 " + version + "（" + std::to_string(build) + "）")};

    Node trailing;
    if (checking || downloading) {
        trailing = ProgressView();
        trailing.tint(AppTheme::accent()).accessibilityIdentifier("update.spinner");
    } else {
        trailing = Image("chevron.right");
        trailing.font(Font::caption());
    }
    // The title changes only for a check; during a download the spinner turns beside the usual
    // title.
    Node label = HStack(VerticalAlignment::center, 12,
                        {Image("arrow.down.circle"), Text(checking ? "正在检查版本" : "检查最新版本"), Spacer(),
                         trailing});
    // The content shape makes the empty stretch of the Spacer take taps too, not just the icon and
    // the text.
    label.foregroundStyle(AppTheme::accent()).contentShape(Shape::rectangle());
    // One binding serves both ends: the check below sets it, and the alert is presented from it.
    auto prompt = showDownloadPrompt_.binding();
    Node check = Button(label, [update, prompt] {
        platform::spawn(update->executor(), [update, prompt]() -> Task<void> {
            const bool found = co_await update->checkForUpdates();
            prompt.set(found);
        });
    });
    // Disabled during either operation, so this button cannot start a second check or one in the
    // middle of a download.
    check.buttonStyle("plain").disabled(checking || downloading).accessibilityIdentifier("update.check");
    rows.push_back(std::move(check));

    if (!status.empty()) {
        rows.push_back(Text(status)
                           .font(Font::caption())
                           .foregroundStyle(AppTheme::secondaryText())
                           .accessibilityIdentifier("update.status"));
    }
    const SharedFile file = shared_.get();
    // Empty when nothing is saved. It is a copy because the task below uses it after this call has
    // returned.
    const std::string savedPath = saved ? saved->string() : std::string();
    // The bytes must belong to the path now saved: after a newer package is saved, the older one's
    // bytes are not offered under the new name. Null bytes, from a failed read, keep the row
    // hidden as well.
    if (saved && file.path == savedPath && file.bytes) {
        Node share = Label("打开分享或另存到文件", "square.and.arrow.up");
        share.font(Font::subheadline()).foregroundStyle(AppTheme::accent());
        // The action is empty because the click's work is the download attached below, which takes
        // only the last part of the path as its file name.
        Node control = Button(share, [] {});
        control.buttonStyle("plain")
            .download(file.bytes, saved->filename().string())
            .accessibilityIdentifier("update.share");
        rows.push_back(std::move(control));
    }

    Node card = VStack(HorizontalAlignment::leading, 14, std::move(rows));
    // The order matters: the padding comes before the background so that the surface covers it,
    // and the clip comes after so that it rounds the surface's corners.
    card.frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()})
        .padding(20)
        .background(appCardSurface(environment().colorScheme))
        .clipShape(Shape::roundedRectangle(24, RoundedCornerStyle::continuous));
    card = lightCardDepth(std::move(card));
    card.overlay(RoundedRectangle(24, RoundedCornerStyle::continuous).stroke(AppTheme::accent().opacity(0.35), 1))
        .accessibilityIdentifier("update.card");

    std::optional<Node> message;
    if (release) message = Text(promptMessage(*release)).accessibilityIdentifier("update.promptMessage");
    card.alert("发现新版本", prompt,
               {Button(
                    "取消", [] {}, ButtonRole::cancel)
                    .accessibilityIdentifier("update.cancel"),
                Button("下载",
                       [update] {
                           // Nothing here waits for the download; its progress and result show
                           // through the service's state.
                           platform::spawn(update->executor(),
                                           [update]() -> Task<void> { co_await update->downloadLatestRelease(); });
                       })
                    .accessibilityIdentifier("update.download")},
               std::move(message));

    // The saved package is read once per file, off the main executor, for the browser's save.
    auto sharedFile = shared_.binding();
    // Keyed by the path, so a newly saved file starts a new read while other renders leave it
    // alone.
    card.task(savedPath, TaskPriority::utility, [sharedFile, savedPath]() -> Task<void> {
        if (savedPath.empty()) co_return;
        auto read = [savedPath] { return readPackage(savedPath); };
        std::shared_ptr<const std::string> bytes = co_await platform::blocking(std::move(read));
        // A cancelled task drops what it read, so a late result cannot replace the bytes of a
        // newer file.
        if (platform::isCancelled()) co_return;
        sharedFile.set(SharedFile{savedPath, std::move(bytes)});
    });
    return card;
}

}  // namespace varnu
