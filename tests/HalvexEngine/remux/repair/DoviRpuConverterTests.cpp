// The per-packet Dolby Vision work of the remux pipeline: profile 7 packets become 8.1 (RPU converted,
// enhancement-layer units dropped) in either framing, packets without Dolby Vision units or in a
// framing the pump does not rewrite stay untouched, broken RPUs are dropped and reported; the first
// RPU's profile and enhancement-layer type; the parameter sets of an hvcC record.
#include <gtest/gtest.h>

#include <memory>

#include "HalvexEngine/ffmpeg/PacketHandle.h"
#include "HalvexEngine/remux/repair/DolbyVisionRecordAudit.h"
#include "HalvexEngine/remux/repair/DoviRpuConverter.h"
#include "HalvexEngine/remux/repair/NALUnitWalker.h"
#include "tests/HalvexEngine/remux/repair/support/PacketFiles.h"
#include "tests/support/core/ByteCorruption.h"
#include "tests/support/dovi/RpuBuilder.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace halvex {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Units = std::vector<Bytes>;

// The 03 after the two zero bytes keeps 00 00 01 out of the unit; an Annex-B reader would take
// that for a start code and split the slice in two.
const Bytes kSlice = {0x02, 0x01, 0xD0, 0x00, 0x00, 0x03, 0x01, 0x8A};  // TRAIL_R, escaped as it would be
// The type sits in the six bits above the lowest bit of the first byte: (0x7E >> 1) & 0x3F = 63.
// The two enhancement units differ in content so that a packet can carry two distinct ones.
const Bytes kEnhancementA = {0x7E, 0x01, 0x26, 0x01, 0xAF, 0x11};       // type 63
const Bytes kEnhancementB = {0x7E, 0x01, 0x02, 0x01, 0xD0, 0x42};

Bytes rpu(const varnu::testing::RpuSpec& spec) { return varnu::testing::buildRpu(spec).nal; }

// av_new_packet makes the packet own a reference-counted buffer with zeroed padding behind the
// payload. An empty payload skips the allocation and leaves the packet as makePacket returns it.
PacketHandle packetWith(const Bytes& payload) {
    PacketHandle packet = makePacket();
    if (!payload.empty()) {
        EXPECT_EQ(av_new_packet(packet.get(), static_cast<int>(payload.size())), 0);
        std::copy(payload.begin(), payload.end(), packet->data);
    }
    return packet;
}

// A packet without data reads as an empty payload, so the empty case compares like the others.
Bytes payloadOf(const AVPacket& packet) { return packet.data ? Bytes(packet.data, packet.data + packet.size) : Bytes{}; }

// Splits on four-byte start codes only, and expects one at the start of each unit. For 00 00 00 01
// A B 00 00 00 01 C it finds the second code at index 6, cuts A B, then takes C up to the end. A
// start code of three bytes stays inside the unit before it and shows up as a mismatch.
Units annexBUnits(const Bytes& payload) {
    Units units;
    std::size_t i = 0;
    while (i + 4 <= payload.size()) {
        EXPECT_TRUE(payload[i] == 0 && payload[i + 1] == 0 && payload[i + 2] == 0 && payload[i + 3] == 1);
        std::size_t next = i + 4;
        while (next + 4 <= payload.size() && !(payload[next] == 0 && payload[next + 1] == 0 && payload[next + 2] == 0 && payload[next + 3] == 1))
            ++next;
        // Fewer than four bytes remain, so no further start code fits and the last unit runs to
        // the end of the payload.
        if (next + 4 > payload.size()) next = payload.size();
        units.emplace_back(payload.begin() + static_cast<std::ptrdiff_t>(i + 4), payload.begin() + static_cast<std::ptrdiff_t>(next));
        i = next;
    }
    return units;
}

// Ties a framing to the pair of functions that write and read it, so one test body can run over
// both framings and compare units instead of raw bytes.
struct Framed {
    const char* name;
    VideoNALFraming framing;
    Bytes (*pack)(const Units&);
    Units (*unpack)(const Bytes&);
};

const Framed kFramings[] = {
    {"length-prefixed", VideoNALFraming::lengthPrefixed(4), &varnu::testing::lengthPrefixed,
     &varnu::testing::unitsOfLengthPrefixed},
    {"Annex-B", VideoNALFraming::annexB(), &varnu::testing::annexB, &annexBUnits},
};

// Both enhancement units must go, the slice must stay byte for byte, and the RPU must equal the
// one built directly from the expected 8.1 spec. Unpacking with the same framing shows that the
// start codes or lengths were written anew for the shorter payload.
TEST(DoviRpuConverter, Profile7PacketsBecomeProfile81InTheirOwnFraming) {
    for (const auto& f : kFramings) {
        for (bool fel : {true, false}) {
            SCOPED_TRACE(std::string(f.name) + (fel ? " FEL" : " MEL"));
            const Bytes input = f.pack({kSlice, kEnhancementA, kEnhancementB, rpu(varnu::testing::profile7Spec(fel))});
            auto packet = packetWith(input);
            // A marker value: the rewrite may replace the payload but must keep the packet's
            // timestamp.
            packet->pts = 7;
            ASSERT_TRUE(DoviRpuConverter::convertPacketToProfile81(*packet, f.framing));
            EXPECT_EQ(f.unpack(payloadOf(*packet)), (Units{kSlice, rpu(varnu::testing::profile7ConvertedTo81Spec(fel))}));
            EXPECT_EQ(packet->pts, 7);
            ASSERT_TRUE(packet->buf);
            // The payload has to start at the first byte of the buffer the packet owns, not at an
            // offset into it.
            EXPECT_EQ(packet->data, packet->buf->data);
            // FFmpeg's bitstream readers may read past the end of a packet, so the library
            // requires this many zero bytes behind the payload; a rewritten packet has to provide
            // them again for its new size.
            for (int i = 0; i < AV_INPUT_BUFFER_PADDING_SIZE; ++i) ASSERT_EQ(packet->data[packet->size + i], 0);
        }
    }
}

TEST(DoviRpuConverter, LeavesPacketsItDoesNotRewriteUntouched) {
    struct Case {
        const char* name;
        Bytes payload;
        VideoNALFraming framing;
    };
    const Bytes p7 = rpu(varnu::testing::profile7Spec(true));
    Bytes twoByteLengths;
    // Writes each length as two big-endian bytes, so the six-byte enhancement unit gets the prefix
    // 00 06. The packet holds an enhancement unit and a profile 7 RPU, so the length size alone is
    // what keeps it from being rewritten.
    for (const auto& unit : Units{kSlice, kEnhancementA, p7}) {
        twoByteLengths.push_back(static_cast<std::uint8_t>(unit.size() >> 8));
        twoByteLengths.push_back(static_cast<std::uint8_t>(unit.size()));
        twoByteLengths.insert(twoByteLengths.end(), unit.begin(), unit.end());
    }
    // The first four cases must come back in the same memory as well as with the same bytes. The
    // annex-B case is a bare start code with no unit behind it, and the empty case has no buffer
    // at all.
    const std::vector<Case> cases = {
        {"no RPU and no enhancement layer", varnu::testing::lengthPrefixed({kSlice, kSlice}), VideoNALFraming::lengthPrefixed(4)},
        {"2-byte lengths", twoByteLengths, VideoNALFraming::lengthPrefixed(2)},
        {"four bytes", {0, 0, 0, 1}, VideoNALFraming::annexB()},
        {"empty", {}, VideoNALFraming::lengthPrefixed(4)},
        {"an RPU that already is 8.1", varnu::testing::lengthPrefixed({kSlice, rpu(varnu::testing::profile81Spec())}),
         VideoNALFraming::lengthPrefixed(4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto packet = packetWith(c.payload);
        const auto* before = packet->data;
        // True also covers a packet in which nothing was changed; it tells that no RPU had to be
        // dropped, not that a conversion took place.
        EXPECT_TRUE(DoviRpuConverter::convertPacketToProfile81(*packet, c.framing));
        // A packet with an 8.1 RPU may be written into a new buffer, so here only the bytes are
        // compared and not the address.
        if (std::string(c.name) != "an RPU that already is 8.1") {
            EXPECT_EQ(packet->data, before);
        }
        EXPECT_EQ(payloadOf(*packet), c.payload);
    }
}

TEST(DoviRpuConverter, DropsAnRPUThatDoesNotParseAndReportsIt) {
    Bytes broken = rpu(varnu::testing::profile7Spec(true));
    // Flipping one bit keeps the unit's size, so the length prefixes stay correct and only the
    // content of the RPU is damaged.
    broken[broken.size() / 2] ^= 0x01;  // caught by the CRC
    auto packet = packetWith(varnu::testing::lengthPrefixed({kSlice, kEnhancementA, broken}));
    EXPECT_FALSE(DoviRpuConverter::convertPacketToProfile81(*packet, VideoNALFraming::lengthPrefixed(4)));
    // The enhancement unit is dropped even though the RPU could not be converted, which leaves a
    // plain base-layer packet with the slice alone.
    EXPECT_EQ(varnu::testing::unitsOfLengthPrefixed(payloadOf(*packet)), (Units{kSlice}));
}

TEST(DoviRpuConverter, ReadsTheFirstReadableRPU) {
    // The unreadable RPU is built from profile 5 and stands before a profile 7 one. A reader that
    // accepted it would answer 5, so the answer 7 shows that it was skipped and the search went
    // on.
    Bytes broken = rpu(varnu::testing::profile5Spec());
    broken.back() = 0x81;
    const Bytes packet = varnu::testing::lengthPrefixed({kSlice, broken, rpu(varnu::testing::profile7Spec(false))});
    EXPECT_EQ(DolbyVisionRecordAudit::rpuProfile(packet, 4, false), (DolbyVisionRecordAudit::RPUProfile{7, true}));
    const Bytes annexB = varnu::testing::annexB({kSlice, rpu(varnu::testing::profile81Spec())});
    EXPECT_EQ(DolbyVisionRecordAudit::rpuProfile(annexB, 0, true), (DolbyVisionRecordAudit::RPUProfile{8, true}));
    // With the broken RPU as the only one, nothing is found; this also confirms that the changed
    // last byte does make it unreadable.
    EXPECT_FALSE(DolbyVisionRecordAudit::rpuProfile(varnu::testing::lengthPrefixed({kSlice, broken}), 4, false).found);

    auto fel = packetWith(varnu::testing::lengthPrefixed({kSlice, broken, rpu(varnu::testing::profile7Spec(true))}));
    EXPECT_EQ(DoviRpuConverter::enhancementLayerType(*fel, VideoNALFraming::lengthPrefixed(4)), "FEL");
    auto mel = packetWith(varnu::testing::annexB({rpu(varnu::testing::profile7Spec(false))}));
    EXPECT_EQ(DoviRpuConverter::enhancementLayerType(*mel, VideoNALFraming::annexB()), "MEL");
    auto p81 = packetWith(varnu::testing::lengthPrefixed({rpu(varnu::testing::profile81Spec())}));
    // Profile 8.1 has no enhancement layer, so there is no type to name even though the RPU itself
    // can be read.
    EXPECT_EQ(DoviRpuConverter::enhancementLayerType(*p81, VideoNALFraming::lengthPrefixed(4)), std::nullopt);
}

TEST(DoviRpuConverter, CorruptedPacketsAreRewrittenSafelyOrLeftAlone) {
    // The fixed seed gives the same random sequence in each run, so a failing round can be
    // repeated.
    std::mt19937 random(0xD07Eu);
    for (const auto& f : kFramings) {
        const Bytes base = f.pack({kSlice, kEnhancementA, rpu(varnu::testing::profile7Spec(true)), kEnhancementB});
        for (int i = 0; i < 3000; ++i) {
            const Bytes corrupted = varnu::testing::corruptBytes(base, random);
            auto packet = packetWith(corrupted);
            // The results of these two readers are ignored because damaged bytes may lead to any
            // answer; they are called to run over the damage. The length size 4 is passed for
            // Annex-B as well, together with the flag that selects that framing.
            DoviRpuConverter::enhancementLayerType(*packet, f.framing);
            DolbyVisionRecordAudit::rpuProfile(corrupted, 4, f.framing.isAnnexB());
            const bool converted = DoviRpuConverter::convertPacketToProfile81(*packet, f.framing);
            const Bytes after = payloadOf(*packet);
            // An unchanged packet is a valid outcome for damaged input. The checks below apply
            // only once the bytes differ from what went in.
            if (after == corrupted) continue;
            // A rewritten packet holds whole units in its framing, none of them an enhancement layer, and
            // its RPUs are profile 8.1.
            const auto end = walkNALUnits(after, f.framing, [&](std::span<const std::uint8_t> unit) {
                EXPECT_NE((unit[0] >> 1) & 0x3F, 63);
                // The mask 0x7E keeps just the type bits of the first byte, and type 62, the RPU,
                // gives 62 << 1 = 0x7C. The unit is packed again on its own so that the profile
                // read belongs to this RPU and not to an earlier one in the packet.
                if ((unit[0] & 0x7E) == 0x7C) {
                    EXPECT_EQ(DolbyVisionRecordAudit::rpuProfile(f.pack({Bytes(unit.begin(), unit.end())}), 4, f.framing.isAnnexB()),
                              (DolbyVisionRecordAudit::RPUProfile{8, true}));
                }
                return true;
            });
            // The walk has to reach the end of the payload, so no cut unit or stray bytes may
            // remain behind the last one.
            EXPECT_EQ(end, NALWalkEnd::complete);
            (void)converted;
        }
    }
    for (int i = 0; i < 3000; ++i) {
        // A small valid record to damage: 22 header bytes, one array of type 32 (0xA0 & 0x3F), two
        // units in it, with lengths 3 and 2. The counts and lengths lie among the damaged bytes,
        // so the reader meets values that point past the end.
        Bytes hvcC(22, 0);
        hvcC[0] = 1;
        hvcC.insert(hvcC.end(), {1, 0xA0, 0, 2, 0, 3, 0x40, 0x01, 0x0C, 0, 2, 0x42, 0x01});
        DoviRpuConverter::hvcCParameterSets(varnu::testing::corruptBytes(hvcC, random));
    }
}

TEST(DoviRpuConverter, ListsTheParameterSetsOfAnHvcCRecord) {
    const Bytes vps = {0x40, 0x01, 0x0C}, sps = {0x42, 0x01, 0x01, 0x02}, pps = {0x44, 0x01, 0xC1};
    // The header takes 22 bytes, so the number of arrays lands at index 22.
    Bytes hvcC(22, 0);
    hvcC[0] = 1;
    hvcC.push_back(3);
    for (const auto& [type, unit] : {std::pair{32, vps}, std::pair{33, sps}, std::pair{34, pps}}) {
        // Each array is a type byte, a two-byte unit count and then a two-byte length before each
        // unit. The VPS becomes A0 00 01 00 03 40 01 0C.
        hvcC.insert(hvcC.end(), {static_cast<std::uint8_t>(0x80 | type), 0, 1, 0, static_cast<std::uint8_t>(unit.size())});
        hvcC.insert(hvcC.end(), unit.begin(), unit.end());
    }
    EXPECT_EQ(DoviRpuConverter::hvcCParameterSets(hvcC), (Units{vps, sps, pps}));
    // The PPS still announces three bytes but only two are left. The sets read before it are kept.
    Bytes cut(hvcC.begin(), hvcC.end() - 1);
    EXPECT_EQ(DoviRpuConverter::hvcCParameterSets(cut), (Units{vps, sps})) << "a unit past the end stops the walk";
    Bytes noArrays = hvcC;
    // The three arrays are still there; a count of 0 must be enough to ignore them.
    noArrays[22] = 0;
    EXPECT_TRUE(DoviRpuConverter::hvcCParameterSets(noArrays).empty());
    // Byte 22 announces one array and the record ends right there, so the array header itself is
    // out of reach.
    EXPECT_TRUE(DoviRpuConverter::hvcCParameterSets(Bytes(23, 1)).empty());
}

}  // namespace
}  // namespace halvex
