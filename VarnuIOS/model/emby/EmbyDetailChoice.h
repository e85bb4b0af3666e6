#pragma once
// EmbyDetailChoice: one entry of the detail page's version picker: the item (a film) or the series
// (a season's episodes) the version belongs to, the media source it stands for (empty for a whole
// item without catalog versions), the label shown and the key that tells two ways of reaching the
// same version apart. Identity: parentID + "|" + sourceID. With it, the rank of a version label
// (pure before not pure, then the higher resolution named) and the one version order every
// picker and episode list follows. Pure values and functions; any thread.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnu {

struct EmbyMediaItem;
struct EmbyResourceVersion;
struct EmbyPlaybackVariant;

// A label's place in the version order: a "PURE" word, then the resolution it names
// ("8K" 4320, "4K" 2160, "1080", "720", else 0; plain substring tests on the upper-cased label).
struct VersionLabelRank {
    bool pure = false;
    int resolution = 0;
    bool operator==(const VersionLabelRank&) const = default;
    // Higher purity first, then the higher resolution.
    bool ranksAbove(const VersionLabelRank& other) const {
        if (pure != other.pure) return pure;
        return resolution > other.resolution;
    }
};
VersionLabelRank versionLabelRank(std::string_view label);

struct EmbyDetailChoice {
    std::string parentID;
    std::string sourceID;
    std::string label;
    std::optional<std::string> deduplicationKey;

    bool operator==(const EmbyDetailChoice&) const = default;

    std::string id() const { return parentID + "|" + sourceID; }

    // The id of the item's resource version this choice stands for: none when the item is not of
    // the choice's series (its seriesID differs from parentID); the first version whose id is the
    // choice's sourceID or whose label (its own, else the parser's from the item, its streams and
    // path) is the choice's label; the empty text when the item has no versions or none matches.
    std::optional<std::string> matchingSourceID(const EmbyMediaItem& item) const;

    // The choices in version order (stable: equal ranks keep their order).
    static std::vector<EmbyDetailChoice> sortedByRank(std::vector<EmbyDetailChoice> choices);
    // The first choice of each key (deduplicationKey, else the identity), order kept.
    static std::vector<EmbyDetailChoice> deduplicated(std::vector<EmbyDetailChoice> choices);
    // The label of one resource version of an item: its own label, else the parser's.
    static std::string versionLabel(const EmbyMediaItem& item, const EmbyResourceVersion& version);
    // The player's version list with each source once, the first kept: a source is its media
    // source id, delivery method, address and the item it belongs to.
    static std::vector<EmbyPlaybackVariant> uniqueVariants(std::vector<EmbyPlaybackVariant> variants);
};

}  // namespace varnu
