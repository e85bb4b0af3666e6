#pragma once
// Reads the DVD-Video IFO structures the engine needs: the video manager's title table, a title
// set's main program chain (its length and chapters) and the languages of its streams. Pure
// functions over the bytes of one IFO file, read through a ByteCursor (unreadable parts only cost
// durations, chapters or languages; nothing throws). Any thread.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "HalvexEngine/disc/DVDIFOTitle.h"

namespace halvex {

// VIDEO_TS.IFO -> its titles (entries with title set 0 skipped); nothing when not a video manager
// or the table is empty.
std::optional<std::vector<DVDIFOTitle>> parseVMGTitleTable(std::span<const std::uint8_t> ifo);
// VTS_nn_0.IFO -> byte offset of its longest program chain (first on ties); nothing without one.
std::optional<std::size_t> longestProgramChainOffset(std::span<const std::uint8_t> ifo);
// The BCD playback time at `offset` in seconds (frames counted at 25 or 30000/1001 per second);
// 0 when its four bytes are not all inside the data.
double dvdPlaybackTime(std::span<const std::uint8_t> bytes, std::size_t offset);
// Chapter starts of the program chain at `programChain`, in 45 kHz ticks, ascending and unique.
std::vector<std::uint64_t> dvdChapterStartTicks(std::span<const std::uint8_t> ifo, std::size_t programChain);
// Stream identifier (as an MPEG-PS demuxer numbers DVD streams) -> two-letter language.
std::map<int, std::string> dvdStreamLanguages(std::span<const std::uint8_t> ifo);

}  // namespace halvex
