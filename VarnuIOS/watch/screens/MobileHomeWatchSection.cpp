/*
 * Builds the block in one pass: body() first reads the observed state of the model and the feed,
 * then picks either the invitation or the two card rows, and attaches the refresh tasks last. Both
 * rows use the same card view, fed by the static helpers that turn an entry or an item into its
 * second line and its progress. The button closures hold copies of what a card shows, so a tap
 * sends exactly that entry or item to the open callback. The tasks write nothing in this view;
 * they call the model and the feed, and a change of observed state brings a new body.
 */
#include "VarnuIOS/watch/screens/MobileHomeWatchSection.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <utility>

#include "Platform/Concurrency/CancellationError.h"
#include "Platform/Concurrency/Sleep.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "VarnuIOS/emby/library/EmbyModel.h"
#include "VarnuIOS/look/AppTheme.h"
#include "VarnuIOS/look/SharedLook.h"
#include "VarnuIOS/model/emby/EmbyEpisodeClassifier.h"
#include "VarnuIOS/watch/views/EmbyLandscapeImage.h"

namespace varnu {

using namespace platform::ui;
using platform::Task;

// A duration of 5400000 ms at position 1800000 leaves 3600000 ms to format. Zero (no duration
// known, nothing watched) and a negative rest (a position past the end) have no time to show and
// give the plain text.
std::string MobileHomeWatchSection::remainingText(const EmbyHistoryEntry& entry) {
    std::int64_t remaining = 0;
    // The subtraction is checked because a huge duration less a negative position can leave the
    // 64-bit range, and signed overflow is undefined behaviour.
    if (__builtin_sub_overflow(entry.durationMilliseconds, entry.positionMilliseconds, &remaining)) return "可继续";
    return remaining >= 1 ? "剩余 " + playbackTimeText(remaining) : "可继续";
}

double MobileHomeWatchSection::progress(const EmbyHistoryEntry& entry) {
    // Guards the division: a zero duration would give infinity or NaN, and a negative one would
    // turn a negative position into a believable positive fraction.
    if (entry.durationMilliseconds < 1) return 0;
    const double value = static_cast<double>(entry.positionMilliseconds) /
                         static_cast<double>(entry.durationMilliseconds);
    // A negative position counts as nothing watched. At the other end, position 110 of 100 gives
    // 1.1 and is cut to 1.0, so the bar never gets more than a full value.
    if (std::isnan(value) || value < 0) return 0;
    return std::min(value, 1.0);
}

std::string MobileHomeWatchSection::episodeLabel(const EmbyMediaItem& item) {
    // The item's own season number wins; the classifier is asked only when there is none.
    std::optional<std::int64_t> season = item.parentIndexNumber;
    if (!season) {
        if (auto identity = EmbyEpisodeClassifier::identity(item)) season = identity->season;
    }
    // Both numbers are needed for the label, and an episode number below 1 counts as missing.
    if (!season || item.indexNumber < 1) return item.name;
    // A season from 1900 to 2099, both ends included, is read as a year, as for shows numbered by
    // date: 2024 becomes "2024 年", while 2 or 1899 stays a season number.
    const std::string seasonPart = *season >= 1900 && *season <= 2099 ? std::to_string(*season) + " 年"
                                                                      : "第 " + std::to_string(*season) + " 季";
    return seasonPart + " · 第 " + std::to_string(item.indexNumber) + " 集";
}

// One card of either row: the item's landscape artwork with the two caption lines over a dark
// fade, and the progress bar when there is a progress.
class HomeWatchMediaCard : public View {
public:
    HomeWatchMediaCard(EmbyMediaItem item, std::string title, std::string subtitle, std::optional<double> progress,
                       std::function<void()> action, std::string identifier)
        : item(std::move(item)),
          title(std::move(title)),
          subtitle(std::move(subtitle)),
          progress(progress),
          action(std::move(action)),
          identifier_(std::move(identifier)) {}

    const EmbyMediaItem item;
    const std::string title;
    const std::string subtitle;
    // Empty means no bar at all; 0 still draws an empty bar.
    const std::optional<double> progress;
    const std::function<void()> action;

    Node body() override {
        Node art = view<EmbyLandscapeImage>(item, 360);
        art.frame(172, 101);
        Node caption = VStack(HorizontalAlignment::leading, 2,
                              {Text(title).font(Font::caption().bold()).lineLimit(1),
                               Text(subtitle).font(Font::caption2()).lineLimit(1)});
        caption.foregroundStyle(Color::white())
            .frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()})
            .padding(8)
            .padding(EdgeSet(Edge::top), 10)
            .background(LinearGradient::colors({Color::clear(), Color::black().opacity(0.92)}, UnitPoint::top(),
                                               UnitPoint::bottom()));
        // Later layers draw on top, so the caption and its fade must follow the artwork.
        std::vector<Node> layers{art, caption};
        Node label = ZStack(Alignment::bottomLeading(), std::move(layers));
        if (progress) {
            Node bar = ProgressView(*progress);
            bar.tint(AppTheme::accent()).accessibilityLabel("播放进度");
            label.overlay(bar, Alignment::bottom());
        }
        // Clipping comes after the bar's overlay, so the rounded corners cut the bar as well as
        // the artwork.
        label.frame(172, 101).clipShape(Shape::roundedRectangle(12, RoundedCornerStyle::continuous));
        Node button = Button(label, action);
        button.buttonStyle("plain").accessibilityIdentifier(identifier_);
        return button;
    }

private:
    std::string identifier_;
};

namespace {

Node loadingRow() {
    return HStack(VerticalAlignment::center, 8, {ProgressView(), Text("正在读取剧集更新…").font(Font::caption())})
        .accessibilityIdentifier("homeWatch.updates.loading");
}

}  // namespace

Node MobileHomeWatchSection::body() {
    auto model = environmentObject<EmbyModel>();
    // The closures below capture these local copies instead of this, so they do not depend on how
    // long the view object lives.
    auto feed = feed_;
    auto open = open_;
    const ColorScheme scheme = environment().colorScheme;
    const bool active = environment().scenePhase == ScenePhase::active;
    const bool connected = observe(model->session).get().has_value();
    // The results of these calls are not used: they are made so that a change of route or history
    // brings a new body, since the session and the history are read from the model directly
    // further down.
    observe(model->routes);
    observe(model->activeRouteID);
    observe(model->history);
    const auto& updates = observe(feed->updates).get();
    const bool loading = observe(feed->loading).get();
    const bool failed = observe(feed->failed).get();
    const auto session = model->activeSession();

    // The 44 points are the label's, inside the button: the whole row's height takes a press, not
    // only the caption's line (a frame around the button would only make room beside it).
    Node label = Label(connected ? "进入观影" : "连接 Emby", "chevron.right");
    label.frame(FrameLimits{.minHeight = 44}).contentShape(Shape::rectangle());
    Node enter = Button(label, [open, connected] {
        open(connected ? MobileHomeWatchDestination::browser() : MobileHomeWatchDestination::connect());
    });
    enter.buttonStyle("plain")
        .font(Font::caption().bold())
        .foregroundStyle(AppTheme::accent())
        .accessibilityIdentifier("homeWatch.enter");
    std::vector<Node> rows{HStack(VerticalAlignment::center, std::nullopt,
                                  {Label("观影专区", "movieclapper.fill")
                                       .font(Font::headline())
                                       .foregroundStyle(AppTheme::ink())
                                       .accessibilityAddTraits("isHeader"),
                                   Spacer(), enter})};
    if (!connected) {
        rows.push_back(Text("连接后可查看续播进度和剧集更新。")
                           .font(Font::subheadline())
                           .foregroundStyle(AppTheme::inkMuted())
                           .accessibilityIdentifier("homeWatch.invite"));
    } else {
        // Continue watching.
        auto entries = model->homeHistory();
        // The list is this function's own copy, so cutting it does not touch the model's history.
        if (entries.size() > 8) entries.resize(8);
        Node continueContent;
        if (entries.empty()) {
            continueContent = Text("暂无可续播内容").font(Font::caption()).foregroundStyle(AppTheme::inkMuted());
        } else {
            std::vector<Node> cards;
            for (std::size_t i = 0; i < entries.size(); ++i) {
                const EmbyHistoryEntry entry = entries[i];
                Node card = view<HomeWatchMediaCard>(
                    entry.item, entry.item.displayTitle(), remainingText(entry), std::optional<double>(progress(entry)),
                    [open, entry] { open(MobileHomeWatchDestination::resume(entry)); },
                    "homeWatch.continue." + std::to_string(i));
                // Identity follows the entry, so a card stays itself when the history is
                // reordered; the accessibility identifier follows the position instead.
                card.id(entry.id());
                cards.push_back(std::move(card));
            }
            continueContent = ScrollView(LazyHStack(VerticalAlignment::center, 10, std::move(cards)), Axis::horizontal,
                                         false);
        }
        rows.push_back(VStack(HorizontalAlignment::leading, 10, {sectionHeading("继续观看"), continueContent}));

        // Episode updates.
        Node updatesContent;
        // Tested before anything else of the feed: until the feed has moved to the active session,
        // its updates belong to another account or route, and a tap on one would open an item of
        // the wrong server.
        if (feed->session != session) {
            updatesContent = loadingRow();
        } else if (!updates.empty()) {
            // Held updates win over the loading and failed states, so cards already there stay in
            // place during a refresh or after one that failed. Those states show only when there
            // is nothing to list.
            std::vector<Node> cards;
            for (std::size_t i = 0; i < updates.size(); ++i) {
                const EmbyMediaItem item = updates[i];
                // An item without a series name takes its grouping title.
                const std::string title = !item.seriesName.empty() ? item.seriesName : item.groupingTitle();
                Node card = view<HomeWatchMediaCard>(
                    item, title, episodeLabel(item), std::optional<double>(),
                    [open, item] { open(MobileHomeWatchDestination::details(item)); },
                    "homeWatch.update." + std::to_string(i));
                card.id(item.id);
                cards.push_back(std::move(card));
            }
            updatesContent = ScrollView(LazyHStack(VerticalAlignment::center, 10, std::move(cards)), Axis::horizontal,
                                        false);
        } else if (loading) {
            updatesContent = loadingRow();
        } else if (failed) {
            // The retry passes true where the periodic loop below passes false, and runs in a task
            // of its own on the model's executor.
            Node retry = Button("剧集更新暂不可用，重试",
                                [feed, model] { platform::spawn(model->executor(), feed->refresh(model, true)); });
            retry.font(Font::caption()).foregroundStyle(AppTheme::accent()).accessibilityIdentifier("homeWatch.retry");
            updatesContent = retry;
        } else {
            updatesContent = Text("暂无剧集更新").font(Font::caption()).foregroundStyle(AppTheme::inkMuted());
        }
        rows.push_back(VStack(HorizontalAlignment::leading, 10, {sectionHeading("最近更新"), updatesContent}));
    }

    Node block = VStack(HorizontalAlignment::leading, 14, std::move(rows));
    block.padding(16)
        .background(appCardSurface(scheme))
        .clipShape(Shape::roundedRectangle(24, RoundedCornerStyle::continuous));
    // The result must be assigned back: the outline and both tasks have to land on the node that
    // is returned.
    block = lightCardDepth(block);
    block.overlay(RoundedRectangle(24, RoundedCornerStyle::continuous).stroke(AppTheme::line(), 1))
        .accessibilityIdentifier("homeWatch");

    // The two refreshes, restarted with the session and the scene phase.
    const RefreshKey key{session, active};
    // The tasks start for every key, even signed out or inactive, and then end at once; the next
    // change of the key starts them again.
    const bool running = active && session.has_value();
    block.task(AnyEquatable(key), TaskPriority::userInitiated, [model, running]() -> Task<void> {
        if (!running) co_return;
        co_await model->refreshResumeHistory();
    });
    // The added string makes this key differ from the first task's, though both change together.
    block.task(AnyEquatable(std::make_pair(key, std::string("feed"))), TaskPriority::userInitiated,
               [model, feed, running]() -> Task<void> {
                   if (!running) co_return;
                   while (!platform::isCancelled()) {
                       // The feed is asked at once and the pause comes after, so the 60 seconds
                       // count from the end of a refresh: one that takes 5 s is followed by the
                       // next about 65 s after it began.
                       co_await feed->refresh(model, false);
                       try {
                           co_await platform::sleepFor(model->clock(), std::chrono::seconds(60));
                       } catch (const platform::CancellationError&) {
                           // Cancellation during the pause is the normal end of this loop, not an
                           // error.
                           co_return;
                       }
                   }
               });
    return block;
}

}  // namespace varnu
