#pragma once
// EmbyHistoryEntry: one entry of the watch history: the item, the resume position, the duration,
// when it was last played (ms since 1970) and whether this device recorded it during playback
// (absent for entries taken from a server's or the portal's resume data). Identity: the item's
// `id`. Stored as a JSON object keyed by the field names; "recordedLocally" is the only optional
// key. A plain value; any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Foundation/JSON.h"
#include "VarnuIOS/model/emby/EmbyMediaItem.h"

namespace varnu {

struct EmbyHistoryEntry {
    EmbyMediaItem item;
    std::int64_t positionMilliseconds = 0;
    std::int64_t durationMilliseconds = 0;
    std::int64_t lastPlayedAt = 0;
    std::optional<bool> recordedLocally;

    bool operator==(const EmbyHistoryEntry&) const = default;

    const std::string& id() const { return item.id; }

    platform::JSON toJSON() const;
    static std::optional<EmbyHistoryEntry> fromJSON(const platform::JSON& object);
};

// The continue-watching list of a history: the newest entry of each series (episodes keyed by their
// folded series title, else their series id or their own id) or of each work (other items by their
// group key), newest first; on equal times the earlier entry stays and input order breaks ties.
std::vector<EmbyHistoryEntry> latestEntriesPerSeries(const std::vector<EmbyHistoryEntry>& history);

}  // namespace varnu
