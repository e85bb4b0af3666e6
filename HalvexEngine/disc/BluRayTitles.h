#pragma once
// Turns a Blu-ray disc's parsed playlists into its title list: short (< 10 s) and looping
// playlists left out, the rest longest first. Pure functions; any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "HalvexEngine/disc/DiscTitle.h"
#include "HalvexEngine/disc/MPLSPlaylist.h"

namespace halvex {

// Playlists in listing order -> titles numbered 0..n-1, longest first (stable). When no playlist
// passes the filters, all of them become titles.
std::vector<DiscTitle> bluRayTitles(const std::vector<MPLSPlaylist>& playlists);

// At least two clips, the most frequent clip occurring m >= 3 times and fewer than 2m clips.
bool isLoopingPlaylist(const std::vector<std::string>& clipIDs);

// The first longest playlist among the non-looping ones (all when every one loops); none for none.
std::optional<MPLSPlaylist> longestPlaylist(const std::vector<MPLSPlaylist>& playlists);

// Per clip k: (IN k - IN 0) - cumulativeBefore k; none unless the three lists have one entry per clip.
std::optional<std::vector<std::int64_t>> bluRayClipSubtractTicks(const std::vector<std::string>& clipIDs,
                                                                 const std::vector<std::uint64_t>& inTimes,
                                                                 const std::vector<std::uint64_t>& cumulativeBefore);

}  // namespace halvex
