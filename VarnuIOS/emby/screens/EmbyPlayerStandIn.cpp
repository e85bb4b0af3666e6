/*
 * Draws a black page listing the values it was built with and, below them, the state of one
 * playback source request. body() starts a task that asks the model for the source and writes the
 * outcome into resolved_ or failure_ through their bindings; a later body() reads those two
 * together with the session and picks the matching lines. The appear and disappear handlers raise
 * and lower the model's playing flag around the page's time on screen.
 */
#include "VarnuIOS/emby/screens/EmbyPlayerStandIn.h"

#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/Error.h"
#include "VarnuIOS/emby/library/EmbyModel.h"
#include "VarnuIOS/shell/look/AppTheme.h"

namespace varnu {

using namespace platform::ui;
using platform::Task;

// Negative positions count as zero and parts of a second are dropped. 3725000 ms is 3725 s, giving
// h 1, m 62 % 60 = 2 and s 5, so "1:02:05"; 65000 ms gives "1:05". Minutes are padded only after
// an hour figure.
std::string EmbyPlayerStandIn::positionText(std::int64_t milliseconds) {
    const std::int64_t seconds = std::max<std::int64_t>(0, milliseconds) / 1000;
    const std::int64_t h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
    auto two = [](std::int64_t v) { return (v < 10 ? "0" : "") + std::to_string(v); };
    return h > 0 ? std::to_string(h) + ":" + two(m) + ":" + two(s) : std::to_string(m) + ":" + two(s);
}

Node EmbyPlayerStandIn::body() {
    auto model = environmentObject<EmbyModel>();
    auto dismiss = environment().dismiss;
    // The session is observed, not just read, so that losing it while the page is open draws the
    // page again.
    const bool signedIn = observe(model->session).get().has_value();
    const auto& resolved = resolved_.get();
    const auto& failure = failure_.get();

    auto line = [](std::string title, std::string value, std::string identifier) {
        Node row = HStack(
            VerticalAlignment::firstTextBaseline, 8,
            {Text(std::move(title)).foregroundStyle(Color::white().opacity(0.6)),
             Text(std::move(value)).foregroundStyle(Color::white()).accessibilityIdentifier(std::move(identifier))});
        row.font(Font::subheadline());
        return row;
    };
    std::vector<Node> lines{
        Text("播放器尚未接入").font(Font::title2().bold()).foregroundStyle(Color::white()),
        Text("这是播放器的占位页面：它显示详情页交给播放器的内容，不播放视频。")
            .font(Font::footnote())
            .foregroundStyle(Color::white().opacity(0.7)),
        line("影片", item_.displayTitle(), "player.item"),
        line("条目 ID", item_.id, "player.itemID"),
        line("起始位置", positionText(pendingInitialResume_.value_or(0)), "player.position"),
        line("版本", useInitialVersionMemory_ ? "按记忆的版本" : "按页面所选版本", "player.versionMode"),
    };
    // The order decides what wins: a missing session hides an earlier failure or source, and a
    // failure hides a source. The progress line is left for when none of these holds. Both error
    // texts share one identifier, and just one of them can be present.
    if (!signedIn) {
        lines.push_back(
            Text("播放会话已失效").foregroundStyle(AppTheme::red()).accessibilityIdentifier("player.failure"));
    } else if (failure) {
        lines.push_back(Text(*failure).foregroundStyle(AppTheme::red()).accessibilityIdentifier("player.failure"));
    } else if (resolved) {
        lines.push_back(line("片源", resolved->mediaSourceID, "player.source"));
        lines.push_back(line("方式", resolved->method, "player.method"));
        lines.push_back(line("版本标签", resolved->label, "player.label"));
    } else {
        lines.push_back(
            HStack(VerticalAlignment::center, 8,
                   {ProgressView().tint(Color::white()), Text("正在获取片源…").foregroundStyle(Color::white())})
                .accessibilityIdentifier("player.resolving"));
    }
    Node close = Button("关闭", [dismiss] { dismiss(); });
    close.buttonStyle("borderedProminent").tint(AppTheme::accent()).accessibilityIdentifier("player.close");
    lines.push_back(close);
    Node column = VStack(HorizontalAlignment::leading, 14, std::move(lines));
    column.padding(24).frame(
        FrameLimits{.maxWidth = infinity, .maxHeight = infinity, .alignment = Alignment::leading()});
    Node page = ZStack({Fill(Color::black()).ignoresSafeArea(), column});
    page.accessibilityIdentifier("player.standIn")
        .attribute("useInitialVersionMemory", useInitialVersionMemory_ ? "true" : "false")
        .attribute("rememberInitialVersion", rememberInitialVersion_ ? "true" : "false");

    // The player holds the watch catalog's background work still while it is on screen.
    page.onAppear([model] {
            model->mobileRefresh.playing = true;
            model->cancelWatchRefresh();
        })
        .onDisappear([model] { model->mobileRefresh.playing = false; });

    // The task outlives this call, so it gets bindings to write through and its own copies of the
    // item and the flag instead of reading the view's fields.
    auto slot = resolved_.binding();
    auto failed = failure_.binding();
    const EmbyMediaItem item = item_;
    const bool useMemory = useInitialVersionMemory_;
    // The task is keyed by the item id, so the redraw caused by its own result does not ask the
    // server again.
    page.task(item_.id, TaskPriority::userInitiated, [model, item, useMemory, slot, failed]() -> Task<void> {
        // Nothing is reported here, because body() already shows the session line in this case.
        if (!model->session.get()) co_return;
        // The exception is kept and looked at only after the cancellation check, so a request that
        // throws because the page went away is not shown as a failure.
        std::exception_ptr error;
        std::optional<EmbyPlaybackSource> source;
        try {
            source = co_await model->playbackSource(item, false, false);
        } catch (...) {
            error = std::current_exception();
        }
        if (platform::isCancelled()) co_return;
        if (error) {
            failed.set(platform::localizedDescription(error));
            co_return;
        }
        // With no error the source holds a value, since its assignment is the last step of the try
        // block. The remembered version replaces the model's choice only when the page was asked
        // to use it.
        EmbyPlaybackSource chosen = useMemory ? model->applyRememberedVersion(*source, item) : *source;
        slot.set(Resolved{chosen.mediaSourceID, chosen.method, model->versionLabel(item, chosen)});
    });
    return page;
}

}  // namespace varnu
