#pragma once
// SEI NAL units of the caption suites and fixtures, built from their syntax, and an H.264 stream
// given captions by them. Test support only.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "tests/HalvexEngine/remux/repair/support/BitWriter.h"

namespace halvex::testing {

// `head` (a start code and NAL header, or the header alone) and then, escaped against start-code
// emulation, one SEI message of payload type 4 (registered user data) holding `payload`, with the
// RBSP trailing bits.
inline std::vector<std::uint8_t> userDataSEI(std::vector<std::uint8_t> head, const std::vector<std::uint8_t>& payload) {
    std::vector<std::uint8_t> rbsp{0x04, static_cast<std::uint8_t>(payload.size())};
    rbsp.insert(rbsp.end(), payload.begin(), payload.end());
    rbsp.push_back(0x80);
    const auto escaped = varnu::testing::escapeNAL(rbsp);
    head.insert(head.end(), escaped.begin(), escaped.end());
    return head;
}

// One H.264 SEI NAL unit with its start code holding an A/53 message whose one CEA-608 pair is
// `b1` `b2` as field-1 data.
inline std::vector<std::uint8_t> a53CaptionSEI(std::uint8_t b1, std::uint8_t b2) {
    return userDataSEI({0, 0, 0, 1, 0x06},
                       {0xB5, 0x00, 0x31, 'G', 'A', '9', '4', 0x03, 0x42, 0xFF, 0xFC, b1, b2, 0xFD, 0x80, 0x80, 0xFF});
}

// The Annex B H.264 `stream` (one slice per picture) with an a53CaptionSEI() unit before each
// picture's slice, carrying `pairAt(picture)` (pictures counted from 0).
inline std::vector<std::uint8_t> withCaptionSEIs(
    const std::vector<std::uint8_t>& stream,
    const std::function<std::pair<std::uint8_t, std::uint8_t>(std::size_t)>& pairAt) {
    std::vector<std::uint8_t> out;
    std::size_t picture = 0;
    for (std::size_t i = 0; i < stream.size();) {
        if (i + 3 < stream.size() && stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
            const int type = stream[i + 3] & 0x1F;
            if (type == 1 || type == 5) {
                const auto pair = pairAt(picture++);
                const auto sei = a53CaptionSEI(pair.first, pair.second);
                out.insert(out.end(), sei.begin(), sei.end());
            }
            out.insert(out.end(), {0, 0, 1});
            i += 3;
            continue;
        }
        out.push_back(stream[i++]);
    }
    return out;
}

}  // namespace halvex::testing
