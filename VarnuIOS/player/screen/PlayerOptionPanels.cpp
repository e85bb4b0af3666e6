/*
 * Builds the player's option panels and works out the size each asks for. Widths are estimated,
 * not measured: the longest label's character count times a per-character allowance, plus a fixed
 * amount, kept within limits. The bodies copy their callbacks into the row handlers, so a press
 * reports outward and the owner has to hold the new choice. Because sizes come from the titles,
 * the functions that collect titles for a width must stay in step with the rows that body()
 * builds.
 */
#include "VarnuIOS/player/screen/PlayerOptionPanels.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "Platform/Foundation/Text.h"
#include "Platform/UI/EnvironmentValues.h"

namespace varnu {

using namespace platform::ui;

namespace {

// The panels' shared look: white text on an opaque dark grey, cyan marks.
Color optionsPanelBackground() { return Color::srgb(0.1, 0.1, 0.1); }
Color optionsCyan() { return Color::rgb(0x64D2FF); }

// Counts graphemes, not bytes: a Chinese character takes three bytes in UTF-8 but one place on
// screen, so byte counts would make the panels far too wide. An empty list gives 0.
double optionsLongestLabel(const std::vector<std::string>& labels) {
    std::size_t longest = 0;
    for (const auto& label : labels) longest = std::max(longest, platform::graphemeCount(label));
    return static_cast<double>(longest);
}

// The 14-point inset equals the rows' horizontal padding, so the line starts under the row's text.
Node optionsInsetDivider(double whiteOpacity) {
    Node line = Divider();
    line.overlay(Fill(Color::white().opacity(whiteOpacity))).padding(Edge::leading, 14);
    return line;
}

// Header of the dark panels: title, space, "完成".
Node optionsPanelHeader(const std::string& title, double height, std::function<void()> onDismiss) {
    Node done = Button("完成", std::move(onDismiss));
    done.font(Font::subheadline().weight(Font::Weight::semibold)).buttonStyle("plain");
    Node titleText = Text(title);
    titleText.font(Font::headline());
    Node header = HStack({titleText, Spacer(), done});
    header.padding(EdgeSet::horizontal(), 14).frame(std::nullopt, height);
    return header;
}

Node optionsHairline(double whiteOpacity) {
    Node line = Divider();
    line.overlay(Fill(Color::white().opacity(whiteOpacity)));
    return line;
}

// A row of the pickers: text, space, an optional mark; the whole 40-point row taps.
Node optionsPickerRow(const std::string& title, const std::optional<std::string>& mark, std::function<void()> action,
                      const std::string& identifier) {
    Node text = Text(title);
    text.font(Font::subheadline()).lineLimit(1);
    std::vector<Node> items{text, Spacer(8)};
    if (mark) {
        Node symbol = Image(*mark);
        symbol.font(Font::caption()).foregroundStyle(optionsCyan());
        items.push_back(symbol);
    }
    Node label = HStack(VerticalAlignment::center, 8, std::move(items));
    label.padding(EdgeSet::horizontal(), 14).frame(std::nullopt, 40).contentShape(Shape::rectangle());
    Node row = Button(label, std::move(action));
    row.buttonStyle("plain").accessibilityIdentifier(identifier);
    // The mark is just a picture; the trait tells assistive technology that the row is the chosen
    // one.
    if (mark) row.accessibilityAddTraits("isSelected");
    return row;
}

}  // namespace

// ---- episode label and the disc-title sheet -------------------------------------------------

std::string playerEpisodeTitle(const EmbyMediaItem& item) {
    // A number below 1 counts as absent and leaves the bare name. Number 3 with the name A gives
    // "第 3 集 · A".
    if (item.indexNumber >= 1) return "第 " + std::to_string(item.indexNumber) + " 集 · " + item.name;
    return item.name;
}

Node PlayerOptionRow::body() {
    Node text = Text(title);
    std::vector<Node> items{text, Spacer()};
    if (selected) {
        Node check = Image("checkmark");
        check.foregroundStyle(optionsCyan());
        items.push_back(check);
    }
    Node label = HStack(std::move(items));
    // Stretching the label and giving it a rectangular content shape lets the empty space between
    // title and checkmark take the press too.
    label.frame(FrameLimits{.maxWidth = infinity, .minHeight = 56, .alignment = Alignment::leading()})
        .contentShape(Shape::rectangle());
    Node row = Button(label, action);
    row.buttonStyle("plain");
    if (selected) row.accessibilityAddTraits("isSelected");
    return row;
}

// 13 points a character plus 100. Twenty characters ask for 360; up to 18 stay at the 340 floor,
// and from 36 on the 560 cap holds.
double SystemPlayerOptionSheet::preferredWidth(const std::vector<VarnuPlaybackTitle>& titles) {
    if (titles.empty()) return 340;
    std::vector<std::string> names;
    for (const auto& title : titles) names.push_back(title.name);
    return std::min(std::max(340.0, 13 * optionsLongestLabel(names) + 100), 560.0);
}

double SystemPlayerOptionSheet::preferredHeight(const std::vector<VarnuPlaybackTitle>& titles) {
    // An empty list still shows one row, its message, so it is sized as one.
    const double n = static_cast<double>(std::max<std::size_t>(titles.size(), 1));
    // 56 is the minimum row height set in PlayerOptionRow. Three titles give 238; one would give
    // 126 and is raised to 170; six would give 406 and are cut to 360, the rest scrolling.
    return std::clamp(56 * n + 70, 170.0, 360.0);
}

Node SystemPlayerOptionSheet::body() {
    // Taken out of the environment here so that the handlers carry their own copy and need nothing
    // from this view when pressed.
    auto dismiss = environment().dismiss;
    std::vector<Node> rows;
    if (discTitles.empty()) {
        Node empty = Text(emptyDiscTitles);
        empty.foregroundStyle(Color::secondary());
        rows.push_back(empty);
    } else {
        for (const auto& title : discTitles) {
            // With no selection set, no row is marked.
            const bool marked = selectedDiscTitle && *selectedDiscTitle == title.id;
            auto choose = onDiscTitle;
            const std::int64_t id = title.id;
            Node row = view<PlayerOptionRow>(title.name, marked, std::function<void()>([choose, dismiss, id] {
                                                 // The choice is reported before the sheet closes, so
                                                 // the owner knows it by the time the dismissal runs.
                                                 if (choose) choose(id);
                                                 if (dismiss) dismiss();
                                             }));
            row.id(std::to_string(title.id));
            rows.push_back(row);
        }
    }
    Node done = Button("完成", [dismiss] {
        if (dismiss) dismiss();
    });
    Node list = List(std::move(rows));
    list.attribute("listStyle", "insetGrouped")
        .navigationTitle("原盘标题")
        .navigationBarTitleDisplayMode("inline")
        .toolbar({done.attribute("toolbarPlacement", "confirmationAction")});
    Node stack = NavigationStack(list);
    stack.preferredColorScheme(ColorScheme::dark)
        .frame(preferredWidth(discTitles), preferredHeight(discTitles))
        .accessibilityIdentifier("player.options.discTitles");
    return stack;
}

// ---- episode and stream pickers -------------------------------------------------------------

double PlayerEpisodePicker::preferredWidth(const std::vector<EmbyMediaItem>& episodes) {
    std::vector<std::string> labels;
    for (const auto& episode : episodes) labels.push_back(playerEpisodeTitle(episode));
    const double raw = labels.empty() ? 256 : 15 * optionsLongestLabel(labels) + 76;
    return std::clamp(raw, 280.0, 520.0);
}

Node PlayerEpisodePicker::body() {
    std::vector<Node> rows;
    // back() on an empty vector is undefined, hence the test. The id is used to leave out the
    // divider under the last row.
    const std::string lastID = episodes.empty() ? std::string() : episodes.back().id;
    bool hasCurrent = false;
    for (const auto& episode : episodes) {
        const bool playing = episode.id == currentItemID;
        hasCurrent = hasCurrent || playing;
        auto select = onSelect;
        Node row = optionsPickerRow(
            playerEpisodeTitle(episode), playing ? std::optional<std::string>("play.fill") : std::nullopt,
            [select, episode] {
                if (select) select(episode);
            },
            "player.options.episode." + episode.id);
        std::vector<Node> parts{row};
        if (episode.id != lastID) parts.push_back(optionsInsetDivider(0.12));
        Node entry = VStack(HorizontalAlignment::leading, 0, std::move(parts));
        // The id sits on the whole entry, row and divider; it is the one scrollTo() is given
        // below, so both must use the episode's id.
        entry.id(episode.id);
        rows.push_back(entry);
    }
    // Left empty when the playing item is not among the episodes, so the list is not asked to
    // scroll to an id it does not have.
    const std::string current = hasCurrent ? currentItemID : std::string();
    // The closure writes through this pointer, so the last centred id is remembered without
    // assigning to centredOn_ itself.
    auto centredOn = centredOn_.get();
    Node list = ScrollViewReader([rows = std::move(rows), current, centredOn](const ScrollViewProxy& proxy) {
        Node scroll = ScrollView(LazyVStack(HorizontalAlignment::leading, 0, rows), Axis::vertical, true);
        // The playing episode is brought to the middle with the update that shows the list (or
        // names another episode playing): asked for once the list had appeared, it came an update
        // later, after the page had drawn the list at its top, and a press in that moment chose
        // whichever episode the late move brought under it.
        if (*centredOn != current) {
            *centredOn = current;
            // An empty id is recorded above but not scrolled to. When the same episode is listed
            // again the two ids differ once more, and it is centred anew. While the id stays the
            // same no scroll is asked for, which leaves the member's own scrolling alone.
            if (!current.empty()) proxy.scrollTo(current, UnitPoint::center());
        }
        return scroll;
    });
    Node panel = VStack(HorizontalAlignment::leading, 0,
                        {optionsPanelHeader("选集", 44, onDismiss), optionsHairline(0.12), list});
    // Equal minimum and maximum pin the width, while the height may shrink below its maximum for a
    // short list.
    panel.foregroundStyle(Color::white())
        .frame(FrameLimits{.minWidth = preferredWidth(episodes),
                           .maxWidth = preferredWidth(episodes),
                           .maxHeight = maximumHeight})
        .background(optionsPanelBackground())
        .accessibilityIdentifier("player.options.episodes");
    return panel;
}

// With no external file the row offers the import; with one it names that file. A press runs the
// import in both cases.
std::string PlayerStreamPicker::externalRowTitle(const std::string& name) {
    return name.empty() ? std::string(importSubtitleTitle) : "外挂字幕 · " + name;
}

// 15 points a character plus 72: a longest label of 20 characters gives 372. Up to 12 characters
// stay at the 260 floor, and from 29 on the 500 cap holds.
double PlayerStreamPicker::preferredWidth(PlayerOptionPage page, const std::vector<EmbyPlaybackStream>& streams) {
    std::vector<std::string> labels;
    for (const auto& stream : streams) labels.push_back(stream.displayLabel());
    // The subtitle page has two fixed rows besides its streams, so their titles take part in the
    // width even when there are no streams.
    if (page == PlayerOptionPage::subtitle) {
        labels.emplace_back(disableSubtitleTitle);
        labels.emplace_back(importSubtitleTitle);
    }
    const double raw = labels.empty() ? 222 : 15 * optionsLongestLabel(labels) + 72;
    return std::clamp(raw, 260.0, 500.0);
}

double PlayerStreamPicker::maximumHeight(PlayerOptionPage page) {
    // The subtitle page gets more height for its two fixed rows and the position slider.
    return page == PlayerOptionPage::subtitle ? 390 : 340;
}

std::int64_t PlayerStreamPicker::sliderMargin(double value) {
    // NaN has to leave first: clamp would let it through, and converting it to an integer is
    // undefined.
    if (std::isnan(value)) return -100;
    // Rounded, then held to the slider's own range, which also makes infinities convertible: 47.6
    // gives 48 and 1,000 gives 300. Changing the range means changing the Slider's bounds in
    // body() as well.
    return static_cast<std::int64_t>(std::clamp(std::round(value), -100.0, 300.0));
}

Node PlayerStreamPicker::body() {
    const bool subtitlePage = page == PlayerOptionPage::subtitle;
    const std::optional<std::string> check("checkmark");
    std::vector<Node> rows;
    // Wraps a row with its divider and puts the identity on the pair. The identities "off",
    // "external" and "margin" cannot meet a stream's, since those begin with "stream-".
    auto addRow = [&rows](Node row, std::string identity) {
        Node entry = VStack(HorizontalAlignment::leading, 0, {row, optionsInsetDivider(0.12)});
        entry.id(std::move(identity));
        rows.push_back(entry);
    };
    if (subtitlePage) {
        auto off = onDisableSubtitle;
        // A negative index means that no stream is selected, which is what marks the off row.
        addRow(optionsPickerRow(
                   disableSubtitleTitle, selectedIndex < 0 ? check : std::nullopt,
                   [off] {
                       if (off) off();
                   },
                   "player.options.subtitleOff"),
               "off");
    }
    for (const auto& stream : streams) {
        auto select = onSelect;
        // Streams are matched and named by their own index, not by their place in this list.
        addRow(optionsPickerRow(
                   stream.displayLabel(), stream.index == selectedIndex ? check : std::nullopt,
                   [select, stream] {
                       if (select) select(stream);
                   },
                   "player.options.stream." + std::to_string(stream.index)),
               "stream-" + std::to_string(stream.index));
    }
    if (subtitlePage) {
        auto import = onImportSubtitle;
        addRow(optionsPickerRow(
                   externalRowTitle(externalSubtitleName), externalSubtitleName.empty() ? std::nullopt : check,
                   [import] {
                       if (import) import();
                   },
                   "player.options.externalSubtitle"),
               "external");
        Node value = Text(std::to_string(subtitleMargin));
        value.font(Font::caption().monospacedDigit()).foregroundStyle(optionsCyan());
        Node caption = Text("字幕显示位置");
        caption.font(Font::subheadline());
        auto change = onSubtitleMargin;
        const double shown = static_cast<double>(subtitleMargin);
        // The binding stores nothing: reading gives the margin of this render, and writing sends
        // the rounded value to onSubtitleMargin. The owner must keep it and render again for the
        // number above the slider to change.
        Node slider = Slider(Binding<double>([shown] { return shown; },
                                             [change](const double& v) {
                                                 if (change) change(sliderMargin(v));
                                             }),
                             -100, 300, 10);
        slider.accessibilityLabel("字幕显示位置").accessibilityIdentifier("player.options.subtitleMargin");
        Node note = Text("向左更靠下，向右向上移动");
        note.font(Font::caption2()).foregroundStyle(Color::white().opacity(0.6));
        Node control = VStack(HorizontalAlignment::leading, 6, {HStack({caption, Spacer(), value}), slider, note});
        control.padding(EdgeSet::horizontal(), 14).padding(EdgeSet::vertical(), 10);
        control.id("margin");
        rows.push_back(control);
    }
    Node scroll = ScrollView(LazyVStack(HorizontalAlignment::leading, 0, std::move(rows)), Axis::vertical, true);
    const double width = preferredWidth(page, streams);
    // Any page other than audio gets the subtitle title, though the slider and fixed rows need the
    // subtitle page itself.
    Node panel = VStack(HorizontalAlignment::leading, 0,
                        {optionsPanelHeader(page == PlayerOptionPage::audio ? "音轨" : "字幕", 44, onDismiss),
                         optionsHairline(0.12), scroll});
    panel.foregroundStyle(Color::white())
        .frame(FrameLimits{.minWidth = width, .maxWidth = width, .maxHeight = maximumHeight(page)})
        .background(optionsPanelBackground())
        .accessibilityIdentifier(subtitlePage ? "player.options.subtitles" : "player.options.audio");
    return panel;
}

// ---- compact option popover ---------------------------------------------------------------------

const std::vector<float>& PlayerCompactOptionPopover::rates() {
    // These values are all exact in binary, so body() can find the current rate with ==. A rate
    // such as 1.1 matches only if the player holds the very same float.
    static const std::vector<float> table{0.5f, 0.75f, 1.0f, 1.25f, 1.5f, 2.0f};
    return table;
}

std::string PlayerCompactOptionPopover::rateLabel(float rate) {
    // The default number format: up to three fraction digits, no trailing zeros.
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.3f", static_cast<double>(rate));
    std::string text = buffer;
    // Zeros go only after a decimal point, then a bare point goes too: "1.250" becomes "1.25", and
    // "1.000" becomes "1." and then "1".
    if (text.find('.') != std::string::npos) {
        while (!text.empty() && text.back() == '0') text.pop_back();
        if (!text.empty() && text.back() == '.') text.pop_back();
    }
    return text + "×";
}

// The label is what the member reads; the value is what onGravity receives and what videoGravity
// is compared with, so the two must use the same words.
const std::vector<PlayerCompactOptionPopover::GravityOption>& PlayerCompactOptionPopover::gravityOptions() {
    static const std::vector<GravityOption> table{{"适应画面", "aspect"},
                                                  {"填满屏幕", "fill"},
                                                  {"拉伸铺满", "stretch"}};
    return table;
}

std::string PlayerCompactOptionPopover::title(PlayerOptionPage page) {
    switch (page) {
        case PlayerOptionPage::playbackRate: return "播放速度";
        case PlayerOptionPage::aspectRatio: return "画面比例";
        case PlayerOptionPage::chapter: return "章节";
        case PlayerOptionPage::variant: return "媒体源";
        // The remaining pages have panels of their own; here they get an empty title, and likewise
        // no rows in rowTitles() and body().
        default: return {};
    }
}

std::string PlayerCompactOptionPopover::startTimeText(std::int64_t milliseconds) {
    // Times before the start show as 00:00. Minutes run on past an hour, unlike in
    // playbackTimeText(): 5,400,000 ms is "90:00".
    const long long seconds = std::max<std::int64_t>(milliseconds / 1000, 0);
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%02lld:%02lld", seconds / 60, seconds % 60);
    return buffer;
}

std::optional<std::int64_t> PlayerCompactOptionPopover::chapterStartMilliseconds(double seconds) {
    const double milliseconds = std::round(seconds * 1000);
    // Converting a double outside the 64-bit range is undefined, so NaN, infinities and anything
    // near the limit of about 9.22e18 give none. An ordinary 12.3456 s rounds to 12,346 ms.
    if (!std::isfinite(milliseconds) || milliseconds >= 9.2e18 || milliseconds <= -9.2e18) return std::nullopt;
    return static_cast<std::int64_t>(milliseconds);
}

// Lists the titles body() will show, for the size estimates alone. A row added or renamed there
// has to be followed here, or the popover is sized for other content.
std::vector<std::string> PlayerCompactOptionPopover::rowTitles() const {
    std::vector<std::string> titles;
    switch (page) {
        case PlayerOptionPage::playbackRate:
            for (float rate : rates()) titles.push_back(rateLabel(rate));
            break;
        case PlayerOptionPage::aspectRatio:
            for (const auto& option : gravityOptions()) titles.emplace_back(option.label);
            break;
        case PlayerOptionPage::chapter:
            // Chapters win over markers, as in body(): markers count only when there are no
            // chapters, and one without a name shows its type.
            if (!chapters.empty())
                for (const auto& chapter : chapters) titles.push_back(chapter.name);
            else
                for (const auto& marker : markers) titles.push_back(marker.name.empty() ? marker.type : marker.name);
            break;
        case PlayerOptionPage::variant:
            for (const auto& variant : variants) titles.push_back(variant.name);
            break;
        default: break;
    }
    return titles;
}

double PlayerCompactOptionPopover::preferredWidth() const {
    const auto titles = rowTitles();
    if (titles.empty()) return 270;
    // 12 points a character plus 92: 20 characters give 332. Up to 14 stay at 270, and from 38 on
    // the 540 cap holds.
    return std::clamp(12 * optionsLongestLabel(titles) + 92, 270.0, 540.0);
}

double PlayerCompactOptionPopover::preferredHeight() const {
    // An empty page is sized for one row, the one that carries its message.
    std::size_t rows = std::max<std::size_t>(rowTitles().size(), 1);
    // The version page also lists the copies on the member's other servers: room for two of them
    // (more scroll).
    if (page == PlayerOptionPage::variant && externalSources) rows += 2;
    const double n = static_cast<double>(rows);
    // 37 per row leaves a point beyond the 36-point minimum for the divider, and 41 does the same
    // for the 40-point header. The six rates give 263; one row would give 78 and is raised to 84;
    // from eight rows on the list scrolls within 300.
    return std::clamp(n * 37 + 41, 84.0, 300.0);
}

namespace {

// One row of the compact popover. The identity serves twice, as the entry's id and as the end of
// its accessibility identifier, so it must be unique within the page.
Node optionsCompactRow(const std::string& title, const std::string& detail, bool selected, std::function<void()> action,
                       const std::string& identity) {
    Node text = Text(title);
    text.font(Font::subheadline()).lineLimit(2).multilineTextAlignment(TextAlignment::leading);
    std::vector<Node> items{text, Spacer(8)};
    if (!detail.empty()) {
        Node time = Text(detail);
        time.font(Font::caption().monospacedDigit()).foregroundStyle(Color::white().opacity(0.58));
        items.push_back(time);
    }
    if (selected) {
        Node check = Image("checkmark");
        check.font(Font::caption()).foregroundStyle(optionsCyan());
        items.push_back(check);
    }
    Node label = HStack(VerticalAlignment::center, 8, std::move(items));
    label.padding(EdgeSet::horizontal(), 14)
        .frame(FrameLimits{.maxWidth = infinity, .minHeight = 36, .alignment = Alignment::leading()})
        .contentShape(Shape::rectangle());
    Node button = Button(label, std::move(action));
    button.buttonStyle("plain").accessibilityIdentifier("player.options." + identity);
    if (selected) button.accessibilityAddTraits("isSelected");
    Node entry = VStack(HorizontalAlignment::leading, 0, {button, optionsInsetDivider(0.08)});
    entry.id(identity);
    return entry;
}

Node optionsEmptyState(const std::string& message) {
    Node text = Text(message);
    text.font(Font::subheadline()).foregroundStyle(Color::white().opacity(0.6));
    text.padding(EdgeSet::horizontal(), 14)
        .frame(FrameLimits{.maxWidth = infinity, .minHeight = 42, .alignment = Alignment::leading()});
    return text;
}

}  // namespace

std::string PlayerCompactOptionPopover::variantRowIdentity(const EmbyPlaybackVariant& variant, std::size_t position) {
    // The position comes first, so two variants with the same source id, or with none, still get
    // different identities. The first with source "a" is "variant-0-a", and with no source id it
    // is "variant-0".
    std::string identity = "variant-" + std::to_string(position);
    if (!variant.mediaSourceID.empty()) identity += "-" + variant.mediaSourceID;
    return identity;
}

Node PlayerCompactOptionPopover::body() {
    std::vector<Node> rows;
    auto dismiss = onDismiss;
    // Wraps a row's action so that it runs first and the popover closes after it. The inner
    // function is called without a test, so it must not be empty; the lambdas below test their own
    // callbacks instead.
    auto then = [dismiss](std::function<void()> first) {
        return [first = std::move(first), dismiss] {
            first();
            if (dismiss) dismiss();
        };
    };
    switch (page) {
        case PlayerOptionPage::playbackRate:
            for (float rate : rates()) {
                auto apply = onRate;
                // An exact comparison: a playback rate that is not in the table leaves every row
                // unmarked.
                rows.push_back(optionsCompactRow(rateLabel(rate), {}, rate == playbackRate, then([apply, rate] {
                                                     if (apply) apply(rate);
                                                 }),
                                                 "rate-" + rateLabel(rate)));
            }
            break;
        case PlayerOptionPage::aspectRatio:
            for (const auto& option : gravityOptions()) {
                auto apply = onGravity;
                const std::string value = option.value;
                rows.push_back(optionsCompactRow(option.label, {}, videoGravity == value, then([apply, value] {
                                                     if (apply) apply(value);
                                                 }),
                                                 "gravity-" + value));
            }
            break;
        case PlayerOptionPage::chapter:
            if (!chapters.empty()) {
                for (const auto& chapter : chapters) {
                    auto jump = onChapter;
                    const auto id = chapter.id;
                    // The start is only for show. A press passes the chapter's id, so a chapter
                    // whose start cannot be converted shows "--:--" and can still be chosen.
                    const auto start = chapterStartMilliseconds(chapter.start);
                    rows.push_back(optionsCompactRow(chapter.name, start ? startTimeText(*start) : "--:--", false,
                                                     then([jump, id] {
                                                         if (jump) jump(id);
                                                     }),
                                                     "chapter-" + std::to_string(id)));
                }
            } else if (markers.empty()) {
                rows.push_back(optionsEmptyState("没有章节信息"));
            } else {
                // Markers are told apart by their position, so equal names and times still give
                // distinct rows. A press seeks to the marker's start, as it has no chapter id to
                // pass on.
                std::size_t position = 0;
                for (const auto& marker : markers) {
                    auto seek = onSeek;
                    const auto start = marker.startMilliseconds;
                    rows.push_back(optionsCompactRow(marker.name.empty() ? marker.type : marker.name,
                                                     startTimeText(start), false, then([seek, start] {
                                                         if (seek) seek(start);
                                                     }),
                                                     "marker-" + std::to_string(position++)));
                }
            }
            break;
        case PlayerOptionPage::variant:
            // The extra sources go above the variants and appear even when there are none; the
            // message about no switchable source then stands below them.
            if (externalSources) rows.push_back(*externalSources);
            if (variants.empty()) {
                rows.push_back(optionsEmptyState("当前媒体没有可切换源"));
            } else {
                for (std::size_t i = 0; i < variants.size(); ++i) {
                    const auto& variant = variants[i];
                    auto pick = onVariant;
                    // The whole variant is copied into the handler, while the mark compares ids.
                    rows.push_back(optionsCompactRow(variant.name, {}, selectedVariantID == variant.id(),
                                                     then([pick, variant] {
                                                         if (pick) pick(variant);
                                                     }),
                                                     variantRowIdentity(variant, i)));
                }
            }
            break;
        default: break;
    }
    Node scroll = ScrollView(LazyVStack(HorizontalAlignment::leading, 0, std::move(rows)), Axis::vertical, true);
    Node panel = VStack(HorizontalAlignment::leading, 0,
                        {optionsPanelHeader(title(page), 40, onDismiss), optionsHairline(0.12), scroll});
    // The size is fixed here, so the content is aligned to the top: a single row in the 84-point
    // minimum would otherwise float in the middle.
    panel.foregroundStyle(Color::white())
        .frame(preferredWidth(), preferredHeight(), Alignment::top())
        .background(optionsPanelBackground())
        .ignoresSafeArea()
        .accessibilityIdentifier("player.options.compact." + std::string(rawValue(page)));
    return panel;
}

// ---- media information popover ----------------------------------------------------------------

std::vector<std::pair<std::string, std::string>> PlayerMediaInformationPopover::lines() const {
    // The pairs are in display order. body() recognises the "片源" line by this very label to give
    // it more room, so both places have to change together.
    return {{"媒体", itemName},
            {"片源", versionLabel ? *versionLabel : std::string("—")},
            {"传输", delivery},
            {"容器", container},
            {"音轨", std::to_string(audioCount)},
            {"字幕", std::to_string(subtitleCount)},
            {"章节", std::to_string(chapterCount)},
            {"时长", duration}};
}

double PlayerMediaInformationPopover::preferredWidth() const {
    std::vector<std::string> values;
    // Only the values are measured; the label column has a fixed 42 points, which the 110 below
    // must cover together with gaps and padding.
    for (const auto& line : lines()) values.push_back(line.second);
    const double preferred = optionsLongestLabel(values) * 12 + 110;
    const double available = screenWidth - 32;
    // The screen limit outranks the 280 minimum. Twenty characters ask for 350 and get it on a
    // 390-point screen, where 358 are available; a 320-point screen cuts them to 288. The limit
    // itself stays between 240 and 500.
    return std::min(std::max(preferred, 280.0), std::min(std::max(available, 240.0), 500.0));
}

std::string PlayerMediaInformationPopover::deliveryLabel(const std::string& playMethod, bool sourceKnown) {
    // Tested first, so a play method left over or not yet settled is not shown before the source
    // is known.
    if (!sourceKnown) return "正在获取";
    if (playMethod == "DirectPlay") return "原画";
    if (playMethod == "DirectStream") return "直接串流";
    if (playMethod == "Transcode") return "服务器转码";
    // Methods are compared exactly, case included; anything else, an empty string too, ends here.
    return "自动";
}

std::string PlayerMediaInformationPopover::durationText(double seconds) {
    // NaN, infinities, zero and negative lengths all show as 00:00. The fraction is dropped, so
    // 59.9 gives 00:59, while 3,600 gives 01:00:00.
    const long long total = std::isfinite(seconds) && seconds > 0 ? static_cast<long long>(seconds) : 0;
    char buffer[64];
    if (total >= 3600)
        std::snprintf(buffer, sizeof buffer, "%02lld:%02lld:%02lld", total / 3600, total / 60 % 60, total % 60);
    else std::snprintf(buffer, sizeof buffer, "%02lld:%02lld", total / 60, total % 60);
    return buffer;
}

Node PlayerMediaInformationPopover::body() {
    std::vector<Node> rows;
    const auto all = lines();
    for (std::size_t i = 0; i < all.size(); ++i) {
        // The version line may wrap to two lines and gets a taller row, 44 points instead of 32.
        const bool version = all[i].first == "片源";
        Node label = Text(all[i].first);
        label.font(Font::caption())
            .foregroundStyle(Color::white().opacity(0.58))
            .frame(FrameLimits{.minWidth = 42, .maxWidth = 42, .alignment = Alignment::leading()});
        Node value = Text(all[i].second);
        value.font(Font::subheadline()).lineLimit(version ? 2 : 1).attribute("truncationMode", "middle");
        Node row = HStack(VerticalAlignment::center, 12, {label, value, Spacer(0)});
        row.padding(EdgeSet::horizontal(), 14).frame(FrameLimits{.minHeight = version ? 44.0 : 32.0});
        row.id("info-" + std::to_string(i));
        rows.push_back(row);
        // Dividers go between rows, so none follows the last one.
        if (i + 1 < all.size()) rows.push_back(optionsInsetDivider(0.08));
    }
    Node panel = VStack(HorizontalAlignment::leading, 0,
                        {optionsPanelHeader("播放信息", 40, onDismiss), optionsHairline(0.12),
                         VStack(HorizontalAlignment::leading, 0, std::move(rows))});
    // Computed once and used as both minimum and maximum, so long values are shortened in the
    // middle instead of widening the panel.
    const double width = preferredWidth();
    panel.foregroundStyle(Color::white())
        .frame(FrameLimits{.minWidth = width, .maxWidth = width})
        .background(optionsPanelBackground())
        .ignoresSafeArea()
        .accessibilityIdentifier("player.options.information");
    return panel;
}

}  // namespace varnu
