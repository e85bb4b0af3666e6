#pragma once
// The small views that show one item of any of the member's servers (the community's or one of
// their own), shared by the home section, the multi-server watch page and the browser:
//
// MobileMultiEmbyCard: a landscape card 166 × 98: the item's wide artwork, the server badge in the
// top-trailing corner, a title and a subtitle line and an optional progress bar over a dark fade.
// It takes no taps: callers wrap it in a plain button. Filled by hand, from an update row (the
// home's "追更提醒" and "最近更新") or from a continue-watching row.
//
// MobileMultiEmbyResumeCard: one continue-watching row as a card button: a click resumes the row on
// its own server (`open` with a play destination at the saved position); its context menu offers
// the same work on the other servers ("从 <server> 续播").
//
// MobileMultiEmbyPoster: a portrait poster 110 wide (the picture 110 × 160) with a title line and a
// year line, badged "剧集" (with the number of known seasons) for series and episodes, or
// "<n> 版本" for a work found in several versions. Takes no taps either.
//
// None keeps state; they are rebuilt from their fields. Main executor only.
#include <functional>
#include <optional>
#include <string>

#include "Platform/UI/View.h"
#include "VarnuIOS/model/emby/MobileEmbySource.h"
#include "VarnuIOS/multiemby/MobileMultiEmbyDestination.h"
#include "VarnuIOS/multiemby/MobileMultiEmbyRecords.h"

namespace varnu {

// What a landscape card shows.
struct MobileMultiEmbyCardFields {
    MobileEmbySource source;
    std::string badge;
    std::string title;
    std::string subtitle;
    std::optional<double> progress;  // 0 ... 1; none: no bar

    bool operator==(const MobileMultiEmbyCardFields&) const = default;
};

class MobileMultiEmbyCard : public platform::ui::View {
public:
    static constexpr double width = 166;
    static constexpr double height = 98;

    MobileMultiEmbyCard(MobileEmbySource source, std::string badge, std::string title, std::string subtitle,
                        std::optional<double> progress)
        : fields{std::move(source), std::move(badge), std::move(title), std::move(subtitle), progress} {}
    explicit MobileMultiEmbyCard(MobileMultiEmbyCardFields fields) : fields(std::move(fields)) {}

    // A card of an update row: the server badge (with " +<n>" for more servers), the series name
    // (else the grouping title), the episode label (with " · <n> 集更新" for more than one), no bar.
    static MobileMultiEmbyCardFields update(const MobileEmbyUpdate& update);
    // A card of a continue-watching row: the row's server, its entry's title, "剩余 <time>" (else
    // "可继续") and the played fraction, always with a bar.
    static MobileMultiEmbyCardFields resume(const MobileEmbyResume& row);
    // The played fraction of an entry in 0 ... 1 (0 without a duration).
    static double playedFraction(const EmbyHistoryEntry& entry);
    static std::string remainingText(const EmbyHistoryEntry& entry);

    platform::ui::Node body() override;

    const MobileMultiEmbyCardFields fields;
};

class MobileMultiEmbyResumeCard : public platform::ui::View {
public:
    using Open = std::function<void(const MobileMultiEmbyDestination&)>;

    MobileMultiEmbyResumeCard(MobileEmbyResume row, Open open) : row(std::move(row)), open(std::move(open)) {}

    // "从 <server> 续播".
    static std::string alternativeTitle(const MobileEmbyResume& alternative);

    platform::ui::Node body() override;
    // The row decides; the action writes the same destination state whoever made it.
    bool sameInputs(const View& previous) const override;

    const MobileEmbyResume row;
    const Open open;
};

class MobileMultiEmbyPoster : public platform::ui::View {
public:
    static constexpr double width = 110;
    static constexpr double artworkHeight = 160;

    MobileMultiEmbyPoster(EmbyMediaItem item, std::optional<std::string> title, std::int64_t versions)
        : item(std::move(item)), title(std::move(title)), versions(versions) {}

    // "剧集", "剧集 · <n> 季" (distinct known seasons 1 ... 1899, two or more), "<n> 版本" (two or
    // more versions of anything else), or none.
    static std::optional<std::string> badgeText(const EmbyMediaItem& item, std::int64_t versions);
    std::optional<std::string> badgeText() const { return badgeText(item, versions); }
    // The year in decimal, "—" for none.
    static std::string yearText(const EmbyMediaItem& item);

    platform::ui::Node body() override;

    const EmbyMediaItem item;
    const std::optional<std::string> title;
    const std::int64_t versions;
};

}  // namespace varnu
