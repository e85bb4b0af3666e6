// The segment cache on real files in a scratch root: adoption and eviction by windows and budget,
// target runs, init versions, folds, waits on a ManualClock, vanished files, close, and the sweep
// of stale session directories (live ones held by their lock are never removed) and of unfinished
// ones whose maker died.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "HalvexEngine/remux/produce/SegmentCache.h"
#include "HalvexEngine/remux/produce/SessionLiveMarker.h"
#include "Platform/Concurrency/ManualClock.h"
#include "Platform/Foundation/UUID.h"
#include "tests/HalvexEngine/log/LogCapture.h"
#include "tests/support/core/AtScopeEnd.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/core/TestEnvironment.h"

namespace halvex {
namespace segment_cache_tests {
namespace {

using namespace std::chrono_literals;
using varnu::testing::eventually;
using Ranges = std::vector<std::pair<std::int64_t, std::int64_t>>;

class SegmentCacheTest : public ::testing::Test {
protected:
    varnu::testing::ScratchDirectory scratch{"segment-cache"};
    platform::ManualClock clock;
    std::filesystem::path root = scratch.path() / "halvex-segments";
    std::atomic<int> changes{0};

    std::shared_ptr<SegmentCache> make(std::int64_t forward, std::int64_t backward, std::int64_t budget) {
        return std::make_shared<SegmentCache>(forward, backward, budget, root, [this] { ++changes; }, clock);
    }

    // A staging file of `bytes` bytes in the session directory, as the muxer leaves it.
    std::filesystem::path stage(SegmentCache& cache, std::int64_t index, std::size_t bytes, char fill = 'x') {
        const auto path = cache.sessionDirectory() / ("staging-" + std::to_string(index) + "-abcdefgh.tmp");
        std::ofstream(path, std::ios::binary) << std::string(bytes, fill);
        return path;
    }

    void adopt(SegmentCache& cache, std::int64_t index, std::size_t bytes, char fill = 'x') {
        cache.adopt(index, stage(cache, index, bytes, fill), static_cast<std::int64_t>(bytes), std::nullopt);
    }
};

// The resident KiB of this process's mapping that holds `address` (0 when none does).
long residentKiBOfMappingAt(const void* address) {
    std::ifstream smaps("/proc/self/smaps");
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        unsigned long long from = 0, to = 0;
        char dash = 0;
        std::istringstream fields(line);
        if (line.find('-') < line.find(' ') && (fields >> std::hex >> from >> dash >> to) && dash == '-') {
            inside = from <= at && at < to;
        } else if (inside && line.rfind("Rss:", 0) == 0) {
            return std::stol(line.substr(4));
        }
    }
    return 0;
}

// A server sends a mapped segment and lets each sent MiB's pages go: the map's resident pages leave
// the process, and the bytes read the same afterwards. An owned buffer keeps its bytes.
TEST(SegmentData, PagesLetGoLeaveTheProcessAndReadTheSameAgain) {
    varnu::testing::ScratchDirectory scratch{"segment-data"};
    std::string content(4 * 1024 * 1024 + 123, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 131) >> 3);
    const auto file = scratch.path() / "seg-0.m4s";
    std::ofstream(file, std::ios::binary) << content;
    std::string error;
    const auto mapped = SegmentData::mapFile(file, error);
    ASSERT_TRUE(mapped) << error;
    ASSERT_TRUE(std::equal(mapped->data(), mapped->data() + mapped->size(),
                           reinterpret_cast<const std::uint8_t*>(content.data())));
    EXPECT_GE(residentKiBOfMappingAt(mapped->data()), 4096);
    // At least the first MiB goes (a file mapped in larger pages may lose the whole of one).
    mapped->releaseResident(0, 1024 * 1024);
    EXPECT_LE(residentKiBOfMappingAt(mapped->data()), 3 * 1024 + 8);
    mapped->releaseResident(1024 * 1024, mapped->size());  // past the end: to the end, its last page too
    EXPECT_EQ(residentKiBOfMappingAt(mapped->data()), 0);
    EXPECT_TRUE(std::equal(mapped->data(), mapped->data() + mapped->size(),
                           reinterpret_cast<const std::uint8_t*>(content.data())));
    mapped->releaseResident(mapped->size() + 10, 10);  // beyond: nothing

    const SegmentData owned(std::string("owned bytes stay"));
    owned.releaseResident(0, owned.size());
    EXPECT_EQ(owned, SegmentData(std::string("owned bytes stay")));
}

TEST_F(SegmentCacheTest, LaysOutAPrivateSessionDirectoryWithALockedMarker) {
    auto cache = make(4, 2, 0);
    const auto dir = cache->sessionDirectory();
    EXPECT_EQ(dir.parent_path(), root);
    EXPECT_TRUE(platform::UUID::fromString(dir.filename().string()));
    EXPECT_EQ(dir.filename().string(), platform::UUID::fromString(dir.filename().string())->uuidString());
    struct stat info {};
    ASSERT_EQ(::stat(dir.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(root.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((dir / "session.lock").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(SessionLiveMarker::probe(dir), SessionLiveMarker::Probe::held);

    adopt(*cache, 3, 10);
    EXPECT_TRUE(std::filesystem::exists(dir / "seg-3.m4s"));
    cache->close();
    EXPECT_FALSE(std::filesystem::exists(dir));
}

TEST_F(SegmentCacheTest, WindowsAloneEvictBehindTheTarget) {
    auto cache = make(4, 2, 0);
    for (std::int64_t i = 5; i <= 20; ++i) adopt(*cache, i, 100);
    changes = 0;
    cache->declareTarget(10);
    EXPECT_EQ(cache->residentRanges(), (Ranges{{8, 20}}));
    EXPECT_FALSE(std::filesystem::exists(cache->sessionDirectory() / "seg-7.m4s"));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(cache->averageSegmentBytes(), 100);
    EXPECT_EQ(cache->measureDiskBytes(), 13 * 100);

    // Once the provider resets the highest stored index, entries beyond target + forward go too.
    {
        SegmentCache::Monitor monitor(*cache);
        monitor.resetHighestStoredIndex();
    }
    cache->declareTarget(11);
    EXPECT_EQ(cache->residentRanges(), (Ranges{{9, 15}}));
}

TEST_F(SegmentCacheTest, BudgetKeepsNearCandidatesThatFitAndNeverTheWindowsOwn) {
    const std::int64_t MB = 1'000'000;
    auto cache = make(2, 2, 10 * MB);
    adopt(*cache, 5, static_cast<std::size_t>(MB / 2));
    adopt(*cache, 7, static_cast<std::size_t>(2 * MB));
    for (std::int64_t i = 8; i <= 10; ++i) adopt(*cache, i, static_cast<std::size_t>(3 * MB));  // 9 MB in the window
    cache->declareTarget(10);
    // 7 (2 MB, nearer) does not fit beside the window's 9 MB; the farther, smaller 5 does.
    EXPECT_EQ(cache->residentRanges(), (Ranges{{5, 5}, {8, 10}}));

    auto over = make(1, 1, 1);
    for (std::int64_t i = 0; i <= 4; ++i) adopt(*over, i, 50);
    over->declareTarget(3);
    EXPECT_EQ(over->residentRanges(), (Ranges{{2, 4}}));  // the window alone exceeds the budget
}

TEST_F(SegmentCacheTest, TargetsTrackTheForwardFetchRun) {
    struct Step {
        std::int64_t target;
        std::int64_t floor;
        std::int64_t front;
    };
    for (std::int64_t backward : {20, 2}) {
        auto cache = make(4, backward, 0);
        std::vector<Step> steps{{10, 10, 10}, {11, 10, 11}, {12, 10, 12}, {20, 20, 20}};
        steps.push_back(backward == 20 ? Step{13, 20, 20} : Step{13, 13, 13});
        for (const auto& step : steps) {
            cache->declareTarget(step.target);
            SegmentCache::Monitor monitor(*cache);
            EXPECT_EQ(monitor.fetchFloor(), step.floor) << step.target << " backward " << backward;
            EXPECT_EQ(monitor.fetchFront(), step.front) << step.target << " backward " << backward;
            EXPECT_EQ(monitor.currentTargetIndex(), step.target);
        }
    }
}

TEST_F(SegmentCacheTest, RedeclaringTheTargetNeitherEvictsNorBroadcasts) {
    auto cache = make(1, 0, 0);
    for (std::int64_t i = 0; i <= 3; ++i) adopt(*cache, i, 10);
    cache->declareTarget(2);
    {
        SegmentCache::Monitor monitor(*cache);
        monitor.resetHighestStoredIndex();
    }
    changes = 0;
    cache->declareTarget(2);
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(cache->residentRanges(), (Ranges{{2, 3}}));

    SegmentCache::Monitor monitor(*cache);
    EXPECT_FALSE(monitor.waitUntil(clock.continuous()));  // nothing broadcast
}

TEST_F(SegmentCacheTest, ReplacingAResidentSegmentCorrectsTheBytesAndCallsOnlyOnEviction) {
    auto cache = make(10, 10, 0);
    adopt(*cache, 4, 100, 'a');
    changes = 0;
    adopt(*cache, 4, 300, 'b');
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(cache->averageSegmentBytes(), 300);
    const auto data = cache->residentData(4);
    ASSERT_TRUE(data);
    EXPECT_EQ(*data, SegmentData(std::string(300, 'b')));
}

TEST_F(SegmentCacheTest, AdoptingAfterCloseLeavesNothingBehind) {
    auto cache = make(10, 10, 0);
    const auto staging = stage(*cache, 1, 10);
    cache->close();
    cache->adopt(1, staging, 10, std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(staging));
    EXPECT_EQ(cache->entryCount(), 0);
    EXPECT_FALSE(std::filesystem::exists(cache->sessionDirectory()));
}

TEST_F(SegmentCacheTest, AFileDeletedBehindItsBackIsDroppedAndLoggedOnce) {
    halvex::testing::LogCapture logs;
    auto cache = make(10, 10, 0);
    adopt(*cache, 2, 10);
    cache->adopt(3, stage(*cache, 3, 10), 10, SegmentCache::VideoReach::syncAt(0.5));
    EXPECT_EQ(cache->videoReach(3), SegmentCache::VideoReach::syncAt(0.5));
    EXPECT_EQ(cache->videoReach(2), std::nullopt);
    std::filesystem::remove(cache->sessionDirectory() / "seg-3.m4s");
    EXPECT_EQ(cache->fileURL(3), std::nullopt);
    EXPECT_EQ(cache->fileURL(3), std::nullopt);
    EXPECT_EQ(cache->videoReach(3), std::nullopt);
    EXPECT_EQ(cache->residentRanges(), (Ranges{{2, 2}}));
    int vanished = 0;
    for (const auto& line : logs.handled()) {
        vanished += line == "[SegmentCache] seg-3 vanished from disk; entry dropped (HV#451)";
    }
    EXPECT_EQ(vanished, 1);
}

TEST_F(SegmentCacheTest, RestoresItsDirectoryWhenItVanishesUnderneath) {
    halvex::testing::LogCapture logs;
    auto cache = make(10, 10, 0);
    const auto dir = cache->sessionDirectory();
    std::filesystem::remove_all(dir);
    cache->adopt(0, scratch.path() / "missing-staging.tmp", 10, std::nullopt);  // the move fails, the directory comes back
    EXPECT_TRUE(std::filesystem::exists(dir));
    EXPECT_EQ(SessionLiveMarker::probe(dir), SessionLiveMarker::Probe::held);
    const auto lines = logs.handled();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "[SegmentCache] session dir was deleted underneath a live session; restored (HV#451)"),
              lines.end());
}

TEST_F(SegmentCacheTest, InitVersionsStaySortedAndKeepTheirIds) {
    auto cache = make(4, 2, 0);
    cache->storeInitSegment(SegmentData(std::string("base")));
    cache->storeInitSegment(SegmentData(std::string("forty")), 40);
    cache->storeInitSegment(SegmentData(std::string("ten")), 10);
    cache->storeInitSegment(SegmentData(std::string("forty again")), 40);
    EXPECT_EQ(cache->initVersion(5), 0);
    EXPECT_EQ(cache->initVersion(25), 2);
    EXPECT_EQ(cache->initVersion(45), 1);
    EXPECT_EQ(cache->initSegmentData(0), SegmentData(std::string("base")));
    EXPECT_EQ(cache->initSegmentData(1), SegmentData(std::string("forty again")));
    EXPECT_EQ(cache->initSegmentData(2), SegmentData(std::string("ten")));
    EXPECT_EQ(cache->initSegmentData(3), std::nullopt);
}

TEST_F(SegmentCacheTest, FoldsCountOnlyIndexesThatAreNotResident) {
    auto cache = make(10, 10, 0);
    adopt(*cache, 4, 10);
    cache->noteFolded(3, 6);
    cache->noteFolded(3, 3);
    EXPECT_EQ(cache->foldCount(3), 1);
    EXPECT_EQ(cache->foldCount(4), 0);
    EXPECT_EQ(cache->foldCount(5), 1);
    EXPECT_EQ(cache->foldCount(6), 0);
    adopt(*cache, 5, 10);
    EXPECT_EQ(cache->foldCount(5), 0);
}

TEST_F(SegmentCacheTest, RunsAndTheLiveWindowTrim) {
    auto cache = make(100, 100, 0);
    for (std::int64_t i : {1, 2, 3, 5, 6, 9}) adopt(*cache, i, 10);
    EXPECT_EQ(cache->residentRanges(), (Ranges{{1, 3}, {5, 6}, {9, 9}}));
    EXPECT_EQ(cache->contiguousStart(3), 1);
    EXPECT_EQ(cache->contiguousStart(4), 5);
    {
        SegmentCache::Monitor monitor(*cache);
        EXPECT_EQ(monitor.contiguousEnd(5), 6);
        EXPECT_EQ(monitor.contiguousEnd(4), 3);
        EXPECT_EQ(monitor.lowestEntryIndex(), 1);
        EXPECT_EQ(monitor.highestEntryIndex(), 9);
    }
    cache->declareTarget(5);
    {
        SegmentCache::Monitor monitor(*cache);
        EXPECT_EQ(monitor.forwardResidentBytes(), 30);
    }
    changes = 0;
    cache->evictBelow(5);
    EXPECT_EQ(cache->residentRanges(), (Ranges{{5, 6}, {9, 9}}));
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(std::filesystem::exists(cache->sessionDirectory() / "seg-1.m4s"));
}

TEST_F(SegmentCacheTest, WaitsEndAtTheirDeadlineOnTheInjectedClock) {
    auto cache = make(10, 10, 0);
    EXPECT_EQ(cache->waitForSegment(7, 0), std::nullopt);  // a timeout of 0 only looks

    std::atomic<bool> done{false};
    std::optional<SegmentData> result;
    std::thread waiter([&] {
        result = cache->waitForSegment(7, 30);
        done = true;
    });
    // The waits are on a clock that moves only here: also when an assertion ends the body early, the
    // cache's close ends them and their threads are joined (one left joinable ends the program
    // without the failure's message).
    const varnu::testing::AtScopeEnd waiterEnds([&] {
        if (!waiter.joinable()) return;
        cache->close();
        waiter.join();
    });
    ASSERT_TRUE(clock.waitForPendingTimers(1));
    clock.advance(29s);
    EXPECT_FALSE(done);
    clock.advance(1s);
    waiter.join();
    EXPECT_EQ(result, std::nullopt);

    std::thread init([&] { result = cache->waitForInitSegment(30); });
    const varnu::testing::AtScopeEnd initEnds([&] {
        if (!init.joinable()) return;
        cache->close();
        init.join();
    });
    ASSERT_TRUE(clock.waitForPendingTimers(1));
    cache->storeInitSegment(SegmentData(std::string("init")));
    init.join();
    EXPECT_EQ(result, SegmentData(std::string("init")));
    EXPECT_EQ(clock.pendingTimerCount(), 0u);
}

TEST_F(SegmentCacheTest, AdoptionAndCloseWakeWaiters) {
    auto cache = make(10, 10, 0);
    std::optional<SegmentData> got;
    std::thread waiter([&] { got = cache->waitForSegment(4, 30); });
    // Also when an assertion ends the body early: the close ends the waits (on a clock that moves
    // only here) and their threads are joined.
    const varnu::testing::AtScopeEnd waiterEnds([&] {
        if (!waiter.joinable()) return;
        cache->close();
        waiter.join();
    });
    ASSERT_TRUE(clock.waitForPendingTimers(1));
    adopt(*cache, 4, 64, 'q');
    waiter.join();
    EXPECT_EQ(got, SegmentData(std::string(64, 'q')));

    std::atomic<bool> ended{false};
    std::thread parked([&] {
        EXPECT_EQ(cache->waitForSegment(99, 30), std::nullopt);
        ended = true;
    });
    std::thread pacing([&] {
        SegmentCache::Monitor monitor(*cache);
        while (!monitor.closed()) monitor.waitFor(30);
    });
    const varnu::testing::AtScopeEnd othersEnd([&] {
        if (!parked.joinable()) return;
        cache->close();
        parked.join();
        pacing.join();
    });
    ASSERT_TRUE(clock.waitForPendingTimers(2));
    cache->close();
    parked.join();
    pacing.join();
    EXPECT_TRUE(ended);
    EXPECT_EQ(cache->waitForInitSegment(30), std::nullopt);  // closed: at once
}

TEST_F(SegmentCacheTest, ConcurrentProducersAndReadersKeepTheBooks) {
    auto cache = make(8, 4, 0);
    std::atomic<bool> stop{false};
    std::thread producer([&] {
        for (std::int64_t i = 0; i < 200; ++i) adopt(*cache, i, 128);
        stop = true;
    });
    std::thread consumer([&] {
        std::int64_t target = 0;
        while (!stop) {
            cache->declareTarget(target);
            if (auto data = cache->residentData(target)) {
                EXPECT_EQ(data->size(), 128u);
            }
            target = (target + 1) % 200;
        }
    });
    std::thread census([&] {
        while (!stop) {
            const auto ranges = cache->residentRanges();
            (void)cache->averageSegmentBytes();
            (void)cache->measureDiskBytes();
            for (const auto& [first, last] : ranges) EXPECT_LE(first, last);
        }
    });
    producer.join();
    consumer.join();
    census.join();
    EXPECT_EQ(cache->averageSegmentBytes().value_or(128), 128);
}

// ---- sweep -----------------------------------------------------------------------------------------

class SegmentCacheSweepTest : public SegmentCacheTest {
protected:
    // The sweep judges age by the cache clock's wall time: two hours past real time makes every
    // directory made now "older than an hour".
    platform::ManualClock present{std::chrono::system_clock::now()};
    platform::ManualClock later{std::chrono::system_clock::now() + 2h};

    std::filesystem::path directory(const std::string& name) {
        const auto path = root / name;
        std::filesystem::create_directories(path);
        std::ofstream(path / "seg-0.m4s") << "x";
        return path;
    }

    void sweepWith(platform::Clock& clock) {
        SegmentCache cache(4, 2, 0, root, {}, clock);
    }
};

TEST_F(SegmentCacheSweepTest, RemovesOnlyStaleDirectoriesThatNobodyHolds) {
    halvex::testing::LogCapture logs;
    const auto uuid = [] { return platform::UUID().uuidString(); };
    const auto noMarker = directory(uuid());
    const auto unlocked = directory(uuid());
    SessionLiveMarker::release(SessionLiveMarker::open(unlocked));
    const auto live = directory(uuid());
    const int held = SessionLiveMarker::open(live);
    const auto ringInUse = directory("dvr-" + uuid());
    const int ringHeld = SessionLiveMarker::open(ringInUse);
    const auto ringWithoutMarker = directory("dvr-" + uuid());
    const auto deadRing = directory("dvr-" + uuid());
    SessionLiveMarker::release(SessionLiveMarker::open(deadRing));
    const auto foreign = directory("not-a-session");

    sweepWith(present);  // everything is younger than an hour
    for (const auto& dir : {noMarker, unlocked, live, ringInUse, ringWithoutMarker, deadRing, foreign}) {
        EXPECT_TRUE(std::filesystem::exists(dir)) << dir;
    }

    sweepWith(later);
    EXPECT_FALSE(std::filesystem::exists(noMarker));
    EXPECT_FALSE(std::filesystem::exists(unlocked));
    EXPECT_FALSE(std::filesystem::exists(deadRing));
    EXPECT_TRUE(std::filesystem::exists(live));
    EXPECT_TRUE(std::filesystem::exists(ringInUse));
    EXPECT_TRUE(std::filesystem::exists(ringWithoutMarker));
    EXPECT_TRUE(std::filesystem::exists(foreign));
    const auto lines = logs.handled();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "[SegmentCache] sweep spared live session dir " + live.filename().string()),
              lines.end());
    SessionLiveMarker::release(held);
    SessionLiveMarker::release(ringHeld);
}

TEST_F(SegmentCacheSweepTest, ASessionStaysHeldUntilItCloses) {
    auto first = make(4, 2, 0);
    adopt(*first, 0, 10);
    sweepWith(later);
    EXPECT_TRUE(std::filesystem::exists(first->sessionDirectory() / "seg-0.m4s"));
    const auto dir = first->sessionDirectory();
    first.reset();  // destroyed without close: the marker is released, the directory stays
    EXPECT_TRUE(std::filesystem::exists(dir));
    sweepWith(later);
    EXPECT_FALSE(std::filesystem::exists(dir));
}

// Two caches on one root, as two processes' sessions share the per-user root: one keeps starting
// sessions while the other keeps sweeping with a clock two hours on, to which every directory looks
// stale. A sweep that met a session between its directory and its marker would count it as dead; a
// new session is whole (its directory there, its marker held) however the two interleave.
TEST_F(SegmentCacheSweepTest, ASweepNeverTakesASessionThatIsStillBeingMade) {
    halvex::testing::LogCapture logs;
    std::filesystem::create_directories(root);
    std::atomic<bool> starting{true};
    std::atomic<int> sweeps{0};
    std::thread sweeper([&] {
        while (starting) {
            SegmentCache sweeping(4, 2, 0, root, {}, later);
            sweeping.close();
            ++sweeps;
        }
    });
    EXPECT_TRUE(eventually([&] { return sweeps > 0; }, 10s));
    int broken = 0;
    std::string first;
    for (int i = 0; i < 3000 && broken == 0; ++i) {
        SegmentCache session(4, 2, 0, root, {}, present);
        const auto dir = session.sessionDirectory();
        if (!std::filesystem::exists(dir) || SessionLiveMarker::probe(dir) != SessionLiveMarker::Probe::held) {
            ++broken;
            first = dir.filename().string();
        }
        session.close();
    }
    starting = false;
    sweeper.join();
    EXPECT_EQ(broken, 0) << "session " << first << " lost its directory or its marker";
    for (const auto& line : logs.handled()) EXPECT_EQ(line.find("live marker"), std::string::npos) << line;
}

// A maker of a session directory in another process, through the steps of a real one: the root's
// making lock (an flock of the root) held shared, the directory under its dot name, its marker if
// asked. It either dies
// there (as a crash between the directory and its rename) or stays alive until let go.
class UnfinishedMaker {
public:
    enum class Dies { afterItsDirectory, afterItsMarker, whenLetGo };

    UnfinishedMaker(const std::filesystem::path& root, Dies dies)
        : directory_(root / ("." + platform::UUID().uuidString() + ".pending")) {
        const std::string lock = root.string();
        const std::string directory = directory_.string();
        const std::string marker = (directory_ / SessionLiveMarker::fileName).string();
        int ready[2], release[2];
        if (::pipe(ready) != 0 || ::pipe(release) != 0) throw std::runtime_error("pipe");
        child_ = ::fork();
        if (child_ < 0) throw std::runtime_error("fork");
        if (child_ == 0) {
            // Only system calls between the fork and the exit: the parent has other threads.
            ::close(ready[0]);
            ::close(release[1]);
            const int making = ::open(lock.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (making < 0 || ::flock(making, LOCK_SH) != 0 || ::mkdir(directory.c_str(), 0700) != 0) ::_exit(1);
            if (dies == Dies::afterItsMarker) {
                const int fd = ::open(marker.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
                if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) ::_exit(1);
            }
            if (::write(ready[1], "r", 1) != 1) ::_exit(1);
            char byte;
            if (dies == Dies::whenLetGo) {
                while (::read(release[0], &byte, 1) < 0 && errno == EINTR) {
                }
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        letGo_ = release[1];
        char byte = 0;
        ssize_t got;
        while ((got = ::read(ready[0], &byte, 1)) < 0 && errno == EINTR) {
        }
        ::close(ready[0]);
        if (got != 1) throw std::runtime_error("the maker failed before its directory");
        if (dies != Dies::whenLetGo) letGo();
    }
    ~UnfinishedMaker() { letGo(); }

    const std::filesystem::path& directory() const { return directory_; }

    // Ends the maker and waits for it: its locks go with it.
    void letGo() {
        if (letGo_ >= 0) ::close(letGo_);
        letGo_ = -1;
        if (child_ > 0) {
            int status = 0;
            while (::waitpid(child_, &status, 0) < 0 && errno == EINTR) {
            }
            child_ = -1;
        }
    }

private:
    std::filesystem::path directory_;
    pid_t child_ = -1;
    int letGo_ = -1;
};

// A session directory whose maker died before its rename stays under its dot name: the sweep takes
// it once it is older than an hour and no maker holds the root's making lock, whatever the maker got
// to, and a hand-made one without any lock goes the same way. Other dot names are never touched. A
// maker that is alive in another process keeps its unfinished directory (and, while it holds the
// lock, every other one) from the sweep until it is gone.
TEST_F(SegmentCacheSweepTest, AnUnfinishedSessionIsSweptOnlyOnceItsMakerIsGone) {
    std::filesystem::create_directories(root);
    const auto byHand = directory("." + platform::UUID().uuidString() + ".pending");
    UnfinishedMaker diedAfterItsDirectory(root, UnfinishedMaker::Dies::afterItsDirectory);
    UnfinishedMaker diedAfterItsMarker(root, UnfinishedMaker::Dies::afterItsMarker);
    const std::vector<std::filesystem::path> otherDotNames{directory(".cache"), directory(".not-a-uuid.pending"),
                                                           directory("." + platform::UUID().uuidString())};
    const std::vector<std::filesystem::path> abandoned{byHand, diedAfterItsDirectory.directory(),
                                                       diedAfterItsMarker.directory()};
    ASSERT_TRUE(std::filesystem::exists(diedAfterItsMarker.directory() / SessionLiveMarker::fileName));

    sweepWith(present);  // younger than an hour
    for (const auto& dir : abandoned) EXPECT_TRUE(std::filesystem::exists(dir)) << dir;
    sweepWith(later);
    for (const auto& dir : abandoned) EXPECT_FALSE(std::filesystem::exists(dir)) << dir;
    for (const auto& dir : otherDotNames) EXPECT_TRUE(std::filesystem::exists(dir)) << dir;

    UnfinishedMaker alive(root, UnfinishedMaker::Dies::whenLetGo);
    const auto leftWhileItLives = directory("." + platform::UUID().uuidString() + ".pending");
    sweepWith(later);
    EXPECT_TRUE(std::filesystem::exists(alive.directory()));
    EXPECT_TRUE(std::filesystem::exists(leftWhileItLives));
    alive.letGo();
    sweepWith(later);
    EXPECT_FALSE(std::filesystem::exists(alive.directory()));
    EXPECT_FALSE(std::filesystem::exists(leftWhileItLives));
}

TEST(SegmentCacheRoot, LivesInThePerUserPrivateTemporaryDirectory) {
    varnu::testing::ScratchDirectory scratch("segment-root");
    ::setenv("VARNU_HOME", scratch.path().c_str(), 1);
    const auto root = SegmentCache::defaultRoot();
    ::unsetenv("VARNU_HOME");
    EXPECT_EQ(root, scratch.path() / "tmp" / "halvex-segments");
    struct stat info {};
    ASSERT_EQ(::stat(root.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(info.st_uid, ::getuid());
}

}  // namespace
}  // namespace segment_cache_tests
}  // namespace halvex
