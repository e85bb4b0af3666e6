// The Dolby Vision record audit and the conversion probe on ffmpeg-made 10-bit HEVC into which the
// suite puts RPUs (and enhancement-layer units) built from the RPU syntax: the recordless audit at
// open, the first-RPU read, the profile 5 correction, and the whole-source conversion to 8.1.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "Dovi/dovi.h"
#include "HalvexEngine/ffmpeg/PacketCensus.h"
#include "HalvexEngine/log/EngineLog.h"
#include "HalvexEngine/model/LoadOptions.h"
#include "HalvexEngine/remux/repair/DemuxerPacketSource.h"
#include "HalvexEngine/remux/repair/DolbyVisionRecordAudit.h"
#include "HalvexEngine/remux/repair/DoviConvertProbe.h"
#include "HalvexEngine/remux/session/CodecRoute.h"

extern "C" {
#include <libavcodec/avcodec.h>
}
#include "tests/HalvexEngine/remux/repair/support/PacketFiles.h"
#include "tests/HalvexEngine/remux/repair/support/VideoFixtures.h"
#include "tests/support/core/TestEnvironment.h"
#include "tests/support/dovi/RpuBuilder.h"
#include "tests/support/engine/EngineLogCapture.h"
#include "tests/support/media/MediaFixtures.h"

namespace halvex {
namespace {

using Bytes = std::vector<std::uint8_t>;
using varnu::testing::MediaFixtures;
using varnu::testing::PacketFile;

// The recipe for one test file. The RPU and the container record are set independently, so a file
// can have either one alone, or a record that contradicts its RPUs.
struct DolbyVisionFile {
    std::optional<varnu::testing::RpuSpec> rpu;  // put into every video packet
    std::optional<std::array<std::uint8_t, 8>> record;
    bool enhancementLayer = false;  // two type-63 units per packet
    bool hdrTags = false;           // the PQ fixture instead of the untagged one
    int brokenEvery = 0;            // every n-th packet's RPU fails its CRC
};

using Record = std::array<std::uint8_t, 8>;

// brokenEvery is not a parameter and stays 0; a test that wants damaged RPUs sets it on the
// result.
DolbyVisionFile dvFile(std::optional<varnu::testing::RpuSpec> rpu, std::optional<Record> record = std::nullopt,
                       bool enhancementLayer = false, bool hdrTags = false) {
    DolbyVisionFile file;
    file.rpu = std::move(rpu);
    file.record = record;
    file.enhancementLayer = enhancementLayer;
    file.hdrTags = hdrTags;
    return file;
}

// The unit type is (0x7E >> 1) & 0x3F = 63, the type that expectConvertedElementaryStream must no
// longer find after a conversion.
const Bytes kEnhancement = {0x7E, 0x01, 0x26, 0x01, 0xAF, 0x11, 0x42};

// Takes a real HEVC file apart, adds the Dolby Vision units to each video packet and muxes it
// again, so the picture data stays decodable. Packets of other streams pass through unchanged.
std::filesystem::path makeDolbyVisionFile(const varnu::testing::ScratchDirectory& scratch, const std::string& name,
                                          const DolbyVisionFile& spec, const std::string& muxer = "matroska") {
    PacketFile file = varnu::testing::readPacketFile(spec.hdrTags ? MediaFixtures::hevcPQ() : varnu::testing::untaggedHEVC10());
    const int video = file.videoStream();
    file.streams[video].doviRecord = spec.record;
    // Built once, so every packet carries the same RPU apart from the ones damaged below.
    const Bytes rpu = spec.rpu ? varnu::testing::buildRpu(*spec.rpu).nal : Bytes{};
    int n = 0;
    for (auto& packet : file.packets) {
        if (packet.streamIndex != video) continue;
        auto units = varnu::testing::unitsOfLengthPrefixed(packet.data);
        // The enhancement units follow the picture's own units, and the RPU is appended after them
        // as the last unit of the packet.
        if (spec.enhancementLayer) units.insert(units.end(), {kEnhancement, kEnhancement});
        if (spec.rpu) {
            Bytes unit = rpu;
            // Flips one bit in this packet's copy, so the next packet starts from an intact RPU
            // again. The first test keeps a brokenEvery of 0 out of the modulo. With 4, the 4th,
            // 8th, 12th and so on are damaged.
            if (spec.brokenEvery && ++n % spec.brokenEvery == 0) unit[unit.size() / 2] ^= 0x04;
            units.push_back(unit);
        }
        packet.data = varnu::testing::lengthPrefixed(units);
    }
    const auto path = scratch / name;
    varnu::testing::writePacketFile(path, muxer, file);
    return path;
}

// Records the open profile of every source the audit opens.
class OpenRecorder {
public:
    // The opener is static state and the lambda captures this, so the recorder must not be
    // outlived by its hook; the destructor takes it out. Use one recorder at a time, since a
    // second one would replace the first one's hook. Opens are passed on to DemuxerPacketSource,
    // so the code under test still gets a working source.
    OpenRecorder() {
        RepairedPacketSourceOpening::setOpener([this](const PacketSourceOpenRequest& request) {
            {
                // The lock covers only the list of labels; the open itself runs outside it.
                std::lock_guard guard(lock_);
                labels_.push_back(request.profile.readerLabel);
            }
            return std::unique_ptr<RepairedPacketSource>(DemuxerPacketSource::open(request));
        });
    }
    ~OpenRecorder() { RepairedPacketSourceOpening::setOpener(nullptr); }
    std::vector<std::string> labels() {
        std::lock_guard guard(lock_);
        return labels_;
    }

private:
    std::mutex lock_;
    std::vector<std::string> labels_;
};

// Compares the number of live packets before and after each test, so a packet leaked by the audit
// or the probe fails the test that leaked it. TearDown runs after the test body's locals are
// destroyed, so sources opened there no longer hold packets.
class DolbyVisionRecordAuditFiles : public ::testing::Test {
protected:
    void SetUp() override { census_ = PacketCensus::counts().live(); }
    void TearDown() override { EXPECT_EQ(PacketCensus::counts().live(), census_); }
    varnu::testing::ScratchDirectory scratch_{"dv-audit"};

private:
    std::int64_t census_ = 0;
};

// Opens with the default profile and reads the record back from the stream itself. A record added
// during the open therefore looks the same as one that came from the container.
std::optional<std::array<std::uint8_t, 8>> recordAfterOpen(const std::filesystem::path& path) {
    auto source = DemuxerPacketSource::open({path.string(), {}, DemuxerOpenProfile{}});
    return CodecRouteBuilder::doviRecord(*source->stream(source->bestVideoStreamIndex()));
}

// The file has profile 5 RPUs but no record, so the record found after the open can only come from
// the RPU. Its third value is the profile, as in the records the other tests write.
TEST_F(DolbyVisionRecordAuditFiles, RecordlessProfile5GetsARecordAtOpen) {
    const auto path = makeDolbyVisionFile(scratch_, "p5-recordless.mkv", dvFile(varnu::testing::profile5Spec()));
    varnu::testing::EngineLogCapture log;
    EXPECT_EQ(recordAfterOpen(path), (std::array<std::uint8_t, 8>{1, 0, 5, 6, 1, 0, 1, 0}));
    EXPECT_TRUE(log.contains("[HalvexEngine] HV#recordless: DV profile 5 from the first RPU, container has no record"));
}

TEST_F(DolbyVisionRecordAuditFiles, RecordlessStreamsOfOtherProfilesOrWithoutRPUsAreLeftAsTheyWere) {
    struct Case {
        const char* name;
        DolbyVisionFile spec;
        const char* line;
    };
    // Both cases end without a record, so the result alone cannot tell an RPU of another profile
    // from a missing one. The log line does.
    const std::vector<Case> cases = {
        {"profile 8 RPUs", dvFile(varnu::testing::profile81Spec()),
         "[HalvexEngine] HV#recordless: untagged 10-bit HEVC with no DV record, RPU reads profile 8; left as it was"},
        {"no RPU in the first four packets", dvFile(std::nullopt),
         "[HalvexEngine] HV#recordless: untagged 10-bit HEVC with no DV record, RPU could not be read; left as it was"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = makeDolbyVisionFile(scratch_, "recordless.mkv", c.spec);
        // The capture starts after the file has been made, so it covers the open and not the
        // muxing.
        varnu::testing::EngineLogCapture log;
        EXPECT_EQ(recordAfterOpen(path), std::nullopt);
        EXPECT_TRUE(log.contains(c.line));
    }
}

// One file has HDR tags and no record, the other a record and no HDR tags, so each shows that its
// own property is enough to skip the audit.
TEST_F(DolbyVisionRecordAuditFiles, TaggedOrRecordedStreamsAreNotAuditedAtAll) {
    const auto tagged = makeDolbyVisionFile(scratch_, "tagged.mkv", dvFile(varnu::testing::profile5Spec(), std::nullopt, false, true));
    const auto recorded = makeDolbyVisionFile(scratch_, "recorded.mkv",
                                              dvFile(varnu::testing::profile81Spec(), Record{1, 0, 8, 6, 1, 0, 1, 1}));
    for (const auto& path : {tagged, recorded}) {
        auto source = DemuxerPacketSource::open({path.string(), {}, DemuxerOpenProfile::subtitles()});
        AVStream* stream = const_cast<AVStream*>(source->stream(source->bestVideoStreamIndex()));
        // Installed after the source is open, so the list holds only what auditRecordless opens by
        // itself.
        OpenRecorder opens;
        EXPECT_FALSE(DolbyVisionRecordAudit::auditRecordless(*stream, path.string(), {}));
        EXPECT_TRUE(opens.labels().empty()) << "nothing is read for such a stream";
    }
}

// A path and a file URL give the same answer. A budget of zero, a missing file, another scheme and
// a stop requested beforehand all give an empty profile instead of an exception.
TEST_F(DolbyVisionRecordAuditFiles, ReadsTheFirstRPUOfAFileWithinItsPacketBudget) {
    // The argument true selects the full enhancement layer, which the conversion test below sees
    // reported as FEL; false gives MEL. It is also the second value of the expected profile.
    const auto path = makeDolbyVisionFile(scratch_, "p7.mkv", dvFile(varnu::testing::profile7Spec(true)));
    using Profile = DolbyVisionRecordAudit::RPUProfile;
    EXPECT_EQ(DolbyVisionRecordAudit::readFirstRPU(path.string(), {}, 16), (Profile{7, true}));
    EXPECT_EQ(DolbyVisionRecordAudit::readFirstRPU("file://" + path.string(), {}, 16), (Profile{7, true}));
    EXPECT_EQ(DolbyVisionRecordAudit::readFirstRPU(path.string(), {}, 0), Profile{});
    EXPECT_EQ(DolbyVisionRecordAudit::readFirstRPU((scratch_ / "missing.mkv").string(), {}, 16), Profile{});
    EXPECT_EQ(DolbyVisionRecordAudit::readFirstRPU("ftp://example.invalid/x.mkv", {}, 16), Profile{}) << "only http(s) and files";
    // The stop is requested before the call, so the read has to give up although the same path and
    // budget succeeded above.
    std::stop_source stop;
    stop.request_stop();
    EXPECT_EQ(DolbyVisionRecordAudit::readFirstRPU(path.string(), {}, 16, stop.get_token()), Profile{});
}

TEST_F(DolbyVisionRecordAuditFiles, AProfile5RecordOverHDRTagsIsCorrectedByItsRPU) {
    // The record says profile 5, the RPUs say profile 8 and the stream has HDR tags. The
    // correction is the profile the RPU gives, 8.
    const auto contradicted = makeDolbyVisionFile(
        scratch_, "p5-record-p8-rpu.mkv",
        dvFile(varnu::testing::profile81Spec(), Record{1, 0, 5, 6, 1, 0, 1, 0}, false, true));
    {
        // The block removes this recorder before the next one is installed. The two labels show
        // two opens in order: the first finds the record and the tags, the second reads the RPU.
        OpenRecorder opens;
        EXPECT_EQ(DolbyVisionRecordAudit::rpuCorrection(contradicted.string(), {}), 8);
        EXPECT_EQ(opens.labels(), (std::vector<std::string>{"pump", "subs"}));
    }
    // Here the record and the RPUs agree on profile 5 and the stream has no HDR tags, so the check
    // ends after its first open and gives no correction.
    const auto genuine = makeDolbyVisionFile(
        scratch_, "p5-untagged.mkv", dvFile(varnu::testing::profile5Spec(), Record{1, 0, 5, 6, 1, 0, 1, 0}));
    {
        OpenRecorder opens;
        EXPECT_EQ(DolbyVisionRecordAudit::rpuCorrection(genuine.string(), {}), std::nullopt);
        EXPECT_EQ(opens.labels(), (std::vector<std::string>{"pump"})) << "no RPU is read without HDR tags";
    }
    // HLG transfer with the constant-luminance matrix also counts as HDR tags, not just PQ. The
    // two checks after it show that a true third argument or a codec other than HEVC rules the
    // case out.
    EXPECT_TRUE(DolbyVisionRecordAudit::isProfile5WithHDRTags(AV_CODEC_ID_HEVC, 5, false, AVCOL_TRC_ARIB_STD_B67,
                                                              AVCOL_SPC_BT2020_CL));
    EXPECT_FALSE(DolbyVisionRecordAudit::isProfile5WithHDRTags(AV_CODEC_ID_HEVC, 5, true, AVCOL_TRC_SMPTE2084,
                                                               AVCOL_SPC_BT2020_NCL));
    EXPECT_FALSE(DolbyVisionRecordAudit::isProfile5WithHDRTags(AV_CODEC_ID_H264, 5, false, AVCOL_TRC_SMPTE2084,
                                                               AVCOL_SPC_BT2020_NCL));
}

// The units of an Annex-B elementary stream.
std::vector<Bytes> annexBUnitsOfFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    const Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<Bytes> units;
    std::size_t start = std::string::npos;
    // Splits at four-byte start codes only. In 00 00 00 01 40 01 00 00 00 01 42 the first code
    // sets start to 4, the second at offset 6 closes the unit 40 01, and the last unit is 42. The
    // bound is written as i + 3 so that a file shorter than four bytes does not wrap the unsigned
    // size.
    for (std::size_t i = 0; i + 3 < data.size(); ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 0 && data[i + 3] == 1) {
            if (start != std::string::npos) units.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(start), data.begin() + static_cast<std::ptrdiff_t>(i));
            start = i + 4;
            // Together with the loop's own increment this moves to the first byte after the start
            // code.
            i += 3;
        }
    }
    // The last unit has no start code after it to close it. A file without any start code gives no
    // units.
    if (start != std::string::npos) units.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(start), data.end());
    return units;
}

// A failed ASSERT returns from this helper only, and the calling test carries on with its next
// statement.
void expectConvertedElementaryStream(const std::filesystem::path& output, int expectedRpus) {
    const auto units = annexBUnitsOfFile(output);
    // Also guards the access to units[0] below when the output is empty.
    ASSERT_GE(units.size(), 3u);
    EXPECT_EQ((units[0][0] >> 1) & 0x3F, 32) << "the VPS comes first";
    int rpus = 0;
    for (const auto& unit : units) {
        // The HEVC unit type is the six bits after the top bit of the first byte, so 0x40 gives
        // 32, the VPS, and 0x7C gives 62, the RPU.
        const int type = (unit[0] >> 1) & 0x3F;
        EXPECT_NE(type, 63) << "no enhancement layer is left";
        if (type != 62) continue;
        ++rpus;
        // The library allocates the parsed RPU and its header separately, so both have to be
        // freed, each with its own function.
        DoviRpuOpaque* rpu = dovi_parse_unspec62_nalu(unit.data(), unit.size());
        ASSERT_NE(rpu, nullptr);
        const DoviRpuDataHeader* header = dovi_rpu_get_header(rpu);
        EXPECT_EQ(header->guessed_profile, 8);
        dovi_rpu_free_header(header);
        dovi_rpu_free(rpu);
    }
    EXPECT_EQ(rpus, expectedRpus);
    std::string errors;
    // Decoding the whole output shows that taking out units and rewriting RPUs left the base layer
    // intact.
    EXPECT_TRUE(varnu::testing::decodesWithoutErrors(output, &errors)) << errors;
}

TEST_F(DolbyVisionRecordAuditFiles, TheConversionProbeWritesAProfile81ElementaryStream) {
    const DolbyVisionFile p7 = dvFile(varnu::testing::profile7Spec(true), Record{1, 0, 7, 6, 1, 1, 1, 6}, true);
    // Matroska stores HEVC units with length prefixes and MPEG-TS stores them with start codes, so
    // the probe meets both framings.
    for (const std::string muxer : {"matroska", "mpegts"}) {
        SCOPED_TRACE(muxer);
        const auto source = makeDolbyVisionFile(scratch_, "p7." + std::string(muxer == "mpegts" ? "ts" : "mkv"), p7, muxer);
        // Both passes write to the same path, so the second must replace the first one's output;
        // appending to it would leave 48 RPUs instead of 24.
        const auto output = scratch_ / "converted.hevc";
        const auto result = DoviConvertProbe::run(source.string(), output.string(), LoadOptions{});
        EXPECT_TRUE(result.videoStreamFound);
        EXPECT_EQ(result.packetsProcessed, 24);
        EXPECT_EQ(result.conversions, 24);
        EXPECT_EQ(result.failures, 0);
        EXPECT_EQ(result.enhancementLayerType, "FEL");
        EXPECT_EQ(result.outputPath, output.string());
        expectConvertedElementaryStream(output, 24);
    }
}

TEST_F(DolbyVisionRecordAuditFiles, TheConversionProbeCountsFailuresAndRefusesWhatItCannotDo) {
    DolbyVisionFile broken = dvFile(varnu::testing::profile7Spec(false), std::nullopt, true);
    // Of the 24 video packets, numbers 4, 8, 12, 16, 20 and 24 get a damaged RPU, which makes 6
    // failures and 18 conversions.
    broken.brokenEvery = 4;
    const auto source = makeDolbyVisionFile(scratch_, "broken.mkv", broken);
    const auto result = DoviConvertProbe::run(source.string(), (scratch_ / "out.hevc").string(), LoadOptions{});
    EXPECT_EQ(result.conversions, 18);
    EXPECT_EQ(result.failures, 6);
    EXPECT_EQ(result.enhancementLayerType, "MEL");
    // Expecting 18 RPUs shows that a damaged one is dropped and not copied through, and that the
    // enhancement units are gone from those packets too.
    expectConvertedElementaryStream(scratch_ / "out.hevc", 18);

    // Without a video stream the probe reports zero counts and the requested path, but must not
    // leave an empty file there.
    const auto audioOut = scratch_ / "audio.hevc";
    const auto audio = DoviConvertProbe::run(MediaFixtures::audioOnly().string(), audioOut.string(), LoadOptions{});
    EXPECT_EQ(audio, (DoviConvertProbeResult{0, 0, 0, audioOut.string(), false, std::nullopt}));
    EXPECT_FALSE(std::filesystem::exists(audioOut));

    // The two failures keep their own types: an output that cannot be created is the probe's
    // error, while a source that cannot be opened arrives as the packet source's.
    EXPECT_THROW(DoviConvertProbe::run(source.string(), (scratch_ / "no-such-dir" / "x.hevc").string(), LoadOptions{}),
                 DoviConvertProbeError);
    EXPECT_THROW(DoviConvertProbe::run((scratch_ / "missing.mkv").string(), (scratch_ / "x.hevc").string(), LoadOptions{}),
                 PacketSourceError);
}

}  // namespace
}  // namespace halvex
