#pragma once
// What a keyframe opens with, read from the NAL unit type of its first picture: what a decoder that
// starts decoding there meets after it.
//   - idr: H.264 or HEVC IDR (and HEVC BLA): nothing after it refers to a picture before it.
//   - cleanRandomAccess: HEVC CRA. Its leading pictures (RASL) may refer to pictures before it; a
//     decoder that starts at the CRA drops them itself (the standard says so), one that arrives
//     from the pictures before decodes them.
//   - recoveryPoint: an H.264 picture marked a keyframe that is no IDR (an open GOP's I picture,
//     as x264 writes every keyframe after the first with open GOPs). Its leading pictures refer to
//     pictures before it, and H.264 has no rule to drop them: libavcodec skips what it cannot
//     decode, browsers' decoders fail on them.
//   - unknown: no picture found, another codec, or malformed bytes.
// The payload is untrusted; every read is bounds-checked. Stateless; any thread.
#include <cstdint>
#include <span>
#include <string_view>

#include "HalvexEngine/decode/VideoNALFraming.h"

namespace halvex {

enum class KeyframeKind { idr, cleanRandomAccess, recoveryPoint, unknown };

std::string_view rawValue(KeyframeKind kind);

// The kind of the picture that `payload` (one packet, in `framing`) begins; `isHEVC` selects the
// NAL unit header of HEVC, else H.264.
KeyframeKind keyframeKind(std::span<const std::uint8_t> payload, VideoNALFraming framing, bool isHEVC);

// What an encoder says of its keyframes in the settings it writes as text into a user-data SEI of
// its first picture (x264: "open_gop=0" or "=1" beside "intra_refresh=0" or "=1"; x265: "open-gop"
// or "no-open-gop" beside "intra-refresh" or "no-intra-refresh"):
//   - closed: closed GOPs without intra refresh, every keyframe an IDR;
//   - open: open GOPs or intra refresh, keyframes after the first may be no IDR (an encoder may
//     still force IDRs among them);
//   - unstated: no such message in `payload` (another encoder, a stripped message, B-frames off so
//     that x264 leaves the GOP setting out, malformed bytes).
// The payload is untrusted; every read is bounds-checked. Stateless; any thread.
enum class EncoderGOPStatement { unstated, closed, open };

EncoderGOPStatement encoderGOPStatement(std::span<const std::uint8_t> payload, VideoNALFraming framing, bool isHEVC);

}  // namespace halvex
