// Recovery of live remux sessions whose pump dies, with the reopens' back-off on the session's clock
// (a ManualClock): a source that cannot be opened again, or opens with its video in another stream,
// is tried six times (0.5, 1, 2, 4, 8, 8 s apart) and then given up with one retune request; reopens
// that yield no new segment are given up after three barren cycles; a source without a reopen
// transport asks for a retune at once. A stop ends a pending reopen. A custom source reopens from the
// readers its factory vends, and every vended reader is closed once nothing reads it; the Dolby
// Vision record audit of such a reopen reads the source's URL with the source's headers.
#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <mutex>
#include <thread>

#include "HalvexEngine/io/FileIOReader.h"
#include "HalvexEngine/remux/produce/RemuxSourceOpening.h"
#include "HalvexEngine/remux/repair/DemuxerPacketSource.h"
#include "HalvexEngine/remux/session/HLSVideoEngine.h"
#include "Platform/Concurrency/ManualClock.h"
#include "tests/HalvexEngine/log/LogCapture.h"
#include "tests/HalvexEngine/remux/produce/support/FailingDemuxer.h"
#include "tests/HalvexEngine/remux/produce/support/ForwardingDemuxer.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/core/TestEnvironment.h"
#include "tests/support/http/LoopbackHTTPServer.h"
#include "tests/support/media/MediaFixtures.h"

namespace halvex {
namespace {

using namespace std::chrono_literals;
using varnu::testing::eventually;

std::filesystem::path transportStream() {
    return varnu::testing::MediaFixtures::make("session-live-recovery-12s.ts",
                                               {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=12",
                                                "-c:v", "libx264", "-preset", "veryfast", "-g", "25", "-keyint_min",
                                                "25", "-sc_threshold", "0", "-f", "mpegts"});
}

std::shared_ptr<RemuxDemuxer> openLive(const std::filesystem::path& file) {
    PacketSourceOpenRequest request;
    request.url = file.string();
    request.isLive = true;
    return RemuxSourceOpening::open(request);
}

// A source that opens but ends at once: a reopen that yields nothing.
class EmptyDemuxer final : public varnu::testing::ForwardingDemuxer {
public:
    using ForwardingDemuxer::ForwardingDemuxer;
    PacketHandle nextRepairedPacket() override { return PacketHandle(); }
};

struct Harness {
    varnu::testing::ScratchDirectory scratch{"session-live-recovery"};
    platform::ManualClock clock;
    testing::LogCapture capture;
    std::atomic<int> retunes{0};
    std::mutex lock;
    std::vector<platform::Clock::Duration> reopenTimes;
    std::shared_ptr<HLSVideoEngine> session;

    Harness(bool reopenable, std::function<std::shared_ptr<RemuxDemuxer>()> reopen,
            HLSVideoEngine::CustomSourceReopenFactory factory = {}, std::filesystem::path file = transportStream(),
            std::function<void(HLSVideoEngine::Configuration&)> adjust = {}) {
        auto first = std::make_shared<varnu::testing::FailingDemuxer>(openLive(file), 150, -104,
                                                                      "connection reset by peer");
        RemuxSourceOpening::setOpener([this, reopen](const PacketSourceOpenRequest&) {
            {
                std::lock_guard guard(lock);
                reopenTimes.push_back(clock.continuous());
            }
            return reopen();
        });
        HLSVideoEngine::Configuration config;
        config.url = file.string();
        config.preopenedDemuxer = first;
        config.isLiveSession = true;
        config.liveCutTargetSeconds = 1;
        config.sourceReopenableByURL = reopenable;
        config.customSourceReopenFactory = std::move(factory);
        config.segmentRoot = scratch.path() / "segments";
        config.clock = &clock;
        config.onLiveSourceReset = [this] { ++retunes; };
        if (adjust) adjust(config);
        session = HLSVideoEngine::make(config);
        session->start();
    }
    ~Harness() {
        session->stop();
        session->waitForTeardown();
        // Recovery threads hold the session while they work; none may outlive the clock and opener.
        EXPECT_TRUE(eventually([&] { return session.use_count() == 1; }));
        RemuxSourceOpening::setOpener({});
    }
    bool logged(const std::string& text) {
        for (const auto& line : capture.handled()) {
            if (line.find(text) != std::string::npos) return true;
        }
        return false;
    }
    // Runs the session's timers as they come due until `text` is logged; the captured log goes to
    // the test's output when it never is. The clock runs at most four times faster than real time:
    // a live run's stall watch ticks every second, and a clock that raced ahead of a pump slowed by
    // a busy machine would end the run as stalled.
    bool runUntilLogged(const std::string& text) {
        auto lastMove = std::chrono::steady_clock::now();
        const bool seen = eventually([&] { return logged(text); }, 60s,
                                     [&] {
                                         const auto deadline = clock.nextDeadline();
                                         if (!deadline) return;
                                         const auto now = std::chrono::steady_clock::now();
                                         if (*deadline - clock.continuous() > 4 * (now - lastMove)) return;
                                         clock.advanceTo(*deadline);
                                         lastMove = now;
                                     });
        if (!seen) {
            for (const auto& line : capture.handled()) std::cerr << "  log: " << line << "\n";
        }
        return seen;
    }
    std::vector<double> reopenDelays(platform::Clock::Duration from) {
        std::lock_guard guard(lock);
        std::vector<double> delays;
        for (auto at : reopenTimes) {
            delays.push_back(std::chrono::duration<double>(at - from).count());
            from = at;
        }
        return delays;
    }
};

// A source that opens with its video in another stream: never adopted.
class MovedVideoDemuxer final : public varnu::testing::ForwardingDemuxer {
public:
    using ForwardingDemuxer::ForwardingDemuxer;
    int bestVideoStreamIndex() const override { return 5; }
};

TEST(SessionLiveRecovery, ASourceThatCannotBeContinuedIsTriedSixTimesThenGivenUp) {
    struct Case {
        std::string name;
        std::function<std::shared_ptr<RemuxDemuxer>()> reopen;
        std::string attemptLine;
    };
    const auto file = transportStream();
    const std::vector<Case> cases{
        {"refused",
         []() -> std::shared_ptr<RemuxDemuxer> {
             throw PacketSourceError(PacketSourceError::Kind::openFailed, -111, "connection refused");
         },
         "[HLSVideoEngine] live reopen attempt 6/6 failed: connection refused"},
        {"video moved to another stream",
         [file] {
             PacketSourceOpenRequest request;
             request.url = file.string();
             request.isLive = true;
             return std::make_shared<MovedVideoDemuxer>(
                 std::shared_ptr<RemuxDemuxer>(DemuxerPacketSource::open(request)));
         },
         "[HLSVideoEngine] live reopen attempt 6: video stream index changed (5 != 0), retrying"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness harness(true, c.reopen);
        // The pump dies without the clock moving, so the reopen's first wait starts now.
        ASSERT_TRUE(eventually(
            [&] {
                return harness.logged("[HLSVideoEngine] live pump exited (reason=readError(-104)); starting reopen");
            },
            30s));
        const auto exitedAt = harness.clock.continuous();
        ASSERT_TRUE(harness.runUntilLogged(
            "[HLSVideoEngine] live reopen FAILED after 6 attempts; source considered permanently lost"));
        EXPECT_TRUE(harness.logged(c.attemptLine));
        EXPECT_FALSE(harness.logged("live reopen succeeded"));
        EXPECT_EQ(harness.reopenDelays(exitedAt), (std::vector<double>{0.5, 1, 2, 4, 8, 8}));
        EXPECT_TRUE(eventually([&] { return harness.retunes == 1; }));
        EXPECT_FALSE(harness.logged("live reopen attempt 7"));
    }
}

TEST(SessionLiveRecovery, AStopWhileAReopenWaitsEndsTheRecovery) {
    Harness harness(true, []() -> std::shared_ptr<RemuxDemuxer> {
        throw PacketSourceError(PacketSourceError::Kind::openFailed, -111, "connection refused");
    });
    // The pump dies without the clock moving, so the reopen's first wait starts now.
    ASSERT_TRUE(eventually(
        [&] { return harness.logged("[HLSVideoEngine] live pump exited (reason=readError(-104)); starting reopen"); },
        30s));
    harness.session->stop();
    harness.clock.advance(std::chrono::minutes(1));
    EXPECT_TRUE(varnu::testing::stillTrueAfter([&] { return harness.reopenDelays({}).empty(); }, 200ms));
    EXPECT_FALSE(harness.logged("live reopen attempt"));
    EXPECT_EQ(harness.retunes, 0);
}

TEST(SessionLiveRecovery, ReopensThatYieldNothingAreGivenUpAfterThreeBarrenCycles) {
    const auto file = transportStream();
    Harness harness(true, [file] {
        PacketSourceOpenRequest request;
        request.url = file.string();
        request.isLive = true;
        return std::make_shared<EmptyDemuxer>(std::shared_ptr<RemuxDemuxer>(DemuxerPacketSource::open(request)));
    });
    ASSERT_TRUE(
        harness.runUntilLogged("[HLSVideoEngine] live source produced no segments across 3 reopen cycles; giving up "
                               "(source considered dead)"));
    EXPECT_TRUE(harness.logged("[HLSVideoEngine] live reopen succeeded on attempt 1: continuing at seg"));
    EXPECT_TRUE(harness.logged("[HLSVideoEngine] live pump exited (reason=eof); starting reopen"));
    EXPECT_EQ(harness.reopenDelays(harness.clock.continuous()).size(), 3u);
    EXPECT_TRUE(eventually([&] { return harness.retunes == 1; }));
}

TEST(SessionLiveRecovery, ASourceWithoutAReopenTransportAsksForARetune) {
    Harness harness(false, []() -> std::shared_ptr<RemuxDemuxer> { return nullptr; });
    ASSERT_TRUE(harness.runUntilLogged(
        "[HLSVideoEngine] live custom-source pump exited (reason=readError(-104)); no in-engine reopen transport, "
        "requesting host retune"));
    EXPECT_TRUE(eventually([&] { return harness.retunes == 1; }));
    EXPECT_TRUE(harness.reopenDelays(harness.clock.continuous()).empty());
}

// A file reader that counts its closes.
class CountedReader final : public IOReader {
public:
    CountedReader(std::shared_ptr<IOReader> inner, std::atomic<int>& closes)
        : inner_(std::move(inner)), closes_(closes) {}
    std::int32_t read(std::uint8_t* buffer, std::int32_t size) override { return inner_->read(buffer, size); }
    std::int64_t seek(std::int64_t offset, std::int32_t whence) override { return inner_->seek(offset, whence); }
    void close() override {
        ++closes_;
        inner_->close();
    }
    bool discImageProbeEnabled() const override { return false; }

private:
    std::shared_ptr<IOReader> inner_;
    std::atomic<int>& closes_;
};

TEST(SessionLiveRecovery, ACustomSourceReopensFromTheReadersItsFactoryVends) {
    const auto file = transportStream();
    std::atomic<int> vended{0}, closes{0};
    std::atomic<int> urlOpens{0};
    {
        Harness harness(
            false,
            [&]() -> std::shared_ptr<RemuxDemuxer> {
                ++urlOpens;
                return nullptr;
            },
            [&]() -> std::optional<HLSVideoEngine::ReopenedCustomSource> {
                ++vended;
                return HLSVideoEngine::ReopenedCustomSource{std::make_shared<CountedReader>(FileIOReader::open(file),
                                                                                            closes),
                                                            "mpegts"};
            });
        // Each vended reader plays the 12 s file to its end; the live exit at its end reopens again.
        ASSERT_TRUE(harness.runUntilLogged("[HLSVideoEngine] live reopen succeeded on attempt 1: continuing at seg"));
        ASSERT_TRUE(harness.runUntilLogged("[HLSVideoEngine] live pump exited (reason=eof); starting reopen"));
        ASSERT_TRUE(eventually([&] { return vended >= 2; }, 60s,
                               [&] {
                                   if (auto deadline = harness.clock.nextDeadline()) harness.clock.advanceTo(*deadline);
                               }));
        EXPECT_TRUE(eventually([&] { return closes >= 1; })) << "the reader a later reopen replaced is closed";
        EXPECT_FALSE(harness.logged("no in-engine reopen transport"));
        EXPECT_EQ(urlOpens, 0) << "a custom source is never opened by its URL";
    }
    EXPECT_EQ(closes, vended) << "stop closes the reader the session reads";
}

TEST(SessionLiveRecovery, AFactoryThatVendsNothingIsTriedSixTimesThenGivenUp) {
    std::atomic<int> calls{0};
    Harness harness(
        false, []() -> std::shared_ptr<RemuxDemuxer> { return nullptr; },
        [&]() -> std::optional<HLSVideoEngine::ReopenedCustomSource> {
            ++calls;
            return std::nullopt;
        });
    ASSERT_TRUE(harness.runUntilLogged(
        "[HLSVideoEngine] live reopen FAILED after 6 attempts; source considered permanently lost"));
    for (int n = 1; n <= 6; ++n) {
        EXPECT_TRUE(harness.logged("[HLSVideoEngine] #199 live reopen attempt " + std::to_string(n) +
                                   "/6: factory vended no reader"));
    }
    EXPECT_EQ(calls, 6);
    EXPECT_TRUE(eventually([&] { return harness.retunes == 1; }));
}

// A 10-bit HEVC stream that says nothing of its colour is what a Dolby Vision stream without its
// configuration record looks like: the reopen's audit reads the first packets again by the source URL.
TEST(SessionLiveRecovery, AFactoryReopenAuditsTheSourceByItsURLWithItsHeaders) {
    const auto file = varnu::testing::MediaFixtures::make(
        "session-live-recovery-hevc10-12s.ts",
        {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=12", "-c:v", "libx265", "-pix_fmt", "yuv420p10le",
         "-preset", "ultrafast", "-x265-params", "keyint=25:min-keyint=25:log-level=error", "-f", "mpegts"});
    varnu::testing::LoopbackHTTPServer origin;
    const auto content = varnu::testing::LoopbackContent::file(file.string());
    origin.route("/live.ts", [content](const varnu::testing::LoopbackRequest& request) {
        return varnu::testing::LoopbackResponse::rangedContent(request, content);
    });
    std::atomic<int> vended{0};
    {
        Harness harness(
            false, []() -> std::shared_ptr<RemuxDemuxer> { return nullptr; },
            [&]() -> std::optional<HLSVideoEngine::ReopenedCustomSource> {
                ++vended;
                return HLSVideoEngine::ReopenedCustomSource{FileIOReader::open(file), "mpegts"};
            },
            file,
            [&](HLSVideoEngine::Configuration& config) {
                config.url = origin.url("/live.ts");
                config.sourceHTTPHeaders = {{"X-Emby-Token", "source-token"}};
            });
        ASSERT_TRUE(harness.runUntilLogged("[HLSVideoEngine] live reopen succeeded on attempt 1: continuing at seg"));
    }
    ASSERT_GE(vended, 1);
    const auto requests = origin.requests();
    ASSERT_FALSE(requests.empty()) << "the audit read the source by its URL";
    for (const auto& request : requests) {
        EXPECT_EQ(request.path, "/live.ts");
        EXPECT_EQ(request.header("X-Emby-Token").value_or(""), "source-token");
    }
}

}  // namespace
}  // namespace halvex
