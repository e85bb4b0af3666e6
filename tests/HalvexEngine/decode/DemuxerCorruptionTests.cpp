// Hostile bytes: every fixture, corrupted by a seeded generator and truncated at fixed points, is
// opened, read and sought through the demuxer. Each must end in a typed error or a clean end of
// input: never a crash, a hang or a leaked packet.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "HalvexEngine/decode/Demuxer.h"
#include "HalvexEngine/ffmpeg/PacketCensus.h"
#include "HalvexEngine/io/DataIOReader.h"
#include "tests/HalvexEngine/decode/DemuxerTestSupport.h"
#include "tests/support/core/ByteCorruption.h"
#include "tests/support/core/TestEnvironment.h"
#include "tests/support/disc/DiscFixtures.h"
#include "tests/support/media/MediaFixtures.h"

extern "C" {
#include <libavutil/log.h>
}

namespace halvex {
namespace {

using varnu::testing::MediaFixtures;

// Opens, reads at most 300 packets, seeks to the middle and reads a few more. False when something
// other than a typed error escaped.
bool exercise(const std::function<void(Demuxer&)>& open, std::string& failure) {
    try {
        Demuxer demuxer;
        open(demuxer);
        (void)demuxer.audioTracks();
        (void)demuxer.subtitleTracks();
        (void)demuxer.chapters();
        (void)demuxer.fontAttachments();
        (void)demuxer.metadata();
        for (int i = 0; i < 300 && demuxer.readRepairedPacket(); ++i) {
        }
        demuxer.seek(demuxer.durationSeconds() / 2);
        for (int i = 0; i < 20 && demuxer.readRepairedPacket(); ++i) {
        }
        return true;
    } catch (const platform::Error&) {
        return true;  // DemuxerError, a disc error, a byte-source error: typed and shown as such
    } catch (const std::exception& error) {
        failure = error.what();
        return false;
    }
}

class DemuxerCorruption : public ::testing::Test {
protected:
    void SetUp() override {
        previousLogLevel_ = av_log_get_level();
        av_log_set_level(AV_LOG_QUIET);  // damaged input makes libavformat very talkative
    }
    void TearDown() override { av_log_set_level(previousLogLevel_); }

    static std::vector<std::filesystem::path> sources() {
        return {MediaFixtures::h264TransportStream(), MediaFixtures::mp4MoovAtStart(),
                MediaFixtures::matroskaMultiTrack(), MediaFixtures::audioOnly(), MediaFixtures::hevcPQ()};
    }

private:
    int previousLogLevel_ = 0;
};

TEST_F(DemuxerCorruption, CorruptedBytesThroughAReaderEndInTypedErrors) {
    const auto before = PacketCensus::counts().live();
    std::mt19937 random(20260917);
    for (const auto& path : sources()) {
        const auto bytes = testing::fileBytes(path);
        for (int round = 0; round < 150; ++round) {
            const auto damaged = varnu::testing::corruptBytes(bytes, random);
            std::string failure;
            const bool typed = exercise(
                [&](Demuxer& demuxer) {
                    demuxer.open(std::make_shared<DataIOReader>(damaged), std::nullopt, DemuxerOpenProfile{});
                },
                failure);
            EXPECT_TRUE(typed) << path.filename() << " round " << round << ": " << failure;
        }
    }
    EXPECT_EQ(PacketCensus::counts().live(), before);
}

TEST_F(DemuxerCorruption, DiscImagesWithDamagedFileSystemsEndInTypedErrors) {
    // The file systems, IFOs and playlists sit in the images' first blocks: the damage goes there.
    constexpr std::size_t head = 512 * 1024;
    std::mt19937 random(20261217);
    for (const auto& path : {varnu::testing::dvdImage(), varnu::testing::bluRayImage()}) {
        const auto bytes = testing::fileBytes(path);
        const std::vector<std::uint8_t> start(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(head));
        for (int round = 0; round < 60; ++round) {
            auto damaged = varnu::testing::corruptBytes(start, random);
            damaged.insert(damaged.end(), bytes.begin() + static_cast<std::ptrdiff_t>(head), bytes.end());
            std::string failure;
            const bool typed = exercise(
                [&](Demuxer& demuxer) {
                    demuxer.open(std::make_shared<DataIOReader>(damaged), std::nullopt, DemuxerOpenProfile{});
                },
                failure);
            EXPECT_TRUE(typed) << path << " round " << round << ": " << failure;
        }
    }
}

TEST_F(DemuxerCorruption, TruncatedFilesEndInTypedErrors) {
    varnu::testing::ScratchDirectory scratch("demuxer-truncated");
    for (const auto& path : sources()) {
        const auto bytes = testing::fileBytes(path);
        for (double fraction : {0.0, 0.001, 0.01, 0.1, 0.33, 0.5, 0.9, 0.999}) {
            const auto length = static_cast<std::size_t>(static_cast<double>(bytes.size()) * fraction);
            const auto truncated = scratch.path() / ("cut-" + std::to_string(length) + path.extension().string());
            std::ofstream(truncated, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(length));
            std::string failure;
            const bool typed = exercise(
                [&](Demuxer& demuxer) { demuxer.open(platform::URL::fileURL(truncated), {}, DemuxerOpenProfile{}); },
                failure);
            EXPECT_TRUE(typed) << path.filename() << " cut at " << length << ": " << failure;
        }
    }
}

}  // namespace
}  // namespace halvex
