// What the HTTP byte source still does once closed: its transfers' and watchdogs' threads may hold
// it past its owner's last reference, but once close() has returned none of them reads the clock or
// calls a hook the owner gave it, so the owner may destroy them at once.
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "HalvexEngine/io/AVIOReader.h"
#include "HalvexEngine/io/OriginRequestBudget.h"
#include "Platform/Concurrency/ManualClock.h"
#include "tests/HalvexEngine/io/ReaderTestSupport.h"
#include "tests/support/core/AtScopeEnd.h"

namespace halvex {
namespace {

using namespace std::chrono_literals;
using namespace halvex::testing;

// The owner's clock, over a ManualClock: once retired (where the owner would destroy it), every
// call to it is counted as one too many.
class RetiringClock final : public platform::Clock {
public:
    explicit RetiringClock(platform::ManualClock& inner) : inner_(inner) {}

    std::chrono::system_clock::time_point now() const override {
        note();
        return inner_.now();
    }
    Duration uptime() const override {
        note();
        return inner_.uptime();
    }
    Duration continuous() const override {
        note();
        return inner_.continuous();
    }
    TimerID schedule(Duration deadline, std::function<void()> fire) override {
        note();
        return inner_.schedule(deadline, std::move(fire));
    }
    bool cancelTimer(TimerID id) override {
        note();
        return inner_.cancelTimer(id);
    }

    void retire() { retired_ = true; }
    bool isRetired() const { return retired_.load(); }
    int usesAfterRetirement() const { return late_.load(); }

private:
    void note() const {
        if (retired_.load()) late_.fetch_add(1);
    }

    platform::ManualClock& inner_;
    std::atomic<bool> retired_{false};
    mutable std::atomic<int> late_{0};
};

class AVIOReaderCloseTest : public ::testing::Test {
protected:
    void TearDown() override {
        tailBody->open();
        hookRelease->open();
        server.stop();
    }

    // An origin of one slot, which another reader holds, in books whose clock never moves (so no
    // wait for a slot ends by itself), and a reader of it on `readerClock` whose size comes from its
    // probes (the probe reader's mode).
    std::shared_ptr<AVIOReader> probingReaderOfAFullOrigin(platform::Clock& readerClock) {
        server.route("/m", [](const LoopbackRequest& r) {
            return LoopbackResponse::rangedContent(r, LoopbackContent::generated(MiB));
        });
        source = url(server.url("/m"));
        budget->configure(source, 1);
        held = budget->tryAcquire(source, "another reader");
        auto c = windowConfiguration(source.absoluteString());
        c.prefetchEnabled = false;
        c.chunkRequestTimeout = 1;
        c.clock = &readerClock;
        c.budget = budget;
        return AVIOReader::make(c);
    }

    platform::ManualClock manual;
    RetiringClock clock{manual};
    platform::ManualClock budgetClock;
    std::shared_ptr<OriginRequestBudget> budget = std::make_shared<OriginRequestBudget>(budgetClock);
    platform::URL source = url("http://127.0.0.1/");
    std::optional<OriginRequestBudget::Ticket> held;
    std::shared_ptr<LoopbackGate> tailBody = std::make_shared<LoopbackGate>();
    std::shared_ptr<LoopbackGate> hookEntered = std::make_shared<LoopbackGate>();
    std::shared_ptr<LoopbackGate> hookRelease = std::make_shared<LoopbackGate>();
    LoopbackHTTPServer server;
    ReaderLog log;
};

// The tail prefetch answers for another version of the file (another entity tag) once the data
// connection has named the version read. Its end comes on the session's delegate thread, which marks
// the source changed and tells the phase hook, and the hook holds that thread there, inside the
// reader, while the owner closes it on a thread of its own. A close that returns meanwhile leaves
// that thread to go on into the clock afterwards; one that waits for it returns only once the hook
// let go.
TEST_F(AVIOReaderCloseTest, OnceClosedTheReaderTouchesNeitherTheClockNorTheHooksItWasGiven) {
    auto content = LoopbackContent::generated(MiB);
    server.route("/m", [content, tailBody = tailBody](const LoopbackRequest& r) {
        LoopbackRangeOptions options;
        options.entityTag = "\"a\"";
        if (r.header("Range") == "bytes=-65536") {
            options.entityTag = "\"b\"";
            options.stallAfterBodyBytes = 0;
            options.stallGate = tailBody;
        }
        return LoopbackResponse::rangedContent(r, content, options);
    });
    auto c = windowConfiguration(server.url("/m"));
    c.clock = &clock;
    std::atomic<int> lateHookCalls{0};
    c.onNetworkPhaseChanged = [this, &lateHookCalls](ReaderNetworkPhase phase) {
        if (clock.isRetired()) lateHookCalls += 1;
        if (phase != ReaderNetworkPhase::exhausted) return;
        hookEntered->open();
        hookRelease->waitOpen(60s);
    };
    auto reader = AVIOReader::make(c);
    reader->open();  // the data connection's first byte: its answer names the version read
    tailBody->open();
    ASSERT_TRUE(hookEntered->waitOpen(10s)) << log.dump();
    ASSERT_TRUE(log.contains("the source changed while it was read")) << log.dump();

    auto closing = std::async(std::launch::async, [&] {
        reader->close();
        clock.retire();  // where the owner would destroy its clock
    });
    // Time for a close that does not wait for the thread to return (a close that waits stays).
    varnu::testing::eventually([&] { return isReady(closing); }, 1s);
    hookRelease->open();
    closing.get();
    // The reader ends once no thread holds it any more: every thread that came into it has left.
    std::weak_ptr<AVIOReader> weak = reader;
    reader.reset();
    ASSERT_TRUE(eventually([&] { return weak.expired(); }));
    EXPECT_EQ(clock.usesAfterRetirement(), 0) << log.dump();
    EXPECT_EQ(lateHookCalls.load(), 0);
}

// A reader whose size probes wait for a slot of an origin whose every slot is taken (by another
// reader: here the test holds it, and the budget's clock never moves, so no wait ends by itself).
// Closing it makes those probes useless: close() returns without waiting for a slot, the probes leave
// the budget's books as they found them, and nothing of the reader touches its clock afterwards.
TEST_F(AVIOReaderCloseTest, ACloseDoesNotWaitForTheOriginSlotsItsProbesWereWaitingFor) {
    auto reader = probingReaderOfAFullOrigin(clock);
    ASSERT_TRUE(held);
    auto opening = std::async(std::launch::async, [&] { reader->open(); });
    // The open waits on clocks that move only here, and its future for the open: also when an
    // assertion ends the body early, the open is cancelled and its waits let go.
    const varnu::testing::AtScopeEnd openEnds([&] {
        if (!opening.valid() || isReady(opening)) return;
        reader->cancel();
        manual.advance(30s);
        budgetClock.advance(60s);
    });
    // The open gives up on the probes at its deadline and on the stream after its wait; the probes
    // (the range probe, then the two staggered ones) and the stream go on waiting for the slot.
    ASSERT_TRUE(eventually([&] { return budget->snapshot(source)->waiting >= 1; }));
    ASSERT_TRUE(eventually([&] { return isReady(opening); }, 20s, [&] { manual.advance(250ms); }));
    opening.get();
    ASSERT_TRUE(eventually([&] { return budget->snapshot(source)->waiting == 4; })) << log.dump();

    auto closing = std::async(std::launch::async, [&] {
        reader->close();
        clock.retire();  // where the owner would destroy its clock
    });
    const bool prompt = eventually([&] { return isReady(closing); }, 10s);
    budgetClock.advance(60s);  // a close still waiting is let go, so the test can end
    closing.get();
    EXPECT_TRUE(prompt) << "close() waited for the probes' origin slots";
    ASSERT_TRUE(eventually([&] { return budget->snapshot(source)->waiting == 0; }));
    EXPECT_EQ(budget->snapshot(source)->inflight, 1);  // only the slot the other reader holds
    std::weak_ptr<AVIOReader> weak = reader;
    reader.reset();
    ASSERT_TRUE(eventually([&] { return weak.expired(); }));
    EXPECT_EQ(clock.usesAfterRetirement(), 0) << log.dump();
    EXPECT_TRUE(server.requestsFor("/m").empty());  // no probe went out once the reader had closed
    budget->release(held);
}

// cancel() while the open waits for its size probes, which wait for a slot of a full origin or
// sleep their stagger on a clock that does not move: every one of those waits ends, and so does the
// open, without the clock moving.
TEST_F(AVIOReaderCloseTest, ACancelDuringTheSizeProbesEndsTheOpenAtOnce) {
    auto reader = probingReaderOfAFullOrigin(manual);
    ASSERT_TRUE(held);
    auto opening = std::async(std::launch::async, [&] {
        try {
            reader->open();
        } catch (...) {
        }
    });
    // Also when an assertion ends the body early: the open is cancelled and its waits let go, so its
    // future does not wait for good.
    const varnu::testing::AtScopeEnd openEnds([&] {
        if (!opening.valid() || isReady(opening)) return;
        reader->cancel();
        manual.advance(30s);
        budgetClock.advance(60s);
    });
    ASSERT_TRUE(eventually([&] { return budget->snapshot(source)->waiting == 1 && manual.pendingTimerCount() >= 2; }))
        << log.dump();  // the range probe waits for the slot, the two others sleep their stagger
    reader->cancel();
    const bool prompt = eventually([&] { return isReady(opening); }, 10s);
    if (!prompt) {
        manual.advance(30s);  // an open still waiting is let go, so the test can end
        budgetClock.advance(60s);
    }
    opening.get();
    EXPECT_TRUE(prompt) << "the open went on waiting after cancel()\n" << log.dump();
    reader->close();
    EXPECT_EQ(budget->snapshot(source)->inflight, 1);
    budget->release(held);
}

// The data connection's two watchdogs (its first byte after 5 s, a gap in its delivery after 20 s)
// wait on the reader's clock. A closed reader has no connection left to watch: close() takes their
// timers off the clock, and a watchdog's check that fires while the reader closes (here the clock
// moves on another thread all through the close) arms no new one. A clock that does not move once
// the reader has closed would otherwise hold the timers for good.
TEST_F(AVIOReaderCloseTest, ACloseTakesTheWatchdogsTimersOffTheClock) {
    server.route("/m", [](const LoopbackRequest& r) {
        return LoopbackResponse::rangedContent(r, LoopbackContent::generated(4 * MiB));
    });
    std::vector<std::uint8_t> buffer(64 * KiB);
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        auto c = windowConfiguration(server.url("/m"));
        c.clock = &manual;
        auto reader = AVIOReader::make(c);
        reader->open();
        ASSERT_GT(reader->read(buffer.data(), static_cast<std::int32_t>(buffer.size())), 0) << log.dump();
        ASSERT_TRUE(eventually([&] { return manual.pendingTimerCount() >= 2; })) << manual.pendingTimerCount();
        std::future<void> moving;
        if (round > 0) {
            // The watchdogs come due and check while close() runs: from the second round on.
            moving = std::async(std::launch::async, [this, round] {
                for (int step = 0; step < 4 * round; ++step) manual.advance(std::chrono::seconds(5 + step % 17));
            });
        }
        reader->close();
        if (moving.valid()) moving.get();
        EXPECT_TRUE(eventually([&] { return manual.pendingTimerCount() == 0; }))
            << manual.pendingTimerCount() << " timer(s) left on the clock after the close\n"
            << log.dump();
        std::weak_ptr<AVIOReader> weak = reader;
        reader.reset();
        ASSERT_TRUE(eventually([&] { return weak.expired(); }));
    }
}

}  // namespace
}  // namespace halvex
