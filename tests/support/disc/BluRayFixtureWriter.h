#pragma once
// Writes Blu-ray movie playlist (MPLS) and clip information (CLPI) files laid out as the BDMV
// read-only format defines them, for fixtures and for hand-made parser tests. Test support only.
#include <cstdint>
#include <string>
#include <vector>

namespace varnu::testing {

struct MPLSStreamSpec {
    std::uint8_t streamType = 1;     // 1: PID at +2 of the entry
    std::uint16_t pid = 0;
    std::uint8_t codingType = 0x1B;  // 0x1B H.264, 0x81 AC-3, 0x90 PG, ...
    std::string language;            // three letters, written for audio and graphics types
};

struct MPLSItemSpec {
    std::string clipID;              // five characters
    std::uint32_t inTime = 0;        // 45 kHz
    std::uint32_t outTime = 0;
    int angles = 0;                  // 0: not multi-angle; else the number of angles
    std::vector<MPLSStreamSpec> video, audio, presentationGraphics;
};

struct MPLSMarkSpec {
    std::uint8_t type = 1;           // 1: entry mark
    std::uint16_t itemRef = 0;
    std::uint32_t time = 0;          // 45 kHz, on the clip's clock
};

struct MPLSSpec {
    std::vector<MPLSItemSpec> items;
    std::vector<MPLSMarkSpec> marks;
};

std::vector<unsigned char> writeMPLS(const MPLSSpec& spec);

// A play item of `clip` from `in` to `out` (45 kHz) with the fixtures' usual streams: H.264 video
// on PID 0x1011, English AC-3 on 0x1100 and French graphics on 0x1200.
MPLSItemSpec fixturePlayItem(const std::string& clip, std::uint32_t in, std::uint32_t out);

struct CLPIStreamSpec {
    std::uint16_t pid = 0;
    std::uint8_t codingType = 0x1B;
    std::string language;
};

struct CLPISpec {
    std::uint32_t sourcePacketCount = 0;
    std::uint32_t presentationStart = 0;  // 45 kHz
    std::uint32_t presentationEnd = 0;
    std::uint16_t pcrPID = 0x1001;
    std::vector<CLPIStreamSpec> streams;
};

std::vector<unsigned char> writeCLPI(const CLPISpec& spec);

}  // namespace varnu::testing
