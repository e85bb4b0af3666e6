#pragma once
// Splits a video packet's payload into its NAL units under a VideoNALFraming, reading the untrusted
// bytes through one bounds-checked position. Shared by the Dolby Vision rewriter, the timestamp
// repairs and the HDR10+ scan so that every reader of packet payloads agrees on where a unit
// starts and ends.
//
// Annex-B: a start code is 00 00 01; zero bytes in front of it belong to it (they are the 4-byte
// form's leading zero or trailing_zero_8bits), so a unit never ends in zero bytes that precede the
// next start code. Bytes before the first start code are not a unit. The last unit runs to the end.
// Length-prefixed: each unit follows a big-endian length of the framing's size; a length of 0, or
// one that runs past the payload, ends the walk as malformed.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "HalvexEngine/decode/VideoNALFraming.h"
#include "Platform/Foundation/ByteCursor.h"

namespace halvex {

enum class NALWalkEnd {
    complete,   // every unit was visited
    stopped,    // the visitor returned false
    malformed,  // a bad length prefix, a length size outside 1...4, or (when required) Annex-B data
                // that does not begin with a start code
};

namespace nal_walker_detail {
// The position of the first byte after the next start code at or after `from`, and where that start
// code's zero run begins; {size, size} when there is none.
inline std::pair<std::size_t, std::size_t> nextStartCode(std::span<const std::uint8_t> data, std::size_t from) {
    // Looks for the 01 of each candidate with memchr (vectorised), then checks the two zeros before it:
    // slice data holds few 01 bytes, so this reads most of a packet at memchr speed.
    std::size_t i = from + 2;
    while (i < data.size()) {
        const void* hit = std::memchr(data.data() + i, 1, data.size() - i);
        if (!hit) break;
        const auto one = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - data.data());
        if (data[one - 1] == 0 && data[one - 2] == 0) {
            std::size_t zeroRun = one - 2;
            while (zeroRun > from && data[zeroRun - 1] == 0) --zeroRun;
            return {one + 1, zeroRun};
        }
        i = one + 1;
    }
    return {data.size(), data.size()};
}
}  // namespace nal_walker_detail

// Calls visit(std::span<const std::uint8_t> unit) for each unit in order (empty units are skipped);
// the visitor returns true to go on.
template <class Visit>
NALWalkEnd walkNALUnits(std::span<const std::uint8_t> payload, VideoNALFraming framing, Visit&& visit,
                        bool annexBMustBeginWithStartCode = false) {
    if (framing.isAnnexB()) {
        auto [unitStart, firstZeroRun] = nal_walker_detail::nextStartCode(payload, 0);
        if (unitStart == payload.size() && firstZeroRun == payload.size()) {
            return annexBMustBeginWithStartCode && !payload.empty() ? NALWalkEnd::malformed : NALWalkEnd::complete;
        }
        if (annexBMustBeginWithStartCode && firstZeroRun != 0) return NALWalkEnd::malformed;
        while (unitStart < payload.size()) {
            const auto [nextStart, unitEnd] = nal_walker_detail::nextStartCode(payload, unitStart);
            if (unitEnd > unitStart && !visit(payload.subspan(unitStart, unitEnd - unitStart))) return NALWalkEnd::stopped;
            unitStart = nextStart;
        }
        return NALWalkEnd::complete;
    }
    const int lengthSize = framing.lengthSize;
    if (lengthSize < 1 || lengthSize > 4) return NALWalkEnd::malformed;
    platform::ByteCursor units(payload, "NAL units");
    while (!units.atEnd()) {
        // Checked with has() first: a malformed packet is an ordinary outcome here, not an error.
        if (!units.has(static_cast<std::size_t>(lengthSize))) return NALWalkEnd::malformed;
        const auto length = static_cast<std::size_t>(units.beUInt(static_cast<std::size_t>(lengthSize)));
        if (length == 0 || !units.has(length)) return NALWalkEnd::malformed;
        if (!visit(units.bytes(length))) return NALWalkEnd::stopped;
    }
    return NALWalkEnd::complete;
}

}  // namespace halvex
