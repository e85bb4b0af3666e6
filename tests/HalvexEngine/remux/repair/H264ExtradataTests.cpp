// H.264 parameter-set readers: SPS and PPS in avcC and Annex-B extradata, emulation prevention, the
// picture size and frame/field flag of SPS built element by element, IDR detection.
#include <gtest/gtest.h>

#include "HalvexEngine/remux/repair/H264Extradata.h"
#include "HalvexEngine/remux/session/CodecRoute.h"
#include "tests/HalvexEngine/remux/repair/support/BitWriter.h"
#include "tests/support/core/ByteCorruption.h"

namespace halvex {
namespace {

using Bytes = std::vector<std::uint8_t>;
using varnu::testing::BitWriter;

// The defaults describe a progressive 1920x1080 picture, so each case changes only the field it is
// about. buildSPS writes these values as they are and does not check that they fit together.
struct SPSFields {
    // buildSPS writes the chroma, bit depth and scaling fields for 100 only; any other value
    // leaves them out.
    int profileIdc = 100;
    bool frameMbsOnly = true;
    // Macroblocks are 16 pixels wide: (119 + 1) * 16 = 1920.
    int widthMbsMinus1 = 119;
    // For frame-only pictures a map unit is one macroblock row: (67 + 1) * 16 = 1088 lines before
    // cropping.
    int heightMapUnitsMinus1 = 67;
    // Counted in crop units, not lines. With 4:2:0 and frame-only coding a unit is two lines, so 4
    // removes 8 lines and 1088 becomes 1080. Zero leaves out the whole crop group.
    int cropBottom = 4;
    int chromaFormatIdc = 1;
    // Sets the flag that announces scaling matrices but clears the flag of each list, so no list
    // data follows.
    bool scalingMatrixWithEmptyLists = false;
    int picOrderCntType = 0;
};

// seq_parameter_set_rbsp as a NAL unit (header byte 0x67), escaped.
Bytes buildSPS(const SPSFields& f) {
    BitWriter w;
    // Profile, constraint flags and level are whole bytes and become bytes 1 to 3 of the unit,
    // which avcC copies into its header.
    w.bits(static_cast<std::uint64_t>(f.profileIdc), 8).bits(0, 8).bits(40, 8);
    w.ue(0);
    if (f.profileIdc == 100) {
        w.ue(static_cast<std::uint64_t>(f.chromaFormatIdc));
        // The separate colour plane flag exists for 4:4:4 only; writing it for other formats would
        // shift all later fields by one bit.
        if (f.chromaFormatIdc == 3) w.bit(false);
        w.ue(0).ue(0).bit(false);
        w.bit(f.scalingMatrixWithEmptyLists);
        // One clear flag for each list: 4:4:4 has 12 lists, the other formats have 8. A parser
        // that assumes 8 for 4:4:4 loses its place here.
        if (f.scalingMatrixWithEmptyLists) w.bits(0, f.chromaFormatIdc == 3 ? 12 : 8);
    }
    w.ue(0);
    w.ue(static_cast<std::uint64_t>(f.picOrderCntType));
    if (f.picOrderCntType == 0) {
        w.ue(2);
    } else if (f.picOrderCntType == 1) {
        // The ue(2) is the length of the cycle and has to match the two signed offsets after it, 4
        // and -3. The negative values make the parser read signed Exp-Golomb codes.
        w.bit(false).se(-2).se(1).ue(2).se(4).se(-3);
    }
    w.ue(4).bit(false);
    w.ue(static_cast<std::uint64_t>(f.widthMbsMinus1)).ue(static_cast<std::uint64_t>(f.heightMapUnitsMinus1));
    w.bit(f.frameMbsOnly);
    // The adaptive frame/field flag is present only when field coding is allowed.
    if (!f.frameMbsOnly) w.bit(true);
    w.bit(true);
    w.bit(f.cropBottom != 0);
    // The order is left, right, top, bottom; the first three stay 0.
    if (f.cropBottom != 0) w.ue(0).ue(0).ue(0).ue(static_cast<std::uint64_t>(f.cropBottom));
    w.bit(false);  // vui_parameters_present_flag
    w.trailing();
    Bytes nal{0x67};
    // Escaping comes after the trailing bits, since it works on finished bytes. The header byte is
    // put in front separately.
    const auto escaped = varnu::testing::escapeNAL(w.bytes());
    nal.insert(nal.end(), escaped.begin(), escaped.end());
    return nal;
}

// 0x68 & 0x1F = 8 marks a PPS, where the SPS header 0x67 gives 7.
const Bytes kPPS{0x68, 0xEB, 0xE3, 0xCB, 0x22, 0xC0};

// Writes a record with one PPS and with the SPS only if spsCount is above 0. The count goes into
// the low five bits of byte 5, but at most one SPS is written, so callers pass 0 or 1. The SPS
// needs at least four bytes because its profile, constraint and level bytes are copied into the
// header.
Bytes avcC(const Bytes& sps, int spsCount) {
    Bytes record{1, sps[1], sps[2], sps[3], 0xFF, static_cast<std::uint8_t>(0xE0 | spsCount)};
    if (spsCount > 0) {
        record.push_back(static_cast<std::uint8_t>(sps.size() >> 8));
        record.push_back(static_cast<std::uint8_t>(sps.size()));
        record.insert(record.end(), sps.begin(), sps.end());
    }
    record.push_back(1);
    record.push_back(0);
    record.push_back(static_cast<std::uint8_t>(kPPS.size()));
    record.insert(record.end(), kPPS.begin(), kPPS.end());
    return record;
}

// Both start code lengths are legal in Annex-B; the flag chooses between 00 00 00 01 and 00 00 01
// for all units.
Bytes annexB(std::initializer_list<Bytes> units, bool fourByteStartCodes = true) {
    Bytes out;
    for (const auto& unit : units) {
        if (fourByteStartCodes) out.push_back(0);
        out.insert(out.end(), {0, 0, 1});
        out.insert(out.end(), unit.begin(), unit.end());
    }
    return out;
}

TEST(H264Extradata, FindsTheFirstSPSInAvcCAndAnnexBExtradata) {
    const Bytes sps = buildSPS({});
    EXPECT_EQ(H264Extradata::firstSPS(avcC(sps, 1)), sps);
    EXPECT_EQ(H264Extradata::firstSPS(annexB({sps, kPPS})), sps);
    // A delimiter unit (type 9) comes first and the start codes have three bytes, so the reader
    // has to search by unit type and accept the short code.
    EXPECT_EQ(H264Extradata::firstSPS(annexB({Bytes{0x09, 0xF0}, sps, kPPS}, false)), sps);
    EXPECT_FALSE(H264Extradata::firstSPS(avcC(sps, 0))) << "an SPS count of 0 gives no SPS";
    EXPECT_FALSE(H264Extradata::firstSPS(annexB({sps}))) << "Annex-B without a PPS gives no SPS";
    EXPECT_FALSE(H264Extradata::firstSPS(Bytes{1}));
    Bytes truncated = avcC(sps, 1);
    // Six header bytes and the two length bytes leave four bytes of the SPS, fewer than its length
    // announces.
    truncated.resize(12);
    EXPECT_FALSE(H264Extradata::firstSPS(truncated));
    // The PPS comes first in the data, yet the pair is ordered by type: SPS first, PPS second.
    const auto sets = H264Extradata::annexBParameterSets(annexB({kPPS, sps}));
    ASSERT_TRUE(sets);
    EXPECT_EQ(sets->first, sps);
    EXPECT_EQ(sets->second, kPPS);
}

TEST(H264Extradata, RemovesOnlyRealEmulationPreventionBytes) {
    struct Case {
        Bytes in, out;
    };
    // A 03 is removed only after two zero bytes and before a byte of at most 3. So 00 00 03 04
    // keeps it, a 03 at the very end has no byte after it and stays, and a single zero before it
    // is not enough. In the fourth case the zero count starts again after the removed byte, which
    // lets the second 03 go as well.
    const std::vector<Case> cases = {
        {{0x00, 0x00, 0x03, 0x01}, {0x00, 0x00, 0x01}},
        {{0x00, 0x00, 0x03, 0x04}, {0x00, 0x00, 0x03, 0x04}},
        {{0x05, 0x00, 0x00, 0x03}, {0x05, 0x00, 0x00, 0x03}},
        {{0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x02}, {0x00, 0x00, 0x00, 0x00, 0x02}},
        {{0x00, 0x03, 0x01}, {0x00, 0x03, 0x01}},
    };
    for (const auto& c : cases) EXPECT_EQ(H264Extradata::removeEmulationPrevention(c.in), c.out);
}

TEST(H264Extradata, ReadsCroppedSizeAndFrameCodingFromTheSPS) {
    struct Case {
        const char* name;
        SPSFields fields;
        std::optional<H264Extradata::SPSInfo> expected;
    };
    SPSFields fields;
    fields.frameMbsOnly = false;
    // With field coding a map unit covers two macroblock rows: 34 * 2 * 16 = 1088. The crop unit
    // doubles to four lines, so a bottom crop of 2 again removes 8.
    fields.heightMapUnitsMinus1 = 33;
    fields.cropBottom = 2;
    SPSFields scaling;
    scaling.scalingMatrixWithEmptyLists = true;
    SPSFields main;
    main.profileIdc = 77;
    SPSFields cycle;
    cycle.picOrderCntType = 1;
    SPSFields yuv444;
    yuv444.chromaFormatIdc = 3;
    // 4:4:4 has no subsampled chroma, so a crop unit is one line and 8 units are needed for the
    // same 1080.
    yuv444.cropBottom = 8;
    SPSFields overCropped;
    // 544 units of two lines remove all 1088 lines. The parser must give no result instead of a
    // height of 0.
    overCropped.cropBottom = 544;
    const std::vector<Case> cases = {
        {"progressive 1088 with bottom crop 4", {}, H264Extradata::SPSInfo{1920, 1080, true}},
        {"field-coded 34 map units with bottom crop 2", fields, H264Extradata::SPSInfo{1920, 1080, false}},
        {"scaling matrix present, every list flag clear", scaling, H264Extradata::SPSInfo{1920, 1080, true}},
        {"Main profile (no chroma format fields)", main, H264Extradata::SPSInfo{1920, 1080, true}},
        {"picture order type 1 with its cycle", cycle, H264Extradata::SPSInfo{1920, 1080, true}},
        {"4:4:4 crops in single lines", yuv444, H264Extradata::SPSInfo{1920, 1080, true}},
        {"cropped to nothing", overCropped, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(H264Extradata::parseSPS(buildSPS(c.fields)), c.expected);
    }
    Bytes truncated = buildSPS({});
    // The six bytes left are 67 64 00 28 AC D9. They end inside the reference frame count, ahead
    // of the picture width, so the parser runs out of bits before it knows a size.
    truncated.resize(6);
    EXPECT_FALSE(H264Extradata::parseSPS(truncated));
    EXPECT_FALSE(H264Extradata::parseSPS(kPPS)) << "a PPS is not an SPS";
    EXPECT_FALSE(H264Extradata::parseSPS(Bytes{0x67}));
}

TEST(H264Extradata, RecognisesIDRSlicesInAnnexBData) {
    // 0x65 & 0x1F = 5 is an IDR slice and is found behind the delimiter; 0x41 gives type 1, an
    // ordinary slice.
    EXPECT_TRUE(H264Extradata::containsIDRSlice(annexB({Bytes{0x09, 0x10}, Bytes{0x65, 0x88, 0x84}})));
    EXPECT_FALSE(H264Extradata::containsIDRSlice(annexB({Bytes{0x41, 0x9A, 0x02}})));
    EXPECT_FALSE(H264Extradata::containsIDRSlice(Bytes{0x65, 0x88}));  // no start code
}

TEST(H264Extradata, CorruptedParameterSetsAreRefusedOrReadWithinTheirBytes) {
    std::mt19937 random(0x5B5u);
    SPSFields scaling;
    scaling.scalingMatrixWithEmptyLists = true;
    // One base for each form the readers take: an avcC record, Annex-B data with scaling flags,
    // and a bare SPS unit.
    const std::vector<Bytes> bases = {avcC(buildSPS({}), 1), annexB({buildSPS(scaling), kPPS}), buildSPS({})};
    for (const auto& base : bases) {
        for (int i = 0; i < 4000; ++i) {
            const Bytes corrupted = varnu::testing::corruptBytes(base, random);
            if (const auto sps = H264Extradata::firstSPS(corrupted)) H264Extradata::parseSPS(*sps);
            // Damage may change the size to any value, so the only demand is that a reported size
            // has no side below 1.
            if (const auto info = H264Extradata::parseSPS(corrupted)) {
                EXPECT_GE(info->width, 1);
                EXPECT_GE(info->height, 1);
            }
            // The remaining readers run over the same bytes with their results ignored.
            // hevcCodecString gets H.264 data here, which is simply more input that does not match
            // its format.
            H264Extradata::containsIDRSlice(corrupted);
            H264Extradata::removeEmulationPrevention(corrupted);
            CodecRouteBuilder::avc1CodecString(corrupted);
            CodecRouteBuilder::hevcCodecString(corrupted, "hvc1");
        }
    }
}

}  // namespace
}  // namespace halvex
