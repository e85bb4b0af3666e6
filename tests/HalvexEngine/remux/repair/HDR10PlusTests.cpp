// HDR10+ detection: the per-packet test on SEI messages (HEVC, H.264), metadata OBUs (AV1) and packet
// side data, with ST 2094-40 payloads the suite writes element by element; the bounded scan over a
// scripted source (limits, time budget on a manual clock) and over ffmpeg-made HEVC into which the
// suite puts HDR10+ SEI.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>

#include "HalvexEngine/ffmpeg/PacketHandle.h"
#include "HalvexEngine/remux/repair/DemuxerPacketSource.h"
#include "HalvexEngine/remux/repair/HDR10PlusScan.h"
#include "Platform/Concurrency/ManualClock.h"
#include "tests/HalvexEngine/remux/repair/support/BitWriter.h"
#include "tests/HalvexEngine/remux/repair/support/PacketFiles.h"
#include "tests/support/core/ByteCorruption.h"
#include "tests/support/core/TestEnvironment.h"
#include "tests/support/media/MediaFixtures.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/hdr_dynamic_metadata.h>
#include <libavutil/mem.h>
}

namespace halvex {
namespace hdr10_plus_tests {
namespace {

using Bytes = std::vector<std::uint8_t>;
using varnu::testing::BitWriter;

// One processing window as the raw integer codes that t35() writes, not as scaled values. The
// defaults form an accepted payload, so a test changes just the field it is about. The geometry,
// from the corners to the overlap flag, is written for the second and third windows alone; in the
// first window those values have no effect.
struct Window {
    int corners[4] = {0, 0, 1919, 1079};
    int centre[2] = {960, 540};
    int rotation = 0;
    // The internal axis must not exceed the external one: 100 against 200 passes, while the test
    // that sets 300 is refused.
    int semimajorInternal = 100, semimajorExternal = 200, semiminorExternal = 150;
    int overlap = 0;
    // Codes in units of 1/100000, so 41300 means 0.413. The side-data test writes the same value
    // as the fraction 41300/100000.
    int maxscl[3] = {41300, 35000, 29000};
    int averageMaxrgb = 1200;
    // Pairs of percentage and percentile value. The value is in units of 1/100000, so {99, 15000}
    // puts the 99th percentile at 0.15. The list length goes into 4 bits, which allows at most 15
    // pairs.
    std::vector<std::pair<int, int>> percentiles = {{1, 0}, {5, 2}, {10, 8}, {25, 31}, {50, 120}, {75, 480},
                                                     {90, 1500}, {95, 3000}, {99, 15000}};
    int brightPixels = 0;
    bool toneMapping = true;
    // Written in 12 bits each, so a code can reach 4095. The knee and the anchors reach the
    // payload only while toneMapping is set.
    int knee[2] = {1300, 2200};
    // 10-bit codes, up to 1023, with their number in 4 bits.
    std::vector<int> anchors = {90, 250, 400, 560, 700, 820, 900, 960, 1000};
    bool saturation = false;
    int saturationWeight = 8;
};

// What t35() turns into a payload. Default values give one window without matrices, which the
// detector accepts. The refused cases start from this or from the three-window variant and change
// one thing.
struct HDR10PlusFields {
    std::array<std::uint8_t, 6> prefix = {0xB5, 0x00, 0x3C, 0x00, 0x01, 0x04};
    int applicationVersion = 1;
    // The count is written in 2 bits, so more than three windows cannot be expressed. An empty
    // list is written as a count of 0.
    std::vector<Window> windows = {Window{}};
    int targetedMaxLuminance = 400;
    std::optional<std::pair<int, int>> targetedPeakMatrix;  // rows, columns
    std::optional<std::pair<int, int>> masteringPeakMatrix;
    // Whole bytes added after the padding. Even one makes the payload longer than its syntax,
    // which the detector refuses.
    int extraZeroBytes = 0;
};

// The T.35 payload: prefix, ST 2094-40 syntax, zero padding to a byte.
Bytes t35(const HDR10PlusFields& f) {
    BitWriter w;
    w.bits(static_cast<std::uint64_t>(f.applicationVersion), 8).bits(f.windows.size(), 2);
    // Starts at 1 because the syntax has no geometry for the first window, which covers the whole
    // picture.
    for (std::size_t i = 1; i < f.windows.size(); ++i) {
        const auto& win = f.windows[i];
        for (int c : win.corners) w.bits(static_cast<std::uint64_t>(c), 16);
        w.bits(static_cast<std::uint64_t>(win.centre[0]), 16).bits(static_cast<std::uint64_t>(win.centre[1]), 16);
        w.bits(static_cast<std::uint64_t>(win.rotation), 8);
        w.bits(static_cast<std::uint64_t>(win.semimajorInternal), 16).bits(static_cast<std::uint64_t>(win.semimajorExternal), 16);
        w.bits(static_cast<std::uint64_t>(win.semiminorExternal), 16).bits(static_cast<std::uint64_t>(win.overlap), 1);
    }
    w.bits(static_cast<std::uint64_t>(f.targetedMaxLuminance), 27);
    // Writes a presence flag, and for a matrix that is present its rows and columns in 5 bits
    // each, then 4 bits per entry. An absent matrix costs just the flag bit.
    const auto matrix = [&](const std::optional<std::pair<int, int>>& m) {
        w.bit(m.has_value());
        if (!m) return;
        w.bits(static_cast<std::uint64_t>(m->first), 5).bits(static_cast<std::uint64_t>(m->second), 5);
        // The remainder keeps each entry within its 4 bits however large the matrix is; 25 by 25
        // gives 625 entries.
        for (int i = 0; i < m->first * m->second; ++i) w.bits(static_cast<std::uint64_t>(i % 16), 4);
    };
    matrix(f.targetedPeakMatrix);
    // The windows are walked twice because the mastering matrix lies between their brightness
    // statistics and their tone mapping. Merging the two loops would put the fields of a payload
    // with several windows in the wrong order.
    for (const auto& win : f.windows) {
        for (int v : win.maxscl) w.bits(static_cast<std::uint64_t>(v), 17);
        w.bits(static_cast<std::uint64_t>(win.averageMaxrgb), 17).bits(win.percentiles.size(), 4);
        for (const auto& [percentage, percentile] : win.percentiles)
            w.bits(static_cast<std::uint64_t>(percentage), 7).bits(static_cast<std::uint64_t>(percentile), 17);
        w.bits(static_cast<std::uint64_t>(win.brightPixels), 10);
    }
    matrix(f.masteringPeakMatrix);
    // For each window the flag comes first, and the knee and anchors follow only when it is set.
    // The saturation weight depends on its own flag in the same way.
    for (const auto& win : f.windows) {
        w.bit(win.toneMapping);
        if (win.toneMapping) {
            w.bits(static_cast<std::uint64_t>(win.knee[0]), 12).bits(static_cast<std::uint64_t>(win.knee[1]), 12);
            w.bits(win.anchors.size(), 4);
            for (int a : win.anchors) w.bits(static_cast<std::uint64_t>(a), 10);
        }
        w.bit(win.saturation);
        if (win.saturation) w.bits(static_cast<std::uint64_t>(win.saturationWeight), 6);
    }
    // The default fields take 457 bits, so 7 zero bits fill up the 58th byte. With the 6 prefix
    // bytes the payload is 64 bytes long.
    w.alignZero();
    Bytes out(f.prefix.begin(), f.prefix.end());
    out.insert(out.end(), w.bytes().begin(), w.bytes().end());
    out.insert(out.end(), static_cast<std::size_t>(f.extraZeroBytes), 0);
    return out;
}

// An SEI message list with one user-data-registered message, trailing bits, escaped.
Bytes seiRBSP(const Bytes& payload, int payloadType = 4) {
    Bytes rbsp;
    // One byte is enough for the type, as types below 255 need no extension bytes.
    rbsp.push_back(static_cast<std::uint8_t>(payloadType));
    std::size_t size = payload.size();
    // Sizes are coded as a run of 0xFF bytes worth 255 each plus a final byte below 255. 300
    // becomes FF 2D, and exactly 255 becomes FF 00, so the final byte is written even when it is
    // zero.
    while (size >= 255) {
        rbsp.push_back(0xFF);
        size -= 255;
    }
    rbsp.push_back(static_cast<std::uint8_t>(size));
    rbsp.insert(rbsp.end(), payload.begin(), payload.end());
    // The stop bit followed by zero bits up to the end of the byte.
    rbsp.push_back(0x80);
    // Escaping comes last, so the size written above counts the payload without emulation
    // prevention bytes, as SEI syntax demands.
    return varnu::testing::escapeNAL(rbsp);
}

// Builds a whole HEVC NAL unit. The type sits above the lowest bit of the first header byte, so 39
// (prefix SEI) becomes 0x4E and 40 (suffix SEI) becomes 0x50.
Bytes hevcSEI(const Bytes& payload, int nalType = 39, int temporalIdPlus1 = 1) {
    Bytes nal{static_cast<std::uint8_t>(nalType << 1), static_cast<std::uint8_t>(temporalIdPlus1)};
    const auto body = seiRBSP(payload);
    nal.insert(nal.end(), body.begin(), body.end());
    return nal;
}

// Builds a whole H.264 SEI unit with a one-byte header: type 6 in the low five bits and
// nal_ref_idc above them. The standard requires 0 there for SEI, so 1 yields the header 0x26 that
// one case expects to be refused.
Bytes h264SEI(const Bytes& payload, int nalRefIdc = 0) {
    Bytes nal{static_cast<std::uint8_t>((nalRefIdc << 5) | 6)};
    const auto body = seiRBSP(payload);
    nal.insert(nal.end(), body.begin(), body.end());
    return nal;
}

const Bytes kHevcSlice = {0x26, 0x01, 0xAF, 0x09, 0x40};
const Bytes kH264Slice = {0x65, 0x88, 0x84, 0x00, 0x21};

// Copies the payload into a buffer owned by the packet. The allocation is checked with EXPECT
// because the ASSERT macros return without a value and cannot be used in a function that returns
// one.
PacketHandle packetWith(const Bytes& payload) {
    PacketHandle packet = makePacket();
    EXPECT_EQ(av_new_packet(packet.get(), static_cast<int>(payload.size())), 0);
    std::copy(payload.begin(), payload.end(), packet->data);
    return packet;
}

Bytes av1Metadata(const Bytes& t35Payload, bool trailingBits = true) {
    Bytes body{0x04};  // metadata_type ITU-T T.35 (LEB128)
    body.insert(body.end(), t35Payload.begin(), t35Payload.end());
    // Trailing bits mark where the metadata ends. A test leaves them out to show that the OBU is
    // then refused.
    if (trailingBits) body.push_back(0x80);
    // Put in front so that the detector has to step over another OBU before it reaches the
    // metadata.
    Bytes obu{0x12, 0x00};                   // temporal delimiter, size 0
    obu.push_back(0x2A);                     // metadata OBU with a size field
    // Counts the metadata type byte, the payload and the trailing bits, but not the OBU header or
    // the size field. For the default payload that is 1 + 64 + 1 = 66, coded in one byte.
    std::size_t size = body.size();
    // Seven bits per byte, lowest first, with the top bit set while more follow: 200 becomes C8
    // 01. Testing at the end of the loop writes one byte even for a size of 0.
    do {                                      // LEB128
        std::uint8_t byte = size & 0x7F;
        size >>= 7;
        if (size) byte |= 0x80;
        obu.push_back(byte);
    } while (size);
    obu.insert(obu.end(), body.begin(), body.end());
    return obu;
}

// Matches the lengths written by the lengthPrefixed() test helper and those announced by the hvcC
// record of the scripted source.
const auto kLength4 = VideoNALFraming::lengthPrefixed(4);

Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(HDR10Plus, AcceptsOnlyWellFormedST209440Payloads) {
    HDR10PlusFields three;
    Window second;
    second.rotation = 45;
    Window third;
    third.overlap = 1;
    third.saturation = true;
    three.windows = {Window{}, second, third};
    three.targetedPeakMatrix = std::pair{2, 3};
    // The largest matrix the tests expect to pass. The 5-bit size fields could carry up to 31, so
    // the limit has to come from a check and not from the field width. At the low end two rows
    // pass and one row is refused.
    three.masteringPeakMatrix = std::pair{25, 25};
    HDR10PlusFields extraByte;
    extraByte.extraZeroBytes = 1;
    HDR10PlusFields otherProvider;
    // Changes the low byte of the provider code from 3C to 3B and leaves the rest of the payload
    // valid.
    otherProvider.prefix[2] = 0x3B;
    HDR10PlusFields version2;
    version2.applicationVersion = 2;
    HDR10PlusFields turned = three;
    // One degree past the limit of 180. The 8-bit field holds 181 unchanged, so the detector sees
    // the bad value itself.
    turned.windows[1].rotation = 181;
    HDR10PlusFields inverted = three;
    // Now larger than the external axis of 200 in the same window.
    inverted.windows[2].semimajorInternal = 300;
    HDR10PlusFields percent = HDR10PlusFields{};
    percent.windows[0].percentiles[0].first = 101;
    HDR10PlusFields overOne = HDR10PlusFields{};
    // One unit above 100000, which stands for 1.0. Its 17 bits hold values up to 131071, so it is
    // not cut down on writing.
    overOne.windows[0].percentiles[8].second = 100001;
    HDR10PlusFields smallMatrix;
    smallMatrix.targetedPeakMatrix = std::pair{1, 2};
    HDR10PlusFields noWindows;
    noWindows.windows.clear();
    const Bytes whole = t35({});
    // Keeps the 6 prefix bytes and 112 bits of syntax. The first 110 bits reach to the end of the
    // percentile count, so the data ends two bits into the first percentile pair.
    const Bytes cutShort(whole.begin(), whole.begin() + 20);
    struct Case {
        const char* name;
        Bytes payload;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"one window", t35({}), true},
        {"three windows with peak luminance matrices", t35(three), true},
        {"one zero byte too many", t35(extraByte), false},
        {"provider code 0x003B", t35(otherProvider), false},
        {"application version 2", t35(version2), false},
        {"rotation 181", t35(turned), false},
        {"internal ellipse beyond the external one", t35(inverted), false},
        {"percentage 101", t35(percent), false},
        {"percentile above 1", t35(overOne), false},
        {"a one-row matrix", t35(smallMatrix), false},
        {"no window", t35(noWindows), false},
        {"prefix alone", {0xB5, 0x00, 0x3C, 0x00, 0x01, 0x04}, false},
        {"cut short", cutShort, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isHDR10PlusT35Payload(c.payload), c.accepted);
    }
    Bytes padded = t35({});
    // The last byte holds one bit of syntax and seven of padding, so this changes no field. It
    // shows that the padding must be zero as well.
    padded.back() |= 0x01;  // a padding bit set
    EXPECT_FALSE(isHDR10PlusT35Payload(padded));
}

TEST(HDR10Plus, FindsMetadataInTheBitstreamOfEachCodec) {
    const Bytes payload = t35({});
    HDR10PlusFields extraByte;
    extraByte.extraZeroBytes = 1;
    Bytes emulated = hevcSEI(payload);
    // Index 4 is where the payload begins, after two header bytes, one type byte and one size
    // byte. Inserting after the escaping leaves a raw 00 00 01 inside the unit, which a
    // well-formed unit cannot contain.
    emulated.insert(emulated.begin() + 4, {0x00, 0x00, 0x01});  // unescaped start-code emulation
    struct Case {
        const char* name;
        Bytes packet;
        int codec;
        std::optional<VideoNALFraming> framing;
        bool found;
    };
    // In the two rows with a damaged first unit, the metadata behind it is intact and still has to
    // go unreported: a bad header discredits the rest of the packet. The same holds for Annex-B
    // data with stray bytes ahead of the first start code. The VP9 and MPEG-2 rows carry valid
    // HEVC SEI, so their refusal comes from the codec alone.
    const std::vector<Case> cases = {
        {"HEVC prefix SEI", varnu::testing::lengthPrefixed({hevcSEI(payload), kHevcSlice}), AV_CODEC_ID_HEVC, kLength4, true},
        {"HEVC suffix SEI, Annex-B", varnu::testing::annexB({kHevcSlice, hevcSEI(payload, 40)}), AV_CODEC_ID_HEVC,
         VideoNALFraming::annexB(), true},
        {"HEVC SEI with one zero byte too many", varnu::testing::lengthPrefixed({hevcSEI(t35(extraByte)), kHevcSlice}),
         AV_CODEC_ID_HEVC, kLength4, false},
        {"HEVC unit with temporal id plus 1 of 0 first",
         varnu::testing::lengthPrefixed({Bytes{0x26, 0x00, 0x11}, hevcSEI(payload)}), AV_CODEC_ID_HEVC, kLength4, false},
        {"HEVC unit with the forbidden bit first",
         varnu::testing::lengthPrefixed({Bytes{0xA6, 0x01, 0x11}, hevcSEI(payload)}), AV_CODEC_ID_HEVC, kLength4, false},
        {"HEVC SEI with start-code emulation", varnu::testing::lengthPrefixed({emulated}), AV_CODEC_ID_HEVC, kLength4, false},
        {"HEVC without a framing", varnu::testing::lengthPrefixed({hevcSEI(payload)}), AV_CODEC_ID_HEVC, std::nullopt, false},
        {"HEVC with 5-byte lengths", varnu::testing::lengthPrefixed({hevcSEI(payload)}), AV_CODEC_ID_HEVC,
         VideoNALFraming::lengthPrefixed(5), false},
        {"Annex-B data that does not start with a start code", concat({0x11, 0x22}, varnu::testing::annexB({hevcSEI(payload)})),
         AV_CODEC_ID_HEVC, VideoNALFraming::annexB(), false},
        {"H.264 SEI", varnu::testing::annexB({h264SEI(payload), kH264Slice}), AV_CODEC_ID_H264, VideoNALFraming::annexB(), true},
        {"H.264 SEI claiming a reference", varnu::testing::annexB({h264SEI(payload, 1), kH264Slice}), AV_CODEC_ID_H264,
         VideoNALFraming::annexB(), false},
        {"AV1 metadata OBU", av1Metadata(payload), AV_CODEC_ID_AV1, std::nullopt, true},
        {"AV1 metadata OBU without trailing bits", av1Metadata(payload, false), AV_CODEC_ID_AV1, std::nullopt, false},
        {"VP9 never in the bitstream", varnu::testing::annexB({hevcSEI(payload)}), AV_CODEC_ID_VP9, VideoNALFraming::annexB(), false},
        {"MPEG-2 is not tested", varnu::testing::annexB({hevcSEI(payload)}), AV_CODEC_ID_MPEG2VIDEO, VideoNALFraming::annexB(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto packet = packetWith(c.packet);
        EXPECT_EQ(packetCarriesHDR10Plus(*packet, c.codec, c.framing), c.found);
    }
}

TEST(HDR10Plus, AcceptsSideDataOnlyOfTheStructuresSizeAndWellFormed) {
    std::size_t size = 0;
    // Allocated by libavutil, which also reports the size in bytes of the structure in the linked
    // version. The caller owns it and frees it at the end of the test.
    AVDynamicHDRPlus* metadata = av_dynamic_hdr_plus_alloc(&size);
    ASSERT_NE(metadata, nullptr);
    metadata->application_version = 1;
    metadata->num_windows = 1;
    metadata->targeted_system_display_maximum_luminance = AVRational{400, 1};
    metadata->params[0].maxscl[0] = AVRational{41300, 100000};
    metadata->params[0].maxscl[1] = AVRational{0, 100000};
    metadata->params[0].maxscl[2] = AVRational{29000, 100000};
    // The denominator is 100 and not 100000, yet the value is accepted, so fractions are judged by
    // value and not by how they are written.
    metadata->params[0].average_maxrgb = AVRational{1, 100};  // 1000 units: a multiple of 1/100000
    metadata->params[0].fraction_bright_pixels = AVRational{0, 1000};
    // Captures the metadata by reference, so a packet gets the field values as they stand at the
    // time of the call.
    const auto withSideData = [&](std::size_t bytes) {
        auto packet = packetWith(kHevcSlice);
        std::uint8_t* side = av_packet_new_side_data(packet.get(), AV_PKT_DATA_DYNAMIC_HDR10_PLUS, bytes);
        // Copies no more than the smaller of the two sizes, so neither the side data nor the
        // structure is overrun when the requested size differs.
        std::memcpy(side, metadata, std::min(bytes, size));
        return packet;
    };
    // VP9 is not searched in the bitstream, as the codec table above shows, so this result can
    // only come from the side data.
    EXPECT_TRUE(packetCarriesHDR10Plus(*withSideData(size), AV_CODEC_ID_VP9, std::nullopt));
    // Eight bytes short of the structure. The fields that were copied are unchanged, so the
    // refusal rests on the size.
    EXPECT_FALSE(packetCarriesHDR10Plus(*withSideData(size - 8), AV_CODEC_ID_VP9, std::nullopt));
    metadata->params[0].knee_point_x = AVRational{1, 3};  // not a multiple of 1/4095 with tone mapping on
    metadata->params[0].tone_mapping_flag = 1;
    EXPECT_FALSE(packetCarriesHDR10Plus(*withSideData(size), AV_CODEC_ID_HEVC, kLength4));
    av_free(metadata);
}

TEST(HDR10Plus, CorruptedPacketsAndPayloadsNeverReadOutOfBounds) {
    const Bytes payload = t35({});
    struct Base {
        Bytes bytes;
        int codec;
        std::optional<VideoNALFraming> framing;
    };
    const std::vector<Base> bases = {
        {varnu::testing::lengthPrefixed({hevcSEI(payload), kHevcSlice}), AV_CODEC_ID_HEVC, kLength4},
        {varnu::testing::annexB({h264SEI(payload), kH264Slice}), AV_CODEC_ID_H264, VideoNALFraming::annexB()},
        {av1Metadata(payload), AV_CODEC_ID_AV1, std::nullopt},
    };
    // A fixed seed gives the same series of corruptions on each run, so a failure can be repeated.
    std::mt19937 random(0x4D10u);
    int stillFound = 0;
    for (const auto& base : bases) {
        for (int i = 0; i < 4000; ++i) {
            const Bytes corrupted = varnu::testing::corruptBytes(base.bytes, random);
            // A corruption may remove every byte; such a result is skipped and no packet is made
            // from it.
            if (corrupted.empty()) continue;
            auto packet = packetWith(corrupted);
            stillFound += packetCarriesHDR10Plus(*packet, base.codec, base.framing);
            // The same bytes are also read as HEVC with length fields of 1 to 4 bytes, whatever
            // codec they were built for. That sends wrong lengths into the unit walk far more
            // often than the matching framing would.
            for (int size = 1; size <= 4; ++size)
                packetCarriesHDR10Plus(*packet, AV_CODEC_ID_HEVC, VideoNALFraming::lengthPrefixed(size));
        }
    }
    // Feeds the payload parser directly, without a NAL or OBU layer in front to turn damaged data
    // away. The results are dropped, since what counts is that the calls return.
    for (int i = 0; i < 4000; ++i) isHDR10PlusT35Payload(varnu::testing::corruptBytes(payload, random));
    // Guards the test itself: if no corrupted packet were recognised any more, the loops might
    // exercise nothing but early refusals.
    EXPECT_GT(stillFound, 0) << "edits outside the metadata leave it readable";
}

// A scripted source: one HEVC video stream with an hvcC record and one audio stream; packets handed
// out in order, each read moving a manual clock.
class ScriptedSource final : public RepairedPacketSource {
public:
    // Sets up the minimum the scan needs to know of a file. Video becomes stream 0 and audio
    // stream 1, in the order of the calls, and the scripts below rely on those numbers. Without a
    // clock, reads take no scripted time.
    explicit ScriptedSource(platform::ManualClock* clock = nullptr) : clock_(clock), context_(avformat_alloc_context()) {
        AVStream* video = avformat_new_stream(context_, nullptr);
        video->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
        video->codecpar->codec_id = AV_CODEC_ID_HEVC;
        // Has to come from the av_malloc family because avformat_free_context() releases it
        // together with the stream. The zeroed padding after the 23 bytes is what FFmpeg requires
        // of extradata.
        video->codecpar->extradata = static_cast<std::uint8_t*>(av_mallocz(23 + AV_INPUT_BUFFER_PADDING_SIZE));
        video->codecpar->extradata_size = 23;
        video->codecpar->extradata[0] = 1;
        // The low two bits hold the length size minus one, so 3 stands for 4.
        video->codecpar->extradata[21] = 3;  // 4-byte lengths
        AVStream* audio = avformat_new_stream(context_, nullptr);
        audio->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
        audio->codecpar->codec_id = AV_CODEC_ID_AAC;
    }
    // Frees the context along with both streams and the extradata. The clock is borrowed and must
    // outlive the source.
    ~ScriptedSource() override { avformat_free_context(context_); }

    void add(int stream, const Bytes& payload) { script_.push_back({stream, payload}); }

    int streamCount() const override { return static_cast<int>(context_->nb_streams); }
    const AVStream* stream(int index) const override {
        // Out-of-range indexes give null, which the cases with stream 7 and stream -1 run into.
        return index >= 0 && index < streamCount() ? context_->streams[index] : nullptr;
    }
    int bestVideoStreamIndex() const override { return 0; }
    std::string formatName() const override { return "scripted"; }
    // Kept so that the test can check which streams the scan asked for. The script itself is not
    // filtered by it, and audio packets are still handed out.
    void setEnabledStreams(const std::set<int>& streams) override { enabled = streams; }
    PacketHandle nextRepairedPacket() override {
        // Counts calls and not packets, so the call that finds the script empty is included.
        ++reads;
        // Time passes before the packet is handed out, so a read can use up the budget and still
        // return data.
        if (clock_) clock_->advance(std::chrono::seconds(1));
        if (script_.empty()) return nullptr;
        // A copy is taken, which stays valid after pop_front() destroys the queue entry.
        auto [stream, payload] = script_.front();
        script_.pop_front();
        PacketHandle packet = packetWith(payload);
        packet->stream_index = stream;
        return packet;
    }
    void cancel() override {}

    std::set<int> enabled;
    int reads = 0;

private:
    platform::ManualClock* clock_;
    AVFormatContext* context_;
    std::deque<std::pair<int, Bytes>> script_;
};

TEST(HDR10PlusScan, StopsAtTheFirstOfItsBounds) {
    const Bytes hit = varnu::testing::lengthPrefixed({hevcSEI(t35({})), kHevcSlice});
    const Bytes plain = varnu::testing::lengthPrefixed({kHevcSlice});
    // 64 bytes, one more than the byte budget of 63 it is paired with.
    const Bytes large(64, 0x11);
    using Outcome = HDR10PlusScanOutcome;
    struct Case {
        const char* name;
        std::vector<std::pair<int, Bytes>> script;
        int streamIndex;
        HDR10PlusDetectionOptions options;
        HDR10PlusScanResult expected;
        int reads;
    };
    const HDR10PlusDetectionOptions standard;
    HDR10PlusFields extraByte;
    extraByte.extraZeroBytes = 1;
    const Bytes almost = varnu::testing::lengthPrefixed({hevcSEI(t35(extraByte)), kHevcSlice});
    // More packets than the scan is expected to read, so the case ends at a limit and not at the
    // end of the script.
    std::vector<std::pair<int, Bytes>> onlyAudio(40, {1, plain});
    // The packet and byte counts cover packets of the chosen stream that were examined, while
    // reads also covers the rest. In the second row two video packets count, the audio packet does
    // not, and the fourth read finds the end. The oversized first packet is read but not counted.
    // With the byte budget used up exactly after two packets, the third is not read although it
    // holds metadata. Packets of other streams are bounded too: the scan gives up after 32 reads
    // with none examined.
    const std::vector<Case> cases = {
        {"metadata in the first keyframe", {{0, hit}, {0, plain}}, 0, standard,
         {Outcome::found, 1, static_cast<std::int64_t>(hit.size())}, 1},
        {"one zero byte too many, to the end", {{0, almost}, {1, plain}, {0, almost}}, 0, standard,
         {Outcome::endOfStream, 2, static_cast<std::int64_t>(2 * almost.size())}, 4},
        {"a packet budget of 0", {{0, hit}}, 0, {0, 1 << 24, 2.0}, {Outcome::packetLimit, 0, 0}, 0},
        {"a first packet larger than the byte budget", {{0, large}}, 0, {32, 63, 2.0}, {Outcome::byteLimit, 0, 0}, 1},
        {"the byte budget used up", {{0, plain}, {0, plain}, {0, hit}}, 0, {32, 2 * static_cast<std::int64_t>(plain.size()), 2.0},
         {Outcome::byteLimit, 2, static_cast<std::int64_t>(2 * plain.size())}, 2},
        {"other streams only", onlyAudio, 0, {4, 1 << 24, 60.0}, {Outcome::packetLimit, 0, 0}, 32},
        {"an audio stream", {{1, plain}}, 1, standard, {Outcome::invalidStream, 0, 0}, 0},
        {"no such stream", {{0, hit}}, 7, standard, {Outcome::invalidStream, 0, 0}, 0},
        {"a negative index", {{0, hit}}, -1, standard, {Outcome::invalidStream, 0, 0}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new source per case, so the read counter and the enabled streams start fresh.
        ScriptedSource source;
        for (const auto& [stream, payload] : c.script) source.add(stream, payload);
        EXPECT_EQ(scanForHDR10Plus(source, c.streamIndex, c.options), c.expected);
        EXPECT_EQ(source.reads, c.reads);
        // With an invalid index there is no stream to enable, so the check applies to the other
        // outcomes alone.
        if (c.expected.outcome != Outcome::invalidStream) {
            EXPECT_EQ(source.enabled, std::set<int>{c.streamIndex});
        }
    }
}

TEST(HDR10PlusScan, EndsWhenItsTimeBudgetIsSpent) {
    platform::ManualClock clock;
    ScriptedSource source(&clock);  // every read takes one second
    for (int i = 0; i < 10; ++i) source.add(0, varnu::testing::lengthPrefixed({kHevcSlice}));
    // The reads end at 1, 2 and 3 seconds. After two of them 2.5 seconds are not yet spent, so a
    // third read starts and comes back too late.
    const auto result = scanForHDR10Plus(source, 0, HDR10PlusDetectionOptions(32, 1 << 24, 2.5), clock);
    EXPECT_EQ(result.outcome, HDR10PlusScanOutcome::timeBudget);
    EXPECT_EQ(result.packets, 2);
    EXPECT_EQ(source.reads, 3) << "the packet read after the budget ran out is dropped";
}

TEST(HDR10PlusScan, FindsHDR10PlusSEIInAnHEVCFile) {
    varnu::testing::ScratchDirectory scratch("hdr10plus");
    const auto fixture = varnu::testing::MediaFixtures::hevcPQ();
    varnu::testing::PacketFile file = varnu::testing::readPacketFile(fixture);
    const int video = file.videoStream();
    {
        // An unmodified copy of the fixture must give no hit; otherwise the later one would not
        // prove that the inserted SEI was found. The block closes this source before the packets
        // are edited.
        auto source = DemuxerPacketSource::open({fixture.string(), {}, DemuxerOpenProfile{}});
        const auto plain = scanForHDR10Plus(*source, video, HDR10PlusDetectionOptions{});
        EXPECT_EQ(plain.outcome, HDR10PlusScanOutcome::endOfStream) << "1 s at 24 fps: the stream ends first";
        EXPECT_EQ(plain.packets, 24);
    }
    for (auto& packet : file.packets) {
        if (packet.streamIndex != video) continue;
        auto units = varnu::testing::unitsOfLengthPrefixed(packet.data);
        // HEVC unit types below 32 are slice data, so this finds the first slice of the picture.
        // Parameter sets and other units ahead of it stay in front of the inserted SEI.
        const auto firstSlice = std::find_if(units.begin(), units.end(), [](const Bytes& u) { return ((u[0] >> 1) & 0x3F) < 32; });
        units.insert(firstSlice, hevcSEI(t35({})));  // a prefix SEI right before the picture's slices
        // Joined again with new length fields, as the packet now holds one more unit.
        packet.data = varnu::testing::lengthPrefixed(units);
    }
    const auto path = scratch / "hdr10plus.mp4";
    varnu::testing::writePacketFile(path, "mp4", file);
    auto source = DemuxerPacketSource::open({path.string(), {}, DemuxerOpenProfile{}});
    const auto result = scanForHDR10Plus(*source, source->bestVideoStreamIndex(), HDR10PlusDetectionOptions{});
    EXPECT_EQ(result.outcome, HDR10PlusScanOutcome::found);
    // The SEI went into every video packet, so the first one examined already settles the result.
    EXPECT_EQ(result.packets, 1);
    std::string errors;
    // Decoding the rewritten file shows that the insertion left a playable stream, so the hit was
    // not obtained from a broken one.
    EXPECT_TRUE(varnu::testing::decodesWithoutErrors(path, &errors)) << errors;
}

}  // namespace
}  // namespace hdr10_plus_tests
}  // namespace halvex
