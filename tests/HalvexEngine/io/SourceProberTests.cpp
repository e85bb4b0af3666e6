#include "HalvexEngine/io/SourceProber.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "HalvexEngine/io/DataIOReader.h"
#include "HalvexEngine/io/FileIOReader.h"
#include "Platform/Concurrency/CancellationError.h"
#include "Platform/Concurrency/ManualClock.h"
#include "tests/support/core/AtScopeEnd.h"
#include "tests/support/media/MediaFixtures.h"

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace halvex {
namespace source_prober_tests {
namespace {

using varnu::testing::MediaFixtures;
using namespace std::chrono_literals;

MediaSource fileSource(const std::filesystem::path& path) {
    return MediaSource::url(platform::URL::fileURL(path));
}

std::vector<std::uint8_t> fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Serves its bytes until `blockAt`, then blocks until cancel() and fails from then on.
class BlockingReader final : public IOReader {
public:
    BlockingReader(std::vector<std::uint8_t> bytes, std::size_t blockAt) : data_(std::move(bytes)), blockAt_(blockAt) {}

    std::int32_t read(std::uint8_t* buffer, std::int32_t size) override {
        std::unique_lock<std::mutex> lock(mutex_);
        if (position_ >= blockAt_) {
            if (!blockedSignalled_) {
                blockedSignalled_ = true;
                blocked_.set_value();
            }
            woken_.wait(lock, [&] { return cancelled_; });
            return -1;
        }
        auto n = std::min<std::size_t>(static_cast<std::size_t>(size), std::min(blockAt_, data_.size()) - position_);
        std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(position_), n, buffer);
        position_ += n;
        return n == 0 ? 0 : static_cast<std::int32_t>(n);
    }
    std::int64_t seek(std::int64_t offset, std::int32_t whence) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (whence == seekSize) return static_cast<std::int64_t>(data_.size());
        std::int64_t target = whence == seekSet ? offset : whence == seekCur ? offset + static_cast<std::int64_t>(position_)
                                                                              : offset + static_cast<std::int64_t>(data_.size());
        if (target < 0 || whence > seekEnd) return -1;
        position_ = static_cast<std::size_t>(target);
        return target;
    }
    void close() override {}
    void cancel() override {
        std::lock_guard<std::mutex> lock(mutex_);
        cancelled_ = true;
        woken_.notify_all();
    }
    std::future<void> blocked() { return blocked_.get_future(); }

private:
    std::mutex mutex_;
    std::condition_variable woken_;
    std::vector<std::uint8_t> data_;
    std::size_t blockAt_;
    std::size_t position_ = 0;
    bool cancelled_ = false;
    bool blockedSignalled_ = false;
    std::promise<void> blocked_;
};

TEST(SourceProberTest, HevcPQFileIsHdr10WithItsTracksAndTitle) {
    auto path = MediaFixtures::hevcPQ();
    auto probe = SourceProber::probe(fileSource(path));
    EXPECT_EQ(probe.url, platform::URL::fileURL(path));
    EXPECT_EQ(probe.videoFormat, VideoFormat::hdr10);
    EXPECT_EQ(probe.videoCodecID, AV_CODEC_ID_HEVC);
    EXPECT_EQ(probe.videoCodecName, "hevc");
    EXPECT_EQ(probe.videoWidth, 320);
    EXPECT_EQ(probe.videoHeight, 240);
    EXPECT_EQ(probe.videoFrameRate, 23.976);  // 24 fps snaps to the nominal film rate
    EXPECT_FALSE(probe.isDolbyVision);
    EXPECT_FALSE(probe.dvProfile);
    EXPECT_FALSE(probe.carriesHDR10PlusMetadata);
    EXPECT_NEAR(probe.durationSeconds, 1.0, 0.1);
    ASSERT_EQ(probe.audioTracks.size(), 1u);
    EXPECT_EQ(probe.audioTracks[0].codec, "aac");
    EXPECT_EQ(probe.audioTracks[0].language, "eng");
    EXPECT_EQ(probe.audioTracks[0].channels, 2);
    EXPECT_TRUE(probe.subtitleTracks.empty());
    EXPECT_EQ(probe.metadata.title, "PQ Fixture");
    EXPECT_FALSE(probe.isLive);
}

TEST(SourceProberTest, HevcHLGFileIsHlgWithSurroundAudioAndASubtitle) {
    auto probe = SourceProber::probe(fileSource(MediaFixtures::hevcHLG()));
    EXPECT_EQ(probe.videoFormat, VideoFormat::hlg);
    EXPECT_EQ(probe.videoFrameRate, 25.0);
    ASSERT_EQ(probe.audioTracks.size(), 1u);
    EXPECT_EQ(probe.audioTracks[0].channels, 6);
    EXPECT_EQ(probe.audioTracks[0].language, "ger");
    ASSERT_EQ(probe.subtitleTracks.size(), 1u);
    EXPECT_EQ(probe.subtitleTracks[0].codec, "subrip");
    EXPECT_EQ(probe.subtitleTracks[0].language, "eng");
    EXPECT_EQ(probe.subtitleTracks[0].id, 2);
}

TEST(SourceProberTest, AudioOnlyFileHasNoVideoFields) {
    auto probe = SourceProber::probe(fileSource(MediaFixtures::audioOnly()));
    EXPECT_EQ(probe.videoFormat, VideoFormat::sdr);
    EXPECT_EQ(probe.videoCodecID, 0);
    EXPECT_FALSE(probe.videoCodecName);
    EXPECT_EQ(probe.videoWidth, 0);
    EXPECT_FALSE(probe.videoFrameRate);
    ASSERT_EQ(probe.audioTracks.size(), 1u);
    EXPECT_EQ(probe.audioTracks[0].codec, "flac");
    EXPECT_EQ(probe.metadata.artist, "The Band");
    EXPECT_EQ(probe.metadata.album, "Fixtures");
    EXPECT_FALSE(probe.metadata.title);
}

TEST(SourceProberTest, CustomReaderReportsTheCustomSourceURLAndIsNeverLive) {
    auto bytes = fileBytes(MediaFixtures::h264TransportStream());
    auto reader = std::make_shared<DataIOReader>(bytes);
    platform::ManualClock clock;
    auto probe = SourceProber::probe(MediaSource::custom(reader, std::string("mpegts")),
                                     ProbeLimits{50'000'000, 100, 10'000'000, 30}, nullptr, clock);
    EXPECT_EQ(probe.url.absoluteString(), "halvex-custom://source");
    EXPECT_FALSE(probe.isLive);
    EXPECT_EQ(probe.videoCodecID, AV_CODEC_ID_H264);
    EXPECT_EQ(probe.videoFrameRate, 29.97);
}

TEST(SourceProberTest, UnknownFormatHintFallsBackToProbing) {
    auto reader = std::make_shared<DataIOReader>(fileBytes(MediaFixtures::audioOnly()));
    auto probe = SourceProber::probe(MediaSource::custom(reader, std::string("no-such-format")));
    ASSERT_EQ(probe.audioTracks.size(), 1u);
}

TEST(SourceProberTest, SmallByteBudgetEndsWithTheInputLimitError) {
    platform::ManualClock clock;
    try {
        SourceProber::probe(fileSource(MediaFixtures::hevcPQ()), ProbeLimits{1000, 100, 1'000'000, 30}, nullptr, clock);
        ADD_FAILURE() << "probe succeeded";
    } catch (const ProbeError& e) {
        EXPECT_EQ(e.code(), ProbeError::Code::inputLimit);
        EXPECT_EQ(e.message(), "Probe input byte limit reached.");
    }
}

TEST(SourceProberTest, InvalidLimitsAreRefusedWithTheNonnegativeText) {
    for (double budget : {-1.0, std::numeric_limits<double>::infinity()}) {
        try {
            SourceProber::probe(fileSource(MediaFixtures::audioOnly()), ProbeLimits{1, 1, 1, budget});
            ADD_FAILURE();
        } catch (const ProbeError& e) {
            EXPECT_EQ(e.message(), "Probe limits must be nonnegative, with a finite time budget.");
        }
    }
}

TEST(SourceProberTest, ControlledProbeOfAnFtpURLIsUnsupported) {
    try {
        SourceProber::probe(MediaSource::url(*platform::URL::parse("ftp://example.com/a.mkv")),
                            ProbeLimits{1, 1, 1, 1});
        ADD_FAILURE();
    } catch (const ProbeError& e) {
        EXPECT_EQ(e.code(), ProbeError::Code::unsupportedURL);
    }
}

TEST(SourceProberTest, MissingFileFailsToOpen) {
    EXPECT_THROW(SourceProber::probe(fileSource(MediaFixtures::directory() / "missing.mkv")), SourceProbeError);
}

TEST(SourceProberTest, CancelledBeforehandReadsNothing) {
    auto reader = std::make_shared<BlockingReader>(fileBytes(MediaFixtures::audioOnly()), 0);
    auto cancellation = ProbeCancellation::make();
    cancellation->cancel();
    auto blocked = reader->blocked();
    EXPECT_THROW(SourceProber::probe(MediaSource::custom(reader), std::nullopt, cancellation),
                 platform::CancellationError);
    EXPECT_EQ(blocked.wait_for(0s), std::future_status::timeout);  // never reached a read
}

TEST(SourceProberTest, CancellationDuringABlockedReadEndsTheProbeAtOnce) {
    auto reader = std::make_shared<BlockingReader>(fileBytes(MediaFixtures::hevcPQ()), 4096);
    auto cancellation = ProbeCancellation::make();
    auto blocked = reader->blocked();
    auto probe = std::async(std::launch::async, [&] {
        return SourceProber::probe(MediaSource::custom(reader), std::nullopt, cancellation);
    });
    const varnu::testing::AtScopeEnd ending([&] { cancellation->cancel(); });  // also after a failed assertion
    ASSERT_EQ(blocked.wait_for(30s), std::future_status::ready);
    cancellation->cancel();
    EXPECT_THROW(probe.get(), platform::CancellationError);
}

TEST(SourceProberTest, DeadlineDuringABlockedReadEndsWithTimedOut) {
    platform::ManualClock clock;
    auto reader = std::make_shared<BlockingReader>(fileBytes(MediaFixtures::hevcPQ()), 4096);
    auto blocked = reader->blocked();
    auto probe = std::async(std::launch::async, [&] {
        return SourceProber::probe(MediaSource::custom(reader), ProbeLimits{50'000'000, 100, 1'000'000, 5}, nullptr,
                                   clock);
    });
    const varnu::testing::AtScopeEnd ending([&] { clock.advance(5s); });  // also after a failed assertion
    ASSERT_EQ(blocked.wait_for(30s), std::future_status::ready);
    clock.advance(5s);  // the deadline timer fires and cancels the reader
    try {
        probe.get();
        ADD_FAILURE();
    } catch (const ProbeError& e) {
        EXPECT_EQ(e.code(), ProbeError::Code::timedOut);
        EXPECT_EQ(e.message(), "Probe deadline reached.");
    }
}

}  // namespace
}  // namespace source_prober_tests
}  // namespace halvex
