// The codec route: one table of streams and session settings against the route each must get, plus
// the codec strings, the failure for profiles no route presents, and the log lines of the decisions.
#include <gtest/gtest.h>

#include <mutex>

#include "HalvexEngine/log/EngineLog.h"
#include "HalvexEngine/remux/session/CodecRoute.h"
#include "HalvexEngine/remux/session/HLSVideoEngineError.h"
#include "tests/support/engine/EngineLogCapture.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dovi_meta.h>
}

namespace halvex {
namespace {

// hvcC: profile space 0, Main 10 (2), compatibility 0x20000000, tier 0, level 153, constraints B0.
const std::vector<std::uint8_t> kHvcC = {1, 0x02, 0x20, 0x00, 0x00, 0x00, 0xB0, 0, 0, 0, 0, 0, 153,
                                         0xF0, 0x00, 0xFC, 0xFD, 0xFA, 0xFA, 0x00, 0x00, 0x0F, 0x00};

// An HEVC input with kHvcC as its extradata. With the defaults it has no Dolby Vision record and
// unspecified transfer and matrix, as a genuine profile 5 stream has. The primaries are not set
// here, and the log test expects 2 for them.
CodecRouteInput hevc(std::optional<std::array<std::uint8_t, 8>> record = std::nullopt, int transfer = AVCOL_TRC_UNSPECIFIED,
                     int matrix = AVCOL_SPC_UNSPECIFIED) {
    CodecRouteInput input;
    input.codecID = AV_CODEC_ID_HEVC;
    input.extradata = kHvcC;
    input.doviRecord = record;
    // The same level as byte 12 of kHvcC, so a codec string reads L153 whether its level comes
    // from this field or from the extradata.
    input.level = 153;
    input.colorTransfer = transfer;
    input.colorSpace = matrix;
    return input;
}

// The record's bytes in order: version 1.0, profile, level, the flags for RPU, enhancement layer
// and base layer, then the compatibility id. Only profile 7 gets the enhancement layer flag here.
// record(8, 6, 1) is {1, 0, 8, 6, 1, 0, 1, 1}.
std::array<std::uint8_t, 8> record(int profile, int level, int compat) {
    return {1, 0, static_cast<std::uint8_t>(profile), static_cast<std::uint8_t>(level), 1, static_cast<std::uint8_t>(profile == 7 ? 1 : 0), 1,
            static_cast<std::uint8_t>(compat)};
}

CodecRouteSettings dvMode() {
    CodecRouteSettings s;
    s.dvModeAvailable = true;
    return s;
}

// Starts from dvMode(), so a stripped record in these cases comes from the handling and not from a
// missing Dolby Vision mode.
CodecRouteSettings baseLayerOnly() {
    CodecRouteSettings s = dvMode();
    s.dolbyVisionHandling = DolbyVisionHandling::baseLayerOnly;
    return s;
}

// Arguments follow the order of CodecRoute's fields: sample entry tag, video range, codec string,
// supplemental codec string, what becomes of the container's Dolby Vision record, whether profile
// 7 is converted to 8.1, and the variant.
CodecRoute route(std::string tag, HLSVideoRange range, std::string codecs, std::optional<std::string> supplemental,
                 DoviConfigPolicy policy, bool convert, DVVariant variant) {
    return {std::move(tag), range, std::move(codecs), std::move(supplemental), policy, convert, variant};
}

struct Case {
    const char* name;
    CodecRouteInput input;
    CodecRouteSettings settings;
    CodecRoute expected;
};

// Each row is a stream, the settings and the complete route expected. Rows come in near pairs that
// differ in one input, so a failing row shows which input its decision hangs on.
TEST(CodecRoute, EachStreamAndSettingGetsItsRoute) {
    // These constants have the values 16 for PQ, 18 for HLG and 9 for the BT.2020 matrix, the
    // numbers that appear in the AV1 strings and in the log lines.
    const auto pq = AVCOL_TRC_SMPTE2084;
    const auto hlg = AVCOL_TRC_ARIB_STD_B67;
    const auto bt2020 = AVCOL_SPC_BT2020_NCL;
    // Nothing but the codec id is set, so the string must come from defaults: Main 10 at L150.
    CodecRouteInput bareHevc;
    bareHevc.codecID = AV_CODEC_ID_HEVC;
    CodecRouteInput av1;
    av1.codecID = AV_CODEC_ID_AV1;
    // Not an AV1 profile, which run from 0 to 2. The expected string has profile 0, level 08 in
    // place of 31, and 10 bits although no depth is set.
    av1.profile = 5;
    av1.level = 31;
    av1.colorTransfer = pq;
    // Copied after the PQ transfer is set, so it keeps it. Its own profile and level are then
    // replaced by usable ones, and level 13 is printed as given.
    CodecRouteInput av1dv = av1;
    av1dv.doviRecord = record(10, 9, 1);
    av1dv.bitsPerRawSample = 10;
    av1dv.profile = 0;
    av1dv.level = 13;
    CodecRouteInput h264;
    h264.codecID = AV_CODEC_ID_H264;
    // A start code and an access unit delimiter, with no parameter set to read a profile from. The
    // route falls back to avc1.640028, High at level 4.0.
    h264.extradata = {0, 0, 1, 0x09, 0xF0};
    CodecRouteInput h264dv = h264;
    h264dv.doviRecord = record(9, 5, 2);
    CodecRouteSettings noDv;
    // Dolby Vision mode is left at its default here and in keepTag, so each of the two shows what
    // its one flag does alone.
    CodecRouteSettings forceDv;
    forceDv.forceDolbyVisionOnNonDVDisplay = true;
    CodecRouteSettings keepTag;
    keepTag.keepDvh1TagWithoutDV = true;
    // The profile read from the stream's RPU outweighs the container's record: a record of profile
    // 5 is then routed as 8.1.
    CodecRouteSettings rpuSays8 = dvMode();
    rpuSays8.dolbyVisionRPUProfile = 8;
    // Expected without the constraint byte for profiles 8.1 and 8.4 and for profile 7, even where
    // its record is stripped for want of Dolby Vision. The variant with ".b0" is expected where
    // the stream goes out as plain HEVC: HDR10, profile 8.2 and the base layer alone.
    const std::string fixed = "hvc1.2.4.L153";
    const std::string fromRecord = "hvc1.2.4.L153.b0";

    // Points easy to miss: a Dolby Vision level of 0 prints as 06; compatibility 6 on profile 8 is
    // treated as 1 and gives "/db1p", while HLG compatibility 4 gives "/db4h"; a forced 8.1 stream
    // is labelled profile 5 but keeps the variant profile81. Base layer only strips profile 5 when
    // HDR colour tags are present; with unspecified tags it stays dvh1, since a real profile 5 has
    // no base layer that plays on its own.
    const std::vector<Case> cases = {
        {"HEVC without extradata and level 0", bareHevc, dvMode(),
         route("hvc1", HLSVideoRange::sdr, "hvc1.2.4.L150", std::nullopt, DoviConfigPolicy::keep, false, DVVariant::none)},
        {"plain HDR10 HEVC", hevc(std::nullopt, pq, bt2020), dvMode(),
         route("hvc1", HLSVideoRange::pq, fromRecord, std::nullopt, DoviConfigPolicy::keep, false, DVVariant::none)},
        {"profile 5", hevc(record(5, 6, 0)), dvMode(),
         route("dvh1", HLSVideoRange::pq, "dvh1.05.06", std::nullopt, DoviConfigPolicy::keep, false, DVVariant::profile5)},
        {"profile 5 at level 0 prints 06", hevc(record(5, 0, 0)), dvMode(),
         route("dvh1", HLSVideoRange::pq, "dvh1.05.06", std::nullopt, DoviConfigPolicy::keep, false, DVVariant::profile5)},
        {"profile 8.1", hevc(record(8, 6, 1), pq, bt2020), dvMode(),
         route("hvc1", HLSVideoRange::pq, fixed, "dvh1.08.06/db1p", DoviConfigPolicy::keep, false, DVVariant::profile81)},
        {"profile 8 compat 6", hevc(record(8, 9, 6), pq, bt2020), dvMode(),
         route("hvc1", HLSVideoRange::pq, fixed, "dvh1.08.09/db1p", DoviConfigPolicy::rewriteToProfile81, false,
               DVVariant::profile81)},
        {"profile 8.1 forced on a display without Dolby Vision", hevc(record(8, 6, 1), pq, bt2020), forceDv,
         route("dvh1", HLSVideoRange::pq, "dvh1.05.06", std::nullopt, DoviConfigPolicy::rewriteToProfile5, false,
               DVVariant::profile81)},
        {"profile 8.4", hevc(record(8, 6, 4), hlg, bt2020), dvMode(),
         route("hvc1", HLSVideoRange::hlg, fixed, "dvh1.08.06/db4h", DoviConfigPolicy::keep, false, DVVariant::profile84)},
        {"profile 8.2", hevc(record(8, 6, 2)), dvMode(),
         route("hvc1", HLSVideoRange::sdr, fromRecord, std::nullopt, DoviConfigPolicy::strip, false, DVVariant::profile82)},
        {"profile 7 with Dolby Vision mode", hevc(record(7, 6, 6), pq, bt2020), dvMode(),
         route("hvc1", HLSVideoRange::pq, fixed, "dvh1.08.06/db1p", DoviConfigPolicy::rewriteToProfile81, true,
               DVVariant::profile7)},
        {"profile 7 keeping the tag", hevc(record(7, 6, 6), pq, bt2020), keepTag,
         route("hvc1", HLSVideoRange::pq, fixed, "dvh1.08.06/db1p", DoviConfigPolicy::rewriteToProfile81, true,
               DVVariant::profile7)},
        {"profile 7 without either", hevc(record(7, 6, 6), pq, bt2020), noDv,
         route("hvc1", HLSVideoRange::pq, fixed, std::nullopt, DoviConfigPolicy::strip, false, DVVariant::profile7)},
        {"profile 5 record over HDR tags contradicted by an 8 RPU", hevc(record(5, 6, 0), pq, bt2020), rpuSays8,
         route("hvc1", HLSVideoRange::pq, fixed, "dvh1.08.06/db1p", DoviConfigPolicy::rewriteToProfile81, false,
               DVVariant::profile81)},
        {"profile 5 over HDR tags, base layer only", hevc(record(5, 6, 0), pq, bt2020), baseLayerOnly(),
         route("hvc1", HLSVideoRange::pq, fromRecord, std::nullopt, DoviConfigPolicy::strip, false, DVVariant::profile5)},
        {"genuine profile 5, base layer only", hevc(record(5, 6, 0)), baseLayerOnly(),
         route("dvh1", HLSVideoRange::pq, "dvh1.05.06", std::nullopt, DoviConfigPolicy::keep, false, DVVariant::profile5)},
        {"profile 7, base layer only", hevc(record(7, 6, 6), pq, bt2020), baseLayerOnly(),
         route("hvc1", HLSVideoRange::pq, fromRecord, std::nullopt, DoviConfigPolicy::strip, false, DVVariant::profile7)},
        {"AV1 level 31 and profile 5", av1, dvMode(),
         route("av01", HLSVideoRange::pq, "av01.0.08M.10.0.111.09.16.09.0", std::nullopt, DoviConfigPolicy::keep, false,
               DVVariant::none)},
        {"AV1 profile 10.1", av1dv, dvMode(),
         route("av01", HLSVideoRange::pq, "av01.0.13M.10.0.111.09.16.09.0", "dav1.10.09/db1p", DoviConfigPolicy::keep,
               false, DVVariant::av1Profile101)},
        {"AV1 profile 10.1 without Dolby Vision mode", av1dv, noDv,
         route("av01", HLSVideoRange::pq, "av01.0.13M.10.0.111.09.16.09.0", std::nullopt, DoviConfigPolicy::keep, false,
               DVVariant::none)},
        {"AV1 profile 10.1, base layer only", av1dv, baseLayerOnly(),
         route("av01", HLSVideoRange::pq, "av01.0.13M.10.0.111.09.16.09.0", std::nullopt, DoviConfigPolicy::strip, false,
               DVVariant::av1Profile101)},
        {"H.264 with Annex-B extradata and no parameter sets", h264, dvMode(),
         route("avc1", HLSVideoRange::sdr, "avc1.640028", std::nullopt, DoviConfigPolicy::keep, false, DVVariant::none)},
        {"H.264 with a profile 9 record", h264dv, dvMode(),
         route("avc1", HLSVideoRange::sdr, "avc1.640028", std::nullopt, DoviConfigPolicy::strip, false, DVVariant::none)},
    };
    for (const auto& c : cases) {
        // Names the row in any failure below; the loop goes on, so one run reports every wrong
        // row.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CodecRouteBuilder(c.settings).makeCodecRoute(c.input), c.expected);
    }
}

TEST(CodecRoute, ProfilesNoRoutePresentsFailTheStart) {
    // Caught by hand rather than with EXPECT_THROW because the error's fields are checked too: it
    // must carry the profile and compatibility id of the refused record.
    try {
        CodecRouteBuilder(dvMode()).makeCodecRoute(hevc(record(4, 6, 2)));
        FAIL() << "profile 4 must be refused";
    } catch (const HLSVideoEngineError& error) {
        EXPECT_EQ(error.kind(), HLSVideoEngineError::Kind::unsupportedDVProfile);
        EXPECT_EQ(error.profile(), 4);
        EXPECT_EQ(error.compatID(), 2);
    }
    CodecRouteInput av1;
    av1.codecID = AV_CODEC_ID_AV1;
    av1.doviRecord = record(9, 6, 1);
    EXPECT_THROW(CodecRouteBuilder(dvMode()).makeCodecRoute(av1), HLSVideoEngineError);
    // The same input as above; only Dolby Vision mode differs. Without it the record is not
    // consulted, so a profile that has no route does no harm.
    EXPECT_NO_THROW(CodecRouteBuilder(CodecRouteSettings{}).makeCodecRoute(av1)) << "a disregarded record is not routed";
}

TEST(CodecRoute, BuildsCodecStringsFromRecordsAndParameters) {
    // From kHvcC: byte 1 gives space 0, tier 0 and profile 2; the compatibility flags 0x20000000
    // are printed in reversed bit order, hence 4; byte 12 gives L153. Of the six constraint bytes
    // the trailing zeros are dropped, which leaves b0.
    EXPECT_EQ(CodecRouteBuilder::hevcCodecString(kHvcC, "hvc1"), "hvc1.2.4.L153.b0");
    auto noConstraints = kHvcC;
    // Byte 6 is the first constraint byte. With all six at zero the string ends at the level.
    noConstraints[6] = 0;
    EXPECT_EQ(CodecRouteBuilder::hevcCodecString(noConstraints, "hvc1"), "hvc1.2.4.L153");
    auto highTier = kHvcC;
    highTier[1] = 0x40 | 0x20 | 0x01;  // profile space 1, tier 1, Main
    // 0x60000000 in reversed bit order is 6.
    highTier[2] = 0x60;
    // The fourth constraint byte. The zeros before it must now be printed, since only trailing
    // ones may go: b0.00.00.01.
    highTier[9] = 0x01;
    EXPECT_EQ(CodecRouteBuilder::hevcCodecString(highTier, "hvc1"), "hvc1.A1.6.H153.b0.00.00.01");
    // An avcC record: the three bytes after the version are profile, constraints and level, and
    // are printed as they stand.
    EXPECT_EQ(CodecRouteBuilder::avc1CodecString(std::vector<std::uint8_t>{1, 0x64, 0x00, 0x1F, 0xFF}), "avc1.64001F");
    // FFmpeg's profile constants hold the constraint flags above the low byte. Constrained
    // Baseline is 0x42 with constraint set 1, printed as 40, and level 30 is 1E. The intra profile
    // below has constraint set 3, printed as 10.
    EXPECT_EQ(CodecRouteBuilder::avc1CodecString(FF_PROFILE_H264_CONSTRAINED_BASELINE, 30), "avc1.42401E");
    EXPECT_EQ(CodecRouteBuilder::avc1CodecString(FF_PROFILE_H264_HIGH_444_INTRA, 51), "avc1.F41033");
    EXPECT_EQ(CodecRouteBuilder::avc1CodecString(0, 0), "avc1.640028");
    CodecRouteInput annexB;
    annexB.codecID = AV_CODEC_ID_H264;
    // Annex B: after the first start code, 0x67 is a sequence parameter set whose next three
    // bytes, 4D 40 1E, make up the string. The picture parameter set that follows adds nothing to
    // it.
    annexB.extradata = {0, 0, 0, 1, 0x67, 0x4D, 0x40, 0x1E, 0xAA, 0, 0, 0, 1, 0x68, 0xEE};
    EXPECT_EQ(CodecRouteBuilder::avc1CodecString(annexB), "avc1.4D401E");
}

TEST(CodecRoute, ReadsTheRecordFromTheStreamSideData) {
    AVFormatContext* context = avformat_alloc_context();
    AVStream* stream = avformat_new_stream(context, nullptr);
    stream->codecpar->codec_id = AV_CODEC_ID_HEVC;
    EXPECT_FALSE(CodecRouteBuilder::doviRecord(*stream));
    // The stream owns this side data, so freeing the context at the end releases it as well.
    auto* conf = reinterpret_cast<AVDOVIDecoderConfigurationRecord*>(
        av_stream_new_side_data(stream, AV_PKT_DATA_DOVI_CONF, sizeof(AVDOVIDecoderConfigurationRecord)));
    *conf = AVDOVIDecoderConfigurationRecord{1, 0, 8, 6, 1, 0, 1, 1};
    // Checks the byte order of record() against FFmpeg's own structure, which the other tests here
    // rely on.
    EXPECT_EQ(CodecRouteBuilder::doviRecord(*stream), record(8, 6, 1));
    EXPECT_EQ(CodecRouteBuilder(dvMode()).makeCodecRoute(*stream).dvVariant, DVVariant::profile81);
    avformat_free_context(context);
}

TEST(CodecRoute, LogsTheDecisionsThatHaveAHistory) {
    // Must exist before the first builder runs, as it collects the lines that are compared at the
    // end.
    varnu::testing::EngineLogCapture log;
    CodecRouteSettings rpuSays7 = dvMode();
    rpuSays7.dolbyVisionRPUProfile = 7;
    // The contradiction is logged first, and the source line after it already shows profile 7.
    // Compatibility 0 and el=0 still come from the record, so only the profile is replaced.
    CodecRouteBuilder(rpuSays7).makeCodecRoute(hevc(record(5, 6, 0), AVCOL_TRC_SMPTE2084, AVCOL_SPC_BT2020_NCL));
    CodecRouteBuilder(dvMode()).makeCodecRoute(hevc(record(8, 6, 6)));
    CodecRouteSettings forceDv;
    forceDv.forceDolbyVisionOnNonDVDisplay = true;
    CodecRouteBuilder(forceDv).makeCodecRoute(hevc(record(8, 6, 1)));
    CodecRouteBuilder(baseLayerOnly()).makeCodecRoute(hevc(record(7, 6, 6)));
    // The same stream as in the first call but without an RPU profile. Nothing contradicts the
    // record, so it stands and a warning about the colour tags is logged.
    CodecRouteBuilder(dvMode()).makeCodecRoute(hevc(record(5, 6, 0), AVCOL_TRC_SMPTE2084, AVCOL_SPC_BT2020_NCL));
    const std::vector<std::string> expected = {
        "[HLSVideoEngine] HV#532: DV Profile 5 record contradicted by its own RPU (RPU reads profile 7); serving it as "
        "Profile 7, not as Profile 5. A Profile 5 RPU cannot carry a residual or an NLQ",
        "[HLSVideoEngine] DV source: profile=7 compat=0 level=6 rpu=1 el=0 bl=1 color_primaries=2 color_trc=16 color_space=9",
        "[HLSVideoEngine] DV source: profile=8 compat=6 level=6 rpu=1 el=0 bl=1 color_primaries=2 color_trc=2 color_space=2",
        "[HLSVideoEngine] HEVC DV Profile 8 with invalid compat=6 (\"P8.6\"); normalizing container dvcC to P8.1 (compat=1)",
        "[HLSVideoEngine] DV source: profile=8 compat=1 level=6 rpu=1 el=0 bl=1 color_primaries=2 color_trc=2 color_space=2",
        "[HLSVideoEngine] HV#455: serving HEVC DV Profile 8.1 as Profile 5 (dvh1 sample entry, dvcC profile=5 compat=0, "
        "CODECS=dvh1.05.06) so AVPlayer composes the RPU on a display without Dolby Vision",
        "[HLSVideoEngine] DV source: profile=7 compat=6 level=6 rpu=1 el=1 bl=1 color_primaries=2 color_trc=2 color_space=2",
        "[HLSVideoEngine] DV Profile 7 compat=6: presenting the PQ base layer only (dolbyVisionHandling=baseLayerOnly), "
        "plain hvc1, dvcC stripped, no SUPPLEMENTAL-CODECS, no P7 -> P8.1 conversion",
        "[HLSVideoEngine] DV source: profile=5 compat=0 level=6 rpu=1 el=0 bl=1 color_primaries=2 color_trc=16 color_space=9",
        "[HLSVideoEngine] DV Profile 5 record over a BT.2020 YCbCr VUI (trc=16 matrix=9); a genuine Profile 5 leaves both "
        "unspecified. If the picture is green / violet the record is wrong and the base layer is HDR10: "
        "LoadOptions.dolbyVisionHandling = .baseLayerOnly presents it as such",
    };
    // Five calls give two lines each. The whole list is compared, so an extra line, another order
    // or a changed word fails the test.
    EXPECT_EQ(log.lines(), expected);
}

}  // namespace
}  // namespace halvex
