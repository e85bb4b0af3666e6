/*
 * Keeps the player preferences as one JSON record in the settings store and draws the card that
 * edits them. The card holds no copy of the values: each rendering loads the record, and each
 * control hands its edit to one shared routine that loads, edits, saves and then raises a revision
 * counter. That counter brings the next rendering, which reads the record just saved. Saving must
 * therefore come before the counter moves.
 */
#include "VarnuIOS/portal/screens/profile/PlayerSettingsCard.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

#include "Platform/Foundation/UserDefaults.h"
#include "VarnuIOS/shell/look/AppTheme.h"

namespace varnu {

using namespace platform::ui;

namespace {
// Load and save share this key; changing it would leave existing records unread and the card back
// at its defaults.
constexpr const char* storedKey = "varnu.emby.player-preferences";

platform::UserDefaults& store(platform::UserDefaults* defaults) { return defaults ? *defaults : platform::UserDefaults::standard(); }
}  // namespace

std::int64_t PlayerPreferenceValues::snap(double value, std::int64_t step, std::int64_t lower, std::int64_t upper) {
    // NaN would pass through the clamp unchanged and has no integer value, so it becomes the lower
    // bound, as do both infinities.
    if (!std::isfinite(value)) value = static_cast<double>(lower);
    // Clamping before the cast at the end keeps a huge double from overflowing the integer.
    value = std::clamp(value, static_cast<double>(lower), static_cast<double>(upper));
    // A step of 0 or less skips the rounding, and the cast below then drops the fraction.
    if (step > 0) value = std::round(value / static_cast<double>(step)) * static_cast<double>(step);
    // Rounding can leave the range when a bound is not a multiple of the step: 25 in 0...25 with
    // step 10 rounds to 30 and is brought back to 25.
    return std::clamp(static_cast<std::int64_t>(value), lower, upper);
}

std::int64_t PlayerPreferenceValues::clampedPrecacheSizeMB(std::int64_t value) {
    // The halfway points decide: 383 gives 1.496 and becomes 256, 384 gives 1.5 and becomes 512.
    // At the top, 1919 becomes 1792 and 1920 becomes 2048.
    const std::int64_t rounded = static_cast<std::int64_t>(std::round(static_cast<double>(value) / 256.0)) * 256;
    // Zero and negative sizes end here too.
    if (rounded <= 256) return 256;
    return rounded > 1792 ? 2048 : rounded;
}

std::string PlayerPreferenceValues::millisecondsText(std::int64_t value) {
    // Only the plus sign is added by hand; std::to_string writes the minus itself.
    return (value >= 1 ? "+" : "") + std::to_string(value) + " ms";
}

PlayerPreferenceValues PlayerPreferenceValues::load(platform::UserDefaults& defaults) {
    PlayerPreferenceValues values;
    auto data = defaults.dataForKey(storedKey);
    if (!data) return values;
    // With exceptions turned off, malformed text parses to a discarded value, which is not an
    // object, so the next line returns the defaults.
    auto json = nlohmann::json::parse(data->begin(), data->end(), nullptr, false);
    if (!json.is_object()) return values;
    // A key of the wrong type counts as missing and its field keeps the default, without affecting
    // the others. A fractional number is accepted and cut to its whole part, so 30.7 reads as 30.
    auto integer = [&](const char* key, std::int64_t& field) {
        if (auto it = json.find(key); it != json.end() && it->is_number()) field = it->get<std::int64_t>();
    };
    auto flag = [&](const char* key, bool& field) {
        if (auto it = json.find(key); it != json.end() && it->is_boolean()) field = it->get<bool>();
    };
    integer("subtitleScale", values.subtitleScale);
    integer("subtitleDelayMilliseconds", values.subtitleDelayMilliseconds);
    integer("subtitleMargin", values.subtitleMargin);
    integer("audioDelayMilliseconds", values.audioDelayMilliseconds);
    flag("subtitleBackground", values.subtitleBackground);
    flag("autoNextEpisode", values.autoNextEpisode);
    flag("autoSkipIntro", values.autoSkipIntro);
    flag("localPrecacheEnabled", values.localPrecacheEnabled);
    integer("localPrecacheSizeMB", values.localPrecacheSizeMB);
    return values;
}

// Replaces the whole record rather than merging into it. A new preference needs its key both here
// and in load, spelled the same, or it will not survive a reload.
void PlayerPreferenceValues::save(platform::UserDefaults& defaults) const {
    const nlohmann::json json = {{"subtitleScale", subtitleScale},
                                 {"subtitleDelayMilliseconds", subtitleDelayMilliseconds},
                                 {"subtitleMargin", subtitleMargin},
                                 {"audioDelayMilliseconds", audioDelayMilliseconds},
                                 {"subtitleBackground", subtitleBackground},
                                 {"autoNextEpisode", autoNextEpisode},
                                 {"autoSkipIntro", autoSkipIntro},
                                 {"localPrecacheEnabled", localPrecacheEnabled},
                                 {"localPrecacheSizeMB", localPrecacheSizeMB}};
    const std::string text = json.dump();
    defaults.setData(storedKey, platform::Data(text.begin(), text.end()));
}

PlayerSettingsCard::PlayerSettingsCard(platform::UserDefaults* defaults) : defaults_(defaults) {}

// The counter's value is discarded; it is read only so that this body depends on it and runs again
// when a change raises it.
Node PlayerSettingsCard::body() {
    (void)revision_.get();
    // The control handlers run after body() has returned, so they capture copies of this pointer
    // and of the binding, not references to locals.
    platform::UserDefaults* defaults = defaults_;
    const PlayerPreferenceValues current = PlayerPreferenceValues::load(store(defaults));
    auto revision = revision_.binding();
    // One change: a copy with the field replaced, stored at once, then shown.
    auto change = [defaults, revision](std::function<void(PlayerPreferenceValues&)> edit) {
        // Starts from the stored record, not from current, so an edit does not undo another field
        // saved since this rendering.
        PlayerPreferenceValues values = PlayerPreferenceValues::load(store(defaults));
        edit(values);
        values.save(store(defaults));
        // Comes last because the rendering it brings loads from the store; the number itself has
        // no meaning beyond being different.
        revision.set(revision.get() + 1);
    };
    auto slider = [&](const char* label, std::string valueText, double value, double lower, double upper, double step,
                      std::function<void(PlayerPreferenceValues&, double)> write, std::string identifier) {
        // The getter returns the value of this rendering, so a new position shows through the
        // binding only after the change is stored and the card is drawn again. The inner lambda
        // may refer to write and v because change calls it before returning.
        Binding<double> binding([value] { return value; }, [change, write](double v) { change([&](PlayerPreferenceValues& p) { write(p, v); }); });
        return VStack(HorizontalAlignment::leading, 10,
                      {HStack(VerticalAlignment::center, 8,
                              {Text(label), Spacer(), Text(std::move(valueText)).foregroundStyle(AppTheme::accent()).accessibilityIdentifier(identifier + ".value")}),
                       Slider(binding, lower, upper, step).accessibilityIdentifier(identifier)});
    };
    auto toggle = [&](const char* label, bool value, std::function<void(PlayerPreferenceValues&, bool)> write, std::string identifier) {
        Binding<bool> binding([value] { return value; }, [change, write](bool on) { change([&](PlayerPreferenceValues& p) { write(p, on); }); });
        return Toggle(label, binding).accessibilityIdentifier(std::move(identifier));
    };
    std::vector<Node> column{
        Text("播放器设置").font(Font::title3().bold()).foregroundStyle(AppTheme::ink()),
        Text("字幕、自动跳过和下一集设置在下一次播放时应用").font(Font::subheadline()).foregroundStyle(AppTheme::muted()),
        slider("字幕字号", std::to_string(current.subtitleScale), static_cast<double>(current.subtitleScale), 16, 40, 1,
               [](PlayerPreferenceValues& p, double v) { p.subtitleScale = static_cast<std::int64_t>(v); }, "player.subtitleScale"),
        slider("外挂字幕延迟", PlayerPreferenceValues::millisecondsText(current.subtitleDelayMilliseconds),
               static_cast<double>(current.subtitleDelayMilliseconds), -10000, 10000, 100,
               [](PlayerPreferenceValues& p, double v) { p.subtitleDelayMilliseconds = static_cast<std::int64_t>(v); }, "player.subtitleDelay"),
        slider("字幕垂直位置", std::to_string(current.subtitleMargin), static_cast<double>(current.subtitleMargin), -100, 300, 10,
               [](PlayerPreferenceValues& p, double v) { p.subtitleMargin = PlayerPreferenceValues::snap(v, 10, -100, 300); }, "player.subtitleMargin"),
        slider("音轨时间偏移", PlayerPreferenceValues::millisecondsText(current.audioDelayMilliseconds),
               static_cast<double>(current.audioDelayMilliseconds), -5000, 5000, 100,
               [](PlayerPreferenceValues& p, double v) { p.audioDelayMilliseconds = PlayerPreferenceValues::snap(v, 100, -5000, 5000); },
               "player.audioDelay"),
        toggle("字幕半透明背景", current.subtitleBackground, [](PlayerPreferenceValues& p, bool on) { p.subtitleBackground = on; },
               "player.subtitleBackground"),
        toggle("自动跳过片头片尾", current.autoSkipIntro, [](PlayerPreferenceValues& p, bool on) { p.autoSkipIntro = on; }, "player.autoSkipIntro"),
        toggle("自动播放下一集", current.autoNextEpisode, [](PlayerPreferenceValues& p, bool on) { p.autoNextEpisode = on; }, "player.autoNextEpisode"),
        Divider().tint(AppTheme::muted().opacity(0.25)),
        toggle("本地磁盘预缓存", current.localPrecacheEnabled, [](PlayerPreferenceValues& p, bool on) { p.localPrecacheEnabled = on; },
               "player.localPrecache")};
    // The limit is shown only while the precache is on. Switching it off edits just the flag, so a
    // stored limit of 1024 is still there when it is switched on again.
    if (current.localPrecacheEnabled) {
        column.push_back(slider("预缓存硬盘上限", std::to_string(current.localPrecacheSizeMB) + " MB", static_cast<double>(current.localPrecacheSizeMB),
                                256, 2048, 256,
                                [](PlayerPreferenceValues& p, double v) {
                                    // The fraction is dropped before the rounding to 256: 700.9
                                    // becomes 700, then 2.73 rounds to 3 and 768 is stored.
                                    p.localPrecacheSizeMB = PlayerPreferenceValues::clampedPrecacheSizeMB(static_cast<std::int64_t>(v));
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
