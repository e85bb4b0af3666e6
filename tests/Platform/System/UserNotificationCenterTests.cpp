/*
 * Drives a UserNotificationCenter through permission, scheduling, delivery, taps and reset without
 * real waiting. A request goes from the pending list to the delivered list when the ManualClock
 * passes its interval; the delegate is then asked on the MainExecutor, so its answer shows once
 * runUntilIdle() has drained that queue. Tests therefore advance the clock first and drain the
 * executor second, and look between the two steps to tell immediate effects from queued ones. The
 * fixture shares one clock, executor, application and recording delegate with the center. A fresh
 * center is not authorized, so tests that expect a delivery set the status first.
 */
#include "Platform/System/UserNotificationCenter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/ManualClock.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Foundation/AtomicFile.h"
#include "Platform/System/Application.h"
#include "tests/support/core/TestEnvironment.h"

namespace user_notification_center_tests {

using namespace platform;
using namespace std::chrono_literals;

namespace user_notification_center_tests {
namespace {

// Answers during the call itself, so one drain of the main executor takes a notification from the
// question to the recorded answer.
class RecordingDelegate : public UserNotificationCenterDelegate {
public:
    // Identifiers in the order the center asked. A repeating request appears once per firing,
    // although the delivered list holds it once.
    std::vector<std::string> presented;
    std::vector<NotificationResponse> received;
    void willPresent(UserNotificationCenter&, const UserNotification& notification,
                     std::function<void(NotificationPresentationOptions)> completion) override {
        presented.push_back(notification.request.identifier);
        // The test of the time interval trigger expects these two options back as raw value 18,
        // which is 16 + 2, so a change here breaks that number too.
        completion(NotificationPresentationOptions::banner() | NotificationPresentationOptions::sound());
    }
    void didReceive(UserNotificationCenter&, const NotificationResponse& response,
                    std::function<void()> completion) override {
        received.push_back(response);
        // The center counts a response as completed through this call; the tap test reads it as
        // completedResponseCount() == 1.
        completion();
    }
};

// With an empty `after` the request has no trigger and is delivered as soon as it is added.
// Otherwise the trigger's constructor checks the interval, so makeRequest("r", 30, true) would
// throw here, before a center sees the request.
NotificationRequest makeRequest(std::string identifier, std::optional<double> after, bool repeats = false) {
    NotificationRequest request;
    request.identifier = std::move(identifier);
    request.content.title = "梭哈轮到你了";
    request.content.body = "牌桌 #42，请及时操作";
    request.content.sound = NotificationSound::defaultSound();
    request.content.categoryIdentifier = "VARNU_GAME_TURN";
    // The tap test reads roundId back as 42 from the response, which shows that the payload
    // survives the way from request to delegate.
    request.content.userInfo = nlohmann::json{{"route", "game"}, {"gameKind", "showhand"}, {"roundId", 42}};
    if (after) request.trigger = TimeIntervalNotificationTrigger(*after, repeats);
    return request;
}

class UserNotificationCenterTest : public ::testing::Test {
protected:
    // Declaration order matters: the executor and clock are built before the application and
    // center that are created from them, and are destroyed after the fixture's own pointers to
    // those. The center gets the application as a raw pointer, so `app` has to stay ahead of
    // `center`.
    MainExecutor main;
    ManualClock clock;
    std::shared_ptr<Application> app = Application::create(main);
    std::shared_ptr<UserNotificationCenter> center = UserNotificationCenter::create(clock, main, app.get());
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();

    // reset() takes the delegate away again, so a test that resets and still wants to watch the
    // delegate must set it once more.
    void SetUp() override { center->setDelegate(delegate); }

    // Runs a task to its end on the main executor and returns its value, or throws the error the
    // task ended with. The drain also runs whatever was queued earlier, such as delegate calls. It
    // suits tasks that need neither a clock step nor a member's answer; tests with such a wait use
    // spawn() and keep the handle.
    template <class T>
    T await(Task<T> task) {
        auto handle = spawn(main, std::move(task));
        main.runUntilIdle();
        return handle.result();
    }

    // Sets the status directly, so no request or prompt is recorded.
    void authorize() { center->setAuthorizationStatus(AuthorizationStatus::authorized); }

    std::vector<std::string> pendingIDs() const {
        std::vector<std::string> ids;
        for (auto& r : center->pendingNotificationRequests()) ids.push_back(r.identifier);
        return ids;
    }
    std::vector<std::string> deliveredIDs() const {
        std::vector<std::string> ids;
        for (auto& n : center->deliveredNotifications()) ids.push_back(n.request.identifier);
        return ids;
    }
};

TEST_F(UserNotificationCenterTest, AuthorizationFollowsStatusOptionsAndScriptedDecision) {
    // One row: the status before, what is asked for, the scripted decision, then the expected
    // answer, status and number of prompts. Where no prompt is expected, `grant` is the opposite
    // of `answer`, so a center that wrongly consulted the script would fail the row. For example,
    // denied with grant = true must still answer false.
    struct Case {
        AuthorizationStatus before;
        AuthorizationOptions options;
        bool grant;
        bool answer;
        AuthorizationStatus after;
        std::size_t prompts;
    };
    const auto standard = AuthorizationOptions::alert() | AuthorizationOptions::badge() | AuthorizationOptions::sound();
    const std::vector<Case> cases = {
        {AuthorizationStatus::notDetermined, standard, true, true, AuthorizationStatus::authorized, 1},
        {AuthorizationStatus::notDetermined, standard, false, false, AuthorizationStatus::denied, 1},
        {AuthorizationStatus::notDetermined, standard | AuthorizationOptions::provisional(), false, true,
         AuthorizationStatus::provisional, 0},
        {AuthorizationStatus::provisional, standard, true, true, AuthorizationStatus::authorized, 1},
        {AuthorizationStatus::denied, standard, true, false, AuthorizationStatus::denied, 0},
        {AuthorizationStatus::authorized, standard, false, true, AuthorizationStatus::authorized, 0},
        {AuthorizationStatus::ephemeral, standard, false, true, AuthorizationStatus::ephemeral, 0},
    };
    for (const auto& c : cases) {
        // Clears the prompt count and recorded requests of the row before; without it the second
        // row would see two requests where one is expected.
        center->reset();
        center->setAuthorizationStatus(c.before);
        center->setAuthorizationDecision(c.grant);
        EXPECT_EQ(await(center->requestAuthorization(c.options)), c.answer) << static_cast<int>(c.before);
        EXPECT_EQ(await(center->notificationSettings()).authorizationStatus, c.after);
        EXPECT_EQ(center->authorizationPromptCount(), c.prompts);
        // The request is recorded even in rows where no prompt is shown.
        EXPECT_THAT(center->authorizationRequests(), ::testing::ElementsAre(c.options));
    }
}

TEST_F(UserNotificationCenterTest, DefaultDecisionGrants) {
    EXPECT_EQ(center->authorizationStatus(), AuthorizationStatus::notDetermined);
    EXPECT_TRUE(await(center->requestAuthorization(AuthorizationOptions::alert())));
    EXPECT_EQ(center->authorizationStatus(), AuthorizationStatus::authorized);
}

TEST_F(UserNotificationCenterTest, ScriptedAuthorizationErrorIsThrownAndChangesNothing) {
    // The error surfaces when the task's result is read, not when the task is spawned, hence the
    // handle instead of await(). The status stays undetermined, yet the request still counts as
    // made.
    center->setAuthorizationError(SystemError(std::string(UserNotificationCenter::errorDomain), 1, "not allowed"));
    auto handle = spawn(main, center->requestAuthorization(AuthorizationOptions::alert()));
    main.runUntilIdle();
    EXPECT_THROW(handle.result(), SystemError);
    EXPECT_EQ(center->authorizationStatus(), AuthorizationStatus::notDetermined);
    EXPECT_EQ(center->authorizationRequests().size(), 1u);
}

TEST_F(UserNotificationCenterTest, CategoriesAreReplacedAsAWhole) {
    NotificationCategory game{"VARNU_GAME_TURN", {{"OPEN_GAME", "打开牌桌", NotificationAction::foreground}}, {}, 0};
    NotificationCategory chat{"VARNU_CHAT_REPLY", {{"OPEN_CHAT", "打开聊天室", NotificationAction::foreground}}, {}, 0};
    NotificationCategory old{"OLD", {}, {}, 0};
    center->setNotificationCategories({old});
    center->setNotificationCategories({game, chat});
    // The categories come back in another order than they were given: VARNU_CHAT_REPLY before
    // VARNU_GAME_TURN, which is the order of their identifiers. OLD is gone because the second
    // call replaces the set instead of adding to it.
    EXPECT_THAT(center->notificationCategories(), ::testing::ElementsAre(chat, game));
    // Counts calls, not categories: one call with `old` and one with the pair.
    EXPECT_EQ(center->setNotificationCategoriesCount(), 2u);
}

TEST_F(UserNotificationCenterTest, TimeIntervalTriggerDeliversWhenIntervalPassesOnClock) {
    authorize();
    // This overload returns a task that has to be run, so it goes through await(). The overload
    // with a completion handler has its effect before it returns, as the tests without a trigger
    // rely on.
    await(center->add(makeRequest("turn-showhand:42", 0.5)));
    EXPECT_THAT(pendingIDs(), ::testing::ElementsAre("turn-showhand:42"));
    // The interval of 0.5 s is 500 ms: at 499 ms nothing may be delivered, and the one further
    // millisecond reaches it exactly.
    clock.advance(499ms);
    EXPECT_TRUE(deliveredIDs().empty());
    clock.advance(1ms);
    EXPECT_TRUE(pendingIDs().empty());
    EXPECT_THAT(deliveredIDs(), ::testing::ElementsAre("turn-showhand:42"));
    // The delivery date comes from the manual clock, not from the wall clock, so it can be
    // compared for equality.
    EXPECT_EQ(center->deliveredNotifications()[0].date, Date::fromSystemClock(clock.now()));
    // The lists above changed during clock.advance(); the delegate hears of the notification when
    // the executor runs.
    main.runUntilIdle();
    EXPECT_THAT(delegate->presented, ::testing::ElementsAre("turn-showhand:42"));
    ASSERT_EQ(center->presentations().size(), 1u);
    EXPECT_EQ(center->presentations()[0].options.rawValue, 18u);  // banner and sound
}

TEST_F(UserNotificationCenterTest, RequestWithoutTriggerIsDeliveredAtOnce) {
    authorize();
    NotificationRequest request = makeRequest("now", std::nullopt);
    center->add(request, nullptr);
    EXPECT_THAT(deliveredIDs(), ::testing::ElementsAre("now"));
    EXPECT_TRUE(pendingIDs().empty());
}

TEST_F(UserNotificationCenterTest, SameIdentifierReplacesPendingRequestAndItsTimer) {
    authorize();
    center->add(makeRequest("a", 1.0), nullptr);
    auto replacement = makeRequest("a", 5.0);
    replacement.content.body = "second";
    center->add(replacement, nullptr);
    EXPECT_EQ(center->pendingNotificationRequests().size(), 1u);
    // At 2 s the first request's 1 s timer would have fired if the replacement had left it
    // running. The further 3 s make 5 s, the replacement's own interval.
    clock.advance(2s);
    EXPECT_TRUE(deliveredIDs().empty());
    clock.advance(3s);
    ASSERT_EQ(center->deliveredNotifications().size(), 1u);
    EXPECT_EQ(center->deliveredNotifications()[0].request.content.body, "second");
    // The record of added requests keeps both, although the pending list held one.
    EXPECT_EQ(center->addedRequests().size(), 2u);
}

TEST_F(UserNotificationCenterTest, RemovingPendingRequestsCancelsTheirDelivery) {
    authorize();
    for (auto id : {"a", "b", "c"}) center->add(makeRequest(id, 1.0), nullptr);
    center->removePendingNotificationRequests({"a", "c"});
    EXPECT_THAT(pendingIDs(), ::testing::ElementsAre("b"));
    clock.advance(1s);
    EXPECT_THAT(deliveredIDs(), ::testing::ElementsAre("b"));
    // Added when the clock stands at 1 s, so it would be due at 2 s. The last advance reaches that
    // moment and shows that removal stopped the delivery.
    center->add(makeRequest("d", 1.0), nullptr);
    center->removeAllPendingNotificationRequests();
    clock.advance(1s);
    EXPECT_THAT(deliveredIDs(), ::testing::ElementsAre("b"));
    // Removing a request must also release its timer, not merely make the firing do nothing.
    EXPECT_EQ(clock.pendingTimerCount(), 0u);
}

TEST_F(UserNotificationCenterTest, RemovingDeliveredNotifications) {
    authorize();
    for (auto id : {"a", "b", "c"}) center->add(makeRequest(id, std::nullopt), nullptr);
    center->removeDeliveredNotifications({"b"});
    EXPECT_THAT(deliveredIDs(), ::testing::ElementsAre("a", "c"));
    center->removeAllDeliveredNotifications();
    EXPECT_TRUE(deliveredIDs().empty());
}

TEST_F(UserNotificationCenterTest, WithoutPermissionRequestsLeavePendingButShowNothing) {
    for (auto status : {AuthorizationStatus::notDetermined, AuthorizationStatus::denied}) {
        center->reset();
        // The delegate is set again after the reset; otherwise the check that it was shown nothing
        // would hold whatever the center did.
        center->setDelegate(delegate);
        center->setClock(clock);
        center->setAuthorizationStatus(status);
        center->add(makeRequest("x", 0.5), nullptr);
        // Passes the 0.5 s interval. The request is used up when its time comes, even though it
        // never reaches the delivered list.
        clock.advance(1s);
        main.runUntilIdle();
        EXPECT_TRUE(pendingIDs().empty());
        EXPECT_TRUE(deliveredIDs().empty());
        EXPECT_TRUE(delegate->presented.empty());
    }
}

TEST_F(UserNotificationCenterTest, ScriptedAddErrorReachesTaskAndCompletionHandler) {
    authorize();
    // The scripted error is not used up by the first request: both calls below are refused with
    // it.
    center->setAddError(SystemError(std::string(UserNotificationCenter::errorDomain), 9, "refused"));
    auto handle = spawn(main, center->add(makeRequest("a", 1.0)));
    main.runUntilIdle();
    EXPECT_THROW(handle.result(), SystemError);
    std::exception_ptr seen;
    bool called = false;
    // The handler runs before add() returns, which the checks below show by not draining the
    // executor first. That also lets it capture locals by reference.
    center->add(makeRequest("b", 1.0), [&](std::exception_ptr e) {
        called = true;
        seen = e;
    });
    EXPECT_TRUE(called);
    EXPECT_TRUE(seen);
    EXPECT_TRUE(pendingIDs().empty());
    // Refused requests are still recorded as added, but never become pending.
    EXPECT_EQ(center->addedRequests().size(), 2u);
}

TEST_F(UserNotificationCenterTest, BackgroundDeliveryDoesNotAskTheDelegate) {
    authorize();
    app->setScenePhase(ScenePhase::background);
    // Lets the phase change settle before the request is added, so the delivery is judged as one
    // in the background.
    main.runUntilIdle();
    center->add(makeRequest("bg", std::nullopt), nullptr);
    main.runUntilIdle();
    EXPECT_THAT(deliveredIDs(), ::testing::ElementsAre("bg"));
    EXPECT_TRUE(delegate->presented.empty());
}

TEST_F(UserNotificationCenterTest, TapHandsResponseWithActionAndRequestToDelegateOnMain) {
    authorize();
    center->add(makeRequest("turn-showhand:42", 0.5), nullptr);
    // Delivers at once, ahead of the 0.5 s interval, and takes the timer with it, so the same
    // request cannot be delivered again later.
    EXPECT_TRUE(center->deliverPendingRequest("turn-showhand:42"));
    EXPECT_EQ(clock.pendingTimerCount(), 0u);
    // The return value says that a delivered notification with this identifier was found. The
    // delegate receives the response later, on the main executor.
    EXPECT_TRUE(center->respond("turn-showhand:42", "OPEN_GAME"));
    EXPECT_TRUE(delegate->received.empty());
    main.runUntilIdle();
    ASSERT_EQ(delegate->received.size(), 1u);
    const auto& response = delegate->received[0];
    EXPECT_EQ(response.actionIdentifier, "OPEN_GAME");
    EXPECT_EQ(response.notification.request.content.userInfo.json().at("roundId"), 42);
    EXPECT_EQ(center->completedResponseCount(), 1u);
    // Answering takes the notification off the delivered list, which is why a second answer to the
    // same identifier is refused.
    EXPECT_TRUE(deliveredIDs().empty());
    EXPECT_FALSE(center->respond("turn-showhand:42"));
    EXPECT_FALSE(center->deliverPendingRequest("unknown"));
}

TEST_F(UserNotificationCenterTest, PlainTapUsesDefaultAction) {
    authorize();
    center->add(makeRequest("chat-7", std::nullopt), nullptr);
    center->respond("chat-7");
    main.runUntilIdle();
    ASSERT_EQ(center->responses().size(), 1u);
    EXPECT_EQ(center->responses()[0].actionIdentifier, NotificationResponse::defaultActionIdentifier);
}

TEST_F(UserNotificationCenterTest, RepeatingTriggerStaysPendingAndDeliversEachInterval) {
    authorize();
    center->add(makeRequest("r", 60, true), nullptr);
    // Two separate steps of 60 s give two firings. The request stays pending, the second delivery
    // takes the place of the first under the same identifier, and the delegate is asked both
    // times.
    clock.advance(60s);
    clock.advance(60s);
    EXPECT_THAT(pendingIDs(), ::testing::ElementsAre("r"));
    EXPECT_THAT(deliveredIDs(), ::testing::ElementsAre("r"));
    main.runUntilIdle();
    EXPECT_EQ(delegate->presented.size(), 2u);
}

// An interval must be above zero, and a repeating one needs more: 30 s is refused with repeats
// while 60 s is accepted. One that fires once may be as short as 0.5 s.
TEST(TimeIntervalNotificationTriggerTest, RefusesIntervalsThePlatformRefuses) {
    EXPECT_THROW(TimeIntervalNotificationTrigger(0, false), std::invalid_argument);
    EXPECT_THROW(TimeIntervalNotificationTrigger(-1, false), std::invalid_argument);
    EXPECT_THROW(TimeIntervalNotificationTrigger(30, true), std::invalid_argument);
    EXPECT_NO_THROW(TimeIntervalNotificationTrigger(0.5, false));
    EXPECT_NO_THROW(TimeIntervalNotificationTrigger(60, true));
}

TEST_F(UserNotificationCenterTest, ResetDropsQueuedDelegateCallsAndRecords) {
    authorize();
    // Delivered at once, which leaves the question to the delegate waiting on the executor. The
    // second request leaves a running timer, so the reset has one of both to drop.
    center->add(makeRequest("a", std::nullopt), nullptr);
    center->add(makeRequest("b", 1.0), nullptr);
    center->reset();
    // The fixture still owns the delegate, so a queued call that outlived the reset would show up
    // in `presented`.
    main.runUntilIdle();
    EXPECT_TRUE(delegate->presented.empty());
    EXPECT_TRUE(center->addedRequests().empty());
    EXPECT_EQ(clock.pendingTimerCount(), 0u);
    EXPECT_EQ(center->delegate(), nullptr);
    EXPECT_EQ(center->authorizationStatus(), AuthorizationStatus::notDetermined);
}

// What the system shows hears of each notification that enters the delivered list (with whether the
// app was in the foreground) and of each answer of the delegate, after the delegate's answer is
// recorded; nothing of a notification that may not show; a cancelled observation hears no more,
// and one kept through reset() goes on hearing.
TEST_F(UserNotificationCenterTest, ObserversHearDeliveriesAndTheDelegatesPresentations) {
    // Holds events of both kinds in one list, so their order can be compared too. `presented` is
    // empty for a delivery and carries the raw options for a delegate's answer.
    struct Heard {
        std::string identifier;
        bool inForeground = false;
        std::optional<std::uint32_t> presented;
        bool operator==(const Heard&) const = default;
    };
    std::vector<Heard> heard;
    // Filled from presentations() inside the callback: an empty list would mean that observers
    // were told before the answer was recorded.
    std::vector<std::string> recordedFirst;
    auto observe = [&] {
        return center->observe({.delivered =
                                    [&](const UserNotification& n, bool inForeground) {
                                        heard.push_back({n.request.identifier, inForeground, {}});
                                    },
                                .presented =
                                    [&](const UserNotification& n, NotificationPresentationOptions options) {
                                        // This callback is not told the phase; true is written
                                        // because the delegate is asked in the foreground alone.
                                        heard.push_back({n.request.identifier, true, options.rawValue});
                                        EXPECT_EQ(n.request.content.title, "梭哈轮到你了");
                                        for (const auto& p : center->presentations())
                                            recordedFirst.push_back(p.identifier);
                                    }});
    };
    AnyCancellable observation = observe();
    center->add(makeRequest("denied", std::nullopt), nullptr);  // not authorized: never delivered
    authorize();
    center->add(makeRequest("turn", 0.5), nullptr);
    clock.advance(500ms);
    EXPECT_EQ(heard, (std::vector<Heard>{{"turn", true, {}}}));  // the delegate is asked on the main executor
    main.runUntilIdle();
    const std::uint32_t bannerAndSound =
        (NotificationPresentationOptions::banner() | NotificationPresentationOptions::sound()).rawValue;
    EXPECT_EQ(heard, (std::vector<Heard>{{"turn", true, {}}, {"turn", true, bannerAndSound}}));
    EXPECT_EQ(recordedFirst, (std::vector<std::string>{"turn"}));
    // From here on a delivery reports false for the foreground, and no presentation follows
    // because the delegate is not asked.
    app->setScenePhase(ScenePhase::background);
    main.runUntilIdle();
    heard.clear();
    center->add(makeRequest("away", std::nullopt), nullptr);
    main.runUntilIdle();
    EXPECT_EQ(heard, (std::vector<Heard>{{"away", false, {}}}));
    // Through a reset, and no more once cancelled.
    center->reset();
    // The reset put the status back to undetermined, under which nothing would be delivered or
    // heard.
    center->setAuthorizationStatus(AuthorizationStatus::authorized);
    heard.clear();
    center->add(makeRequest("after-reset", std::nullopt), nullptr);
    EXPECT_EQ(heard, (std::vector<Heard>{{"after-reset", false, {}}}));
    observation.cancel();
    center->add(makeRequest("unheard", std::nullopt), nullptr);
    main.runUntilIdle();
    // Still the one entry from before the cancellation.
    EXPECT_EQ(heard.size(), 1u);
}

// The member answers the system's question himself: every request made while it shows waits for
// the one answer, which the system keeps for the app's next start.
TEST_F(UserNotificationCenterTest, TheMembersAnswerToTheSystemsQuestionCompletesEveryWaitingRequestAndIsKept) {
    varnu::testing::ScratchDirectory dir("notification-question");
    const auto kept = dir.path() / "System" / "notification-authorization";
    for (const bool allow : {true, false}) {
        SCOPED_TRACE(allow ? "allow" : "deny");
        // Without this the second pass would find the decision "authorized" kept by the first and
        // no question would show. It also makes the center create the folder itself, whose mode is
        // checked below.
        std::filesystem::remove_all(dir.path() / "System");
        center->reset();
        center->setMemberAnswers(true);
        center->keepAuthorizationIn(kept);
        // Declared before the observation, so it outlives the token whose callback writes to it.
        std::vector<std::uint64_t> asked;
        AnyCancellable observation = center->observe({.asked = [&](std::uint64_t q) { asked.push_back(q); }});
        EXPECT_FALSE(center->answerAuthorization(true));  // no question shows yet
        // Spawned rather than awaited: both tasks stay suspended until the member answers, and
        // reading a result now would be too early.
        auto first = spawn(main, center->requestAuthorization(AuthorizationOptions::alert()));
        auto second = spawn(main, center->requestAuthorization(AuthorizationOptions::alert() |
                                                               AuthorizationOptions::sound()));
        main.runUntilIdle();
        EXPECT_FALSE(first.isFinished());
        EXPECT_FALSE(second.isFinished());
        // Zero stands for no question, so a showing one has another number. Observers hear that
        // number when it opens and 0 when it closes.
        const std::uint64_t question = center->authorizationQuestion();
        ASSERT_NE(question, 0u);
        EXPECT_EQ(asked, (std::vector<std::uint64_t>{question}));  // asked once for both
        EXPECT_EQ(center->authorizationPromptCount(), 1u);
        EXPECT_EQ(center->authorizationStatus(), AuthorizationStatus::notDetermined);
        // Nothing is written while the question is open; the file appears with the answer.
        EXPECT_FALSE(std::filesystem::exists(kept));

        EXPECT_TRUE(center->answerAuthorization(allow));
        // The opposite answer comes too late: it is refused, and the checks below find the first
        // one in the results, the status and the file.
        EXPECT_FALSE(center->answerAuthorization(!allow));  // answered once
        // The answer is taken at once, but the waiting tasks resume on the executor.
        main.runUntilIdle();
        EXPECT_EQ(first.result(), allow);
        EXPECT_EQ(second.result(), allow);
        EXPECT_EQ(asked, (std::vector<std::uint64_t>{question, 0}));
        EXPECT_EQ(center->authorizationQuestion(), 0u);
        const auto status = allow ? AuthorizationStatus::authorized : AuthorizationStatus::denied;
        EXPECT_EQ(center->authorizationStatus(), status);
        ASSERT_TRUE(readFile(kept));
        EXPECT_EQ(stringFromData(*readFile(kept)), allow ? "authorized" : "denied");
        struct stat file {
        }, folder{};
        ASSERT_EQ(::stat(kept.c_str(), &file), 0);
        ASSERT_EQ(::stat(kept.parent_path().c_str(), &folder), 0);
        // The mask leaves the permission bits without the file type: the owner alone may read and
        // write the file, and the owner alone may enter the folder.
        EXPECT_EQ(file.st_mode & 0777, 0600u);
        EXPECT_EQ(folder.st_mode & 0777, 0700u);

        // The next start of the app finds the decision: nothing is asked again.
        auto later = UserNotificationCenter::create(clock, main, app.get());
        later->setMemberAnswers(true);
        // The kept decision is read here, before any request is made, so the status is already
        // settled on the next line.
        later->keepAuthorizationIn(kept);
        EXPECT_EQ(later->authorizationStatus(), status);
        // In the denying pass this answers false straight from the kept status, still without a
        // prompt.
        EXPECT_EQ(await(later->requestAuthorization(AuthorizationOptions::alert())), allow);
        EXPECT_EQ(later->authorizationPromptCount(), 0u);
        EXPECT_EQ(later->authorizationQuestion(), 0u);
    }
}

TEST_F(UserNotificationCenterTest, AKeptDecisionTheCentreDoesNotKnowIsIgnoredAndAResetAnswersTheWaitingNo) {
    varnu::testing::ScratchDirectory dir("notification-question-kept");
    const auto kept = dir.path() / "notification-authorization";
    // The text must match exactly: a trailing newline is enough to have it ignored, as are an
    // empty file and an oversized one. The explicit length of 11 keeps the inner zero byte and the
    // literal's own terminator (4 + 1 + 5 + 1), where a plain conversion would stop after "auth".
    for (const std::string& text : std::vector<std::string>{"", "granted", "authorized\n", std::string(100000, 'a'),
                                                            std::string("auth\0rized", 11)}) {
        { std::ofstream(kept, std::ios::binary | std::ios::trunc) << text; }
        auto fresh = UserNotificationCenter::create(clock, main, app.get());
        // The temporary stream is destroyed at the end of its statement, so the whole text is in
        // the file before the center reads it.
        fresh->keepAuthorizationIn(kept);
        // Prints the length on failure, since one text is 100000 characters long and another holds
        // zero bytes.
        EXPECT_EQ(fresh->authorizationStatus(), AuthorizationStatus::notDetermined) << text.size();
    }
    // A question left unanswered when the centre is reset: its request completes with no.
    center->setMemberAnswers(true);
    std::vector<std::uint64_t> asked;
    AnyCancellable observation = center->observe({.asked = [&](std::uint64_t q) { asked.push_back(q); }});
    auto waiting = spawn(main, center->requestAuthorization(AuthorizationOptions::alert()));
    main.runUntilIdle();
    ASSERT_EQ(asked.size(), 1u);
    // Closes the open question: the observer, which stays through the reset, hears 0, and the
    // waiting task ends with false instead of hanging.
    center->reset();
    main.runUntilIdle();
    EXPECT_FALSE(waiting.result());
    EXPECT_EQ(asked.back(), 0u);
    // After the reset the scripted decision answers again, without a question.
    EXPECT_TRUE(await(center->requestAuthorization(AuthorizationOptions::alert())));
    // Still the question's number and its closing 0, so the last request opened no question.
    EXPECT_EQ(asked.size(), 2u);
}

}  // namespace
}  // namespace user_notification_center_tests

}  // namespace user_notification_center_tests
