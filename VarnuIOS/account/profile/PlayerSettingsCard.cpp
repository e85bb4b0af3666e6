/*
 * Turns the Emby player preferences into a column of sliders and toggles. Each render reads one
 * snapshot of the preferences, and every control shows the value from that snapshot. A control's
 * write goes the other way through one shared helper, which edits a fresh copy of the model's
 * value, publishes it and then saves it. Publishing notifies the observing body, so the next
 * render supplies the new snapshot, and no control has to remember what was set.
 */
#include "VarnuIOS/account/profile/PlayerSettingsCard.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "VarnuIOS/emby/library/EmbyModel.h"
#include "VarnuIOS/look/AppTheme.h"
#include "VarnuIOS/model/emby/EmbyPlayerPreferences.h"

namespace varnu {

using namespace platform::ui;

// Without an EmbyModel in the environment there is nothing to show or save, so the result is an
// empty stack with the same alignment and spacing.
Node PlayerSettingsCard::body() {
    auto emby = environmentObject<EmbyModel>();
    if (!emby) return VStack(HorizontalAlignment::leading, 18, {});
    const EmbyPlayerPreferences current = observe(emby->preferences).get();
    // The controls' callbacks outlive this call, so they hold the model weakly; a node still
    // around after the model has gone does not keep it alive.
    std::weak_ptr<EmbyModel> weak = emby;
    // One change: the model's value with the field replaced, published, then saved.
    auto change = [weak](std::function<void(EmbyPlayerPreferences&)> edit) {
        // A change that arrives after the model was destroyed is dropped without an error.
        auto model = weak.lock();
        if (!model) return;
        // Read again at the moment of the change and not taken from `current`: the snapshot dates
        // from the render, and writing it back would undo another field changed since then.
        EmbyPlayerPreferences values = model->preferences.get();
        edit(values);
        // The save is passed no values, so the changed copy has to be in the model before it is
        // called.
        model->preferences = values;
        model->savePlayerPreferences();
    };
    // The outer lambda may capture by reference because it is called only inside body(); what the
    // returned node keeps must be captured by value.
    auto slider = [&](const char* label, std::string valueText, double value, double lower, double upper, double step,
                      std::function<void(EmbyPlayerPreferences&, double)> write, std::string identifier) {
        // The getter returns the value of this render, and the setter copies `change` and `write`
        // because it runs later. The innermost lambda can refer to `write` and `v` by reference,
        // since `change` calls it before returning.
        Binding<double> binding([value] { return value; },
                                [change, write](double v) { change([&](EmbyPlayerPreferences& p) { write(p, v); }); });
        return VStack(
            HorizontalAlignment::leading, 10,
            {HStack(VerticalAlignment::center, 8,
                    {Text(label), Spacer(),
                     Text(std::move(valueText))
                         .foregroundStyle(AppTheme::accent())
                         .accessibilityIdentifier(identifier + ".value")}),
             Slider(binding, lower, upper, step).accessibilityLabel(label).accessibilityIdentifier(identifier)});
    };
    auto toggle = [&](const char* label, bool value, std::function<void(EmbyPlayerPreferences&, bool)> write,
                      std::string identifier) {
        // Same pattern as the slider's binding: a fixed value to read, and a write that reaches
        // the model through `change`.
        Binding<bool> binding([value] { return value; },
                              [change, write](bool on) { change([&](EmbyPlayerPreferences& p) { write(p, on); }); });
        return Toggle(label, binding).accessibilityIdentifier(std::move(identifier));
    };
    std::vector<Node> column{
        Text("播放器设置").font(Font::title3().bold()).foregroundStyle(AppTheme::ink()),
        Text("字幕、自动跳过和下一集设置在下一次播放时应用")
            .font(Font::subheadline())
            .foregroundStyle(AppTheme::muted()),
        slider(
            // The sizes the setting keeps (30 to 75 in steps of 5): a size the card showed is the one the
            // next launch reads.
            "字幕字号", std::to_string(current.subtitleScale), static_cast<double>(current.subtitleScale), 30, 75, 5,
            [](EmbyPlayerPreferences& p, double v) {
                p.subtitleScale = EmbyPlayerPreferences::snappedSubtitleScale(static_cast<std::int64_t>(v));
            },
            "player.subtitleScale"),
        slider(
            "外挂字幕延迟", EmbyPlayerPreferences::millisecondsText(current.subtitleDelayMilliseconds),
            static_cast<double>(current.subtitleDelayMilliseconds), -10000, 10000, 100,
            [](EmbyPlayerPreferences& p, double v) { p.subtitleDelayMilliseconds = static_cast<std::int64_t>(v); },
            "player.subtitleDelay"),
        slider(
            "字幕垂直位置", std::to_string(current.subtitleMargin), static_cast<double>(current.subtitleMargin), -100,
            300, 10,
            [](EmbyPlayerPreferences& p, double v) {
                // Here the step comes before the bounds, while the slider takes lower, upper,
                // step. Both must name the same range, -100 to 300 in tens, or the thumb could
                // stand where the setting cannot be kept.
                p.subtitleMargin = EmbyPlayerPreferences::snap(v, 10, -100, 300);
            },
            "player.subtitleMargin"),
        slider(
            "音轨时间偏移", EmbyPlayerPreferences::millisecondsText(current.audioDelayMilliseconds),
            static_cast<double>(current.audioDelayMilliseconds), -5000, 5000, 100,
            [](EmbyPlayerPreferences& p, double v) {
                // Step 100 between -5000 and 5000, the same grid as the slider above.
                p.audioDelayMilliseconds = EmbyPlayerPreferences::snap(v, 100, -5000, 5000);
            },
            "player.audioDelay"),
        toggle(
            "字幕半透明背景", current.subtitleBackground,
            [](EmbyPlayerPreferences& p, bool on) { p.subtitleBackground = on; }, "player.subtitleBackground"),
        toggle(
            "自动跳过片头片尾", current.autoSkipIntro, [](EmbyPlayerPreferences& p, bool on) { p.autoSkipIntro = on; },
            "player.autoSkipIntro"),
        toggle(
            "自动播放下一集", current.autoNextEpisode,
            [](EmbyPlayerPreferences& p, bool on) { p.autoNextEpisode = on; }, "player.autoNextEpisode"),
        Divider().tint(AppTheme::muted().opacity(0.25)),
        toggle(
            "本地磁盘预缓存", current.localPrecacheEnabled,
            [](EmbyPlayerPreferences& p, bool on) { p.localPrecacheEnabled = on; }, "player.localPrecache")};
    // The limit and its note appear only while the cache is on. Switching it off writes just the
    // flag, so the chosen size is still there when it is switched on again.
    if (current.localPrecacheEnabled) {
        column.push_back(slider(
            "预缓存硬盘上限", std::to_string(current.localPrecacheSizeMB) + " MB",
            static_cast<double>(current.localPrecacheSizeMB), 256, 2048, 256,
            [](EmbyPlayerPreferences& p, double v) {
                // The cast drops any fraction before the clamp sees the number.
                p.localPrecacheSizeMB = EmbyPlayerPreferences::clampedPrecacheSizeMB(static_cast<std::int64_t>(v));
            },
            "player.precacheSize"));
        column.push_back(Text("全部容量用于当前播放资源的磁盘滚动缓存；已消费区块自动回收，拖动/快进会创建新的预缓存代次。退出播放器只停止任务，未消费缓存保留到容量回收。")
                             .font(Font::caption())
                             .foregroundStyle(AppTheme::muted()));
    }
    column.push_back(Divider().tint(AppTheme::muted().opacity(0.25)));
    column.push_back(Text("ISO / BDMV 原盘已启用内置服务端预索引：使用当前 Emby 会话签名请求，命中后按 MPLS 直达主标题；索引不可用时自动回退完整扫描。")
                         .font(Font::caption())
                         .foregroundStyle(AppTheme::muted()));
    return VStack(HorizontalAlignment::leading, 18, std::move(column));
}

}  // namespace varnu
