// The producer's live recording tap on real MPEG-TS sources: what a recording of the run would
// hold (the best video and audio streams; refused when a side audio source reuses the video's
// index), a live run recorded into a transport stream that ffprobe reads back whole from the first
// keyframe with the source's duration, and a recording that cannot keep up failing alone while the
// run goes on.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "HalvexEngine/recording/LiveRecordingWriter.h"
#include "HalvexEngine/remux/produce/HLSSegmentProducer.h"
#include "HalvexEngine/remux/produce/SegmentCache.h"
#include "tests/HalvexEngine/remux/produce/support/FMP4Probe.h"
#include "tests/HalvexEngine/remux/produce/support/ForwardingDemuxer.h"
#include "tests/HalvexEngine/remux/produce/support/LiveTransportStream.h"
#include "tests/HalvexEngine/remux/produce/support/PipelineRun.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/core/TestEnvironment.h"
#include "tests/support/engine/EngineLogCapture.h"
#include "tests/support/media/MediaFixtures.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace halvex {
namespace {

using Kind = HLSSegmentProducer::PumpExitReason::Kind;
using varnu::testing::EngineLogCapture;
using varnu::testing::eventually;
using varnu::testing::MediaFixtures;
using varnu::testing::ScratchDirectory;

// 8 s of 320x240 H.264 at 25 fps, a keyframe every second, with stereo AAC, in MPEG-TS.
std::filesystem::path liveTransportStream() {
    return varnu::testing::liveTransportStreamFixture("recording-tap-8s.ts", 8);
}

// A source joined in the middle of a GOP: the first video keyframe never arrives.
class MidGOPJoinDemuxer final : public varnu::testing::ForwardingDemuxer {
public:
    MidGOPJoinDemuxer(std::shared_ptr<RemuxDemuxer> inner, int videoStream)
        : ForwardingDemuxer(std::move(inner)), videoStream_(videoStream) {}
    PacketHandle nextRepairedPacket() override {
        PacketHandle packet = inner_->nextRepairedPacket();
        if (packet && !skipped_ && packet->stream_index == videoStream_ && (packet->flags & AV_PKT_FLAG_KEY)) {
            skipped_ = true;
            packet = inner_->nextRepairedPacket();
        }
        return packet;
    }

private:
    const int videoStream_;
    bool skipped_ = false;
};

class RecordingTapTest : public ::testing::Test {
protected:
    ScratchDirectory scratch{"recording-tap"};
    std::shared_ptr<SegmentCache> cache = std::make_shared<SegmentCache>(5000, 5000, 0, scratch.path() / "segments");
    EngineLogCapture logs;

    void TearDown() override { cache->close(); }

    HLSSegmentProducer::Inputs liveInputs(const varnu::testing::PipelineSource& source) {
        auto inputs = varnu::testing::producerInputs(source, cache, 0);
        inputs.isLive = true;
        inputs.plan.clear();
        inputs.targetSegmentDurationSeconds = 1;
        return inputs;
    }
};

TEST_F(RecordingTapTest, ARecordingHoldsTheBestVideoThenTheBestAudio) {
    auto source = varnu::testing::openPipelineSource(liveTransportStream());
    auto producer = HLSSegmentProducer::make(liveInputs(source));
    const auto descriptors = producer->recordingStreamDescriptors();
    ASSERT_EQ(descriptors.size(), 2u);
    EXPECT_EQ(descriptors[0].sourceStreamIndex, source.videoStream);
    EXPECT_TRUE(descriptors[0].isVideo);
    EXPECT_EQ(descriptors[0].codecParameters, source.demuxer->stream(source.videoStream)->codecpar);
    EXPECT_EQ(descriptors[0].timeBaseNum, 1);
    EXPECT_EQ(descriptors[0].timeBaseDen, 90000);
    EXPECT_EQ(descriptors[1].sourceStreamIndex, source.audioStream);
    EXPECT_FALSE(descriptors[1].isVideo);
    EXPECT_EQ(descriptors[1].codecParameters->codec_id, AV_CODEC_ID_AAC);
}

TEST_F(RecordingTapTest, ASideAudioSourceReusingTheVideoIndexIsRefused) {
    auto video = varnu::testing::openPipelineSource(MediaFixtures::h264TransportStream(), false);
    auto audio = varnu::testing::openPipelineSource(liveTransportStream());
    auto inputs = liveInputs(video);
    inputs.sideAudioDemuxer = std::make_shared<varnu::testing::ForwardingDemuxer>(audio.demuxer);
    ASSERT_EQ(audio.demuxer->bestAudioStreamIndex(), 1);
    {
        // Index 1 in the side source, 0 for the video: both kept.
        auto producer = HLSSegmentProducer::make(inputs);
        EXPECT_EQ(producer->recordingStreamDescriptors().size(), 2u);
    }
    // A side source whose audio is its stream 0, as the video is in the main one.
    class FirstStreamAudio final : public varnu::testing::ForwardingDemuxer {
    public:
        using ForwardingDemuxer::ForwardingDemuxer;
        int bestAudioStreamIndex() const override { return 0; }
    };
    inputs.sideAudioDemuxer = std::make_shared<FirstStreamAudio>(audio.demuxer);
    auto producer = HLSSegmentProducer::make(inputs);
    EXPECT_TRUE(producer->recordingStreamDescriptors().empty());
    EXPECT_TRUE(
        logs.contains("[HLSSegmentProducer] recording refused: the side audio demuxer reuses source stream "
                      "index 0, which the video stream already holds"));
}

TEST_F(RecordingTapTest, ALiveRunIsRecordedFromItsFirstKeyframeIntoATransportStream) {
    struct Case {
        std::string name;
        bool joinMidGOP;
        double seconds;  // of the recording
    };
    for (const auto& c : {Case{"from the start", false, 8.0}, Case{"joined mid-GOP", true, 7.0}}) {
        SCOPED_TRACE(c.name);
        auto source = varnu::testing::openPipelineSource(liveTransportStream());
        auto inputs = liveInputs(source);
        if (c.joinMidGOP) inputs.demuxer = std::make_shared<MidGOPJoinDemuxer>(source.demuxer, source.videoStream);
        auto producer = HLSSegmentProducer::make(inputs);
        const auto file = scratch.path() / (c.joinMidGOP ? "joined.ts" : "whole.ts");
        std::atomic<int> failures{0};
        auto writer = LiveRecordingWriter::make(file, producer->recordingStreamDescriptors(), 16 * 1024 * 1024,
                                                [&](const RecordingFailure&) { ++failures; });
        producer->setRecordingSink(writer);
        EXPECT_EQ(varnu::testing::runToEnd(*producer, *cache).kind, Kind::eof);
        writer->close(RecordingEndReason::sessionEnded);
        EXPECT_EQ(failures, 0);
        EXPECT_GT(writer->bytesWritten(), 0);
        EXPECT_EQ(logs.count("[Recording] finished reason=sessionEnded bytes=" +
                             std::to_string(writer->bytesWritten()) + " dropped=0 url=" + file.filename().string()),
                  1);

        const auto media = varnu::testing::probeFile(file);
        EXPECT_NEAR(media.durationSeconds, c.seconds, 0.1);
        const auto* video = media.firstOfType("video");
        const auto* audio = media.firstOfType("audio");
        ASSERT_TRUE(video && audio);
        EXPECT_EQ(video->codecName, "h264");
        EXPECT_EQ(audio->codecName, "aac");
        ASSERT_FALSE(video->frames.empty());
        EXPECT_TRUE(video->frames.front().keyframe);
        EXPECT_NEAR(static_cast<double>(video->frames.size()), c.seconds * 25, 1);
        // Nothing of either stream from before the first keyframe: the audio starts with the video.
        EXPECT_NEAR(audio->frames.front().pts, video->frames.front().pts, 0.5);
        cache->close();
        cache = std::make_shared<SegmentCache>(5000, 5000, 0, scratch.path() / ("segments-" + c.name));
    }
}

TEST_F(RecordingTapTest, ARecordingThatCannotKeepUpFailsWhileTheRunGoesOn) {
    auto source = varnu::testing::openPipelineSource(liveTransportStream());
    auto producer = HLSSegmentProducer::make(liveInputs(source));
    std::mutex lock;
    std::vector<RecordingFailure> failures;
    // A queue smaller than the first keyframe: the recording cannot take the stream.
    auto writer = LiveRecordingWriter::make(scratch.path() / "slow.ts", producer->recordingStreamDescriptors(), 1024,
                                            [&](const RecordingFailure& failure) {
                                                std::lock_guard guard(lock);
                                                failures.push_back(failure);
                                            });
    producer->setRecordingSink(writer);
    EXPECT_EQ(varnu::testing::runToEnd(*producer, *cache).kind, Kind::eof);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard guard(lock);
        return !failures.empty();
    }));
    ASSERT_TRUE(eventually([&] { return writer->isClosed(); }));
    writer->close(RecordingEndReason::sessionEnded);  // the owner's close after a failure changes nothing
    std::lock_guard guard(lock);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].kind(), RecordingFailure::Kind::writeTooSlow);
    EXPECT_EQ(failures[0].bytesWritten(), 0);
    EXPECT_GT(failures[0].queuedBytesDropped(), 1024);
    EXPECT_EQ(logs.count("[Recording] finished reason=stoppedByHost bytes="), 1);
    EXPECT_EQ(logs.count("[Recording] finished"), 1);
    // The run itself is whole: every second of the source was cut into a segment.
    EXPECT_EQ(varnu::testing::residentSegments(*cache, 0).size(), 8u);
}

}  // namespace
}  // namespace halvex
