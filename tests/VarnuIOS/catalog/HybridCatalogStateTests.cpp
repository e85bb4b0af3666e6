// The hybrid catalog's in-memory state: the checkpoints' back-off and stored form, the reset on a
// scope change, the installation progress with its banner texts, and the directory metrics report.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <limits>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/ManualClock.h"
#include "Platform/Concurrency/Sleep.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Concurrency/ThreadPool.h"
#include "Platform/Foundation/CocoaError.h"
#include "Platform/Network/URLError.h"
#include "VarnuIOS/catalog/DirectoryInstallationState.h"
#include "VarnuIOS/catalog/MobileDirectoryMetrics.h"
#include "VarnuIOS/catalog/MobileHybridCatalogState.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/core/TestEnvironment.h"

namespace hybrid_catalog_state_tests {

using namespace varnu;
using namespace varnu::testing;
using namespace std::chrono_literals;
using platform::Date;
using platform::JSON;

TEST(HybridSyncCheckpoint, BacksOffAfterEachFailureUpToHalfAnHour) {
    const Date now(1000);
    MobileHybridSyncCheckpoint checkpoint;
    checkpoint.checkedAt = Date(5);
    checkpoint.updating = true;
    // The delay in seconds follows the failure count after it was raised. The count stops at 4, so
    // the fifth failure again waits 1800 seconds.
    const std::pair<std::int64_t, double> expected[] = {{1, 60}, {2, 300}, {3, 900}, {4, 1800}, {4, 1800}};
    for (auto [failures, delay] : expected) {
        checkpoint.recordFailure(now);
        EXPECT_EQ(checkpoint.failures, failures);
        EXPECT_EQ(checkpoint.retryAt, now.addingTimeInterval(delay));
    }
    // A failure changes only the count and the retry time. When the last check took place and
    // whether the server was updating stay as they were.
    EXPECT_EQ(checkpoint.checkedAt, Date(5));
    EXPECT_TRUE(checkpoint.updating);

    // A stored count can be out of range. -3 is raised to -2 like another count and gets the
    // shortest delay of 60 seconds.
    MobileHybridSyncCheckpoint negative{std::nullopt, false, -3, std::nullopt};
    negative.recordFailure(now);
    EXPECT_EQ(negative.failures, -2);
    EXPECT_EQ(negative.retryAt, now.addingTimeInterval(60));
    // Adding one to the largest 64-bit value would overflow, so the count has to be limited
    // without doing that; it comes out as 4.
    MobileHybridSyncCheckpoint huge{std::nullopt, false, std::numeric_limits<std::int64_t>::max(), std::nullopt};
    huge.recordFailure(now);
    EXPECT_EQ(huge.failures, 4);
    EXPECT_EQ(huge.retryAt, now.addingTimeInterval(1800));
}

TEST(HybridSyncCheckpoint, StoresDatesOnlyWhenPresent) {
    MobileHybridSyncCheckpoint fresh;
    // A missing date has no key at all, not a null.
    EXPECT_EQ(fresh.toJSON(), JSON::parse(R"({"updating":false,"failures":0})"));
    EXPECT_EQ(MobileHybridSyncCheckpoint::fromJSON(fresh.toJSON()), fresh);
    MobileHybridSyncCheckpoint dated{Date(12.5), true, 2, Date(99)};
    // Dates are stored as plain numbers, the same ones given to Date: 12.5 and 99.
    EXPECT_EQ(dated.toJSON(), JSON::parse(R"({"updating":true,"failures":2,"checkedAt":12.5,"retryAt":99})"));
    EXPECT_EQ(MobileHybridSyncCheckpoint::fromJSON(dated.toJSON()), dated);
    // Without "updating" the stored form counts as unreadable and gives std::nullopt instead of a
    // checkpoint with defaults.
    EXPECT_EQ(MobileHybridSyncCheckpoint::fromJSON(JSON::parse(R"({"failures":0})")), std::nullopt);
}

TEST(DirectoryInstallationProgress, BannerTextsFollowTheRun) {
    DirectoryInstallationState state;
    // Nothing is known of the size yet, so the text shows no percentage. The next call sets 0 of
    // 4, which does show 0%.
    EXPECT_EQ(state.statusText(), "影视库 · 准备下载");
    state.updateProgress(0, 4);
    EXPECT_EQ(state.statusText(), "影视库下载 0% · 查看进度");
    state.updateProgress(1, 3);
    EXPECT_EQ(state.statusText(), "影视库下载 33% · 查看进度");
    // The percentage is cut, not rounded: 2 of 3 is 66.7 and shows as 66.
    state.updateProgress(2, 3);
    EXPECT_EQ(state.statusText(), "影视库下载 66% · 查看进度");
    // With all parts done the text moves on to the activation instead of showing 100%.
    state.updateProgress(3, 3);
    EXPECT_EQ(state.statusText(), "影视库 · 正在启用");
    state.fail(std::make_exception_ptr(platform::CocoaError(platform::CocoaError::fileReadCorruptFile)));
    EXPECT_EQ(state.statusText(), "数据库下载失败 · 查看");
    state.markComplete();
    EXPECT_EQ(state.statusText(), "数据库已就绪");
    // A failure after completion sets failed but leaves complete set. The text then goes by
    // complete.
    state.fail(std::make_exception_ptr(platform::CocoaError(platform::CocoaError::fileReadCorruptFile)));
    EXPECT_TRUE(state.complete.get());
    EXPECT_TRUE(state.failed.get());
    EXPECT_EQ(state.statusText(), "数据库已就绪");

    // Completion counts even when no progress was ever reported and done is still 0.
    DirectoryInstallationState empty;
    empty.markComplete();
    EXPECT_EQ(empty.done.get(), 0);
    EXPECT_EQ(empty.statusText(), "数据库已就绪");
}

TEST(DirectoryInstallationProgress, FailuresAreToldAsStorageNetworkOrOther) {
    struct Case {
        std::exception_ptr error;
        const char* phase;
    };
    // A full disk is recognised in both forms, as a CocoaError and as a filesystem error, but
    // another filesystem error such as a denied permission falls under the general text. URL
    // errors get the network text, a cancelled request included.
    const Case cases[] = {
        {std::make_exception_ptr(platform::CocoaError(platform::CocoaError::fileWriteOutOfSpace)), "存储空间不足，请清理后重试"},
        {std::make_exception_ptr(std::filesystem::filesystem_error("write", std::make_error_code(std::errc::no_space_on_device))),
         "存储空间不足，请清理后重试"},
        {std::make_exception_ptr(platform::URLError(platform::URLError::timedOut)), "网络连接暂不可用，请重试"},
        {std::make_exception_ptr(platform::URLError(platform::URLError::cancelled)), "网络连接暂不可用，请重试"},
        {std::make_exception_ptr(platform::CocoaError(platform::CocoaError::fileReadCorruptFile)), "下载或校验未完成，请重试；已校验数据会保留"},
        {std::make_exception_ptr(std::filesystem::filesystem_error("write", std::make_error_code(std::errc::permission_denied))),
         "下载或校验未完成，请重试；已校验数据会保留"},
        {std::make_exception_ptr(std::runtime_error("x")), "下载或校验未完成，请重试；已校验数据会保留"},
    };
    for (const auto& c : cases) {
        // A new state for each case, so no flag or phase is left from the one before.
        DirectoryInstallationState state;
        state.fail(c.error);
        EXPECT_TRUE(state.failed.get());
        EXPECT_EQ(state.phase.get(), c.phase);
    }
}

TEST(DirectoryInstallationProgress, TheOverlayComesUpOnceBetweenResets) {
    DirectoryInstallationState state;
    // With false the run becomes active without showing the overlay.
    state.beginChecking(false);
    EXPECT_FALSE(state.visible.get());
    EXPECT_TRUE(state.active.get());
    EXPECT_EQ(state.phase.get(), "正在检查下载清单");
    state.beginChecking(true);
    EXPECT_TRUE(state.visible.get());
    state.visible = false;  // the watch tab hid it
    // The overlay was already shown once, so another start leaves it hidden as the member left it.
    state.beginChecking(true);
    EXPECT_FALSE(state.visible.get());
    // Sets the phase and a total, so that the checks after the reset can tell what is cleared from
    // what stays.
    state.updateProgress(2, 5);
    state.reset();
    EXPECT_FALSE(state.active.get());
    EXPECT_EQ(state.total.get(), 0);
    EXPECT_TRUE(state.initial.get()) << "kept by a reset";
    EXPECT_EQ(state.phase.get(), "下载、解压并校验") << "kept by a reset";
    // The reset allows the overlay to come up once more.
    state.beginChecking(true);
    EXPECT_TRUE(state.visible.get());
}

TEST(DirectoryInstallationProgress, PausingOnlyTouchesAnActiveUnfinishedRun) {
    DirectoryInstallationState state;
    // No run has begun, so the phase keeps its first text.
    state.markPaused();
    EXPECT_EQ(state.phase.get(), "准备下载");
    state.beginChecking(false);
    state.markPaused();
    EXPECT_EQ(state.phase.get(), "已暂停，空闲时继续");
    state.markComplete();
    // The run is complete, so pausing must not replace the text that says so.
    state.markPaused();
    EXPECT_EQ(state.phase.get(), "数据库已下载并启用");
}

TEST(DirectoryInstallationProgress, EveryWriteNotifiesBeforeItIsStored) {
    DirectoryInstallationState state;
    std::vector<std::pair<bool, bool>> failedWrites;  // (value sent, value stored when sent)
    // dropFirst skips the value sent on subscribing, so only writes are recorded. Reading failed
    // inside the sink shows what was stored at the moment of sending.
    auto subscription = state.failed.publisher().dropFirst().sink([&](bool value) { failedWrites.push_back({value, state.failed.get()}); });
    state.updateProgress(1, 2);
    state.fail(nullptr);
    state.markComplete();
    // One pair per call. updateProgress writes false over false and is still sent; fail sends true
    // while false is stored; markComplete sends false while true is stored. A view that reads the
    // property during the notification sees the old value.
    EXPECT_EQ(failedWrites, (std::vector<std::pair<bool, bool>>{{false, false}, {true, false}, {false, true}}));
}

namespace {

// Metrics writing to `file`, timed by `clock`.
MobileDirectoryMetrics::Environment metricsEnvironment(const std::filesystem::path& file, platform::ManualClock& clock) {
    // Only the pointer to the clock is kept, so the clock has to outlive the metrics made from
    // this.
    MobileDirectoryMetrics::Environment env;
    env.reportFile = file;
    env.clock = &clock;
    return env;
}

// Makes no frames itself; it only shows through a flag whether the metrics hold a running link.
// The flag belongs to the test and must outlive the link, since the destructor still writes to it.
class ManualFrameLink : public MobileDirectoryMetrics::FrameLink {
public:
    explicit ManualFrameLink(bool* alive) : alive_(alive) { *alive_ = true; }
    ~ManualFrameLink() override { *alive_ = false; }
    void invalidate() override { *alive_ = false; }

private:
    bool* alive_;
};

class DirectoryMetricsTest : public ::testing::Test {
protected:
    MobileDirectoryMetrics::Environment environment() {
        auto env = metricsEnvironment(scratch.path() / "metrics" / "latest.json", clock);
        // Keeps the metrics' callback, so a test makes frames by calling tick with a time in
        // seconds.
        env.makeFrameLink = [this](std::function<void(double)> tick) {
            this->tick = std::move(tick);
            return std::make_unique<ManualFrameLink>(&linkAlive);
        };
        // Reads memory when it is called, so a test can change the figure between frames;
        // std::nullopt stands for a sample that failed.
        env.residentMemory = [this]() -> std::optional<std::uint64_t> {
            ++memorySamples;
            return memory;
        };
        return env;
    }
    JSON file() {
        std::ifstream in(scratch.path() / "metrics" / "latest.json");
        // A missing file gives a JSON null, which lets a test check that nothing was written.
        if (!in) return nullptr;
        return JSON::parse(in);
    }

    ScratchDirectory scratch{"directory-metrics"};
    platform::ManualClock clock;
    std::function<void(double)> tick;
    bool linkAlive = false;
    int memorySamples = 0;
    std::optional<std::uint64_t> memory = 1000;
    // Must stay the last member. environment() uses the members above while this one is built, and
    // its callbacks go on using them until it is destroyed.
    MobileDirectoryMetrics metrics{environment()};
};

}  // namespace

TEST_F(DirectoryMetricsTest, AMeasurementReportsTimeFramesAndMemory) {
    metrics.finish("complete");
    EXPECT_TRUE(file().is_null()) << "no measurement, nothing written";

    metrics.begin("ver", 10, 25);
    EXPECT_TRUE(linkAlive);
    // The frame times make gaps of 16 ms and 84 ms, and the larger one is reported.
    tick(100.0);
    tick(100.016);
    memory = 5000;
    tick(100.1);
    memory = std::nullopt;  // a failed sample keeps the peak
    // The elapsed time comes from the clock and not from the frame times, which span only 0.1
    // seconds.
    clock.advance(2500ms);
    metrics.finish("complete");
    EXPECT_FALSE(linkAlive);

    JSON report = file();
    EXPECT_EQ(report["directoryVersion"], "ver");
    EXPECT_EQ(report["works"], 10);
    EXPECT_EQ(report["resources"], 25);
    EXPECT_EQ(report["status"], "complete");
    EXPECT_NEAR(report["elapsedSeconds"].get<double>(), 2.5, 1e-6);
    EXPECT_EQ(report["mainDisplayFrames"], 3);
    EXPECT_NEAR(report["maxMainFrameGapMilliseconds"].get<double>(), 84.0, 1e-6) << "the first frame makes no gap";
    EXPECT_EQ(report["sampledPeakResidentBytes"], 0) << "memory is sampled every 30th frame and at the end";
    EXPECT_EQ(report["requests"], JSON::object());

    metrics.begin("ver2", 1, 1);
    for (int i = 1; i <= 60; ++i) {
        // Set just before the 30th frame, the first one that samples memory. The 60th sees the
        // same 7000.
        if (i == 30) memory = 7000;
        tick(200.0 + i * 0.016);
    }
    // The sample taken at the end is lower and must not replace the peak.
    memory = 100;
    metrics.finish("paused");
    EXPECT_EQ(file()["sampledPeakResidentBytes"], 7000);
}

TEST_F(DirectoryMetricsTest, ANewMeasurementSupersedesTheRunningOne) {
    metrics.begin("first", 1, 1);
    tick(1.0);
    // Starting again ends the running measurement first and writes its report. The file read next
    // is therefore still that of "first", with its one frame.
    metrics.begin("second", 2, 2);
    JSON report = file();
    EXPECT_EQ(report["directoryVersion"], "first");
    EXPECT_EQ(report["status"], "superseded");
    EXPECT_EQ(report["mainDisplayFrames"], 1);

    metrics.recordRequest("directory-chunk");  // writes the new report without a status
    report = file();
    EXPECT_EQ(report["directoryVersion"], "second");
    EXPECT_FALSE(report.contains("status"));
    EXPECT_EQ(report["requests"], JSON::parse(R"({"directory-chunk":1})"));
}

TEST_F(DirectoryMetricsTest, RequestCountsAndLocalReadsOutliveAMeasurementUntilTheNext) {
    // Requests and local reads are written to the file even when no measurement has begun.
    metrics.recordRequest("summary-detail");
    metrics.recordRequest("summary-detail");
    metrics.recordLocalRead(3.5, true);
    JSON report = file();
    EXPECT_EQ(report["requests"], JSON::parse(R"({"summary-detail":2})"));
    EXPECT_EQ(report["lastLocalReadMilliseconds"], 3.5);
    EXPECT_EQ(report["lastReadFresh"], true);

    // A new measurement clears the figures of the last local read but carries the request counts
    // on.
    metrics.begin("v", 1, 1);
    metrics.finish("failed");
    report = file();
    EXPECT_FALSE(report.contains("lastLocalReadMilliseconds"));
    EXPECT_EQ(report["requests"], JSON::parse(R"({"summary-detail":2})"));
    // Writes the file once more after the end. The status has to be in that version too.
    metrics.recordRequest("directory-manifest");
    EXPECT_EQ(file()["status"], "failed") << "a finished report keeps its figures";

    std::ifstream in(scratch.path() / "metrics" / "latest.json");
    std::string text(std::istreambuf_iterator<char>(in), {});
    // The text is checked as it stands in the file: a line break, two spaces of indent and a space
    // on both sides of the colon. Parsing it would hide all that.
    EXPECT_NE(text.find("\n  \"directoryVersion\" : \"v\""), std::string::npos) << "pretty-printed with sorted keys";
    EXPECT_LT(text.find("\"directoryVersion\""), text.find("\"elapsedSeconds\""));
}

TEST(DirectoryMetricsFrames, FramesComeFromTheMainExecutorAndAStallShowsAsAGap) {
    ScratchDirectory scratch{"directory-metrics-frames"};
    platform::ManualClock clock;
    // No makeFrameLink is set here, so the metrics use their own frame source, driven by the
    // manual clock and the main executor.
    MobileDirectoryMetrics metrics(metricsEnvironment(scratch.path() / "latest.json", clock));
    auto report = [&] {
        std::ifstream in(scratch.path() / "latest.json");
        return JSON::parse(in);
    };

    metrics.begin("v", 1, 1);
    // Each step advances the clock by a sixtieth of a second and lets the main executor run what
    // has become due, which is one frame. Six frames make five gaps of about 16.667 ms.
    for (int frame = 0; frame < 6; ++frame) {
        clock.advance(std::chrono::nanoseconds(16'666'667));
        platform::mainExecutor().runUntilIdle();
    }
    metrics.finish("complete");
    EXPECT_EQ(report()["mainDisplayFrames"], 6);
    EXPECT_NEAR(report()["maxMainFrameGapMilliseconds"].get<double>(), 16.667, 0.01);
    EXPECT_GT(report()["sampledPeakResidentBytes"].get<std::uint64_t>(), 0u) << "this process's resident memory";

    // The main executor held up for 100 ms: the frames of that time are dropped, one gap remains.
    metrics.begin("v", 1, 1);
    clock.advance(std::chrono::nanoseconds(16'666'667));
    platform::mainExecutor().runUntilIdle();
    // About six frame intervals pass in one step, yet only one frame may come of it: two frames in
    // all, 100 ms apart.
    clock.advance(100ms);
    platform::mainExecutor().runUntilIdle();
    metrics.finish("complete");
    EXPECT_EQ(report()["mainDisplayFrames"], 2);
    EXPECT_NEAR(report()["maxMainFrameGapMilliseconds"].get<double>(), 100.0, 0.01);

    clock.advance(1s);
    // A whole second passes and the executor finds nothing to run, so the frame source has stopped
    // asking for turns.
    EXPECT_EQ(platform::mainExecutor().runUntilIdle(), 0u) << "no frames once finished";
}

TEST(HybridCatalogState, AScopeChangeDropsTheScopeButKeepsTheMembersChoices) {
    ScratchDirectory scratch{"hybrid-state"};
    platform::ManualClock clock;
    auto env = metricsEnvironment(scratch.path() / "latest.json", clock);
    bool linkAlive = false;
    // A link that makes no frames keeps the main executor out of this test. The flag is declared
    // before the metrics because the link writes to it when it is destroyed.
    env.makeFrameLink = [&](std::function<void(double)>) { return std::make_unique<ManualFrameLink>(&linkAlive); };
    MobileDirectoryMetrics metrics(env);
    MobileHybridCatalogState state(&metrics);

    // The clock is never advanced, so only cancellation can end these tasks. The lambda has to be
    // a named local: its coroutine reads the captured clock through the lambda object, which must
    // still exist while the task runs.
    auto forever = [&clock]() -> platform::Task<bool> {
        co_await platform::sleepFor(clock, std::chrono::hours(24));
        co_return true;
    };
    auto foreverVoid = [&clock]() -> platform::Task<void> { co_await platform::sleepFor(clock, std::chrono::hours(24)); };
    state.summaryRefresh = platform::spawn(platform::sharedPool(), forever());
    state.bootstrap = platform::spawn(platform::sharedPool(), forever());
    state.directoryTask = platform::spawn(platform::sharedPool(), foreverVoid());
    state.detailSupplement = platform::spawn(platform::sharedPool(), foreverVoid());
    // Copies of the handles, because the reset empties the state's own and the cancellation could
    // not be seen afterwards.
    const auto handles = std::make_tuple(*state.summaryRefresh, *state.bootstrap, *state.directoryTask, *state.detailSupplement);
    // The run markers are kept to show that the reset replaces both. The installation pointer is
    // kept to show that it does not replace that object.
    const auto summaryRun = state.summaryRun;
    const auto directoryRun = state.directoryRun;
    const auto installation = state.installation;

    // From here on the fields get values that differ from their defaults; otherwise the checks
    // after the reset would pass without it doing anything.
    state.summaryCheckpoint.recordFailure(Date(1));
    state.directoryCheckpoint.updating = true;
    state.directorySummaryVersion = "s";
    state.resumeReady = true;
    state.directoryFailures = 3;
    state.directoryRetryAt = Date(50);
    state.identity = "id";
    state.scope = MobileHybridScope{"k", {"a"}, true};
    state.scopeVerifiedAt = Date(4);
    state.snapshot = MobileHybridSnapshot{};
    state.flags["i"] = {true, true};
    state.summaryToken = "tok";
    state.refreshing = state.updating = state.usingDirectFallback = true;
    state.personalCheckedAt = Date(9);
    state.selectedPersonalSeasonID = "season";
    state.rejectedIdentity = "bad";
    state.rejectedAt = Date(7);
    // The progress is active and its overlay visible, and a measurement is running, so the reset
    // has both to deal with.
    installation->beginChecking(true);
    metrics.begin("v", 1, 1);

    state.resetForScopeChange();

    // Emptying the handles is not enough: the tasks behind them must also have been told to stop,
    // which the copies show next.
    EXPECT_FALSE(state.summaryRefresh || state.bootstrap || state.directoryTask || state.detailSupplement);
    EXPECT_TRUE(std::get<0>(handles).isCancelled() && std::get<1>(handles).isCancelled() && std::get<2>(handles).isCancelled() &&
                std::get<3>(handles).isCancelled());
    EXPECT_NE(state.summaryRun, summaryRun);
    EXPECT_NE(state.directoryRun, directoryRun);
    EXPECT_EQ(state.summaryCheckpoint, MobileHybridSyncCheckpoint{});
    EXPECT_EQ(state.directoryCheckpoint, MobileHybridSyncCheckpoint{});
    EXPECT_EQ(state.directorySummaryVersion, "");
    EXPECT_FALSE(state.resumeReady);
    EXPECT_EQ(state.directoryFailures, 0);
    // The retry time goes back to the distant past and not to an empty value, so a comparison with
    // the current time finds it long due.
    EXPECT_EQ(state.directoryRetryAt, Date::distantPast());
    EXPECT_EQ(state.identity, "");
    EXPECT_EQ(state.scope, std::nullopt);
    EXPECT_EQ(state.scopeVerifiedAt, Date::distantPast());
    EXPECT_EQ(state.snapshot, std::nullopt);
    EXPECT_TRUE(state.flags.empty());
    EXPECT_EQ(state.summaryToken, "");
    EXPECT_FALSE(state.refreshing || state.updating || state.usingDirectFallback);
    EXPECT_EQ(state.personalCheckedAt, Date::distantPast());
    // The chosen season and the rejected identity with its time are not part of the scope and
    // survive.
    EXPECT_EQ(state.selectedPersonalSeasonID, "season");
    EXPECT_EQ(state.rejectedIdentity, "bad");
    EXPECT_EQ(state.rejectedAt, Date(7));
    // Whoever holds the progress object keeps a valid one and sees it cleared, which a new object
    // would not give them.
    EXPECT_EQ(state.installation, installation) << "the same progress object, reset";
    EXPECT_FALSE(installation->visible.get() || installation->active.get() || installation->presented);
    // The running measurement is ended with a status of its own, so its report can be told from a
    // completed or failed one.
    EXPECT_EQ(metrics.report()["status"], "scope-reset");
    // Cancelled tasks may still be finishing; they end before the clock they slept on goes.
    EXPECT_TRUE(eventually([&] {
        return std::get<0>(handles).isFinished() && std::get<1>(handles).isFinished() && std::get<2>(handles).isFinished() &&
               std::get<3>(handles).isFinished();
    }));
}

}  // namespace hybrid_catalog_state_tests
