// Recovery of a running session on a real source whose reads fail mid-run: a read error revives the
// producer on a freshly opened demuxer; a read error while the origin refuses requests waits out a
// back-off on the session's clock (a ManualClock here), and that revive never runs once the session
// stopped or moved to a newer producer meanwhile; a source that yields nothing fails the session; a
// muxer failure behind an audio bridge that produced nothing fails it as audio that cannot be
// transcoded, and one of the video fails it without blaming the audio. The host hears the source's
// reader reconnect while its origin refuses, and flow again. Once a session has failed, its loopback
// server answers every segment it cannot serve at once (the requests waiting for the producer too)
// and still serves the segments made before the failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "HalvexEngine/model/PlaybackErrorKind.h"
#include "HalvexEngine/remux/produce/RemuxSourceOpening.h"
#include "HalvexEngine/remux/repair/RemuxDemuxer.h"
#include "HalvexEngine/remux/serve/VideoSegmentProvider.h"
#include "HalvexEngine/remux/session/HLSVideoEngine.h"
#include "Platform/Concurrency/ManualClock.h"
#include "tests/HalvexEngine/log/LogCapture.h"
#include "tests/HalvexEngine/remux/produce/support/FailingDemuxer.h"
#include "tests/HalvexEngine/remux/produce/support/ForwardingDemuxer.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/core/TestEnvironment.h"
#include "tests/support/http/LoopbackHTTPServer.h"
#include "tests/support/http/NetworkSwitch.h"
#include "tests/support/http/RawHTTPClient.h"
#include "tests/support/media/MediaFixtures.h"
#include "tests/support/media/RemuxSources.h"

extern "C" {
#include <libavcodec/packet.h>
#include <libavformat/avformat.h>
}

namespace halvex {
namespace session_recovery_tests {
namespace {

using namespace std::chrono_literals;

std::shared_ptr<RemuxDemuxer> openReal(const std::filesystem::path& file) {
    PacketSourceOpenRequest request;
    request.url = file.string();
    return RemuxSourceOpening::open(request);
}

bool logged(testing::LogCapture& capture, const std::string& text) {
    for (const auto& line : capture.handled()) {
        if (line.find(text) != std::string::npos) return true;
    }
    return false;
}

struct Failure {
    std::int32_t code = 0;
    std::string message;
    std::string kind;
};

// The failures a VOD session reported of its source, from whichever thread it reports on.
class Failures {
public:
    // The hook the session reports through (its onVODSourceFailed).
    auto hook() {
        return [this](std::int32_t code, const std::string& message, const PlaybackErrorKind& kind) {
            std::lock_guard guard(lock_);
            failures_.push_back({code, message, kind.rawValue});
        };
    }
    std::vector<Failure> soFar() const {
        std::lock_guard guard(lock_);
        return failures_;
    }

private:
    mutable std::mutex lock_;
    std::vector<Failure> failures_;
};

// A VOD session of `file` read through `demuxer`, its segments in `scratch` and its source's failures
// reported to `failures`; started.
std::shared_ptr<HLSVideoEngine> startedVODSession(const std::filesystem::path& file,
                                                  std::shared_ptr<RemuxDemuxer> demuxer,
                                                  const varnu::testing::ScratchDirectory& scratch, Failures& failures) {
    HLSVideoEngine::Configuration config;
    config.url = file.string();
    config.preopenedDemuxer = std::move(demuxer);
    config.segmentRoot = scratch.path() / "segments";
    config.onVODSourceFailed = failures.hook();
    auto session = HLSVideoEngine::make(config);
    session->start();
    return session;
}

struct Harness {
    varnu::testing::ScratchDirectory scratch{"session-recovery"};
    std::shared_ptr<varnu::testing::FailingDemuxer> demuxer;
    Failures failures;
    std::shared_ptr<HLSVideoEngine> session;

    Harness(int failAt, bool refusing, platform::Clock* clock) {
        const auto file = varnu::testing::h264GOPSource(30, 25, "mp4");
        demuxer = std::make_shared<varnu::testing::FailingDemuxer>(openReal(file), failAt);
        HLSVideoEngine::Configuration config;
        config.url = file.string();
        config.preopenedDemuxer = demuxer;
        config.segmentRoot = scratch.path() / "segments";
        config.clock = clock;
        config.originRefusedRecently = [refusing](const std::string&) { return refusing; };
        config.onVODSourceFailed = failures.hook();
        session = HLSVideoEngine::make(config);
    }
    ~Harness() {
        session->stop();
        session->waitForTeardown();
    }
    std::vector<Failure> failuresSoFar() const { return failures.soFar(); }
};

TEST(SessionRecovery, AReadErrorMidRunRevivesTheProducerOnAFreshDemuxer) {
    testing::LogCapture capture;
    Harness harness(200, false, nullptr);
    harness.session->start();
    ASSERT_TRUE(varnu::testing::eventually([&] { return logged(capture, "producer restarted at idx=0"); }, 20s));
    EXPECT_TRUE(logged(capture,
                       "#169 VOD pump died mid-session (readError -104); rebuilding producer on a fresh "
                       "demuxer at 0.00s -> seg0 (attempt 1/2)"));
    EXPECT_TRUE(logged(capture, "#169 demuxer suspect-dead after read error; reopened a fresh demuxer"));
    EXPECT_TRUE(harness.failuresSoFar().empty());
}

// A source whose audio reaches the session's bridge as nothing it can decode: every packet's
// payload blanked out, or no packet at all.
class SilencedAudioDemuxer final : public varnu::testing::ForwardingDemuxer {
public:
    SilencedAudioDemuxer(std::shared_ptr<RemuxDemuxer> inner, bool dropPackets)
        : ForwardingDemuxer(std::move(inner)), drop_(dropPackets) {}
    PacketHandle nextRepairedPacket() override {
        for (;;) {
            PacketHandle packet = inner_->nextRepairedPacket();
            if (!packet || inner_->isVideoStream(packet->stream_index)) return packet;
            if (drop_) continue;
            std::memset(packet->data, 0, static_cast<std::size_t>(packet->size));
            return packet;
        }
    }

private:
    const bool drop_;
};

TEST(SessionRecovery, AMuxerFailureBehindABridgeThatProducedNothingFailsAsUntranscodableAudio) {
    struct Case {
        std::string name;
        bool dropPackets;
        std::string line;
        std::string message;
    };
    const std::vector<Case> cases{
        {"fed and decoded nothing: no revive", false,
         "[HLSVideoEngine] HV#396 the audio bridge decoded nothing, so the mp4 sample entry can never be built and a "
         "revive would re-read the same bytes: fed=",
         "Audio track could not be decoded"},
        {"never fed: revived to the cap", true,
         "[HLSVideoEngine] HV#396 the moov was never buildable because the audio bridge emitted nothing this "
         "session: fed=0 decoded=0",
         "Audio could not be transcoded for playback"},
    };
    // TrueHD 5.1 goes through the E-AC-3 bridge, whose sample entry needs a parsed packet.
    const auto file = varnu::testing::h264WithAudio("truehd", 12);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::LogCapture capture;
        varnu::testing::ScratchDirectory scratch("session-bridge-silent");
        Failures failures;
        auto session = startedVODSession(file, std::make_shared<SilencedAudioDemuxer>(openReal(file), c.dropPackets),
                                         scratch, failures);
        ASSERT_TRUE(varnu::testing::eventually([&] { return !failures.soFar().empty(); }, 60s));
        EXPECT_TRUE(logged(capture, c.line));
        EXPECT_TRUE(logged(capture,
                           "[HLSSegmentProducer] HV#396 seg-0.m4s cut deferred: the audio sample entry is "
                           "built from a BRIDGED packet and the bridge has muxed none."));
        EXPECT_EQ(logged(capture, "#99 VOD muxerFailed revive cap reached (3 failures, cap 2)"), c.dropPackets);
        {
            const auto reported = failures.soFar();
            ASSERT_EQ(reported.size(), 1u);
            EXPECT_EQ(reported[0].code, -22);
            EXPECT_EQ(reported[0].message, c.message);
            EXPECT_EQ(reported[0].kind, "audioBridgeProducedNoOutput");
        }
        session->stop();
        session->waitForTeardown();
    }
}

// The source with its video in a stream of its own whose codec parameters lose their size (the mp4
// muxer then refuses the video: "dimensions not set"), and its audio kept or hidden.
class DimensionlessVideoDemuxer final : public varnu::testing::ForwardingDemuxer {
public:
    DimensionlessVideoDemuxer(std::shared_ptr<RemuxDemuxer> inner, bool keepAudio)
        : ForwardingDemuxer(std::move(inner)),
          video_(inner_->bestVideoStreamIndex()),
          audio_(keepAudio ? inner_->bestAudioStreamIndex() : -1),
          context_(avformat_alloc_context()) {
        const AVStream* source = inner_->stream(video_);
        AVStream* copy = avformat_new_stream(context_, nullptr);
        avcodec_parameters_copy(copy->codecpar, source->codecpar);
        copy->codecpar->width = 0;
        copy->codecpar->height = 0;
        copy->time_base = source->time_base;
        copy->avg_frame_rate = source->avg_frame_rate;
        copy->r_frame_rate = source->r_frame_rate;
        copy->start_time = source->start_time;
        copy->duration = source->duration;
        copy->nb_frames = source->nb_frames;
    }
    ~DimensionlessVideoDemuxer() override { avformat_free_context(context_); }
    int streamCount() const override { return audio_ >= 0 ? 2 : 1; }
    const AVStream* stream(int index) const override {
        if (index == 0) return context_->streams[0];
        return index == 1 && audio_ >= 0 ? inner_->stream(audio_) : nullptr;
    }
    int bestVideoStreamIndex() const override { return 0; }
    int bestAudioStreamIndex() const override { return audio_ >= 0 ? 1 : -1; }
    bool isVideoStream(int index) const override { return index == 0; }
    using RemuxDemuxer::setEnabledStreams;
    void setEnabledStreams(const std::set<int>& streams, int keyframesOnlyIndex) override {
        std::set<int> inner;
        for (int index : streams) {
            if (const int mapped = innerIndex(index); mapped >= 0) inner.insert(mapped);
        }
        inner_->setEnabledStreams(inner, innerIndex(keyframesOnlyIndex));
    }
    PacketHandle nextRepairedPacket() override {
        for (;;) {
            PacketHandle packet = inner_->nextRepairedPacket();
            if (!packet) return packet;
            if (packet->stream_index == video_ || (audio_ >= 0 && packet->stream_index == audio_)) {
                packet->stream_index = packet->stream_index == video_ ? 0 : 1;
                return packet;
            }
        }
    }
    bool seek(int streamIndex, std::int64_t timestamp) override {
        return inner_->seek(innerIndex(streamIndex), timestamp);
    }

private:
    int innerIndex(int index) const { return index == 0 ? video_ : index == 1 ? audio_ : -1; }

    const int video_;
    const int audio_;
    AVFormatContext* const context_;
};

// Muxer failures that are not the audio's do not give up blaming the audio: a source whose video the
// muxer refuses fails with a message of its own once the revives are spent, with or without audio.
TEST(SessionRecovery, AMuxerFailureOfTheVideoFailsWithoutBlamingTheAudio) {
    for (const bool keepAudio : {false, true}) {
        SCOPED_TRACE(keepAudio ? "with audio" : "without audio");
        testing::LogCapture capture;
        varnu::testing::ScratchDirectory scratch("session-muxer-video");
        const auto file = varnu::testing::h264GOPSource(12, 25, "mp4");
        Failures failures;
        auto session = startedVODSession(file, std::make_shared<DimensionlessVideoDemuxer>(openReal(file), keepAudio),
                                         scratch, failures);
        ASSERT_TRUE(varnu::testing::eventually([&] { return !failures.soFar().empty(); }, 60s));
        EXPECT_TRUE(logged(capture, "#99 VOD muxerFailed revive cap reached (3 failures, cap 2)"));
        EXPECT_TRUE(logged(capture,
                           "[HLSVideoEngine] #99 the last muxer failure was not the audio's: the muxer refuses "
                           "the video"));
        {
            const auto reported = failures.soFar();
            ASSERT_EQ(reported.size(), 1u);
            EXPECT_EQ(reported[0].code, -22);
            EXPECT_EQ(reported[0].message, "Source video cannot be muxed");
            EXPECT_EQ(reported[0].kind, "vodSourceFailed");
        }
        session->stop();
        session->waitForTeardown();
    }
}

TEST(SessionRecovery, ASourceThatFailsBeforeProducingAnythingFailsTheSession) {
    Harness harness(1, false, nullptr);
    harness.session->start();
    ASSERT_TRUE(varnu::testing::eventually([&] { return !harness.failuresSoFar().empty(); }, 20s));
    const auto failure = harness.failuresSoFar().front();
    EXPECT_EQ(failure.code, -104);
    EXPECT_EQ(failure.message, "Source read failed");
    EXPECT_EQ(failure.kind, "vodSourceFailed");
}

TEST(SessionRecovery, ABackoffReviveIsDroppedWhenTheSessionStoppedOrMovedOnMeanwhile) {
    struct Case {
        std::string name;
        bool stopFirst;
        std::string dropped;
    };
    const std::vector<Case> cases{
        {"stopped", true, ""},  // stop also cancels the timer: nothing fires at all
        {"newer producer", false, "#377 back-off revive at seg0 dropped: a newer producer runs since it was scheduled"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::LogCapture capture;
        platform::ManualClock clock;
        Harness harness(200, true, &clock);
        harness.session->start();
        ASSERT_TRUE(varnu::testing::eventually(
            [&] { return logged(capture, "on a REFUSING origin (readError -104); waiting 3s"); }, 20s));
        if (c.stopFirst) {
            harness.session->stop();
        } else {
            harness.session->restartProducer(1, true);
        }
        const bool restartedBefore = logged(capture, "producer restarted at idx=0");
        clock.advance(3s);
        if (!c.dropped.empty()) {
            EXPECT_TRUE(logged(capture, c.dropped));
        }
        EXPECT_FALSE(restartedBefore);
        EXPECT_TRUE(
            varnu::testing::stillTrueAfter([&] { return !logged(capture, "producer restarted at idx=0"); }, 300ms));
    }
}

TEST(SessionRecovery, ABackoffReviveRunsAfterItsDelayWhileTheSameProducerIsCurrent) {
    testing::LogCapture capture;
    platform::ManualClock clock;
    Harness harness(200, true, &clock);
    harness.session->start();
    ASSERT_TRUE(
        varnu::testing::eventually([&] { return logged(capture, "on a REFUSING origin (readError -104); waiting 3s"); },
                                   20s));
    clock.advance(2s);
    EXPECT_TRUE(varnu::testing::stillTrueAfter([&] { return !logged(capture, "producer restarted at idx=0"); }, 200ms));
    clock.advance(1s);
    EXPECT_TRUE(varnu::testing::eventually([&] { return logged(capture, "producer restarted at idx=0"); }, 20s));
}

TEST(SessionRecovery, APlayerSilentOnAStoredSegmentIsNudgedThenTheProducerReanchors) {
    testing::LogCapture capture;
    platform::ManualClock clock;
    varnu::testing::ScratchDirectory scratch("session-wedge");
    std::mutex lock;
    std::vector<double> nudges;
    HLSVideoEngine::Configuration config;
    config.url = varnu::testing::h264GOPSource(30, 25, "mp4").string();
    config.segmentRoot = scratch.path() / "segments";
    config.clock = &clock;
    config.forwardBufferSegments = 4;
    config.currentPlaybackPositionProvider = [] { return std::optional<double>(1.0); };
    config.playIntentProvider = [] { return true; };
    config.onConsumerReengageNeeded = [&](double position) {
        std::lock_guard guard(lock);
        nudges.push_back(position);
    };
    auto session = HLSVideoEngine::make(config);
    session->start();
    // The player never asks for a segment: the pump parks, then breaks the wedge on the session's clock.
    ASSERT_TRUE(
        varnu::testing::eventually([&] { return logged(capture, "#421 backpressure wedge with seg0 already stored"); },
                                   20s, [&] { clock.advance(500ms); }));
    {
        std::lock_guard guard(lock);
        EXPECT_EQ(nudges, std::vector<double>{1.0});
    }
    EXPECT_FALSE(logged(capture, "producer restarted at idx=0"));
    // The watch sets its 6 s timer on the session's thread after the nudge: time moves in steps until
    // it fires (one advance of 6 s could come before the timer was set, and then nothing moves it).
    const auto nudged = clock.continuous();
    EXPECT_TRUE(varnu::testing::eventually([&] { return logged(capture, "producer restarted at idx=0"); }, 20s,
                                           [&] { clock.advance(500ms); }));
    EXPECT_GE(clock.continuous() - nudged, 6s);
    EXPECT_TRUE(logged(capture,
                       "#421 nudge did not re-engage the consumer within 6s; re-anchoring producer to seg0 "
                       "after all"));
    session->stop();
    session->waitForTeardown();
}

// A session reading an HTTP source tells its host how the source's network goes, as the player
// screen says it: the origin's port refusing mid-run is heard as the reader reconnecting, and the
// answers coming back as flowing again.
TEST(SessionRecovery, TheHostHearsTheSourcesReaderReconnectAndFlowAgain) {
    const auto file = varnu::testing::h264GOPSource(60, 25, "mp4");
    const std::string content = varnu::testing::readTextFile(file);
    varnu::testing::LoopbackHTTPServer origin;
    origin.route("/film.mp4", [&](const varnu::testing::LoopbackRequest& request) {
        return varnu::testing::LoopbackResponse::ranged(request, content, "video/mp4");
    });
    varnu::testing::NetworkSwitch line(origin.port());
    // A line that takes some twenty seconds for the film keeps the reader at the bytes it has read.
    line.narrow(std::max<std::uint64_t>(content.size() / 20, 16 * 1024));
    std::mutex lock;
    std::vector<ReaderNetworkPhase> heard;
    const auto lastHeard = [&] {
        std::lock_guard guard(lock);
        return heard.empty() ? std::optional<ReaderNetworkPhase>() : std::optional<ReaderNetworkPhase>(heard.back());
    };
    varnu::testing::ScratchDirectory scratch("session-network-phase");
    HLSVideoEngine::Configuration config;
    config.url = line.url() + "/film.mp4";
    config.segmentRoot = scratch.path() / "segments";
    config.onNetworkPhaseChanged = [&](ReaderNetworkPhase phase) {
        std::lock_guard guard(lock);
        heard.push_back(phase);
    };
    auto session = HLSVideoEngine::make(config);
    session->start();
    const std::uint64_t started = line.bytesPassedBack();
    // The session tells its host of its source's network once the source is open and planned (its
    // producer made): refused before that, the opening itself fails or retries, which is not this case.
    ASSERT_TRUE(varnu::testing::eventually(
        [&] { return session->currentProducer() != nullptr && line.bytesPassedBack() > started + 64 * 1024; }, 30s));
    line.set(varnu::testing::NetworkSwitch::State::refuse);
    EXPECT_TRUE(varnu::testing::eventually([&] { return lastHeard() == ReaderNetworkPhase::reconnecting; }, 30s));
    line.set(varnu::testing::NetworkSwitch::State::pass);
    EXPECT_TRUE(varnu::testing::eventually([&] { return lastHeard() == ReaderNetworkPhase::flowing; }, 30s));
    session->stop();
    session->waitForTeardown();
}

// 24 s of H.264/AAC in MP4, index first, a keyframe every second.
std::filesystem::path filmForACutOrigin() {
    return varnu::testing::MediaFixtures::h264AACFilm("session-recovery-cut-origin-h264-aac-24s.mp4", 24, "320x240");
}

// The segment waits of a session run on its clock (a ManualClock that never moves here): a request
// held for the producer stays held until it is answered for another reason, so each answer below
// comes from the failure, never from a wait that ran out.
TEST(SessionRecovery, AFailedSessionAnswersTheSegmentsItCannotServeAtOnceAndStillServesWhatItMade) {
    using varnu::testing::LoopbackRequest;
    using varnu::testing::LoopbackResponse;
    const auto film = varnu::testing::LoopbackContent::file(filmForACutOrigin().string());
    const std::uint64_t cut = film->size() * 45 / 100;
    // The origin's file ends at 45 % of what it declares (some 11 s of the film's four-second
    // segments). Its first answer past the cut waits for the test, so the producer stands at the
    // cut, the session not yet failed, while the player asks.
    auto pastCutGate = std::make_shared<varnu::testing::LoopbackGate>();
    std::atomic<int> pastCutRequests{0};
    varnu::testing::LoopbackHTTPServer origin;
    origin.route("/film.mp4", [&](const LoopbackRequest& request) {
        varnu::testing::LoopbackRangeOptions options;
        options.entityTag = "\"film-1\"";
        options.cutAt = cut;
        const std::string range = request.header("Range").value_or("");
        if (range.rfind("bytes=", 0) == 0 && range.size() > 6 && range[6] != '-') {
            const auto from = std::stoull(range.substr(6));
            if (from >= cut && pastCutRequests.fetch_add(1) == 0) pastCutGate->waitOpen(60s);
        }
        return LoopbackResponse::rangedContent(request, film, options);
    });

    varnu::testing::ScratchDirectory scratch("session-failed-serving");
    platform::ManualClock clock;
    Failures failures;
    HLSVideoEngine::Configuration config;
    config.url = origin.url("/film.mp4");
    config.segmentRoot = scratch.path() / "segments";
    config.clock = &clock;
    config.onVODSourceFailed = failures.hook();
    auto session = HLSVideoEngine::make(config);
    std::unique_ptr<varnu::testing::RawHTTPClient> client;
    std::future<std::optional<varnu::testing::RawHTTPResponse>> waiting;
    struct Ending {
        std::shared_ptr<HLSVideoEngine>& session;
        varnu::testing::LoopbackGate& gate;
        ~Ending() {
            gate.open();
            session->stop();  // a request still held ends with the session
            session->waitForTeardown();
        }
    } ending{session, *pastCutGate};
    session->start();
    const auto media = *session->mediaPlaylistURL();
    const auto port = static_cast<std::uint16_t>(*media.port());
    const auto base = media.path().substr(0, media.path().rfind('/') + 1);
    const auto count = static_cast<std::int64_t>(session->segmentPlan().size());
    ASSERT_GE(count, 4);

    const auto provider = session->segmentProvider();
    ASSERT_TRUE(provider);
    // (The reader runs ahead of the producer: it meets the cut first.)
    ASSERT_TRUE(varnu::testing::eventually(
        [&] { return pastCutRequests.load() >= 1 && provider->segmentFileExists(0) && provider->segmentFileExists(1); },
        30s));
    ASSERT_FALSE(provider->segmentFileExists(count - 1));
    ASSERT_FALSE(provider->segmentFileExists(count - 2));

    // The film's last segment, beyond the cut: the request waits for the producer.
    client = std::make_unique<varnu::testing::RawHTTPClient>(port, 60s);
    ASSERT_TRUE(client->sendRequest("GET", base + "seg" + std::to_string(count - 1) + ".mp4"));
    waiting = std::async(std::launch::async, [&client] { return client->readResponse(); });
    const auto answered = [&] { return waiting.wait_for(0s) == std::future_status::ready; };
    EXPECT_TRUE(varnu::testing::stillTrueAfter([&] { return !answered(); }, 300ms));
    EXPECT_FALSE(session->failureMessage());

    // The origin has nothing past the cut: the session fails with what broke.
    pastCutGate->open();
    // (The host hears it after the session recorded it.)
    ASSERT_TRUE(varnu::testing::eventually([&] { return !failures.soFar().empty(); }, 30s));
    const std::string broke = "Source read failed: the origin sends nothing from byte " + std::to_string(cut);
    ASSERT_TRUE(session->failureMessage());
    EXPECT_EQ(session->failureMessage()->rfind(broke, 0), 0u) << *session->failureMessage();
    EXPECT_EQ(failures.soFar().front().message, *session->failureMessage());

    // The waiting request is answered as a segment of the list that cannot be had (503, which the
    // player retries rather than ending on its own error), and so is a new one.
    ASSERT_TRUE(varnu::testing::eventually(answered, 10s));
    const auto held = waiting.get();
    ASSERT_TRUE(held);
    EXPECT_EQ(held->status, 503);
    const auto fresh = varnu::testing::fetchOnce(port, base + "seg" + std::to_string(count - 2) + ".mp4");
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->status, 503);

    // What was made before the failure still plays.
    const auto made = varnu::testing::fetchOnce(port, base + "seg0.mp4");
    ASSERT_TRUE(made);
    EXPECT_EQ(made->status, 200);
    EXPECT_FALSE(made->body.empty());
}

TEST(SessionRecovery, RefusingOriginBackoffGrowsThenHolds) {
    const std::vector<std::pair<int, double>> cases{{0, 3}, {1, 3}, {2, 8}, {3, 20}, {4, 45}, {9, 45}};
    for (const auto& [attempt, seconds] : cases) {
        EXPECT_EQ(HLSVideoEngine::refusingOriginBackoffSeconds(attempt), seconds) << attempt;
    }
}

}  // namespace
}  // namespace session_recovery_tests
}  // namespace halvex
