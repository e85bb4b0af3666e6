#pragma once
// Edits of a fragmented-MP4 init segment ("ftyp" + "moov") that the segment muxer applies to the
// header FFmpeg wrote before handing it on: FFmpeg's "mp4" muxer writes boxes a strict player refuses
// (an empty sample-dependency box in the video track) and refuses sample-entry types a player needs
// (Dolby Vision's "dvh1" / "dvhe" and "dav1"), so those are written under their base codec's type and
// renamed here. The boxes are read through one checked cursor; the edits work on a copy. Pure
// functions; any thread.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace halvex {

// Cuts the first "sdtp" box of exactly 12 bytes (an empty sample-dependency box) out of the video
// track's "stbl" (moov > trak whose first mdia's hdlr names "vide" > mdia > minf > stbl) and lowers
// the sizes of its stbl, minf, mdia, trak and moov by 12. Nothing when the data holds no such box
// (also for fewer than 8 bytes or an unreadable box header on the path).
std::optional<std::vector<std::uint8_t>> strippingEmptyVideoSdtp(std::span<const std::uint8_t> initSegment);

// Renames the first sample entry of the video track's "stsd" from `from` to `to` (four characters
// each). Nothing when there is no video track, no sample entry, or the entry is not of type `from`.
std::optional<std::vector<std::uint8_t>> renamingVideoSampleEntry(std::span<const std::uint8_t> initSegment,
                                                                  std::string_view from, std::string_view to);

// The sample-entry type FFmpeg 5.1's "mp4" muxer accepts in place of one it refuses, for the types
// renamed afterwards: "dvh1" -> "hvc1", "dvhe" -> "hev1", "dav1" -> "av01"; nothing for any other.
std::optional<std::string_view> muxableSampleEntryType(std::string_view type);

}  // namespace halvex
