#pragma once
// SEI NAL units of the caption suites, built from their syntax. Test support only.
#include <cstdint>
#include <utility>
#include <vector>

namespace halvex::testing {

// `head` (a start code and NAL header, or the header alone) and then, escaped against start-code
// emulation, one SEI message of payload type 4 (registered user data) holding `payload`, with the
// RBSP trailing bits.
inline std::vector<std::uint8_t> userDataSEI(std::vector<std::uint8_t> head, const std::vector<std::uint8_t>& payload) {
    std::vector<std::uint8_t> rbsp{0x04, static_cast<std::uint8_t>(payload.size())};
    rbsp.insert(rbsp.end(), payload.begin(), payload.end());
    rbsp.push_back(0x80);
    std::vector<std::uint8_t> nal = std::move(head);
    int zeros = 0;
    for (std::uint8_t b : rbsp) {
        if (zeros >= 2 && b <= 3) {
            nal.push_back(0x03);
            zeros = 0;
        }
        nal.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return nal;
}

}  // namespace halvex::testing
