// The transport-stream codec probe over hand-built packets, its corruption loop, and the arrival
// cadence meter of the live reader.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "HalvexEngine/ingest/HLSLiveIngestReader.h"
#include "HalvexEngine/ingest/LiveArrivalCadenceMeter.h"
#include "HalvexEngine/ingest/MPEGTransportStreamCodecProbe.h"
#include "tests/support/core/ByteCorruption.h"

namespace halvex {
namespace transport_stream_probe_tests {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Verdict = MPEGTransportStreamCodecProbe::Verdict;

// One 188-byte packet; `payload` starts right after the 4-byte header (and the adaptation field).
Bytes packet(bool unitStart, int adaptationControl, const Bytes& payload, int adaptationLength = -1) {
    // Bytes that are not written below stay 0xFF, so a short payload is followed by stuffing up to
    // byte 188.
    Bytes p(188, 0xFF);
    p[0] = 0x47;
    // The low bits here and the zero in the next byte give PID 0x0100 to every packet, so the
    // tables built below differ by table id, not by PID.
    p[1] = static_cast<std::uint8_t>((unitStart ? 0x40 : 0x00) | 0x01);
    p[2] = 0x00;
    // Control 1 means payload only, 2 adaptation field only and 3 both. The continuity counter
    // stays 0.
    p[3] = static_cast<std::uint8_t>((adaptationControl << 4) | 0x0);
    std::size_t at = 4;
    // The length byte does not count itself, so the payload starts at 5 + adaptationLength: 20
    // puts it at byte 25, and 183 puts it at 188, leaving no room. A negative length writes no
    // adaptation field at all.
    if (adaptationLength >= 0) {
        p[4] = static_cast<std::uint8_t>(adaptationLength);
        at = 5 + static_cast<std::size_t>(adaptationLength);
    }
    // A payload that is too long is cut at the packet's end and does not run on into another
    // packet.
    for (std::size_t i = 0; i < payload.size() && at + i < 188; ++i) p[at + i] = payload[i];
    return p;
}

// A program map section (after a zero pointer field) listing these stream types; `declaredLength`
// overrides section_length.
Bytes pmt(const std::vector<std::uint8_t>& streamTypes, int declaredLength = -1) {
    Bytes s = {0x00 /* pointer */, 0x02};
    // section_length counts what follows it: nine fixed bytes, five per stream and four of CRC.
    // Two streams give 9 + 10 + 4 = 23.
    const int length = declaredLength >= 0 ? declaredLength : 9 + 5 * static_cast<int>(streamTypes.size()) + 4;
    // The length has 12 bits, with the top four in this byte: 1000 is 0x3E8 and is written as B3
    // E8.
    s.push_back(static_cast<std::uint8_t>(0xB0 | ((length >> 8) & 0x0F)));
    s.push_back(static_cast<std::uint8_t>(length & 0xFF));
    // The last two bytes declare a program info length of 0, so the stream list follows at once,
    // at byte 17 of a packet without an adaptation field.
    for (std::uint8_t b : {0x00, 0x01, 0xC1, 0x00, 0x00, 0xE1, 0x00, 0xF0, 0x00}) s.push_back(b);
    for (auto type : streamTypes) {
        // Each entry ends with an ES info length of 0, which keeps the entries exactly five bytes
        // apart.
        for (std::uint8_t b : {type, std::uint8_t{0xE1}, std::uint8_t{0x00}, std::uint8_t{0xF0}, std::uint8_t{0x00}}) {
            s.push_back(b);
        }
    }
    for (int i = 0; i < 4; ++i) s.push_back(0);  // CRC, not read
    return s;
}

// The section length 0x0D counts the nine bytes after it and a four-byte CRC, which is left to the
// 0xFF stuffing.
Bytes pat() { return packet(true, 1, {0x00, 0x00, 0xB0, 0x0D, 0x00, 0x01, 0xC1, 0x00, 0x00, 0x00, 0x01, 0xF0, 0x00}); }

Bytes join(const std::vector<Bytes>& parts) {
    Bytes all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

TEST(TransportStreamProbeTest, JudgesPacketsAndBuffers) {
    const Bytes filler = packet(false, 1, {});
    // The 37th entry would start at 17 + 36 * 5 = 197, past the 188 bytes of the packet, so
    // packet() cuts it off and the probe sees only the other types.
    std::vector<std::uint8_t> hevcAfter36(36, 0x0F);
    hevcAfter36.push_back(0x24);
    struct Case {
        const char* name;
        Bytes bytes;
        Verdict verdict;
    };
    // An inconclusive verdict means that no stream list could be read, as with less than one
    // packet or no payload. In the "no payload" case a list with HEVC does lie in the bytes, but
    // control 2 says not to read it. A section length of 1000 does not spoil the list: the entries
    // inside the packet still count.
    std::vector<Case> cases = {
        {"empty", {}, Verdict::inconclusive},
        {"pat then pmt with AAC and HEVC", join({pat(), packet(true, 1, pmt({0x0F, 0x24}))}), Verdict::hevcInMPEGTS},
        {"pmt with H.264 and AAC", join({pat(), packet(true, 1, pmt({0x1B, 0x0F}))}), Verdict::otherCarriage},
        {"no pmt at all", join({pat(), filler, filler}), Verdict::inconclusive},
        {"100 bytes of sync", Bytes(100, 0x47), Verdict::inconclusive},
        {"lost sync at 188", join({filler, Bytes(188, 0x00)}), Verdict::otherCarriage},
        {"ID3 head", Bytes{'I', 'D', '3', 4, 0, 0}, Verdict::otherCarriage},
        {"MP4 box head", Bytes{0, 0, 0, 0x18, 'f', 't', 'y', 'p'}, Verdict::otherCarriage},
        {"adaptation field fills the packet", packet(true, 3, {}, 183), Verdict::inconclusive},
        {"no payload", packet(true, 2, pmt({0x24})), Verdict::inconclusive},
        {"section length past the packet", packet(true, 1, pmt({0x0F, 0x24}, 1000)), Verdict::hevcInMPEGTS},
        {"HEVC listed beyond the packet's end", packet(true, 1, pmt(hevcAfter36)), Verdict::otherCarriage},
        {"trailing partial packet ignored", join({packet(true, 1, pmt({0x1B})), Bytes{0x47, 0x40}}),
         Verdict::otherCarriage},
    };
    // HEVC listed first in a later packet decides even after a section without it.
    cases.push_back({"hevc after other", join({packet(true, 1, pmt({0x1B})), packet(true, 1, pmt({0x24}))}),
                     Verdict::hevcInMPEGTS});
    for (const auto& c : cases) EXPECT_EQ(MPEGTransportStreamCodecProbe::verdict(c.bytes), c.verdict) << c.name;

    const auto hevc = packet(true, 1, pmt({0x24}));
    // The second argument is the packet's offset in the buffer. From offset 1 only 187 of the 188
    // bytes are left, hence the last expectation.
    EXPECT_EQ(MPEGTransportStreamCodecProbe::packetVerdict(hevc, 0), Verdict::hevcInMPEGTS);
    EXPECT_EQ(MPEGTransportStreamCodecProbe::packetVerdict(filler, 0), Verdict::inconclusive);
    EXPECT_EQ(MPEGTransportStreamCodecProbe::packetVerdict(hevc, 1), Verdict::inconclusive);  // not whole
}

TEST(TransportStreamProbeTest, CorruptedHeadsNeverReadOutsideTheirBytes) {
    const Bytes head = join({pat(), packet(true, 1, pmt({0x0F, 0x24})), packet(false, 1, {}), packet(true, 3, {}, 20)});
    // The fixed seed makes each run repeat the same sequence of random numbers, so a failing round
    // can be reproduced.
    std::mt19937 random(0x5eed);
    for (int round = 0; round < 4000; ++round) {
        const auto bytes = varnu::testing::corruptBytes(head, random);
        const auto verdict = MPEGTransportStreamCodecProbe::verdict(bytes);
        // Which verdict comes out does not matter here. The test is that the call returns one of
        // the enumerators for damaged bytes, without a crash or a sanitizer report.
        EXPECT_TRUE(verdict == Verdict::hevcInMPEGTS || verdict == Verdict::otherCarriage ||
                    verdict == Verdict::inconclusive);
    }
}

TEST(LiveArrivalCadenceMeterTest, KeepsTheLastIntervalsBetweenArrivals) {
    LiveArrivalCadenceMeter meter;
    meter.record(0);
    meter.record(6);
    meter.record(12);
    // The first arrival has nothing to be measured against, so three arrivals give two intervals.
    EXPECT_EQ(meter.recentIntervals, (std::vector<double>{6, 6}));
    EXPECT_EQ(meter.largestInterval(), 6);
    // Arrivals 13 to 19 add seven intervals of 1. With the two of 6 that makes nine, one more than
    // the eight that are kept.
    for (int i = 1; i <= 7; ++i) meter.record(12 + i);
    EXPECT_EQ(meter.recentIntervals.size(), 8u);
    EXPECT_EQ(meter.recentIntervals.front(), 6);  // the oldest 6 went
    meter.record(19);                             // same time: no interval, but the last arrival
    meter.record(18);                             // earlier: likewise
    EXPECT_EQ(meter.recentIntervals.size(), 8u);
    // An earlier time still replaces the last arrival, although it adds no interval.
    EXPECT_EQ(meter.lastArrival, 18);
    // Without intervals the result is empty rather than 0, so callers must handle that case.
    EXPECT_EQ(LiveArrivalCadenceMeter{}.largestInterval(), std::nullopt);
}

TEST(LiveArrivalCadenceMeterTest, RefreshPausesAreHalfASegmentBetweenOneAndSixSeconds) {
    struct Case {
        double target;
        std::optional<double> last;
        double pause;
    };
    // Half of last is used when there is one: {6, 4} gives 2, where the target would give 3.
    // Without it the target is halved, so 4 gives 2. The limits then apply: 0.75 rises to 1 and 10
    // falls to 6.
    for (const auto& c : std::vector<Case>{{6, 6, 3}, {6, 4, 2}, {1.5, 1.5, 1}, {20, 20, 6}, {4, std::nullopt, 2}}) {
        EXPECT_EQ(HLSLiveIngestReader::refreshPauseSeconds(c.target, c.last), c.pause) << c.target;
    }
}

}  // namespace
}  // namespace transport_stream_probe_tests
}  // namespace halvex
