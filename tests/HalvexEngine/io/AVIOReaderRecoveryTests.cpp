// How the HTTP byte source lives through stalls, refusals, dropped connections and origins that
// ignore ranges: its back-off, streak limits and give-ups run on a ManualClock against real
// loopback origins.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>

#include "HalvexEngine/io/AVIOReader.h"
#include "HalvexEngine/io/OriginRequestBudget.h"
#include "Platform/Concurrency/ManualClock.h"
#include "tests/HalvexEngine/io/ReaderTestSupport.h"
#include "tests/support/core/AtScopeEnd.h"

extern "C" {
#include <libavutil/error.h>
}

namespace halvex {
namespace {

using namespace std::chrono_literals;
using namespace halvex::testing;

// A machine that sleeps: sleepFor() moves continuous time at once, and only then does every timer
// that came due fire, each reading the time of the wake (a ManualClock's advance reads each timer's
// own deadline while it fires, so a waiter woken by its first timer may see an earlier time than the
// later ones). Uptime stands still meanwhile, as it does while a system sleeps.
class SleepingMachineClock final : public platform::Clock {
public:
    explicit SleepingMachineClock(platform::ManualClock& awake) : awake_(awake) {}

    std::chrono::system_clock::time_point now() const override {
        std::lock_guard guard(lock_);
        return wake_ ? wake_->wall : awake_.now();
    }
    Duration uptime() const override {
        std::lock_guard guard(lock_);
        return wake_ ? wake_->uptime : awake_.uptime() - slept_;
    }
    Duration continuous() const override {
        std::lock_guard guard(lock_);
        return wake_ ? wake_->continuous : awake_.continuous();
    }
    TimerID schedule(Duration deadline, std::function<void()> fire) override {
        return awake_.schedule(deadline, std::move(fire));
    }
    bool cancelTimer(TimerID id) override { return awake_.cancelTimer(id); }

    void sleepFor(Duration span) {
        {
            std::lock_guard guard(lock_);
            wake_ = Wake{awake_.continuous() + span,
                         awake_.now() + std::chrono::duration_cast<std::chrono::system_clock::duration>(span),
                         awake_.uptime() - slept_};
        }
        awake_.advance(span);  // the timers due fire now, every one of them at the time of the wake
        std::lock_guard guard(lock_);
        wake_.reset();
        slept_ += span;
    }

private:
    struct Wake {
        Duration continuous;
        std::chrono::system_clock::time_point wall;
        Duration uptime;
    };
    platform::ManualClock& awake_;
    mutable std::mutex lock_;
    std::optional<Wake> wake_;
    Duration slept_{0};
};

class AVIOReaderRecoveryTest : public ::testing::Test {
protected:
    void TearDown() override {
        gate->open();  // release every stalled body before the origins stop
        cdn.stop();
        server.stop();
    }

    AVIOReader::Configuration configuration(const std::string& path) {
        auto c = windowConfiguration(server.url(path));
        c.clock = &clock;
        c.boundedInitialFetch = MiB;  // the first connection ends after 1 MiB
        c.onNetworkPhaseChanged = [this](ReaderNetworkPhase phase) {
            std::lock_guard guard(phasesLock);
            phases.push_back(phase);
        };
        return c;
    }
    std::vector<ReaderNetworkPhase> seenPhases() {
        std::lock_guard guard(phasesLock);
        return phases;
    }
    std::size_t requestsFrom(const LoopbackHTTPServer& origin, const std::string& path,
                             const std::string& rangePrefix) {
        std::size_t n = 0;
        for (const auto& r : origin.requestsFor(path)) n += r.header("Range").value_or("").rfind(rangePrefix, 0) == 0;
        return n;
    }
    // A read waits at the window's end: its first wait there, the gathering time (250 ms), is the
    // clock's next deadline. (A count of pending timers cannot tell it: the open's fallback size
    // probes, on threads of their own, may register their 0.75 s waits on the clock at any time.)
    bool readWaitsAtTheWindowsEnd() const {
        const auto next = clock.nextDeadline();
        return next && *next <= clock.continuous() + 250ms;
    }
    // Advances the clock in small steps until the condition holds (the reader's waits and
    // back-offs run on it while the network runs in real time).
    bool advanceUntil(const std::function<bool()>& condition, std::chrono::milliseconds step = 250ms,
                      std::chrono::milliseconds limit = 20s) {
        return eventually(condition, limit, [&] { clock.advance(step); });
    }
    // Moves the clock only while the reader backs off: each reconnect line (written just before
    // the back-off starts) grants 10 s of clock time, given in 250 ms steps at least 10 ms of real
    // time apart, so the back-off's wait is in place before most of it passes. That covers the
    // longest back-off (8 s) and never reaches a stall (20 s), so responses arriving in real time
    // are never mistaken for silence. Returns once the read is done; false (with the reader closed,
    // so the read ends and its future can go) when it is not done within a minute.
    bool driveBackoffs(AVIOReader& reader, const std::future<std::int32_t>& pending, const std::string& reconnectLine) {
        const bool done = grantingBackoffs(
            clock, [&] { return isReady(pending); }, [&] { return log.count(reconnectLine); });
        if (!done) reader.close();
        return done;
    }

    platform::ManualClock clock;
    // The same time, for readers of a machine that sleeps. A member, as the clock is: a reader's
    // transfers may still look at the time as they wind down, until the origins stop.
    SleepingMachineClock machine{clock};
    // What the routes read comes before the origins, so that they stop before it goes; a route's
    // own counters are shared with it (captured by value): a request on its way as the body ended
    // still reaches its route.
    std::shared_ptr<const LoopbackContent> content = LoopbackContent::generated(4 * MiB);
    std::shared_ptr<LoopbackGate> gate = std::make_shared<LoopbackGate>();
    LoopbackHTTPServer server;
    LoopbackHTTPServer cdn;
    ReaderLog log;
    std::mutex phasesLock;
    std::vector<ReaderNetworkPhase> phases;
};

TEST_F(AVIOReaderRecoveryTest, ARefusedConnectionBacksOffForItsRetryAfterThenReads) {
    auto refusals = std::make_shared<std::atomic<int>>(1);
    server.route("/m", [&, refusals](const LoopbackRequest& r) {
        if (r.header("Range") == "bytes=1048576-4194303" && refusals->fetch_sub(1) > 0) {
            // The refusal comes once the first read is over, at the window's end: one that came
            // while that read still copied the first range would be a faulted connection replaced
            // with read-ahead left, another path.
            gate->waitOpen(10s);
            return LoopbackResponse::refusal(503, "3");
        }
        return LoopbackResponse::rangedContent(r, content);
    });
    auto reader = AVIOReader::make(configuration("/m"));
    reader->open();
    std::vector<std::uint8_t> buffer(MiB);
    ASSERT_EQ(reader->read(buffer.data(), MiB), MiB);
    gate->open();
    auto pending = readAsync(reader, buffer.data(), 1000);
    ASSERT_TRUE(log.waitFor(
        "[AVIOReader] pump conn ended at offset 1048576 status=503, reconnecting (streak=1 retryAfter=3.0s)"))
        << log.dump();
    // The line is written just before the back-off's wait begins: wait for its timer.
    ASSERT_TRUE(eventually([&] {
        auto next = clock.nextDeadline();
        return next && *next <= clock.continuous() + 3s;
    }));
    clock.advance(2900ms);
    EXPECT_TRUE(stillTrueAfter([&] { return requestsFrom(server, "/m", "bytes=1048576-") == 1; }, 100ms));
    clock.advance(200ms);
    if (!eventually([&] { return isReady(pending); })) {
        reader->close();  // ends the read, so its future can be destroyed
        FAIL() << log.dump();
    }
    ASSERT_EQ(pending.get(), 1000);
    EXPECT_TRUE(matchesGenerated({buffer.begin(), buffer.begin() + 1000}, MiB));
    EXPECT_EQ(requestsFrom(server, "/m", "bytes=1048576-"), 2u);
    auto seen = seenPhases();
    EXPECT_EQ(seen.back(), ReaderNetworkPhase::flowing);
    EXPECT_NE(std::find(seen.begin(), seen.end(), ReaderNetworkPhase::reconnecting), seen.end());
    reader->close();
}

// A connection refused with 503 and a Retry-After of 3 s while the window still holds read-ahead: it
// is replaced in the background of reads, and its replacement does not reach the origin before the
// 3 s it asked for have passed (the refusal's quiet period in the origin's books, on the clock).
TEST_F(AVIOReaderRecoveryTest, AFaultedConnectionsFirstReplacementWaitsOutTheRefusalsRetryAfter) {
    auto refusals = std::make_shared<std::atomic<int>>(1);
    server.route("/m", [&, refusals](const LoopbackRequest& r) {
        if (r.header("Range").value_or("").rfind("bytes=1048576-", 0) == 0 && refusals->fetch_sub(1) > 0) {
            return LoopbackResponse::refusal(503, "3");
        }
        return LoopbackResponse::rangedContent(r, content);
    });
    auto c = configuration("/m");
    c.budget = std::make_shared<OriginRequestBudget>(clock);  // quiet periods on the test's clock
    auto reader = AVIOReader::make(c);
    reader->open();
    std::vector<std::uint8_t> buffer(1000);
    std::int64_t offset = 0;
    // Reads from the first range (1 MiB), never up to its end (where a read would wait for the
    // clock): once the range has ended, the next read asks for the rest, which is refused while most
    // of the first range is still ahead.
    ASSERT_TRUE(eventually([&] { return reader->windowState().windowBytes == MiB; })) << log.dump();
    ASSERT_TRUE(eventually([&] {
        if (requestsFrom(server, "/m", "bytes=1048576-") == 1) return true;
        if (offset >= MiB / 2) return false;
        EXPECT_EQ(reader->read(buffer.data(), 1000), 1000);
        offset += 1000;
        return false;
    })) << log.dump();
    ASSERT_TRUE(log.waitFor("rejected response status=503 at offset 1048576")) << log.dump();
    ASSERT_TRUE(log.waitFor("[AVIOReader] pump conn gen=2 ended")) << log.dump();  // its ending is booked
    ASSERT_LT(offset, MiB / 2);
    const auto refusedAt = clock.continuous();
    // The next read still has read-ahead: it replaces the faulted connection.
    auto pending = readAsync(reader, buffer.data(), 1000);
    ASSERT_TRUE(log.waitFor("[AVIOReader] pump replacing a faulted connection at offset 1048576")) << log.dump();
    while (clock.continuous() < refusedAt + 2900ms) {
        clock.advance(100ms);
        EXPECT_EQ(requestsFrom(server, "/m", "bytes=1048576-"), 1u) << "replaced before the Retry-After passed";
    }
    EXPECT_TRUE(stillTrueAfter([&] { return requestsFrom(server, "/m", "bytes=1048576-") == 1; }, 100ms));
    ASSERT_TRUE(advanceUntil([&] { return requestsFrom(server, "/m", "bytes=1048576-") == 2; }, 100ms, 2s))
        << log.dump();
    if (!eventually([&] { return isReady(pending); })) {
        reader->close();  // ends the read, so its future can be destroyed
        FAIL() << log.dump();
    }
    EXPECT_EQ(pending.get(), 1000);
    EXPECT_TRUE(matchesGenerated(buffer, static_cast<std::uint64_t>(offset)));
    EXPECT_TRUE(log.contains("status=503, next attempt in 3.0s)")) << log.dump();
    // The rest comes in real time; the clock moves in small steps meanwhile, in case a connection
    // start waits for the pacer again.
    auto reading = std::async(std::launch::async, [&] { return readToEnd(*reader); });
    if (!advanceUntil([&] { return isReady(reading); }, 50ms, 20s)) {
        reader->close();
        FAIL() << log.dump();
    }
    auto rest = reading.get();
    EXPECT_EQ(rest.size(), static_cast<std::size_t>(4 * MiB - offset - 1000));
    EXPECT_TRUE(matchesGenerated(rest, static_cast<std::uint64_t>(offset + 1000)));
    reader->close();
}

TEST_F(AVIOReaderRecoveryTest, AStalledConnectionIsReplacedAtTheWindowEnd) {
    auto first = std::make_shared<std::atomic<bool>>(true);
    server.route("/m", [&, first](const LoopbackRequest& r) {
        LoopbackRangeOptions options;
        if (r.header("Range").value_or("").rfind("bytes=0-", 0) == 0 && first->exchange(false)) {
            options.stallAfterBodyBytes = MiB;  // a connection that goes silent after 1 MiB
            options.stallGate = gate;
        }
        return LoopbackResponse::rangedContent(r, content, options);
    });
    auto c = configuration("/m");
    c.boundedInitialFetch.reset();
    c.connStallTimeout = 10;
    auto reader = AVIOReader::make(c);
    reader->open();
    std::vector<std::uint8_t> buffer(MiB);
    ASSERT_EQ(reader->read(buffer.data(), MiB), MiB);
    auto pending = readAsync(reader, buffer.data(), 1000);
    ASSERT_TRUE(eventually([&] { return readWaitsAtTheWindowsEnd(); }));  // for the silent connection
    // The clock goes to the stall time-out and no further: past it the connection's own delivery-gap
    // watchdog (20 s) could end it before a busy machine lets the read see its stall, and the
    // replacement, answering in real time, would be raced into a stall of its own. There it still
    // fires what comes due: a read that looked at the clock just before its last step schedules its
    // wait for the time-out after it, a timer due at once that only an advance fires.
    const auto stallAt = clock.continuous() + 10s;
    if (!eventually([&] { return log.contains("[AVIOReader] pump stall at offset 1048576, reconnecting"); }, 20s,
                    [&] {
                        if (clock.continuous() < stallAt) clock.advance(250ms);
                        else clock.fireDueTimers();
                    })) {
        reader->close();  // ends the read, so its future can go
        FAIL() << log.dump();
    }
    EXPECT_EQ(pending.get(), 1000);  // the replacement answers in real time
    EXPECT_TRUE(matchesGenerated({buffer.begin(), buffer.begin() + 1000}, MiB));
    EXPECT_TRUE(log.contains("[AVIOReader] pump stall at offset 1048576, reconnecting")) << log.dump();
    EXPECT_EQ(requestsFrom(server, "/m", "bytes=1048576-"), 1u);
    ASSERT_TRUE(reader->timeSinceUnplannedReconnect());
    // How long ago the reconnect was follows the reader's clock alone: the member's wall clock set
    // back an hour meanwhile changes nothing.
    const auto since = *reader->timeSinceUnplannedReconnect();
    clock.setWallTime(clock.now() - std::chrono::hours(1));
    clock.advance(7s);
    EXPECT_EQ(reader->timeSinceUnplannedReconnect(), since + 7s);
    reader->close();
}

// A read that holds bytes and gathers toward its count, on a machine that sleeps past the gathering
// time and the stall time at once: the bytes it holds go out first, and the connection that sent
// them is not thrown away for a silence of the machine's own.
TEST_F(AVIOReaderRecoveryTest, AReadWokenPastItsStallTimeHandsOverTheBytesItHoldsFirst) {
    struct Case {
        const char* name;
        double stallSeconds;
        std::chrono::seconds sleep;
        // Past the connection's own delivery gap (20 s) too, it may end that connection: the next
        // read then starts another at the byte where the held ones ended.
        bool connectionOutlivesTheSleep;
    };
    const Case cases[] = {
        {"past the gathering and the stall time", 10, 12s, true},
        {"past the delivery gap as well, as a suspended machine", 20, 60s, false},
    };
    int index = 0;
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const std::string path = "/m" + std::to_string(index);
        const std::string label = "pump" + std::to_string(index++);
        const std::string stallLine = "[AVIOReader] " + label + " stall at offset";
        auto silence = std::make_shared<LoopbackGate>();
        auto first = std::make_shared<std::atomic<bool>>(true);
        server.route(path, [&, silence, first](const LoopbackRequest& r) {
            LoopbackRangeOptions options;
            if (r.header("Range").value_or("").rfind("bytes=0-", 0) == 0 && first->exchange(false)) {
                options.stallAfterBodyBytes = MiB + 500;  // 500 bytes past the first read, then silence
                options.stallGate = silence;
            }
            return LoopbackResponse::rangedContent(r, content, options);
        });
        // Requests for the source's bytes (the tail prefetch's may come at any time after the open).
        auto dataRequests = [&] {
            std::size_t n = 0;
            for (const auto& r : server.requestsFor(path)) n += r.header("Range") != "bytes=-65536";
            return n;
        };
        auto c = configuration(path);
        c.label = label;
        c.clock = &machine;
        c.boundedInitialFetch.reset();
        c.connStallTimeout = test.stallSeconds;
        auto reader = AVIOReader::make(c);
        reader->open();
        std::vector<std::uint8_t> buffer(MiB);
        ASSERT_EQ(reader->read(buffer.data(), MiB), MiB);
        ASSERT_TRUE(eventually([&] { return reader->windowState().bytesAhead == 500; }));
        const std::size_t opened = dataRequests();
        auto pending = readAsync(reader, buffer.data(), 1000);
        // The read has taken the 500 bytes and waits at the window's end for the rest of its count.
        ASSERT_TRUE(eventually([&] { return reader->currentPosition() == MiB + 500 && readWaitsAtTheWindowsEnd(); }));
        ASSERT_FALSE(isReady(pending));
        machine.sleepFor(test.sleep);
        if (!eventually([&] { return isReady(pending); })) {
            reader->close();  // ends the read, so its future can go
            FAIL() << log.dump();
        }
        EXPECT_EQ(pending.get(), 500);
        EXPECT_TRUE(matchesGenerated({buffer.begin(), buffer.begin() + 500}, MiB));
        EXPECT_EQ(dataRequests(), opened) << log.dump();
        EXPECT_FALSE(log.contains(stallLine)) << log.dump();
        silence->open();
        auto rest = readToEnd(*reader);
        ASSERT_EQ(rest.size(), static_cast<std::size_t>(3 * MiB - 500));
        EXPECT_TRUE(matchesGenerated(rest, MiB + 500));
        if (test.connectionOutlivesTheSleep) {
            EXPECT_EQ(dataRequests(), opened) << log.dump();
        } else {
            EXPECT_LE(dataRequests(), opened + 1) << log.dump();
        }
        EXPECT_FALSE(log.contains(stallLine)) << log.dump();
        reader->close();
    }
}

TEST_F(AVIOReaderRecoveryTest, AReaderThatNeverGotAByteGivesUpAfterTheFifthStall) {
    server.route("/m", [&](const LoopbackRequest& r) {
        if (r.header("Range") == "bytes=-65536") return LoopbackResponse::text(416, "");
        LoopbackRangeOptions options;
        options.stallAfterBodyBytes = 0;  // heads with a size, never a body byte
        options.stallGate = gate;
        return LoopbackResponse::rangedContent(r, content, options);
    });
    auto c = configuration("/m");
    c.connStallTimeout = 2;
    auto reader = AVIOReader::make(c);
    auto opening = std::async(std::launch::async, [&] { reader->open(); });
    // The open waits on the clock, and its future for the open: a failed assertion closes the
    // reader first, which ends the open.
    const varnu::testing::AtScopeEnd openEnds([&] { reader->close(); });
    ASSERT_TRUE(eventually([&] { return reader->knownSize().has_value(); }));  // the head came, the body never does
    ASSERT_TRUE(advanceUntil([&] { return isReady(opening); }));
    opening.get();
    EXPECT_TRUE(
        log.contains("[AVIOReader] Persistent open: no first byte within 15s, proceeding to read-loop reconnect"))
        << log.dump();
    EXPECT_EQ(reader->knownSize(), 4 * MiB);
    std::vector<std::uint8_t> buffer(1000);
    const std::size_t timers = clock.pendingTimerCount();
    auto pending = readAsync(reader, buffer.data(), 1000);
    ASSERT_TRUE(clock.waitForPendingTimers(timers + 1));
    ASSERT_TRUE(advanceUntil([&] { return isReady(pending); }, 250ms, 30s));
    EXPECT_EQ(pending.get(), -1);
    EXPECT_TRUE(log.contains("[AVIOReader] pump stall gave up at offset 0 (5 unproductive)")) << log.dump();
    // Four reconnects before the fifth unproductive ending; the first may instead follow the
    // delivery-gap watchdog ending the opening connection (when the clock passed 20 s before the
    // read began).
    EXPECT_EQ(log.count("[AVIOReader] pump stall at offset 0, reconnecting") +
                  log.count("[AVIOReader] pump conn ended at offset 0 status=206, reconnecting"),
              4u)
        << log.dump();
    EXPECT_EQ(seenPhases().back(), ReaderNetworkPhase::exhausted);
    reader->close();
}

TEST_F(AVIOReaderRecoveryTest, RateLimitedEndingsDropThePinAndGiveUpAtTheSeventh) {
    auto served = std::make_shared<std::atomic<bool>>(false);
    cdn.route("/cdn", [&, served](const LoopbackRequest& r) {
        if (r.header("Range") == "bytes=0-1048575" && !served->exchange(true))
            return LoopbackResponse::rangedContent(r, content);
        if (r.header("Range") == "bytes=-65536") return LoopbackResponse::rangedContent(r, content);
        return LoopbackResponse::refusal(429);
    });
    server.route("/src",
                 [to = cdn.url("/cdn?sig=1")](const LoopbackRequest&) { return LoopbackResponse::redirect(302, to); });
    auto c = configuration("/src");
    c.extraHeaders = {{"X-Emby-Token", "token-abcdef123"}};
    auto reader = AVIOReader::make(c);
    reader->open();
    ASSERT_TRUE(reader->resolvedURL());
    std::vector<std::uint8_t> buffer(MiB);
    ASSERT_EQ(reader->read(buffer.data(), MiB), MiB);
    EXPECT_TRUE(matchesGenerated(buffer, 0));
    auto pending = readAsync(reader, buffer.data(), 1000);
    ASSERT_TRUE(driveBackoffs(*reader, pending, "status=429, reconnecting")) << log.dump();
    EXPECT_EQ(pending.get(), -1);
    EXPECT_EQ(log.count("[AVIOReader] pump conn ended at offset 1048576 status=429, reconnecting"), 6u);
    EXPECT_TRUE(
        log.contains("[AVIOReader] pump reconnect exhausted at offset 1048576 status=429 (7 consecutive rate-limited)"))
        << log.dump();
    EXPECT_TRUE(log.contains("[AVIOReader] Dropped resolved URL cache (rate-limited x3 through pinned URL)"));
    EXPECT_TRUE(log.contains(" re-resolving through the source"));
    // The load's token went to the source only, never to the redirect target's origin.
    for (const auto& r : cdn.requests()) EXPECT_FALSE(r.header("X-Emby-Token")) << r.target;
    for (const auto& r : server.requests()) EXPECT_EQ(r.header("X-Emby-Token"), "token-abcdef123");
    reader->close();
}

TEST_F(AVIOReaderRecoveryTest, AnOriginThatIgnoresRangesIsNeverReadAtTheWrongOffset) {
    server.route("/m", [&](const LoopbackRequest& r) {
        LoopbackRangeOptions options;
        const std::string range = r.header("Range").value_or("");
        options.ignoreRange = range.rfind("bytes=0-", 0) != 0 && range != "bytes=-65536";  // only the start is honoured
        return LoopbackResponse::rangedContent(r, content, options);
    });
    auto reader = AVIOReader::make(configuration("/m"));
    reader->open();
    std::vector<std::uint8_t> buffer(MiB);
    ASSERT_EQ(reader->read(buffer.data(), MiB), MiB);
    auto pending = readAsync(reader, buffer.data(), 1000);
    ASSERT_TRUE(driveBackoffs(*reader, pending, "status=200, reconnecting")) << log.dump();
    EXPECT_EQ(pending.get(), -1);
    // 12 or 13 unproductive endings, depending on whether the first reconnect already counted as planned.
    EXPECT_GE(log.count("[AVIOReader] pump conn ended at offset 1048576 status=200, reconnecting"), 12u);
    EXPECT_TRUE(log.contains("[AVIOReader] server ignored Range (200 for offset 1048576); rejecting body"));
    EXPECT_TRUE(log.contains("[AVIOReader] pump reconnect exhausted at offset 1048576 status=200 (13 unproductive)"))
        << log.dump();
    EXPECT_EQ(reader->windowState().windowBytes, MiB);  // nothing of the whole-file answers entered the window
    reader->close();
}

TEST_F(AVIOReaderRecoveryTest, AConnectionDroppedMidBodyIsReplacedWithoutLosingAByte) {
    auto drops = std::make_shared<std::atomic<int>>(2);
    server.route("/m", [&, drops](const LoopbackRequest& r) {
        LoopbackRangeOptions options;
        if (r.header("Range") != "bytes=-65536" && drops->fetch_sub(1) > 0) options.hangUpAfterBodyBytes = 700000;
        return LoopbackResponse::rangedContent(r, content, options);
    });
    auto c = configuration("/m");
    c.boundedInitialFetch.reset();
    auto reader = AVIOReader::make(c);
    reader->open();
    auto bytes = readToEnd(*reader, 300000);
    ASSERT_EQ(bytes.size(), static_cast<std::size_t>(4 * MiB));
    EXPECT_TRUE(matchesGenerated(bytes, 0));
    // A hang-up loses what the socket held unread: each replacement starts where the window ended,
    // 700000 bytes on. (The tail prefetch's request is left out: the reader skips it for an origin
    // that declined one earlier in the process, as an earlier test's origin on the same port may have.)
    std::vector<std::string> ranges;
    for (const auto& r : server.requestsFor("/m")) {
        if (r.header("Range") != "bytes=-65536") ranges.push_back(r.header("Range").value_or("(none)"));
    }
    EXPECT_EQ(ranges, (std::vector<std::string>{"bytes=0-33554431", "bytes=700000-4194303", "bytes=1400000-4194303"}))
        << log.dump();
    reader->close();
}

TEST_F(AVIOReaderRecoveryTest, AHeldConnectionWithAFullWindowIsEndedOnlyAfterThePauseBudget) {
    content = LoopbackContent::generated(8 * MiB);
    server.route("/m", [&](const LoopbackRequest& r) { return LoopbackResponse::rangedContent(r, content); });
    for (bool playing : {true, false}) {
        auto c = configuration("/m");
        c.boundedInitialFetch.reset();
        c.heldConnectionEnabled = true;
        c.winHighWater = MiB;
        c.heldPausedBudgetSeconds = 30;
        if (playing) c.playIntentProvider = [] { return true; };
        auto reader = AVIOReader::make(c);
        reader->open();
        // The window is full and the connection waits for room (its pause budget armed).
        ASSERT_TRUE(eventually([&] { return reader->windowState().heldConnectionWaiting; }));
        EXPECT_GT(reader->windowState().bytesAhead, MiB - 65536);
        clock.advance(25s);  // the delivery-gap watchdog sees a full window, not a stall
        clock.advance(40s);
        if (playing) {
            EXPECT_TRUE(stillTrueAfter([&] { return !log.contains("held connection paused"); }, 200ms));
        } else {
            // The window holds about its high-water mark (1 MiB, give or take a read), "0MB" or "1MB".
            ASSERT_TRUE(log.waitFor("[AVIOReader] pump held connection paused for 30s with ")) << log.dump();
            EXPECT_TRUE(log.contains("MB ahead; ending it, will re-request at the frontier when playback resumes"));
        }
        EXPECT_FALSE(log.contains("no delivery for"));
        auto bytes = readToEnd(*reader);
        ASSERT_EQ(bytes.size(), static_cast<std::size_t>(8 * MiB));
        EXPECT_TRUE(matchesGenerated(bytes, 0));
        reader->close();
    }
    EXPECT_TRUE(log.contains("conn start gen=1 offset=0 open-ended held"));
}

}  // namespace
}  // namespace halvex
