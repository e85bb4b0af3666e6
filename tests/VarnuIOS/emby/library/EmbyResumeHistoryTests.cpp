// The resume history: its merge rules, the playback report chain with the Stopped retry queue
// against the fake Emby server, the refresh, and the resume synchronisation with a fake portal.
#include <nlohmann/json.hpp>

#include "Platform/Network/HTTPCookieStorage.h"
#include "VarnuIOS/portal/PortalClient.h"
#include "tests/VarnuIOS/emby/library/EmbyModelTestSupport.h"
#include "tests/support/portal/FakePortal.h"

namespace varnu::testing {
namespace {

using platform::JSON;

// Makes a resume entry whose id doubles as its name, so a test can tell entries apart by id alone.
// Position and duration are milliseconds, and a duration of 0 stands for an unknown length. The
// type is Movie; a test that needs another one changes it afterwards.
EmbyHistoryEntry entry(std::string id, std::int64_t position, std::int64_t duration, std::int64_t playedAt) {
    EmbyHistoryEntry e;
    e.item.id = std::move(id);
    e.item.name = e.item.id;
    e.item.type = "Movie";
    e.positionMilliseconds = position;
    e.durationMilliseconds = duration;
    e.lastPlayedAt = playedAt;
    return e;
}

// Keeps the order of the list, so comparing the result checks the sorting as well as which entries
// are there.
std::vector<std::string> ids(const std::vector<EmbyHistoryEntry>& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e.item.id);
    return out;
}

// Each entry here is at 20'000 ms with no duration, which passes both the minimum position and the
// finished check, so the play time and the limit alone decide. With play times 0 to 200 the merge
// sorts newest first and cuts at 200: i200 leads, i1 is last and i0 falls off.
TEST(EmbyResumeRules, MergeOrderAndLimits) {
    std::vector<EmbyHistoryEntry> many;
    for (int i = 0; i < 201; ++i) many.push_back(entry("i" + std::to_string(i), 20'000, 0, i));
    auto merged = EmbyModel::mergeResumeEntries(many, {}, {});
    ASSERT_EQ(merged.size(), 200u);
    EXPECT_EQ(merged.front().item.id, "i200");
    EXPECT_EQ(merged.back().item.id, "i1");

    // Two entries for one id at the same play time: the one from the first list wins, even though
    // the second is further on. One unit later (6 against 5) the second list's entry takes over,
    // so the play time decides and never the larger position.
    auto first = entry("a", 20'000, 0, 5), second = entry("a", 30'000, 0, 5);
    EXPECT_EQ(EmbyModel::mergeResumeEntries({first}, {second}, {}).front().positionMilliseconds, 20'000);
    EXPECT_EQ(EmbyModel::mergeResumeEntries({first}, {entry("a", 30'000, 0, 6)}, {}).front().positionMilliseconds,
              30'000);
    // Each case merges a single entry against an empty second list, so its size of 1 or 0 tells
    // whether the filters let it through. The pairs sit on both sides of a bound: 95'000 of
    // 100'000 counts as finished and 94'999 does not, 9'999 ms is too short and 10'000 is enough.
    struct Case {
        EmbyHistoryEntry e;
        std::map<std::string, std::int64_t> removals;
        bool kept;
    } cases[] = {
        {entry("x", 9'000'000, 0, 5), {}, true},      // no duration: never finished
        {entry("x", 95'000, 100'000, 5), {}, false},  // exactly 95 %
        {entry("x", 94'999, 100'000, 5), {}, true},
        {entry("x", 9'999, 100'000, 5), {}, false},  // too short
        {entry("x", 10'000, 100'000, 5), {}, true},
        {entry("x", 20'000, 100'000, 5), {{"x", 5}}, false},  // removed at its play time
        {entry("x", 20'000, 100'000, 6), {{"x", 5}}, true},   // played again later
    };
    for (const auto& c : cases) {
        // The entry stands in a list of its own braces because the merge takes whole lists; the
        // removals map gives, per id, the play time up to which the entry stays hidden.
        EXPECT_EQ(EmbyModel::mergeResumeEntries({c.e}, {}, c.removals).size(), c.kept ? 1u : 0u)
            << c.e.positionMilliseconds << "/" << c.e.durationMilliseconds;
    }
}

// Checks the merge with a server's list, where the server decides except for items with an
// undelivered Stop, and then the play times taken over from the portal.
TEST(EmbyResumeRules, ServerMergeAndPortalTimes) {
    const std::vector<EmbyHistoryEntry> local{entry("pending", 50'000, 0, 100), entry("gone", 40'000, 0, 90)};
    // One server entry for each rule. A play time of -1 is dropped while 0 is accepted. Of the two
    // "twice" entries the first, at 5'000 ms, is under the minimum, and the later one at 60'000
    // does not bring the item back. "done" is at 99 % and "removed" was taken away at its own play
    // time of 60.
    const std::vector<EmbyHistoryEntry> server{entry("pending", 20'000, 0, 50), entry("neg", 20'000, 0, -1),
                                               entry("zero", 20'000, 0, 0),     entry("twice", 5'000, 0, 80),
                                               entry("twice", 60'000, 0, 81),   entry("done", 99'000, 100'000, 70),
                                               entry("removed", 20'000, 0, 60)};
    // The last argument names the items whose Stop is still pending. "pending" therefore keeps its
    // local entry, while "gone", which is local too but neither pending nor on the server,
    // disappears.
    auto merged = EmbyModel::mergeServerResume(local, server, {{"removed", 60}}, {"pending"});
    EXPECT_EQ(ids(merged), (std::vector<std::string>{"pending", "zero"}));
    EXPECT_EQ(merged.front().positionMilliseconds, 50'000);  // the undelivered Stop's position stays

    std::vector<EmbyHistoryEntry> history{entry("a", 20'000, 0, 10), entry("b", 30'000, 0, 20)};
    // A portal time counts for an entry when the positions are equal. "a" matches at 20'000 and
    // moves from 10 to 30; "b" is at 30'000 against the portal's 30'001 and stays at 20. That
    // turns the order round: before, "b" was the newer one.
    std::map<std::string, EmbyModel::CloudResumeDate> dates{{"a", {20'000, 30}}, {"b", {30'001, 40}}};
    auto dated = EmbyModel::orderedResumeHistory(EmbyModel::applyCloudResumeDates(dates, history));
    EXPECT_EQ(ids(dated), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(dated.front().lastPlayedAt, 30);
    // The portal's time of 5 is older than the local 10, so the entry keeps its own although the
    // positions match.
    EXPECT_EQ(EmbyModel::applyCloudResumeDates({{"a", {20'000, 5}}}, history).front().lastPlayedAt,
              10);  // never lowered
}

// Signs in before each test, because stop() reads the active session and the pending Stops are
// stored per session.
class ResumeHistoryTest : public EmbyModelTest {
protected:
    void SetUp() override {
        EmbyModelTest::SetUp();
        makeModel();
        signIn();
    }
    // Builds a Stop report as the player would hand it over. The play session is the same "ps-1"
    // in each call, so two calls for one item under one session give the same stopKey with
    // different bodies, which the test of a newer Stop relies on. The position goes into both the
    // report and the ready-made body; the two must agree.
    EmbyModel::PlaybackReport stop(const std::string& itemID, std::int64_t position) {
        EmbyModel::PlaybackReport report;
        report.isStop = true;
        report.session = *model->activeSession();
        report.item.id = itemID;
        report.source.playSessionID = "ps-1";
        report.source.mediaSourceID = "ms-1";
        report.source.method = "DirectPlay";
        report.event = "Stop";
        report.positionMilliseconds = position;
        report.stopKey = EmbyModel::stopKey(report.session, "ps-1", itemID);
        report.stopBody = EmbyModel::stoppedReportBody(report.item, report.source, position, false, 1, -1, 1.0f);
        return report;
    }
    // Counts each Stop request since the test began, failed ones included. Later steps therefore
    // compare with a count taken before rather than with a fixed number.
    std::size_t stoppedRequests() { return emby.requestsFor("POST", "/Sessions/Playing/Stopped").size(); }
};

TEST_F(ResumeHistoryTest, StopBodyAndOneRetryAtOnce) {
    auto report = stop("film-1", 61'000);
    JSON body = JSON::parse(report.stopBody.begin(), report.stopBody.end());
    EXPECT_EQ(body.size(), 10u);
    // Positions are milliseconds here and ticks of 100 ns on the server, 10'000 to the
    // millisecond: 61'000 ms become 610'000'000.
    EXPECT_EQ(body["PositionTicks"], 610'000'000);
    EXPECT_EQ(body["CanSeek"], true);
    EXPECT_EQ(body["SubtitleStreamIndex"], -1);
    // The script holds a single 500, so the first attempt fails and the retry made straight away
    // is accepted. That makes two requests, nothing left pending and no message about queueing.
    emby.script("POST", "/Sessions/Playing/Stopped", {FakeEmbyServer::json(500, JSON::object())});
    ::testing::internal::CaptureStdout();
    run(model->issuePlaybackReport(report));
    EXPECT_EQ(::testing::internal::GetCapturedStdout().find("[VarnuPlayback] Stop queued for retry"),
              std::string::npos);
    EXPECT_EQ(stoppedRequests(), 2u);
    EXPECT_TRUE(model->pendingStops(report.session).empty());
    // The key stays recorded after delivery; it is what makes the second issue of the same report
    // below send nothing.
    EXPECT_TRUE(model->stoppedPlaybackSessions.contains(report.stopKey));
    run(model->issuePlaybackReport(report));  // the play's Stop was issued: nothing more is sent
    EXPECT_EQ(stoppedRequests(), 2u);
}

TEST_F(ResumeHistoryTest, AStopThatFailsTwiceWaitsForTheRetryPass) {
    auto report = stop("film-1", 61'000);
    // Unlike a script, this failure lasts until clearFailure, so the first attempt and the
    // immediate retry both get the 503.
    emby.fail("/Sessions/Playing/Stopped", 503);
    ::testing::internal::CaptureStdout();
    const auto session = report.session;
    const auto key = report.stopKey;
    const auto body = report.stopBody;
    // sendChainedReport is called directly, with no earlier report to wait for. The test then
    // stores the pending record itself, so that there is one to keep when the sending fails.
    auto task = platform::spawn(executor, model->sendChainedReport(std::nullopt, report));
    model->updatePendingStop(body, key, session);
    ASSERT_TRUE(until([&] { return task.isFinished(); }));
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("[VarnuPlayback] Stop queued for retry\n"),
              std::string::npos);
    EXPECT_EQ(stoppedRequests(), 2u);
    EXPECT_EQ(model->pendingStops(session).at(key), body);

    // A 401 keeps it; a body that is no JSON object is never sent nor removed.
    model->updatePendingStop(platform::dataFromString("not json"), "broken", session);
    emby.clearFailure("/Sessions/Playing/Stopped");
    // The scripted 401 covers the first pass alone. That pass leaves both records; the second one
    // delivers the real Stop and leaves "broken".
    emby.script("POST", "/Sessions/Playing/Stopped", {FakeEmbyServer::json(401, JSON::object())});
    run(model->retryPendingStops(session));
    EXPECT_EQ(model->pendingStops(session).size(), 2u);
    run(model->retryPendingStops(session));
    EXPECT_EQ(model->pendingStops(session).size(), 1u);
    EXPECT_TRUE(model->pendingStops(session).contains("broken"));
    auto sent = emby.requestsFor("POST", "/Sessions/Playing/Stopped").back();
    EXPECT_EQ(JSON::parse(sent.body), JSON::parse(body.begin(), body.end()));
    // A pass asked for while one runs returns at once.
    model->pendingStopRetryRunning = true;
    // The flag set by hand plays the part of a running pass. "broken" is still stored, so the
    // queue is not empty when the pass is asked for.
    const auto before = stoppedRequests();
    run(model->retryPendingStops(session));
    EXPECT_EQ(stoppedRequests(), before);
}

// A finished send may remove the stored record only while that still holds the body that was sent.
// Removing by key alone would lose the newer position of 99'000 ms when the older Stop at 61'000
// is accepted.
TEST_F(ResumeHistoryTest, ANewerStopUnderTheSameKeySurvivesTheOlderSend) {
    auto report = stop("film-1", 61'000);
    emby.setDelay("/Sessions/Playing/Stopped", std::chrono::milliseconds(300));
    model->updatePendingStop(report.stopBody, report.stopKey, report.session);
    auto task = platform::spawn(executor, model->sendChainedReport(std::nullopt, report));
    // Waits until the older body has reached the server, so that the newer one is stored while the
    // answer is still outstanding.
    ASSERT_TRUE(until([&] { return stoppedRequests() == 1; }));
    auto newer = stop("film-1", 99'000).stopBody;
    model->updatePendingStop(newer, report.stopKey, report.session);
    ASSERT_TRUE(until([&] { return task.isFinished(); }));
    EXPECT_EQ(model->pendingStops(report.session).at(report.stopKey), newer);
}

// A screen that closes lets go of the model with its Stop still on the way: the report holds the
// model and runs on as a task of its executor, so an owner that waits for those tasks to end (the
// app at exit, a window's test, a benchmark's member) frees the settings it lent only after the
// report has written there, never under it.
TEST_F(ResumeHistoryTest, AStopOnItsWayOutlivesTheLastHolderAndEndsBeforeTheOwnerLetsGo) {
    auto report = stop("film-1", 61'000);
    const auto session = report.session;
    // The delay holds the answer back long enough to drop the model while the request is under
    // way.
    emby.setDelay("/Sessions/Playing/Stopped", std::chrono::milliseconds(300));
    std::weak_ptr<EmbyModel> watched = model;
    auto issued = platform::spawn(executor, model->issuePlaybackReport(report));
    ASSERT_TRUE(until([&] { return stoppedRequests() == 1; }));
    // Lets go of the test's own reference. From here on the running report is what keeps the model
    // alive, which the weak pointer shows without holding it itself.
    model.reset();
    EXPECT_FALSE(watched.expired()) << "the report let go of the model it still uses";
    EXPECT_GT(tasksRunning(), 0u) << "the report is no task its owner can wait for";
    ASSERT_TRUE(tasksEnd()) << tasksRunning() << " tasks still running";
    EXPECT_TRUE(issued.isFinished());
    EXPECT_TRUE(watched.expired());
    // It ended on the settings it borrowed: the delivered Stop is no longer pending there.
    makeModel();
    EXPECT_TRUE(model->pendingStops(session).empty());
    // Still one request: the new model found nothing pending and so did not send the Stop again.
    EXPECT_EQ(stoppedRequests(), 1u);
}

TEST_F(ResumeHistoryTest, ReportsReachTheServerOneAtATimeInOrder) {
    // The Start is slowed down so that a Progress sent without waiting for it would overtake it.
    emby.setDelay("/Sessions/Playing", std::chrono::milliseconds(300));
    // A Start and a Progress report are made from the Stop by clearing isStop and changing the
    // event; the Stop's key and body stay in them unused by this test's checks.
    auto start = stop("film-1", 0);
    start.isStop = false;
    start.event = "Start";
    auto progress = start;
    progress.event = "TimeUpdate";
    progress.positionMilliseconds = 5'000;
    auto first = platform::spawn(executor, model->issuePlaybackReport(start));
    // The second report may be issued only once the first has set the tail, since the tail is what
    // it queues behind.
    ASSERT_TRUE(until([&] { return model->playbackReportTail.has_value(); }));
    auto second = platform::spawn(executor, model->issuePlaybackReport(progress));
    ASSERT_TRUE(until([&] { return first.isFinished() && second.isFinished(); }));
    auto reports = emby.requests();
    std::vector<std::string> order;
    for (const auto& r : reports) {
        // The server has also logged the sign-in and library requests. The path is cut from
        // "/Sessions" on, so a prefix before it does not matter.
        if (r.path.find("/Sessions/Playing") != std::string::npos)
            order.push_back(r.path.substr(r.path.find("/Sessions")));
    }
    ASSERT_EQ(order.size(), 2u);
    EXPECT_EQ(order[0], "/Sessions/Playing");
    EXPECT_EQ(order[1], "/Sessions/Playing/Progress");
    auto body = JSON::parse(reports.back().body);
    EXPECT_EQ(body["EventName"], "TimeUpdate");
    // 5'000 ms times 10'000 ticks.
    EXPECT_EQ(body["PositionTicks"], 50'000'000);
}

TEST_F(ResumeHistoryTest, RefreshMergesTheServerListAndResendsStops) {
    const auto session = *model->activeSession();
    // The server lists film-1 at an older position; its Stop is still undelivered here.
    emby.addItem(
        JSON{{"Id", "resume-a"},
             {"Name", "A"},
             {"Type", "Movie"},
             {"RunTimeTicks", 60'000'000'000LL},
             {"UserData", {{"PlaybackPositionTicks", 200'000'000}, {"LastPlayedDate", "2026-01-02T00:00:00Z"}}}});
    emby.addItem(
        JSON{{"Id", "resume-b"},
             {"Name", "B"},
             {"Type", "Movie"},
             {"RunTimeTicks", 60'000'000'000LL},
             {"UserData", {{"PlaybackPositionTicks", 300'000'000}, {"LastPlayedDate", "2026-01-01T00:00:00Z"}}}});
    // The local entry for resume-a is at 900'000 ms, the server's at 200'000'000 ticks, which is
    // 20'000 ms. Its local play time also lies after the server's date, so it stays in front while
    // it is protected.
    model->applyHistory(
        {entry("resume-a", 900'000, 6'000'000, 1'900'000'000'000), entry("local-only", 40'000, 0, 1'000)});
    auto report = stop("resume-a", 900'000);
    model->updatePendingStop(report.stopBody, report.stopKey, session);
    emby.fail("/Sessions/Playing/Stopped", 500);
    // The resend fails with the 500, so resume-a counts as pending when the server's list is
    // merged and keeps its local position.
    run(model->refreshResumeHistory());
    auto listed = ids(*model->history);
    // At least two, because the fake server's own library may add entries; the checks look at the
    // first two and at ids that must be missing.
    ASSERT_GE(listed.size(), 2u);
    EXPECT_EQ(listed[0], "resume-a");
    EXPECT_EQ(listed[1], "resume-b");
    EXPECT_EQ(std::count(listed.begin(), listed.end(), "local-only"), 0);  // the server's list replaces it
    EXPECT_EQ(std::count(listed.begin(), listed.end(), "ep-1-1-1"), 0);    // finished on the server
    EXPECT_EQ(model->history->front().positionMilliseconds, 900'000);
    EXPECT_TRUE(model->hybridCatalog.resumeReady);
    emby.clearFailure("/Sessions/Playing/Stopped");
    // This time the Stop is delivered and its protection ends. The server's 20'000 ms then replace
    // the local 900'000, although the local play time is the later one.
    run(model->refreshResumeHistory());
    EXPECT_TRUE(model->pendingStops(session).empty());
    EXPECT_EQ(model->history->front().positionMilliseconds, 20'000);  // now the server's
    // A refresh overtaken by a newer one publishes nothing.
    emby.setDelay("/Users/*/Items/Resume", std::chrono::milliseconds(300));
    // Counted beforehand, since the two refreshes above have asked for this list already.
    const auto asked = emby.requestsFor("GET", "/Users/*/Items/Resume").size();
    auto older = platform::spawn(executor, model->refreshResumeHistory());
    ASSERT_TRUE(until([&] { return emby.requestsFor("GET", "/Users/*/Items/Resume").size() == asked + 1; }));
    model->applyHistory({entry("mine", 40'000, 0, 1)});
    // Stands for the start of a newer refresh. The older one finds its number outdated when its
    // delayed answer arrives and must leave the history with "mine" alone.
    ++model->resumeRefreshID;
    ASSERT_TRUE(until([&] { return older.isFinished(); }));
    EXPECT_EQ(ids(*model->history), (std::vector<std::string>{"mine"}));
}

TEST_F(ResumeHistoryTest, AStopThatFailedIsSentAfterARestartOfTheApp) {
    auto report = stop("film-1", 61'000);
    const auto session = report.session;
    const auto key = report.stopKey;
    const auto body = report.stopBody;
    emby.fail("/Sessions/Playing/Stopped", 503);
    run(model->issuePlaybackReport(report));  // both attempts and the refresh's retry fail
    ASSERT_EQ(model->pendingStops(session).at(key), body);
    // Remembers how many attempts have failed, so that the end of the test can show exactly one
    // more request after the restart.
    const auto failed = stoppedRequests();

    // The app ends; the next start (a new model on the same settings) restores the session, and
    // its library load refreshes the resume history, which resends the stored Stop.
    model.reset();
    // Lets the tasks of the old model end before the new one takes over the same settings.
    executor.runUntilIdle();
    emby.clearFailure("/Sessions/Playing/Stopped");
    makeModel();
    // There is no signIn here: the stored session has to be enough. The wait covers both the
    // request and the removal of the record, as the record goes only after the server's answer.
    ASSERT_TRUE(until([&] { return stoppedRequests() > failed && model->pendingStops(session).empty(); }));
    const auto sent = emby.requestsFor("POST", "/Sessions/Playing/Stopped").back();
    EXPECT_EQ(JSON::parse(sent.body), JSON::parse(body.begin(), body.end()));
    EXPECT_EQ(sent.header("X-Emby-Token"), std::optional<std::string>("token-alice"));
    EXPECT_EQ(stoppedRequests(), failed + 1);
}

TEST_F(ResumeHistoryTest, StoredStopsFollowARouteSwitch) {
    // Adds a second address of the same fake server; the route number of a logged request tells
    // which of the two it came in by.
    model->addRoutes("备用", emby.serverURL(1));
    executor.runUntilIdle();
    ASSERT_EQ(model->routes->size(), 2u);
    const std::string first = (*model->routes)[0].id, second = (*model->routes)[1].id;
    auto report = stop("film-1", 61'000);
    const auto onFirst = report.session;
    emby.fail("/Sessions/Playing/Stopped", 503);
    run(model->issuePlaybackReport(report));
    ASSERT_EQ(model->pendingStops(onFirst).at(report.stopKey), report.stopBody);

    // The Stop stored on the first address is resent on the second after the switch.
    model->activateRoute(second);
    const auto onSecond = *model->activeSession();
    ASSERT_NE(onSecond.serverURL, onFirst.serverURL);
    EXPECT_TRUE(model->pendingStops(onFirst).empty());
    EXPECT_EQ(model->pendingStops(onSecond).at(report.stopKey), report.stopBody);
    emby.clearFailure("/Sessions/Playing/Stopped");
    run(model->refreshResumeHistory());
    const auto sent = emby.requestsFor("POST", "/Sessions/Playing/Stopped").back();
    EXPECT_EQ(sent.route, 1u);
    EXPECT_EQ(JSON::parse(sent.body), JSON::parse(report.stopBody.begin(), report.stopBody.end()));
    EXPECT_TRUE(model->pendingStops(onSecond).empty());

    // The Stop of the old play of a committed switch is issued for the old route after the route
    // changed: stored there, it is still resent on the active one.
    auto old = stop("film-3", 45'000);
    old.session = onFirst;
    old.stopKey = EmbyModel::stopKey(onFirst, "ps-1", "film-3");
    emby.fail("/Sessions/Playing/Stopped", 503);
    run(model->issuePlaybackReport(old));
    ASSERT_EQ(model->pendingStops(onFirst).at(old.stopKey), old.stopBody);
    emby.clearFailure("/Sessions/Playing/Stopped");
    // The refresh runs on the second route, yet it also has to pick up the record stored under the
    // first and clear it there.
    run(model->refreshResumeHistory());
    const auto resent = emby.requestsFor("POST", "/Sessions/Playing/Stopped").back();
    EXPECT_EQ(resent.route, 1u);
    EXPECT_EQ(JSON::parse(resent.body)["ItemId"], "film-3");
    EXPECT_TRUE(model->pendingStops(onFirst).empty());

    // A Stop whose send is under way when the route changes is cleared where its record went.
    emby.setDelay("/Sessions/Playing/Stopped", std::chrono::milliseconds(300));
    auto late = stop("film-2", 30'000);
    model->updatePendingStop(late.stopBody, late.stopKey, late.session);
    const auto before = stoppedRequests();
    auto task = platform::spawn(executor, model->sendChainedReport(std::nullopt, late));
    ASSERT_TRUE(until([&] { return stoppedRequests() == before + 1; }));
    // The send began on the second route. The switch carries its record to the first while the
    // answer is still outstanding, so clearing it under the session the report was made for would
    // leave it behind to be sent twice.
    model->activateRoute(first);
    EXPECT_EQ(model->pendingStops(onFirst).at(late.stopKey), late.stopBody);
    ASSERT_TRUE(until([&] { return task.isFinished(); }));
    EXPECT_TRUE(model->pendingStops(onFirst).empty());
    EXPECT_TRUE(model->pendingStops(onSecond).empty());
    // One request in all: neither the switch nor the moved record started a second send.
    EXPECT_EQ(stoppedRequests(), before + 1);
}

// Does not sign in by itself, since the model has to be made with the portal client first.
class ResumeSyncTest : public EmbyModelTest {
protected:
    // Each call gives a client with an empty cookie store. The client borrows the fixture's clock,
    // so it must not outlive the fixture.
    std::shared_ptr<PortalClient> portalClient() {
        PortalClientOptions options;
        options.clock = &clock;
        options.locale = "en_US";
        return std::make_shared<PortalClient>(portal.baseURL(), std::make_shared<platform::HTTPCookieStorage>(),
                                              KeychainCookieStore{"com.varnu.ios.portal", "portal-cookies"}, options);
    }
    FakePortal portal;
};

TEST_F(ResumeSyncTest, QueueSendsTheNewestFiftyAndKeepsWhatThePortalLacks) {
    makeModel(portalClient());
    signIn();
    // The queue is kept per session and portal member, so the uid has to be set before anything is
    // queued.
    model->portalUID = 7;
    const auto session = **model->session;
    // Ten more than one request carries, with play times 1000 for m0 up to 1059 for m59.
    for (int i = 0; i < 60; ++i) model->queueCloudResume(entry("m" + std::to_string(i), 20'000, 0, 1000 + i), session);
    model->queueCloudResume(entry("m0", 25'000, 0, 5000), session);  // a newer checkpoint replaces the queued one
    auto series = entry("s", 20'000, 0, 1);
    series.item.type = "Series";
    model->queueCloudResume(series, session);
    const auto key = EmbyModel::pendingCloudResumeKey(session, 7);
    // Still 60: the second m0 took the place of the first, and a series is not queued.
    ASSERT_EQ(defaults->arrayForKey(key)->size(), 60u);
    // The portal answers with three of the fifty entries, one for each way an answer can be
    // judged: m0 with exactly the queued position and time, m59 with a time of 1000 against the
    // queued 1059, and m58 with a time of 0.
    portal.on("/api/portal/emby-resume", [](const LoopbackRequest&) {
        JSON answer{{"ok", true},
                    {"entries", JSON::array({JSON{{"id", "m0"}, {"position", 25'000}, {"playedAt", 5000}},
                                             JSON{{"id", "m59"}, {"position", 20'000}, {"playedAt", 1000}},
                                             JSON{{"id", "m58"}, {"position", 20'000}, {"playedAt", 0}}})}};
        return FakePortal::json(200, answer.dump());
    });
    auto dates = run(model->syncResumeToCloud(session));
    auto sent = JSON::parse(portal.requestsFor("/api/portal/emby-resume").front().body);
    EXPECT_EQ(sent["owner"], 7);
    // The scope is the last 64 characters of the settings key, which ties the entries to the same
    // session as the local queue.
    EXPECT_EQ(sent["scope"].get<std::string>(), key.substr(key.size() - 64));
    ASSERT_EQ(sent["entries"].size(), 50u);
    // Newest first: m0 with its new time of 5000 leads, followed by m59 down to m11. The entries
    // m1 to m10 do not fit and stay queued.
    EXPECT_EQ(sent["entries"][0]["id"], "m0");
    // Times come back for m0 and m59. An answer older than the queued checkpoint still yields a
    // time, although it does not take the entry off the queue.
    EXPECT_EQ(dates.size(), 2u);
    EXPECT_EQ(dates.at("m0"), (EmbyModel::CloudResumeDate{25'000, 5000}));
    // m0 acknowledged; m59 kept (the portal's time is older); m58 kept (playedAt 0 acknowledges nothing).
    auto left = *defaults->arrayForKey(key);
    // Of the 60 only m0 is gone. The ten that were not sent stay, and so do those that were sent
    // but not confirmed.
    EXPECT_EQ(left.size(), 59u);
    for (const auto& element : left) EXPECT_NE(element["id"], "m0");
    // Another member signed in meanwhile: nothing is sent for a session that is not the published one.
    auto other = session;
    // A changed user id is enough to make the session differ from the published one, so the
    // request count below stays at 1.
    other.userID = "someone-else";
    EXPECT_TRUE(run(model->syncResumeToCloud(other)).empty());
    EXPECT_EQ(portal.requestsFor("/api/portal/emby-resume").size(), 1u);
}

}  // namespace
}  // namespace varnu::testing
