// The probes asked before any segment is produced: whether the hardware decoder takes a stream (on
// the capability table of the VideoToolbox stand-in, whose sessions check the record with
// libavcodec), the configuration record FFmpeg's MP4 muxer builds from Annex-B parameter sets of
// real ffmpeg-made streams, and the Annex-B splitting and summaries; every byte reader under a
// deterministic corruption loop.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "HalvexEngine/remux/repair/NALFraming.h"
#include "HalvexEngine/remux/session/VTProbe.h"
#include "Platform/FFmpeg/FFmpegHandles.h"
#include "Platform/VideoToolbox/VideoToolbox.h"
#include "tests/support/engine/EngineLogCapture.h"
#include "tests/support/media/MediaFixtures.h"
#include "tests/support/media/RemuxSources.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace halvex::vt_probe_tests {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Verdict = VTProbe::HardwareDecodeVerdict;
using varnu::testing::EngineLogCapture;

// The first video stream's parameters after the demuxer has read its parameter sets.
platform::ffmpeg::CodecParameters videoParameters(const std::filesystem::path& file) {
    platform::ffmpeg::InputFormatContext input;
    EXPECT_GE(platform::ffmpeg::openInput(input, file.c_str(), nullptr, nullptr), 0);
    EXPECT_GE(avformat_find_stream_info(input.get(), nullptr), 0);
    platform::ffmpeg::CodecParameters parameters(avcodec_parameters_alloc());
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        if (input->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            // The copy duplicates the extradata, so the result stays valid after the input context
            // closes on return.
            avcodec_parameters_copy(parameters.get(), input->streams[i]->codecpar);
            break;
        }
    }
    return parameters;
}

Bytes extradataOf(const AVCodecParameters& parameters) {
    return parameters.extradata ? Bytes(parameters.extradata, parameters.extradata + parameters.extradata_size)
                                : Bytes{};
}

// Replaces the record in place. Pointer and size are cleared together first, so empty input leaves
// a null pointer with size 0 rather than a stale length.
void setExtradata(AVCodecParameters& parameters, const Bytes& bytes) {
    av_freep(&parameters.extradata);
    parameters.extradata_size = 0;
    if (bytes.empty()) return;
    // libavcodec's readers may run past the end of the data, so the buffer carries zeroed padding
    // that the size leaves out. It must come from the av_ allocator because the parameters' owner
    // releases it with av_free.
    parameters.extradata = static_cast<std::uint8_t*>(av_mallocz(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    std::memcpy(parameters.extradata, bytes.data(), bytes.size());
    parameters.extradata_size = static_cast<int>(bytes.size());
}

// Installs a capability table for one scope. The table is shared state, so the destructor puts the
// default one back even when an ASSERT leaves the test early; otherwise later tests would be
// judged by this table.
class DeviceCapabilities {
public:
    explicit DeviceCapabilities(platform::VTHardwareDecodeCapabilities table) {
        platform::VTSetHardwareDecodeCapabilities(std::move(table));
    }
    ~DeviceCapabilities() { platform::VTSetHardwareDecodeCapabilities({}); }
};

TEST(VTProbe, RealStreamsAreJudgedByTheDeviceTableAndTheirRecords) {
    auto h264 = videoParameters(varnu::testing::h264GOPSource(2, 25, "mkv"));
    auto hevc10 = videoParameters(varnu::testing::hevc10PQSource(2));
    {
        EngineLogCapture logs;
        // No table has been installed here, so these verdicts rest on the default one, which takes
        // both streams.
        EXPECT_EQ(VTProbe::canHardwareDecode(*h264), Verdict::supported());
        EXPECT_EQ(VTProbe::canHardwareDecode(*hevc10), Verdict::supported());
        EXPECT_TRUE(logs.contains("[VTProbe] canHardwareDecode codec=27 320x240 -> true (status=0)"));
        EXPECT_TRUE(logs.contains("[VTProbe] canHardwareDecode codec=173 320x240 -> true (status=0)"));
    }
    {
        // HEVC stays in the codec list, so the refusal of the 10-bit stream comes from the second
        // list and not from a missing codec.
        DeviceCapabilities mainOnly({{platform::kCMVideoCodecType_H264, platform::kCMVideoCodecType_HEVC}, {1}});
        EngineLogCapture logs;
        EXPECT_EQ(VTProbe::canHardwareDecode(*hevc10), Verdict::unsupported());
        EXPECT_TRUE(logs.contains("[VTProbe] canHardwareDecode codec=173 320x240 -> false (status=-12906)"));
    }
    // A record whose parameter sets are damaged is refused by the decoder, not waved through.
    auto broken = extradataOf(*h264);
    // Makes sure the loop below overwrites at least five bytes of parameter set.
    ASSERT_GT(broken.size(), 12u);
    // Bytes 0 to 7 of an avcC record are its fixed fields, the SPS count and the first SPS length.
    // Leaving them intact keeps the record well formed on the outside, so the verdict is
    // unsupported and not unclassifiable.
    for (std::size_t i = 8; i < broken.size(); ++i) broken[i] = 0xFF;
    setExtradata(*h264, broken);
    EXPECT_EQ(VTProbe::canHardwareDecode(*h264), Verdict::unsupported());
}

TEST(VTProbe, StreamsWithoutAUsableRecordAreLeftUndecided) {
    struct Case {
        std::string name;
        AVCodecID codec;
        Bytes extradata;
        std::string reason;
        std::string line;  // empty: no log line
    };
    // 23 bytes is the fixed part of an hvcC record, whose last byte counts the parameter set
    // arrays. With version 1 and a count of 0 it is a valid header that carries no sets.
    Bytes hvccWithoutArrays(23, 0);
    hvccWithoutArrays[0] = 1;
    // In the avcC case the low five bits of 0xE0 are the SPS count, here 0, and the final 0 is the
    // PPS count.
    const std::vector<Case> cases{
        {"VP9", AV_CODEC_ID_VP9, {1, 2, 3}, "codec outside the H.264 / HEVC gate", ""},
        {"no extradata",
         AV_CODEC_ID_H264,
         {},
         "no extradata",
         "[VTProbe] hardwareDecodeVerdict codec=27 1920x1080 -> unclassifiable (no extradata)"},
        {"Annex-B",
         AV_CODEC_ID_H264,
         {0, 0, 0, 1, 0x67, 0x64},
         "Annex-B extradata",
         "[VTProbe] hardwareDecodeVerdict codec=27 1920x1080 -> unclassifiable (Annex-B extradata)"},
        {"avcC without SPS",
         AV_CODEC_ID_H264,
         {1, 0x64, 0, 0x1F, 0xFF, 0xE0, 0},
         "in-band parameter sets",
         "[VTProbe] hardwareDecodeVerdict codec=27 1920x1080 -> unclassifiable (in-band parameter sets)"},
        {"hvcC without arrays", AV_CODEC_ID_HEVC, hvccWithoutArrays, "in-band parameter sets",
         "[VTProbe] hardwareDecodeVerdict codec=173 1920x1080 -> unclassifiable (in-band parameter sets)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each case lets the whole list of lines be compared, so an extra line
        // fails as surely as a missing one. VP9 must log nothing at all.
        EngineLogCapture logs;
        platform::ffmpeg::CodecParameters parameters(avcodec_parameters_alloc());
        parameters->codec_type = AVMEDIA_TYPE_VIDEO;
        parameters->codec_id = c.codec;
        parameters->width = 1920;
        parameters->height = 1080;
        setExtradata(*parameters, c.extradata);
        EXPECT_EQ(VTProbe::canHardwareDecode(*parameters), Verdict::unclassifiable(c.reason));
        EXPECT_EQ(logs.lines(), c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line});
    }
}

TEST(VTProbe, AV1IsAskedOnceAndTheDefaultDeviceHasNoHardwareForIt) {
    // This call has to come before the table that lists AV1. It fixes the answer for the process,
    // so the second call must still say false although the new table would allow it.
    EXPECT_FALSE(VTProbe::av1HardwareDecodeSupported());
    EngineLogCapture logs;
    DeviceCapabilities withAV1({{platform::kCMVideoCodecType_AV1}, {}});
    EXPECT_FALSE(VTProbe::av1HardwareDecodeSupported());  // the process keeps its first answer
    EXPECT_TRUE(logs.lines().empty());
}

TEST(VTProbe, TheMuxerBuildsARecordFromAnnexBParameterSetsThatTheDecoderTakes) {
    // MPEG-TS carries H.264 in Annex-B: the demuxer's extradata is the parameter sets behind start codes.
    auto annexB = videoParameters(varnu::testing::MediaFixtures::h264TransportStream());
    const auto sets = extradataOf(*annexB);
    ASSERT_TRUE(NALFraming::startsWithAnnexBStartCode(sets));
    // The probe gets the demuxer's raw Annex-B bytes, and the result goes back into the same
    // parameters below. Only the extradata differs when the decoder is asked.
    const auto record = VTProbe::muxConfigProbe(sets, AV_CODEC_ID_H264, annexB->width, annexB->height);
    ASSERT_TRUE(record);
    ASSERT_GT(record->size(), 8u);
    EXPECT_EQ((*record)[0], 1);  // configurationVersion
    const auto units = NALFraming::annexBUnits(sets);
    ASSERT_FALSE(units.empty());
    // Byte 0 of the unit is the NAL header and byte 1 the profile, which avcC repeats at index 1.
    // This relies on the SPS being the first unit in the stream's extradata.
    EXPECT_EQ((*record)[1], units.front()[1]);  // profile_idc of the SPS
    setExtradata(*annexB, *record);
    EXPECT_EQ(VTProbe::canHardwareDecode(*annexB), Verdict::supported());

    // A record, a codec the probe does not build, and too few bytes give nothing.
    EXPECT_FALSE(VTProbe::muxConfigProbe(*record, AV_CODEC_ID_H264, 0, 0));
    EXPECT_FALSE(VTProbe::muxConfigProbe(sets, AV_CODEC_ID_VP9, 0, 0));
    EXPECT_FALSE(VTProbe::muxConfigProbe(Bytes{0, 0, 1, 0x67, 0x64, 0}, AV_CODEC_ID_H264, 0, 0));
}

// Joins units with start codes and adds no emulation prevention bytes, so a unit holding 0, 0, 1
// would be split in two when read back.
Bytes annexB(const std::vector<Bytes>& units, bool fourByteCodes = false) {
    Bytes out;
    for (const auto& unit : units) {
        if (fourByteCodes) out.push_back(0);
        out.insert(out.end(), {0, 0, 1});
        out.insert(out.end(), unit.begin(), unit.end());
    }
    return out;
}

// The HEVC unit type is bits 1 to 6 of the first byte: 0x40 gives 32 (VPS), 0x42 gives 33 (SPS),
// 0x44 gives 34 (PPS) and 0x4E gives 39 (prefix SEI). The lengths 3, 4, 3 and 4 feed the byte
// totals expected of the summary.
const Bytes vps{0x40, 0x01, 0x0C}, sps{0x42, 0x01, 0x01, 0x60}, pps{0x44, 0x01, 0xC1}, sei{0x4E, 0x01, 0x05, 0x10};

TEST(NALFraming, AnnexBStreamsSplitIntoTheirUnits) {
    EXPECT_EQ(NALFraming::annexBUnits(Bytes{0, 0, 0, 1, 0x67, 0xAA, 0, 0, 1, 0x68, 0xBB}),
              (std::vector<Bytes>{{0x67, 0xAA}, {0x68, 0xBB}}));
    EXPECT_TRUE(NALFraming::annexBUnits(Bytes{0, 0}).empty());
    // Two start codes with nothing between them yield no unit; the extra zero belongs to the
    // second, four-byte code.
    EXPECT_TRUE(NALFraming::annexBUnits(Bytes{0, 0, 1, 0, 0, 0, 1}).empty());
    EXPECT_TRUE(NALFraming::startsWithAnnexBStartCode(Bytes{0, 0, 1, 0x67}));
    EXPECT_TRUE(NALFraming::startsWithAnnexBStartCode(Bytes{0, 0, 0, 1}));
    // Three bytes are refused even when they spell a start code, while four are enough, with or
    // without a payload byte.
    EXPECT_FALSE(NALFraming::startsWithAnnexBStartCode(Bytes{0, 0, 1}));
    EXPECT_FALSE(NALFraming::startsWithAnnexBStartCode(Bytes{1, 0x64, 0, 0x1F}));
}

TEST(NALFraming, HEVCParameterSetsAreKeptOnlyWhenSomethingElseIsDropped) {
    struct Case {
        std::string name;
        std::vector<Bytes> units;
        std::optional<Bytes> kept;
    };
    // Nothing is returned when there is nothing to drop, or when the SPS is missing and the
    // remaining sets would be of no use alone.
    const std::vector<Case> cases{
        {"with a prefix SEI", {vps, sps, pps, sei}, annexB({vps, sps, pps})},
        {"parameter sets alone", {vps, sps, pps}, std::nullopt},
        {"no SPS", {vps, pps, sei}, std::nullopt},
    };
    for (const auto& c : cases) {
        // The input has four-byte start codes but the kept bytes have three-byte ones. In the SEI
        // case 30 bytes go in and 19 come out: 10 of payload and three codes of 3.
        EXPECT_EQ(NALFraming::hevcParameterSetsAnnexB(annexB(c.units, true)), c.kept) << c.name;
    }
    // Units are grouped by type and sized without their start codes, so two SEI units of 4 bytes
    // read as 8 B.
    EXPECT_EQ(NALFraming::summary(annexB({vps, sps, pps, sei, sei})),
              "VPS\u00d71 (3 B), SPS\u00d71 (4 B), PPS\u00d71 (3 B), SEI_PREF\u00d72 (8 B)");
}

TEST(NALFraming, CorruptedInputNeverFaults) {
    // The fixed seed makes a failing round repeatable.
    std::mt19937 random(20261217);
    const Bytes base = annexB({vps, sps, pps, sei}, true);
    for (int round = 0; round < 3000; ++round) {
        Bytes bytes = base;
        const int edits = 1 + static_cast<int>(random() % 6);
        // Values are limited to 0 to 3 so that edits often create or break start codes, which
        // random full-range bytes would rarely do.
        for (int e = 0; e < edits; ++e) bytes[random() % bytes.size()] = static_cast<std::uint8_t>(random() % 4);
        // The added 1 lets the length run from 0 to the full 30 bytes, so empty input is covered
        // as well.
        bytes.resize(random() % (bytes.size() + 1));
        for (const auto& unit : NALFraming::annexBUnits(bytes)) EXPECT_FALSE(unit.empty());
        (void)NALFraming::hevcParameterSetsAnnexB(bytes);
        (void)NALFraming::summary(bytes);
        (void)NALFraming::startsWithAnnexBStartCode(bytes);
    }
}

TEST(VTProbe, CorruptedRecordsAndParameterSetsNeverFault) {
    auto h264 = videoParameters(varnu::testing::h264GOPSource(2, 25, "mkv"));
    auto ts = videoParameters(varnu::testing::MediaFixtures::h264TransportStream());
    // Both originals are copied out first because the loop overwrites the extradata of h264; each
    // round then damages a fresh copy and damage does not build up.
    const auto record = extradataOf(*h264);
    const auto sets = extradataOf(*ts);
    std::mt19937 random(1217);
    for (int round = 0; round < 150; ++round) {
        // Odd rounds damage the avcC record and even rounds the Annex-B sets, so both input forms
        // reach both probes.
        Bytes damaged = round % 2 ? record : sets;
        const int edits = 1 + static_cast<int>(random() % 4);
        for (int e = 0; e < edits; ++e) damaged[random() % damaged.size()] = static_cast<std::uint8_t>(random());
        // Unlike the framing loop, at least one byte is kept, so the input is never empty.
        damaged.resize(1 + random() % damaged.size());
        setExtradata(*h264, damaged);
        const auto verdict = VTProbe::canHardwareDecode(*h264);
        // The SPS count is the sixth byte of an avcC record, so five bytes or fewer cannot
        // describe a decodable stream. Longer damaged input may still get any verdict.
        if (damaged.size() <= 5) {
            EXPECT_NE(verdict.kind, Verdict::Kind::supported);
        }
        // Damaged sets may still produce a record. The rule is that the probe gives either nothing
        // or a non-empty result.
        if (auto built = VTProbe::muxConfigProbe(damaged, AV_CODEC_ID_H264, 320, 240)) {
            EXPECT_FALSE(built->empty());
        }
    }
}

}  // namespace
}  // namespace halvex::vt_probe_tests
