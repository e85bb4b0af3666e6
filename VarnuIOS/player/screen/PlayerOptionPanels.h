#pragma once
// The option panels of the player screen: the disc-title sheet (SystemPlayerOptionSheet with its
// PlayerOptionRow), the episode and stream pickers, the compact option popover of the rate,
// gravity, chapter and version pages, and the media information popover. Each is a view built
// afresh by the screen from its current values and callbacks, holding no state of its own (the
// episode picker keeps only which episode its list was last brought to): it shows what it was
// given and reports a tap through one callback; the sheet and the compact popover then close
// themselves, the pickers leave closing to the screen. Sizes are worked out from character counts
// (no text measurement), so they are known before layout. Main executor only.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/UI/Node.h"
#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "VarnuIOS/model/emby/EmbyMediaItem.h"
#include "VarnuIOS/model/emby/EmbyPlaybackMarker.h"
#include "VarnuIOS/model/emby/EmbyPlaybackStream.h"
#include "VarnuIOS/model/emby/EmbyPlaybackVariant.h"
#include "VarnuIOS/player/VarnuPlaybackSnapshot.h"
#include "VarnuIOS/player/screen/PlayerOptionPage.h"

namespace varnu {

// The episode label: "第 3 集 · Reunion" for an episode number of 1 or more, else the name.
std::string playerEpisodeTitle(const EmbyMediaItem& item);

// A choice row of the disc-title sheet: the title, a check mark when selected; the whole row taps.
class PlayerOptionRow : public platform::ui::View {
public:
    PlayerOptionRow(std::string title, bool selected, std::function<void()> action)
        : title(std::move(title)), selected(selected), action(std::move(action)) {}
    std::string title;
    bool selected = false;
    std::function<void()> action;
    platform::ui::Node body() override;
};

// The option sheet; only the disc-title page reaches it. Fields in the order the builder fills
// them; the disc-title page reads page, discTitles, selectedDiscTitle and onDiscTitle, the others
// travel unread. A row tap calls onDiscTitle with the title's id and then dismisses; "完成" only
// dismisses (the presentation's dismiss action of the environment).
class SystemPlayerOptionSheet : public platform::ui::View {
public:
    PlayerOptionPage page = PlayerOptionPage::discTitle;
    std::vector<EmbyPlaybackStream> audioStreams;
    std::vector<EmbyPlaybackStream> subtitleStreams;
    std::vector<EmbyPlaybackMarker> markers;
    std::vector<VarnuPlaybackTitle> discTitles;
    std::vector<VarnuPlaybackChapter> chapters;
    std::optional<std::int64_t> selectedDiscTitle;
    std::vector<EmbyMediaItem> episodes;
    std::vector<EmbyPlaybackVariant> variants;
    std::int64_t selectedAudioIndex = -1;
    std::int64_t selectedSubtitleIndex = -1;
    std::string selectedVariantID;
    float playbackRate = 1;
    std::string videoGravity = "aspect";
    std::function<void(float)> onRate;
    std::function<void(const std::string&)> onGravity;
    std::function<void(const EmbyPlaybackStream&)> onAudio;
    std::function<void(const EmbyPlaybackStream&)> onSubtitle;
    std::function<void()> onDisableSubtitle;
    std::function<void(std::int64_t)> onSeek;
    std::function<void(std::int64_t)> onDiscTitle;
    std::function<void(std::int64_t)> onChapter;
    std::function<void(const EmbyMediaItem&)> onEpisode;
    std::function<void(const EmbyPlaybackVariant&)> onVariant;
    std::function<void()> onImportSubtitle;
    std::optional<platform::ui::Node> externalSources;

    static constexpr const char* emptyDiscTitles = "当前媒体没有可选择的原盘标题";
    // 340 without titles, else max(340, 13 × longest name + 100), at most 560.
    static double preferredWidth(const std::vector<VarnuPlaybackTitle>& titles);
    // 56 × max(titles, 1) + 70, within 170...360.
    static double preferredHeight(const std::vector<VarnuPlaybackTitle>& titles);
    platform::ui::Node body() override;
};

// The episode picker: one row per episode (the playing one marked "play.fill"), scrolled so the
// playing row is centred when it appears. A tap calls onSelect; "完成" calls onDismiss.
class PlayerEpisodePicker : public platform::ui::View {
public:
    PlayerEpisodePicker(std::vector<EmbyMediaItem> episodes, std::string currentItemID,
                        std::function<void(const EmbyMediaItem&)> onSelect, std::function<void()> onDismiss)
        : episodes(std::move(episodes)),
          currentItemID(std::move(currentItemID)),
          onSelect(std::move(onSelect)),
          onDismiss(std::move(onDismiss)) {}
    std::vector<EmbyMediaItem> episodes;
    std::string currentItemID;
    std::function<void(const EmbyMediaItem&)> onSelect;
    std::function<void()> onDismiss;

    // 15 × longest label + 76 (256 without episodes), within 280...520.
    static double preferredWidth(const std::vector<EmbyMediaItem>& episodes);
    static constexpr double maximumHeight = 360;
    platform::ui::Node body() override;

private:
    // The episode the list was last brought to (none before it is first shown).
    platform::ui::StateObject<std::optional<std::string>> centredOn_{
        this, [] { return std::make_shared<std::optional<std::string>>(); }};
};

// The stream picker of the audio or the subtitle page. The subtitle page adds "关闭字幕", the
// external subtitle row and the subtitle position slider.
class PlayerStreamPicker : public platform::ui::View {
public:
    PlayerOptionPage page = PlayerOptionPage::audio;
    std::vector<EmbyPlaybackStream> streams;
    std::int64_t selectedIndex = -1;
    std::string externalSubtitleName;
    std::function<void(const EmbyPlaybackStream&)> onSelect;
    std::function<void()> onDisableSubtitle;
    std::function<void()> onImportSubtitle;
    std::int64_t subtitleMargin = 0;
    std::function<void(std::int64_t)> onSubtitleMargin;
    std::function<void()> onDismiss;

    static constexpr const char* disableSubtitleTitle = "关闭字幕";
    static constexpr const char* importSubtitleTitle = "加载外挂字幕";
    // "加载外挂字幕", or "外挂字幕 · " + the name of the loaded file.
    static std::string externalRowTitle(const std::string& externalSubtitleName);
    // 15 × longest label + 72 (222 without labels), within 260...500; the subtitle page counts
    // "关闭字幕" and "加载外挂字幕" too.
    static double preferredWidth(PlayerOptionPage page, const std::vector<EmbyPlaybackStream>& streams);
    // 390 on the subtitle page, 340 on the others.
    static double maximumHeight(PlayerOptionPage page);
    // What the slider passes on: rounded (halves away from zero) and clamped to -100...300.
    static std::int64_t sliderMargin(double value);
    platform::ui::Node body() override;
};

// The compact popover of the rate, gravity, chapter and version pages. Every row tap calls its
// callback and then onDismiss.
class PlayerCompactOptionPopover : public platform::ui::View {
public:
    PlayerOptionPage page = PlayerOptionPage::playbackRate;
    std::vector<EmbyPlaybackMarker> markers;
    std::vector<VarnuPlaybackChapter> chapters;
    std::vector<EmbyPlaybackVariant> variants;
    std::string selectedVariantID;
    float playbackRate = 1;
    std::string videoGravity = "aspect";
    std::function<void(float)> onRate;
    std::function<void(const std::string&)> onGravity;
    std::function<void(std::int64_t)> onSeek;
    std::function<void(std::int64_t)> onChapter;
    std::function<void(const EmbyPlaybackVariant&)> onVariant;
    std::function<void()> onDismiss;
    std::optional<platform::ui::Node> externalSources;

    static const std::vector<float>& rates();  // 0.5, 0.75, 1, 1.25, 1.5, 2
    static std::string rateLabel(float rate);  // "1.25×", "1×"
    struct GravityOption {
        const char* label;
        const char* value;
    };
    static const std::vector<GravityOption>& gravityOptions();
    static std::string title(PlayerOptionPage page);
    // "%02lld:%02lld" of whole minutes (not wrapped at 60) and seconds; negative shows 00:00.
    static std::string startTimeText(std::int64_t milliseconds);
    // A chapter's start in seconds, rounded to whole milliseconds (halves away from zero); none
    // when it is not finite or does not fit 64 bits.
    static std::optional<std::int64_t> chapterStartMilliseconds(double seconds);
    // The titles the size is worked out from.
    std::vector<std::string> rowTitles() const;
    // 12 × longest title + 92 (270 without titles), within 270...540.
    double preferredWidth() const;
    // 37 × max(titles, 1) + 41, within 84...300.
    double preferredHeight() const;
    // The row name of the version at `position` of the list: "variant-" + position, then "-" and
    // its media source id when it has one. Never the version's own identity, whose address
    // carries the stream's access token: the page would hold the credential in its attributes.
    static std::string variantRowIdentity(const EmbyPlaybackVariant& variant, std::size_t position);
    platform::ui::Node body() override;
};

// The read-only media information popover: eight labelled lines; "完成" calls onDismiss.
class PlayerMediaInformationPopover : public platform::ui::View {
public:
    std::string itemName;
    std::string delivery;
    std::string container;
    std::optional<std::string> versionLabel;
    std::int64_t audioCount = 0;
    std::int64_t subtitleCount = 0;
    std::int64_t chapterCount = 0;
    std::string duration;
    std::function<void()> onDismiss;
    // The screen's width in points, for the width rule (the window's width).
    double screenWidth = 390;

    // The eight (label, value) lines in order.
    std::vector<std::pair<std::string, std::string>> lines() const;
    // min(max(12 × longest value + 110, 280), min(max(screen − 32, 240), 500)).
    double preferredWidth() const;
    // "原画", "直接串流", "服务器转码", "自动"; "正在获取" while no source is known (empty method
    // and `known` false).
    static std::string deliveryLabel(const std::string& playMethod, bool sourceKnown);
    // "%02lld:%02lld:%02lld" from one hour up, else "%02lld:%02lld".
    static std::string durationText(double seconds);
    platform::ui::Node body() override;
};

// A panel view as a node of the tree (the panels keep no state, so any identity will do).
template <class V>
platform::ui::Node optionPanelNode(std::shared_ptr<V> panel) {
    return platform::ui::ViewNode(std::move(panel), typeid(V).name());
}

}  // namespace varnu
