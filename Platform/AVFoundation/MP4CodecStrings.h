#pragma once
// The RFC 6381 codecs of a fragmented-MP4 presentation, read from its initialization segment (an
// HLS EXT-X-MAP, or a first segment that begins with its movie box): what a browser is asked about
// (MediaSource.isTypeSupported) when a playlist names no CODECS.
//
// Outside input: the boxes are read through one bounded cursor, every size checked against what
// holds it, nothing read past the end; a box that lies is the end of the answer. Pure; any thread.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace platform::mp4 {

// Larger than any initialization segment a packager writes (a few KiB): more is not read.
inline constexpr std::size_t kMaximumInitSegmentBytes = 1024 * 1024;
// Video and audio tracks of one movie past this are not a presentation's.
inline constexpr std::size_t kMaximumTracks = 16;

// One entry per video or audio track, in the movie's track order (other tracks, such as text, are
// passed over): "avc1.64001e" (avcC), "hvc1.2.4.L93.B0" / "hev1..." (hvcC), "dvh1.08.06" (dvcC),
// "av01.0.04M.08" (av1C), "vp09.00.10.08" (vpcC), "mp4a.40.2" (esds), "ac-3", "ec-3", "fLaC",
// "Opus". Empty when the bytes hold no complete movie box, a track's sample entry is one not named
// here (or protected), a codec record is malformed, or there are more than kMaximumTracks: a
// partial list would pass a presentation off as decodable when one of its tracks may not be.
std::vector<std::string> codecsOfInitSegment(std::span<const std::uint8_t> bytes);

}  // namespace platform::mp4
