// Client diagnostics on a ManualClock with a scratch directory: recording rules, cleaning and
// classification, the queue file, batches, the hourly budget, back-off, and owner changes while an
// upload is in flight.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <limits>

#include "Platform/Concurrency/ManualClock.h"
#include "Platform/Concurrency/Sleep.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Concurrency/ThreadPool.h"
#include "Platform/Foundation/AtomicFile.h"
#include "Platform/Foundation/SHA256.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Network/HTTPCookieStorage.h"
#include "Platform/Security/Keychain.h"
#include "Platform/System/Bundle.h"
#include "Platform/System/Device.h"
#include "VarnuIOS/portal/ClientDiagnostics.h"
#include "VarnuIOS/portal/PortalClient.h"
#include "VarnuIOS/portal/PortalError.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/core/TestEnvironment.h"
#include "tests/support/portal/FakePortal.h"
#include "tests/support/portal/RunTask.h"

namespace client_diagnostics_tests {

using namespace varnu;
using namespace varnu::testing;
using namespace std::chrono_literals;
using platform::JSON;

namespace {

// The fixture runs one ClientDiagnostics on a clock that moves only when a test moves it, with
// member 7 signed in and recording on. Tests record through recordOne, pass flush a scripted
// uploader, and read the outcome back as a snapshot of the queue. The uploaders decide by their
// answer what the queue does next: ids of its reports remove those, an empty set or an exception
// counts as a failure.
class Diagnostics : public ::testing::Test {
protected:
    void SetUp() override { runTask(diagnostics.configure(7, true)); }

    // Without a code the report's code is worked out from the message, so the message chosen by a
    // test also picks the code that the five-minute rule compares.
    void recordOne(const std::string& title, const std::string& message = "boom", const std::string& kind = "error",
                   std::optional<std::string> code = std::nullopt) {
        runTask(diagnostics.record(title, message, kind, code));
    }
    ClientDiagnostics::Queue queue() { return runTask(diagnostics.currentQueue()); }
    std::vector<std::string> ids() {
        std::vector<std::string> result;
        for (const auto& r : queue().reports) result.push_back(r.id);
        return result;
    }
    // An uploader that accepts the ids `accept` picks from each batch and logs the batches.
    ClientDiagnostics::Uploader accepting(std::function<std::set<std::string>(const std::vector<ClientDiagnosticReport>&)> accept) {
        // The captures live in the returned function object and not in the coroutine's frame, so
        // that object has to outlive the upload. Passed inside runTask(...) it lasts until the end
        // of the full expression, after the task is done.
        return [this, accept](std::vector<ClientDiagnosticReport> batch, std::int64_t owner) -> platform::Task<std::set<std::string>> {
            batches.push_back(batch);
            owners.push_back(owner);
            co_return accept(batch);
        };
    }
    ClientDiagnostics::Uploader failing() {
        return [this](std::vector<ClientDiagnosticReport> batch, std::int64_t) -> platform::Task<std::set<std::string>> {
            batches.push_back(batch);
            throw PortalError::invalidResponse();
            // Never reached, but it makes the lambda a coroutine: the exception then travels
            // through the task and surfaces where the upload is awaited, instead of leaving the
            // call itself.
            co_return std::set<std::string>{};
        };
    }
    // An uploader that counts its uploads; the portal accepts none of the batch's reports.
    static ClientDiagnostics::Uploader counting(int& uploads) {
        // The answer holds an id that no report has, so nothing is removed and the queue still has
        // something to send next time. It must not be empty: an empty answer counts as a failure
        // with a 300 s wait, and tests that flush every 60 s would find the next try not due.
        return [&uploads](std::vector<ClientDiagnosticReport>, std::int64_t) -> platform::Task<std::set<std::string>> {
            ++uploads;
            co_return std::set<std::string>{"unrelated"};
        };
    }
    // Measured against the manual wall clock, so it is only meaningful before the clock is moved
    // on; a try that is already due gives zero or a negative number.
    double secondsUntilNextAttempt() {
        return queue().nextAttempt.timeIntervalSince(platform::Date::fromSystemClock(clock.now()));
    }

    // The order of these members matters: diagnostics is built from the scratch path and the
    // clock's address, so both come before it and are destroyed after it.
    ScratchDirectory scratch{"client-diagnostics"};
    platform::ManualClock clock;
    ClientDiagnostics diagnostics{scratch.path() / "queues", &clock, ClientDiagnostics::Environment{"iOS 0.7.0 (12)", "x86_64 / iOS 6.1"}};
    // One entry is added per upload by accepting and failing, so the size tells whether a flush
    // really uploaded. Only accepting fills owners, so the two line up only where no failing
    // uploader ran.
    std::vector<std::vector<ClientDiagnosticReport>> batches;
    std::vector<std::int64_t> owners;
};

}  // namespace

TEST(DiagnosticsText, ClassificationFollowsRuleOrder) {
    struct Case {
        const char* message;
        const char* code;
    };
    // Several messages match more than one rule and fix the order. 首帧超时 contains 首帧, which alone
    // gives first_frame, yet the timeout wins; 音频解码失败 speaks of audio and decoding and goes to
    // audio; "comparison connection" goes to the disc rule before the connection rule. 余额不足
    // matches none and gets the fallback runtime_error.
    const Case cases[] = {
        {"The request Timed Out.", "timeout"}, {"首帧超时", "timeout"},          {"音频解码失败", "audio_pipeline"},
        {"comparison connection", "disc_playback"}, {"原盘", "disc_playback"}, {"Decode error", "decode"},
        {"网络不可用", "connection"},            {"connection reset", "connection"}, {"余额不足", "runtime_error"},
        {"首帧", "first_frame"},
    };
    for (const auto& c : cases) EXPECT_EQ(classifyDiagnosticError(c.message), c.code) << c.message;
}

// Letters are not limited to ASCII: the Chinese ones stay while the spaces and the exclamation
// mark go. The result is cut at 100, shown here with 150 letters.
TEST(DiagnosticsText, CleaningKeepsLettersDigitsDotsDashesAndUnderscores) {
    EXPECT_EQ(cleanDiagnosticText("portal.http"), "portal.http");
    EXPECT_EQ(cleanDiagnosticText("播放 失败 Emby!"), "播放失败Emby");
    EXPECT_EQ(cleanDiagnosticText("url_-1005"), "url_-1005");
    EXPECT_EQ(cleanDiagnosticText(std::string(150, 'a')).size(), 100u);
}

TEST_F(Diagnostics, RecordsNothingForEmptyMessageSignedOutOrSwitchedOff) {
    recordOne("player", "");
    EXPECT_TRUE(queue().reports.empty());
    // No owner means signed out. The next configure brings member 7 back but with recording off,
    // so the two calls try the two conditions one at a time.
    runTask(diagnostics.configure(std::nullopt, true));
    recordOne("player");
    runTask(diagnostics.configure(7, false));
    recordOne("player");
    EXPECT_TRUE(queue().reports.empty());
}

TEST_F(Diagnostics, ReportCarriesCleanedTitleCodeKindAndNoMessage) {
    // The kind "weird" is not a known one and falls back to "error", while "crash" below is kept.
    // The code comes from the message here; below, the given http_502 is taken as it is and the
    // message "server" is not classified.
    recordOne("播放 器!", "音频 pipeline broke", "weird");
    recordOne("portal.http", "server", "crash", "http_502");
    auto reports = queue().reports;
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].title, "播放器");
    EXPECT_EQ(reports[0].causes, "播放器");
    EXPECT_EQ(reports[0].code, "audio_pipeline");
    EXPECT_EQ(reports[0].kind, "error");
    EXPECT_EQ(reports[0].appVersion, "iOS 0.7.0 (12)");
    EXPECT_EQ(reports[0].device, "x86_64 / iOS 6.1");
    EXPECT_EQ(reports[0].time, platform::Date::fromSystemClock(clock.now()).millisecondsSince1970());
    // A UUID in its text form has 36 characters, and comparing it with its lowercased self shows
    // that it is kept in lower case.
    EXPECT_EQ(reports[0].id.size(), 36u);
    EXPECT_EQ(reports[0].id, platform::lowercased(reports[0].id));
    EXPECT_EQ(reports[1].kind, "crash");
    EXPECT_EQ(reports[1].code, "http_502");
    // The raw bytes on disk are searched, not the decoded reports. 音频 occurs only in the message,
    // so its absence shows that the message left nothing behind but the code derived from it.
    auto file = platform::readFile(diagnostics.queueFileURL(7));
    ASSERT_TRUE(file);
    EXPECT_EQ(platform::stringFromData(*file).find("音频"), std::string::npos);
}

TEST(DiagnosticsIdentity, ReportsNameTheAppBundleVersionAndTheDevice) {
    // Without a fixed identity each report reads the bundle's version texts and the device's
    // model and system version when it is recorded; a missing or non-text entry is empty.
    ScratchDirectory scratch{"client-diagnostics"};
    platform::ManualClock clock;
    ClientDiagnostics diagnostics(scratch.path() / "queues", &clock);
    runTask(diagnostics.configure(7, true));
    auto& bundle = platform::Bundle::main();
    auto& device = platform::Device::current();
    struct Case {
        // No value removes the bundle entry altogether; a value that is not text, such as the
        // number 3, is set as it is. The two reach the report by different ways and both end up as
        // empty text.
        std::optional<JSON> shortVersion, build;
        std::string model, system;
        std::string appVersion, deviceText;
    };
    // An empty part leaves its surroundings in place: with no build the brackets stay empty, and
    // with no short version two spaces remain between "iOS" and "(9)".
    const std::vector<Case> cases = {
        {JSON("2.3.4"), JSON("567"), "iPhone", "18.5", "iOS 2.3.4 (567)", "iPhone / iOS 18.5"},
        {JSON("1.0"), std::nullopt, "iPad", "17.1", "iOS 1.0 ()", "iPad / iOS 17.1"},
        {JSON(3), JSON("9"), "iPhone", "18.0", "iOS  (9)", "iPhone / iOS 18.0"},
    };
    int title = 0;
    for (const auto& c : cases) {
        bundle.reset();
        device.reset();
        if (c.shortVersion) bundle.setInfoDictionaryValue(platform::Bundle::shortVersionKey, *c.shortVersion);
        else bundle.removeInfoDictionaryValue(platform::Bundle::shortVersionKey);
        if (c.build) bundle.setInfoDictionaryValue(platform::Bundle::versionKey, *c.build);
        else bundle.removeInfoDictionaryValue(platform::Bundle::versionKey);
        device.setModel(c.model);
        device.setSystemVersion(c.system);
        // The clock stands still through the cases, so each needs a title of its own; with the
        // same title and code, the second record would fall under the five-minute rule and back()
        // would return the previous case's report.
        runTask(diagnostics.record("t" + std::to_string(title++), "boom", "error"));
        auto report = runTask(diagnostics.currentQueue()).reports.back();
        EXPECT_EQ(report.appVersion, c.appVersion);
        EXPECT_EQ(report.device, c.deviceText);
    }
    // Bundle and device are shared by the whole process, so values left here would reach the tests
    // that run later.
    bundle.reset();
    device.reset();
}

TEST_F(Diagnostics, SameTitleAndCodeWithinFiveMinutesIsRecordedOnce) {
    recordOne("emby", "timeout");
    clock.advance(299s);
    // "timed out" is another message but classifies as timeout too, so it is the same error, and
    // at 299 s it is still held back.
    recordOne("emby", "timed out");
    EXPECT_EQ(queue().reports.size(), 1u);
    recordOne("emby", "decode");  // another code
    // Now exactly 300 s have passed since the first report, which is enough: the limit itself no
    // longer counts as within five minutes. The queue then holds timeout, decode and timeout.
    clock.advance(1s);
    recordOne("emby", "timeout");
    EXPECT_EQ(queue().reports.size(), 3u);
}

// The same error after the wall clock went back behind the report of it: recorded again, as it
// says nothing of the last five minutes (measured from a report hours ahead, the error was held
// back for as long as the clock was moved).
TEST_F(Diagnostics, TheSameErrorAfterTheWallClockWentBackIsRecordedAgain) {
    recordOne("emby", "timeout");
    clock.setWallTime(clock.now() - 3h);
    recordOne("emby", "timeout");
    EXPECT_EQ(queue().reports.size(), 2u);
    // The first report now lies almost 3 h ahead and the second 299 s behind, so only the second
    // one can hold the error back.
    clock.advance(299s);
    recordOne("emby", "timeout");
    EXPECT_EQ(queue().reports.size(), 2u) << "the five minutes count again from the new report";
}

TEST_F(Diagnostics, KeepsNewestFiftyAndDropsWeekOldReports) {
    // The titles differ because the 51 reports share one moment and would otherwise be taken for
    // repeats. t0 is the one pushed out, which leaves t1 to t50.
    for (int i = 0; i < 51; ++i) recordOne("t" + std::to_string(i));
    auto reports = queue().reports;
    ASSERT_EQ(reports.size(), 50u);
    EXPECT_EQ(reports.front().title, "t1");
    // Seven days are 604,800,000 ms, so the fifty reports are one millisecond too old when "fresh"
    // is recorded, and only that one remains.
    clock.advance(std::chrono::milliseconds(604'800'001));
    recordOne("fresh");
    EXPECT_EQ(queue().reports.size(), 1u);
}

TEST_F(Diagnostics, QueueFileIsPerMemberPrivateAndSurvivesReload) {
    recordOne("emby");
    auto file = diagnostics.queueFileURL(7);
    // The name is the hash of the member's number written as decimal text, so another member gets
    // another file.
    EXPECT_EQ(file.filename().string(), platform::SHA256::hexDigest(std::string("7")) + ".json");
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The mask leaves only the permission bits, since st_mode also carries the file type. The
    // owner alone may read and write the file, and the owner alone may enter its directory.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(file.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    auto json = JSON::parse(platform::stringFromData(*platform::readFile(file)));
    for (const char* key : {"reports", "nextAttempt", "failures", "windowStart", "attempts"}) EXPECT_TRUE(json.contains(key)) << key;
    // Dates are stored as seconds from the reference date. A queue that has never uploaded holds
    // the distant past, which makes its first try due at once.
    EXPECT_EQ(json["nextAttempt"].get<double>(), platform::Date::distantPast().timeIntervalSinceReferenceDate());

    // A second object on the same directory stands for the next launch of the app. Since it shares
    // no memory with the first, equality shows that the whole queue came from the file.
    ClientDiagnostics again(scratch.path() / "queues", &clock);
    runTask(again.configure(7, true));
    EXPECT_EQ(runTask(again.currentQueue()), queue());
    runTask(again.configure(8, true));
    EXPECT_TRUE(runTask(again.currentQueue()).reports.empty());
}

TEST_F(Diagnostics, UndecodableFileGivesFreshQueue) {
    recordOne("emby");
    auto file = diagnostics.queueFileURL(7);
    auto json = JSON::parse(platform::stringFromData(*platform::readFile(file)));
    // One missing key is enough to give up the whole file: the report in it is still readable but
    // is not rescued.
    json.erase("attempts");
    platform::writeFileAtomically(file, platform::dataFromString(json.dump()));
    ClientDiagnostics again(scratch.path() / "queues", &clock);
    runTask(again.configure(7, true));
    EXPECT_TRUE(runTask(again.currentQueue()).reports.empty());
}

// A queue file damaged with figures at the ends of 64 bits keeps the queue's rules: a report dated
// at the far past is older than a week, a failure count out of its range still backs the next try
// off (from the longest wait down), and a negative count of uploads spends no more than the hour's.
TEST_F(Diagnostics, AQueueFileWithFiguresAtTheEndsOf64BitsKeepsTheRules) {
    constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min(),
                           highest = std::numeric_limits<std::int64_t>::max();
    recordOne("stuck");
    const JSON stored = JSON::parse(platform::stringFromData(*platform::readFile(diagnostics.queueFileURL(7))));
    struct Case {
        const char* name;
        std::function<void(JSON&)> damage;
        std::size_t reportsKept;
        double secondsToWaitAfterAFailure;
        int uploadsIn25Minutes;
    };
    // Out-of-range figures land at the nearest end of their range. The highest failure count gives
    // the longest wait of 3600 s, the lowest gives the first step of 120 s; the lowest upload
    // count leaves the full 20, the highest leaves none.
    const Case cases[] = {
        {"a report of the far past", [&](JSON& q) { q["reports"][0]["time"] = lowest; }, 0, 0, 0},
        {"a report of the far future", [&](JSON& q) { q["reports"][0]["time"] = highest; }, 1, 120, 20},
        {"failures at the top", [&](JSON& q) { q["failures"] = highest; }, 1, 3600, 20},
        {"failures at the bottom", [&](JSON& q) { q["failures"] = lowest; }, 1, 120, 20},
        {"uploads at the bottom", [&](JSON& q) { q["attempts"] = lowest; }, 1, 120, 20},
        {"uploads at the top", [&](JSON& q) { q["attempts"] = highest; }, 1, 120, 0},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto directory = scratch.path() / ("damaged-" + std::to_string(round++));
        auto load = [&] {
            // Works on a copy, because load runs twice per case and has to start from the same
            // figures both times.
            JSON damaged = stored;
            // The window has to begin now for the attempts figure to count. The four cases before
            // the last move the clock 25 minutes each, 100 in all, so an older window would be
            // over by then and its spent count would no longer stop an upload.
            damaged["windowStart"] = platform::Date::fromSystemClock(clock.now()).timeIntervalSinceReferenceDate();
            c.damage(damaged);
            auto again = std::make_unique<ClientDiagnostics>(directory, &clock);
            std::filesystem::create_directories(directory);
            std::filesystem::permissions(directory, std::filesystem::perms::owner_all);
            // The file must be in place before configure, which is what loads the member's queue;
            // the object is made first only because it knows the file's path.
            platform::writeFileAtomically(again->queueFileURL(7), platform::dataFromString(damaged.dump()), 0600);
            runTask(again->configure(7, true));
            return again;
        };
        auto again = load();
        EXPECT_EQ(runTask(again->currentQueue()).reports.size(), c.reportsKept);
        if (!c.reportsKept) continue;
        runTask(again->flush(7, failing()));
        const auto afterFailure = runTask(again->currentQueue());
        // With the hour's uploads already spent, the flush does not upload, so there is no failure
        // to measure.
        if (c.uploadsIn25Minutes) {
            EXPECT_DOUBLE_EQ(afterFailure.nextAttempt.timeIntervalSince(platform::Date::fromSystemClock(clock.now())),
                             c.secondsToWaitAfterAFailure);
            EXPECT_GE(afterFailure.failures, 1);
            EXPECT_LE(afterFailure.failures, 6);
        }

        // Loads the damaged figures afresh, so the failure above and its wait do not count against
        // the uploads below.
        again = load();
        int uploads = 0;
        for (int i = 0; i < 25; ++i) {
            runTask(again->flush(7, counting(uploads)));
            clock.advance(60s);
        }
        EXPECT_EQ(uploads, c.uploadsIn25Minutes);
    }
}

TEST_F(Diagnostics, SwitchingOffEmptiesReportsAndKeepsSchedule) {
    recordOne("a");
    recordOne("b");
    // A failed upload first gives the schedule figures that differ from a fresh queue's; otherwise
    // the comparisons below would also hold if switching off had reset them.
    runTask(diagnostics.flush(7, failing()));
    auto before = queue();
    runTask(diagnostics.configure(7, false));
    auto json = JSON::parse(platform::stringFromData(*platform::readFile(diagnostics.queueFileURL(7))));
    EXPECT_TRUE(json["reports"].empty());
    EXPECT_EQ(json["failures"], before.failures);
    EXPECT_EQ(json["attempts"], before.attempts);
    EXPECT_DOUBLE_EQ(json["nextAttempt"].get<double>(), before.nextAttempt.timeIntervalSinceReferenceDate());
}

TEST_F(Diagnostics, UploadsOldestThreeAndRemovesOnlyAcceptedOnes) {
    for (int i = 0; i < 5; ++i) recordOne("t" + std::to_string(i));
    auto all = ids();
    // The batch is t0, t1 and t2. Accepting the first and the last leaves t1 in its place ahead of
    // t3 and t4, so the order of the queue survives a gap.
    runTask(diagnostics.flush(7, accepting([](const auto& batch) { return std::set<std::string>{batch[0].id, batch[2].id}; })));
    ASSERT_EQ(batches.size(), 1u);
    ASSERT_EQ(batches[0].size(), 3u);
    EXPECT_EQ(batches[0][0].id, all[0]);
    EXPECT_EQ(owners[0], 7);
    EXPECT_EQ(ids(), (std::vector<std::string>{all[1], all[3], all[4]}));
    EXPECT_DOUBLE_EQ(secondsUntilNextAttempt(), 60);
    EXPECT_EQ(queue().failures, 0);

    clock.advance(59s);
    runTask(diagnostics.flush(7, accepting([](const auto&) { return std::set<std::string>{}; })));
    EXPECT_EQ(batches.size(), 1u);  // not due yet
    clock.advance(1s);
    runTask(diagnostics.flush(7, accepting([](const auto&) { return std::set<std::string>{}; })));
    EXPECT_EQ(batches.size(), 2u);
    EXPECT_EQ(queue().failures, 1);  // accepted nothing
    // An upload that went through but had nothing accepted waits 300 s, unlike one that throws,
    // whose first wait is 120 s.
    EXPECT_DOUBLE_EQ(secondsUntilNextAttempt(), 300);
    runTask(diagnostics.flush(8, accepting([](const auto&) { return std::set<std::string>{}; })));  // not the owner
    EXPECT_EQ(batches.size(), 2u);
}

TEST_F(Diagnostics, TwentyUploadsPerHourThenWindowResets) {
    // Within one window: the 21st is refused.
    ClientDiagnostics fresh(scratch.path() / "other", &clock);
    runTask(fresh.configure(9, true));
    runTask(fresh.record("stuck", "boom", "error"));
    int uploads = 0;
    // Each try comes exactly when the 60 s wait ends, so only the hourly budget can refuse one:
    // the first 20 upload and the last five do not.
    for (int i = 0; i < 25; ++i) {
        runTask(fresh.flush(9, counting(uploads)));
        clock.advance(60s);
    }
    EXPECT_EQ(uploads, 20);  // 25 tries within 1500 s
    // The clock now stands 5100 s after the window began, so the next upload opens a new window
    // and is the first one counted in it.
    clock.advance(3600s);
    runTask(fresh.flush(9, counting(uploads)));
    EXPECT_EQ(uploads, 21);
    EXPECT_EQ(runTask(fresh.currentQueue()).attempts, 1);
}

// A wall clock set back 3 hours behind the hour's window and the next attempt, both written on the
// clock before: the next flush uploads, and a new window of 20 counts from it. Measured on the old
// dates, the uploads stopped for as long as the clock was moved (plus the window's hour).
TEST_F(Diagnostics, AWallClockSetBackEndsTheWaitAndTheWindow) {
    ClientDiagnostics fresh(scratch.path() / "other", &clock);
    runTask(fresh.configure(9, true));
    runTask(fresh.record("stuck", "boom", "error"));
    int uploads = 0;
    // One try more than the budget allows, so the queue is stopped by the full window before the
    // clock is moved.
    for (int i = 0; i < 21; ++i) {
        runTask(fresh.flush(9, counting(uploads)));
        clock.advance(60s);
    }
    ASSERT_EQ(uploads, 20);

    clock.setWallTime(clock.now() - 3h);
    const platform::Date back = platform::Date::fromSystemClock(clock.now());
    runTask(fresh.flush(9, counting(uploads)));
    EXPECT_EQ(uploads, 21);
    const auto after = runTask(fresh.currentQueue());
    EXPECT_EQ(after.windowStart, back);
    EXPECT_EQ(after.attempts, 1);
    EXPECT_DOUBLE_EQ(after.nextAttempt.timeIntervalSince(back), 60);
    runTask(fresh.flush(9, counting(uploads)));
    EXPECT_EQ(uploads, 21) << "the wait holds again from the upload";
    // The upload made right after the clock went back is the first of the new window, so 19 of
    // these 25 tries go through: 21 + 19 = 40.
    for (int i = 0; i < 25; ++i) {
        clock.advance(60s);
        runTask(fresh.flush(9, counting(uploads)));
    }
    EXPECT_EQ(uploads, 40) << "a full window counts from the upload after the clock went back";
}

TEST_F(Diagnostics, FailedUploadsBackOffExponentiallyUpToAnHour) {
    recordOne("stuck");
    // The wait doubles from 120 s with each failure. The sixth would be 3840 s and is cut to 3600;
    // the count stops at 6, so further failures keep that wait.
    const double expected[] = {120, 240, 480, 960, 1920, 3600, 3600, 3600};
    for (double wait : expected) {
        runTask(diagnostics.flush(7, failing()));
        EXPECT_DOUBLE_EQ(secondsUntilNextAttempt(), wait);
        EXPECT_LE(queue().failures, 6);
        // Moves on by exactly the wait, so the next flush runs at the first moment it is due.
        clock.advance(std::chrono::seconds(static_cast<long>(wait)));
    }
    EXPECT_EQ(queue().reports.size(), 1u);
}

TEST_F(Diagnostics, OwnerChangeDuringUploadLeavesBothQueuesAlone) {
    recordOne("first");
    runTask(diagnostics.configure(8, true));
    runTask(diagnostics.record("other", "boom", "error"));
    runTask(diagnostics.configure(7, true));
    // Both members now have a report on disk and 7 is the owner again; this is the state its
    // reports are compared with after the upload.
    auto before7 = queue();

    auto slow = [this](std::vector<ClientDiagnosticReport> batch, std::int64_t) -> platform::Task<std::set<std::string>> {
        co_await platform::sleepFor(clock, 10s);
        co_return std::set<std::string>{batch[0].id};
    };
    // Runs on the pool because the upload sleeps on the manual clock, which this thread has to
    // advance; waiting for it here with runTask would never end.
    auto handle = platform::spawn(platform::sharedPool(), diagnostics.flush(7, slow));
    // Once the timer is pending, the upload is known to be under way. Without this wait the owner
    // could change before the flush started, or the clock could be advanced before there was a
    // sleep to end.
    ASSERT_TRUE(clock.waitForPendingTimers(1));
    runTask(diagnostics.configure(8, true));
    auto before8 = queue();
    clock.advance(10s);
    ASSERT_TRUE(eventually([&] { return handle.isFinished(); }));
    EXPECT_EQ(queue(), before8);
    runTask(diagnostics.configure(7, true));
    // Only the reports are compared, not the whole queue, whose schedule is left out.
    EXPECT_EQ(queue().reports, before7.reports);  // the accepted report was not removed
    // `sending` was cleared: the next due flush runs.
    clock.advance(60s);
    runTask(diagnostics.flush(7, accepting([](const auto& batch) { return std::set<std::string>{batch[0].id}; })));
    EXPECT_TRUE(queue().reports.empty());
}

TEST_F(Diagnostics, FlushThroughPlainHttpPortalBacksOffWithoutSending) {
    // The shared keychain serves the whole process, so the client gets one in the scratch
    // directory, and the default is put back at the end.
    platform::Keychain::setShared(std::make_shared<platform::Keychain>(scratch.path() / "keychain"));
    FakePortal portal;
    PortalClientOptions options;
    // The client gets a diagnostics object and directory of its own, so nothing it records can add
    // to the queue counted below.
    auto unused = std::make_shared<ClientDiagnostics>(scratch.path() / "unused", &clock);
    options.diagnostics = unused;
    PortalClient client(portal.baseURL(), std::make_shared<platform::HTTPCookieStorage>(),
                        KeychainCookieStore{"com.varnu.ios.portal", "portal-cookies"}, options);
    recordOne("emby");
    runTask(diagnostics.flush(7, client));
    EXPECT_TRUE(portal.requests().empty());
    // Refusing the plain HTTP address counts like a failed upload: the report stays and the first
    // wait of 120 s applies.
    EXPECT_EQ(queue().failures, 1);
    EXPECT_DOUBLE_EQ(secondsUntilNextAttempt(), 120);
    EXPECT_EQ(queue().reports.size(), 1u);
    platform::Keychain::setShared(nullptr);
}

TEST_F(Diagnostics, FlushThroughHttpsPortalRemovesAcceptedReports) {
    platform::Keychain::setShared(std::make_shared<platform::Keychain>(scratch.path() / "keychain"));
    auto certificate = TestCertificate::selfSigned();
    FakePortal portal(certificate);
    portal.on("/api/portal/client/diagnostics", [](const LoopbackRequest& request) {
        auto body = JSON::parse(request.body);
        // Answers with the first id alone, so the report left in the queue shows that removal
        // follows the portal's answer and not what was sent.
        JSON accepted = JSON::array({body["reports"][0]["id"]});
        return FakePortal::json(200, JSON{{"ok", true}, {"acceptedIds", accepted}}.dump());
    });
    PortalClientOptions options;
    options.diagnostics = std::make_shared<ClientDiagnostics>(scratch.path() / "unused", &clock);
    // The portal's certificate is self-signed, so the client has to be given it as a root or the
    // TLS connection would fail.
    options.additionalTrustedRootCertificatesPEM = {certificate.certificatePEM};
    PortalClient client(portal.baseURL(), std::make_shared<platform::HTTPCookieStorage>(),
                        KeychainCookieStore{"com.varnu.ios.portal", "portal-cookies"}, options);
    recordOne("emby");
    recordOne("resource");
    auto second = queue().reports[1];
    runTask(diagnostics.flush(7, client));
    EXPECT_EQ(queue().reports, std::vector<ClientDiagnosticReport>{second});
    EXPECT_EQ(queue().failures, 0);
    auto body = JSON::parse(portal.requestsFor("/api/portal/client/diagnostics").at(0).body);
    EXPECT_EQ(body["ownerUid"], 7);
    EXPECT_EQ(body["reports"].size(), 2u);
    platform::Keychain::setShared(nullptr);
}

}  // namespace client_diagnostics_tests
