// The process-wide read pool of player-item diagnostics: at most two reads at once, each on a
// thread of its own; live items before the final-counter reads of retired ones; only the newest
// retired item waits; bits requested during a read are taken by one further read; counters are
// high-water marks of the known values; the owner is given at most five access entries an item.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include <pthread.h>

#include "HalvexEngine/log/ItemDiagnostics.h"
#include "Platform/AVFoundation/AVAsset.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Dispatch/NamedThread.h"
#include "tests/support/core/Eventually.h"

namespace halvex::testing {
namespace item_diagnostics_pool_tests {
namespace {

using namespace std::chrono_literals;
using Access = ItemDiagnosticSnapshot::Access;

// A read function whose reads block until released; it records every request it was given.
class ScriptedReads {
public:
    // Each returned function has its own access entries but shares this object's lock, permits and
    // records, so the object must outlive every read started through it.
    ItemDiagnosticRead function(std::vector<Access> access) {
        return [this, access](const std::shared_ptr<platform::AVPlayerItem>&, ItemDiagnosticRequest request) {
            char kernelName[32] = {};
            pthread_getname_np(pthread_self(), kernelName, sizeof kernelName);
            std::unique_lock guard(lock_);
            // Everything is recorded before the wait, so once started() reaches n, n reads have
            // entered and their requests can be inspected while they are still blocked.
            threadNames_.emplace_back(platform::currentThreadName(), kernelName);
            requests_.push_back(request.rawValue);
            ++started_;
            // releases_ works like a semaphore count. The wait gives up the lock, so the test can
            // query and release meanwhile, and each read uses up one permit before it returns.
            released_.wait(guard, [&] { return releases_ > 0; });
            --releases_;
            ItemDiagnosticSnapshot snapshot;
            snapshot.access = access;
            return snapshot;
        };
    }
    // Permits are kept when no read is waiting: after release(5) with two blocked reads, three
    // later reads pass straight through. All waiters are woken because one call may free several.
    void release(int count = 1) {
        std::lock_guard guard(lock_);
        releases_ += count;
        released_.notify_all();
    }
    int started() {
        std::lock_guard guard(lock_);
        return started_;
    }
    std::vector<int> requests() {
        std::lock_guard guard(lock_);
        return requests_;
    }
    // The full and the kernel's name of each read's thread.
    std::vector<std::pair<std::string, std::string>> threadNames() {
        std::lock_guard guard(lock_);
        return threadNames_;
    }

private:
    std::mutex lock_;
    std::condition_variable released_;
    int releases_ = 0;
    int started_ = 0;
    std::vector<int> requests_;
    std::vector<std::pair<std::string, std::string>> threadNames_;
};

class ItemDiagnosticsPoolTest : public ::testing::Test {
protected:
    // A test may end, or fail an assertion, with reads still blocked. The permits let them finish,
    // and settling must come before the members go away, because reads and snapshot callbacks both
    // use this fixture.
    ~ItemDiagnosticsPoolTest() override {
        reads.release(100);
        settle();
    }
    std::shared_ptr<AVPlayerItemDiagnostics> make(std::vector<Access> access = {}) {
        auto diagnostics = std::make_shared<AVPlayerItemDiagnostics>(nullptr, pool, reads.function(std::move(access)));
        // The callback is stored in the object it reports on, so it captures a raw pointer; a
        // shared_ptr would form a cycle and keep the object alive for ever.
        diagnostics->onSnapshot = [this, raw = diagnostics.get()](const auto&, const auto&, const auto&, const auto&,
                                                                  ItemDiagnosticRequest request) {
            snapshots.emplace_back(raw, request.rawValue);
        };
        return diagnostics;
    }
    // The bit is put into pending before the submit, so the pool finds it when it takes up the
    // item.
    void request(const std::shared_ptr<AVPlayerItemDiagnostics>& d, int bit) {
        d->pending.insert(bit);
        pool->submit(d);
    }
    // The main executor is drained between checks, because reads end on their own threads while
    // their results are handled on the main executor; without that step a condition depending on
    // them would never come true.
    bool until(const std::function<bool()>& condition) {
        return varnu::testing::eventually(condition, 10s, [] { platform::mainExecutor().runUntilIdle(); });
    }
    void settle() {
        until([&] { return pool->runningCount() == 0; });
        // A last drain delivers results that were posted when the final read ended but have not
        // been handled yet.
        platform::mainExecutor().runUntilIdle();
    }

    std::shared_ptr<ItemDiagnosticReadPool> pool = ItemDiagnosticReadPool::make();
    ScriptedReads reads;
    std::vector<std::pair<const AVPlayerItemDiagnostics*, int>> snapshots;
};

// With a and b blocked in their reads, c has to wait. The four reads expected are a and b for the
// access log, c for the error log, and a again for both bits. Five permits cover them with one to
// spare.
TEST_F(ItemDiagnosticsPoolTest, TwoReadsRunAtOnceAndBitsRequestedMeanwhileAreReadOnceMore) {
    auto a = make(), b = make(), c = make();
    request(a, ItemDiagnosticRequest::accessLog);
    request(b, ItemDiagnosticRequest::accessLog);
    request(c, ItemDiagnosticRequest::errorLog);
    // Both reads must have begun before a is asked again, or the new bits might go into its first
    // read and no further one would be needed.
    ASSERT_TRUE(until([&] { return reads.started() == 2; }));
    EXPECT_EQ(pool->runningCount(), 2);
    // Requested twice while a's read runs: one further read with the union of the bits.
    request(a, ItemDiagnosticRequest::accessLog);
    request(a, ItemDiagnosticRequest::errorLog);
    reads.release(5);
    settle();
    const auto requests = reads.requests();
    ASSERT_EQ(requests.size(), 4u);
    // The last two reads start together on their own threads: either order.
    EXPECT_EQ(std::count(requests.begin(), requests.end(),
                         ItemDiagnosticRequest::accessLog | ItemDiagnosticRequest::errorLog),
              1);
    EXPECT_EQ(std::count(requests.begin(), requests.end(), ItemDiagnosticRequest::errorLog), 1);
    // Every read of a live item reports one snapshot, the second read of a included.
    EXPECT_EQ(snapshots.size(), 4u);
}

TEST_F(ItemDiagnosticsPoolTest, OnlyTheNewestRetiredItemWaitsAndLiveItemsGoFirst) {
    auto busy1 = make(), busy2 = make();
    request(busy1, ItemDiagnosticRequest::accessLog);
    request(busy2, ItemDiagnosticRequest::accessLog);
    ASSERT_TRUE(until([&] { return reads.started() == 2; }));

    auto old = make(), newer = make(), live = make();
    // Stands for a value gathered by earlier reads, so the callback can be seen to hand over what
    // was already known.
    old->counters.transferredBytes = 7;
    std::vector<std::pair<std::optional<std::int64_t>, bool>> oldFinished, newerFinished;
    // The callback gets the counters and a flag that tells whether the final read took place. Both
    // pool slots are busy, so at first old can do no more than wait.
    old->retire([&](const ItemLogCounters& counters, bool complete) {
        oldFinished.emplace_back(counters.transferredBytes, complete);
    });
    EXPECT_TRUE(oldFinished.empty());
    newer->retire([&](const ItemLogCounters& counters, bool complete) {
        newerFinished.emplace_back(counters.transferredBytes, complete);
    });
    // The older retired item finished at once with what it had; only the newer one waits.
    ASSERT_EQ(oldFinished.size(), 1u);
    EXPECT_EQ(oldFinished[0], std::make_pair(std::optional<std::int64_t>(7), false));
    // Being displaced ends the item for good: it is inactive and no longer counted as waiting.
    EXPECT_FALSE(old->active);
    EXPECT_EQ(pool->waitingCount(), 1u);
    // A live item submitted now is read before it.
    request(live, ItemDiagnosticRequest::errorLog);
    // One permit frees exactly one slot, so the third read to start shows which waiting item the
    // pool prefers. Releasing more here would let live and newer start together and hide the
    // order.
    reads.release(1);
    ASSERT_TRUE(until([&] { return reads.started() == 3; }));
    EXPECT_EQ(reads.requests()[2], ItemDiagnosticRequest::errorLog);
    reads.release(10);
    settle();
    // Once live has its slot, newer gets the next one. Its read asks for finalCounters and
    // completes, hence the flag is true.
    ASSERT_EQ(newerFinished.size(), 1u);
    EXPECT_TRUE(newerFinished[0].second);
    EXPECT_EQ(reads.requests().back(), ItemDiagnosticRequest::finalCounters);
    EXPECT_EQ(oldFinished.size(), 1u);  // never called again
}

TEST_F(ItemDiagnosticsPoolTest, RetiringDuringAReadDropsItsSnapshotAndEndsWithOneFinalRead) {
    // The third field is the transferred byte count and the last the dropped frames, as the values
    // 500 and 2 checked below show.
    auto item = make({Access{std::nullopt, std::nullopt, 500, 1, 0, 2}});
    request(item, ItemDiagnosticRequest::accessLog);
    ASSERT_TRUE(until([&] { return reads.started() == 1; }));
    int calls = 0;
    ItemLogCounters final;
    bool complete = false;
    // The read for the access log is still blocked at this point, so the final read cannot be the
    // one already running; it has to follow it.
    item->retire([&](const ItemLogCounters& counters, bool done) {
        ++calls;
        final = counters;
        complete = done;
    });
    reads.release(10);
    settle();
    EXPECT_TRUE(snapshots.empty());  // the running read's snapshot was dropped
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(complete);
    // The scripted function returns the same entries for every read, so these totals come from the
    // final read although the earlier snapshot was never reported.
    EXPECT_EQ(final.transferredBytes, 500);
    EXPECT_EQ(final.droppedFrames, 2);
    // Retiring an inactive object does nothing.
    item->retire([&](const ItemLogCounters&, bool) { ++calls; });
    settle();
    EXPECT_EQ(calls, 1);
}

TEST_F(ItemDiagnosticsPoolTest, EveryReadRunsOnAThreadNamedForTheItemReads) {
    auto d = make();
    request(d, ItemDiagnosticRequest::accessLog);
    ASSERT_TRUE(until([&] { return reads.started() == 1; }));
    reads.release();
    settle();
    const auto names = reads.threadNames();
    // One request means one read and so one recorded pair: the full name first, then the one the
    // kernel holds.
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].first, "com.halvexengine.avfoundation.read");
    EXPECT_EQ(names[0].second, "com.halvexengin") << "the kernel keeps 15 bytes";
}

// The item is new and has loaded nothing, which explains the zero size, the empty ranges and the
// indefinite duration. The order of the lines is part of the expectation.
TEST(ItemStateLines, AFailureReadDescribesTheItemsStateInSixLines) {
    auto item = platform::AVPlayerItem::make(
        platform::AVURLAsset::make(*platform::URL::parse("http://127.0.0.1:1/x.m3u8")));
    item->setAppliesPerFrameHDRDisplayMetadata(true);
    const std::vector<std::string> expected{
        "item.presentationSize=(0.0, 0.0)",
        "item.seekableTimeRanges.count=0",
        "item.loadedTimeRanges.count=0",
        "item.canPlayFastForward=true canPlayFastReverse=false canStepForward=true",
        "item.duration=indef",
        "item.appliesPerFrameHDRDisplayMetadata=true",
    };
    EXPECT_EQ(itemStateLines(*item), expected);
    // The request bits decide what is gathered: the failure bit fills the state lines and
    // failedTracks, while a read for the access log leaves both out.
    const auto failure = readItemDiagnostics(item, ItemDiagnosticRequest{ItemDiagnosticRequest::failure});
    EXPECT_EQ(failure.failureDetails, expected);
    EXPECT_TRUE(failure.failedTracks);
    const auto access = readItemDiagnostics(item, ItemDiagnosticRequest{ItemDiagnosticRequest::accessLog});
    EXPECT_TRUE(access.failureDetails.empty());
    EXPECT_FALSE(access.failedTracks);

    // Sizes are printed with one decimal even when they are whole numbers.
    EXPECT_EQ(sizeText({1920, 1080}), "(1920.0, 1080.0)");
    EXPECT_EQ(sizeText({853.5, 480}), "(853.5, 480.0)");
}

TEST(ItemLogCounters, KnownValuesOnlyAndNeverLower) {
    // Negative values mean unknown and are skipped, so {-1, 4, 0, 3} adds up to 7. With no known
    // value the result is empty rather than 0, which keeps "not known" apart from "nothing
    // transferred".
    EXPECT_EQ(sumOfKnownValues({}), std::nullopt);
    EXPECT_EQ(sumOfKnownValues({-1, -1}), std::nullopt);
    EXPECT_EQ(sumOfKnownValues({-1, 4, 0, 3}), 7);
    ItemLogCounters counters;
    // An unknown value leaves the counter empty. Afterwards 100 and 3 are taken over, and the last
    // entry changes nothing: 40 is lower than 100, and -1 is unknown.
    counters.raise(ItemLogCounters(std::vector<Access>{Access{{}, {}, -1, 0, 0, -1}}));
    EXPECT_EQ(counters.transferredBytes, std::nullopt);
    counters.raise(ItemLogCounters(std::vector<Access>{Access{{}, {}, 100, 0, 0, 3}}));
    counters.raise(ItemLogCounters(std::vector<Access>{Access{{}, {}, 40, 0, 0, -1}}));
    EXPECT_EQ(counters.transferredBytes, 100);
    EXPECT_EQ(counters.droppedFrames, 3);
}

TEST(AVPlayerItemDiagnosticsEntries, AtMostFiveAccessEntriesOverTheItemsLife) {
    // The entry bookkeeping needs neither item, pool nor read function, so all three are null.
    AVPlayerItemDiagnostics diagnostics(nullptr, nullptr, nullptr);
    const auto list = [](int n) {
        std::vector<Access> entries;
        for (int i = 0; i < n; ++i) entries.push_back(Access{std::to_string(i), {}, i, 0, 0, 0});
        return std::optional<std::vector<Access>>(entries);
    };
    EXPECT_EQ(diagnostics.newAccessEntries(std::nullopt).size(), 0u);
    EXPECT_EQ(diagnostics.newAccessEntries(list(3)).size(), 3u);
    // Each call passes the whole log so far. Three of the seven entries were handed out before,
    // leaving 3 to 6 as new, but with a limit of five just two more fit: "3" and "4".
    const auto next = diagnostics.newAccessEntries(list(7));
    ASSERT_EQ(next.size(), 2u);
    EXPECT_EQ(next[0].uri, "3");
    EXPECT_EQ(next[1].uri, "4");
    EXPECT_EQ(diagnostics.newAccessEntries(list(9)).size(), 0u);
    // Entries beyond the limit still count as seen, so seenAccessEntries reaches 9 while
    // accessLogCount stays at 5.
    EXPECT_EQ(diagnostics.seenAccessEntries, 9u);
    EXPECT_EQ(diagnostics.accessLogCount, 5);
}

}  // namespace
}  // namespace item_diagnostics_pool_tests
}  // namespace halvex::testing
