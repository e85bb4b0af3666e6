#pragma once
// Decides, from the first bytes of a source alone, whether its container keeps an object near the
// end of the file that the demuxer reads right after the header, and which bytes to fetch for it:
// an MP4 whose movie box ("moov") lies after the media data (the last 64 KiB), or a Matroska file
// whose SeekHead points at index objects (Cues and the like) within the last MiB. Pure functions
// over untrusted bytes: every read is checked against the buffer; malformed or truncated input
// gives "no tail" (for MP4: "last bytes"), never a failure. Multi-byte integers are big-endian.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace halvex {

using ByteSpan = std::span<const std::uint8_t>;

struct NoTrailingObject {
    bool operator==(const NoTrailingObject&) const = default;
};
struct TrailingLastBytes {
    bool operator==(const TrailingLastBytes&) const = default;
};
struct TrailingObjectFrom {
    std::int64_t offset = 0;
    bool operator==(const TrailingObjectFrom&) const = default;
};
using TrailingObjectPlan = std::variant<NoTrailingObject, TrailingLastBytes, TrailingObjectFrom>;

// Four printable ASCII bytes (32-126) at the offset as text; nothing otherwise.
std::optional<std::string> fourCC(ByteSpan buffer, std::int64_t at);
std::optional<std::uint32_t> readUInt32BigEndian(ByteSpan buffer, std::int64_t at);
std::optional<std::uint64_t> readUInt64BigEndian(ByteSpan buffer, std::int64_t at);
// At least 8 bytes and a first box of type ftyp, moov, mdat, free, skip, wide or pnot.
bool looksLikeMP4(ByteSpan buffer);
// False when not an MP4 or when a top-level "moov" box starts inside the buffer; true otherwise.
bool movieBoxLiesBeyond(ByteSpan buffer);

struct EBMLElementID {
    std::uint32_t id = 0;  // with the length marker kept (the EBML header reads 0x1A45DFA3)
    int length = 0;
};
struct EBMLDataSize {
    std::optional<std::uint64_t> value;  // nothing: the size is unknown (all value bits set)
    int length = 0;
};
std::optional<EBMLElementID> readEBMLElementID(ByteSpan buffer, std::int64_t at);
std::optional<EBMLDataSize> readEBMLDataSize(ByteSpan buffer, std::int64_t at);
// The SeekPosition values of the Seek entries between start and end, Cluster targets left out.
std::vector<std::int64_t> matroskaSeekPositions(ByteSpan buffer, std::int64_t start, std::int64_t end);
// The smallest absolute SeekHead target at or beyond `headLength`.
std::optional<std::int64_t> firstSeekTargetAtOrBeyond(ByteSpan buffer, std::int64_t segmentDataStart,
                                                      std::int64_t headLength);
// The same, found from the file's first byte (EBML header, then the Segment).
std::optional<std::int64_t> matroskaTrailingObjectStart(ByteSpan buffer, std::int64_t headLength);

// The plan for a source of `contentLength` bytes whose head is `head`: last bytes for an MP4 whose
// movie box was not met; from K for a Matroska file whose first index object after the head starts
// at K within the last 1 MiB; no tail otherwise.
TrailingObjectPlan trailingObjectPlan(ByteSpan head, std::int64_t contentLength);

}  // namespace halvex
