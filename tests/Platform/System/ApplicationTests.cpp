/*
 * Drives an Application through launch, scene phases, push registration, notification payloads and
 * orientation queries, then checks what its delegate received and what it recorded. Events such as
 * setScenePhase and finishLaunching queue work on the MainExecutor given to Application::create,
 * and main.runUntilIdle() delivers it on the test thread. Assertions placed before that call show
 * that nothing ran early. The fixture builds a fresh executor, application and delegate for each
 * test, whereas the last test works on the process-wide instance and has to reset it.
 */
#include "Platform/System/Application.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <thread>
#include <vector>

#include "Platform/Concurrency/MainExecutor.h"

namespace application_tests {

using namespace platform;

namespace {

// Records lifecycle callbacks in one list, so their relative order can be compared, and keeps
// tokens, errors and payloads apart so they don't disturb that comparison. There is no locking:
// the lists are filled while the test thread drains the executor and are read on that same thread.
class RecordingDelegate : public ApplicationDelegate {
public:
    std::vector<std::string> calls;
    std::vector<Data> tokens;
    std::vector<std::string> errors;
    std::vector<UserInfo> payloads;
    // The launch test sets this to false, so the recorded answer can't be confused with this
    // default.
    bool launchAnswer = true;
    InterfaceOrientationMask mask = InterfaceOrientationMask::portrait();

    bool didFinishLaunching(Application&) override {
        calls.push_back("didFinishLaunching");
        return launchAnswer;
    }
    void willEnterForeground(Application&) override { calls.push_back("willEnterForeground"); }
    void didBecomeActive(Application&) override { calls.push_back("didBecomeActive"); }
    void willResignActive(Application&) override { calls.push_back("willResignActive"); }
    void didEnterBackground(Application&) override { calls.push_back("didEnterBackground"); }
    // Left out of calls, so asking for orientations doesn't upset a test that compares the exact
    // lifecycle sequence.
    InterfaceOrientationMask supportedInterfaceOrientations(Application&) override { return mask; }
    void didRegisterForRemoteNotifications(Application&, const Data& token) override { tokens.push_back(token); }
    void didFailToRegisterForRemoteNotifications(Application&, const SystemError& error) override {
        errors.push_back(error.localizedDescription());
    }
    void didReceiveRemoteNotification(Application&, const UserInfo& payload,
                                      std::function<void(BackgroundFetchResult)> completion) override {
        payloads.push_back(payload);
        // Answers before returning, so the fetch result is already reported when runUntilIdle()
        // comes back.
        completion(BackgroundFetchResult::newData);
    }
};

class ApplicationTest : public ::testing::Test {
protected:
    // Has to be declared before app, which is created from it. Members are destroyed in reverse
    // order, so the executor also outlasts the fixture's hold on the application.
    MainExecutor main;
    std::shared_ptr<Application> app = Application::create(main);
    // The fixture shares ownership, which lets a test still read the recorded calls after reset()
    // has cleared the application's delegate.
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    void SetUp() override { app->setDelegate(delegate); }
};

TEST_F(ApplicationTest, LaunchCallsDelegateOnceOnMainAndKeepsItsAnswer) {
    delegate->launchAnswer = false;
    app->finishLaunching();
    // Both calls are queued before anything runs, yet a single didFinishLaunching must come out.
    app->finishLaunching();
    EXPECT_FALSE(app->launchResult().has_value());  // nothing before the main executor runs
    main.runUntilIdle();
    EXPECT_THAT(delegate->calls, ::testing::ElementsAre("didFinishLaunching"));
    // An empty optional doesn't equal false, so this passes only if an answer was stored and that
    // answer is false.
    EXPECT_EQ(app->launchResult(), false);
}

TEST_F(ApplicationTest, ScenePhaseTransitionsStepThroughInactiveAndCallDelegateInPlatformOrder) {
    // One transition: calls and steps list what happens on the way from the first phase to the
    // second, not what it took to reach the first.
    struct Case {
        ScenePhase from, to;
        std::vector<std::string> calls;
        std::vector<ScenePhase> steps;
        ApplicationState state;
    };
    using P = ScenePhase;
    // Active and background are not neighbours: going from one to the other must publish inactive
    // in between. Active to background thus gives the steps inactive, background with
    // willResignActive, didEnterBackground. The last row checks that setting the current phase
    // again causes neither calls nor steps.
    const std::vector<Case> cases = {
        {P::active, P::inactive, {"willResignActive"}, {P::inactive}, ApplicationState::inactive},
        {P::active, P::background, {"willResignActive", "didEnterBackground"}, {P::inactive, P::background},
         ApplicationState::background},
        {P::inactive, P::background, {"didEnterBackground"}, {P::background}, ApplicationState::background},
        {P::background, P::inactive, {"willEnterForeground"}, {P::inactive}, ApplicationState::inactive},
        {P::background, P::active, {"willEnterForeground", "didBecomeActive"}, {P::inactive, P::active},
         ApplicationState::active},
        {P::inactive, P::active, {"didBecomeActive"}, {P::active}, ApplicationState::active},
        {P::active, P::active, {}, {}, ApplicationState::active},
    };
    for (const auto& c : cases) {
        // All rows share one application, so this first moves it from where the previous row
        // ended. Row two ends in background and row three starts from inactive, which records a
        // willEnterForeground that the clear() below discards.
        app->setScenePhase(c.from);
        main.runUntilIdle();
        delegate->calls.clear();
        std::vector<ScenePhase> steps;
        // A new subscriber is first handed the current phase, and dropFirst() skips it; without
        // that the active to active row would see one step instead of none. The token is declared
        // after steps and so is destroyed first, ending the subscription before the captured
        // vector goes away.
        auto token = app->scenePhasePublisher().dropFirst().sink([&](const ScenePhase& p) { steps.push_back(p); });
        app->setScenePhase(c.to);
        main.runUntilIdle();
        EXPECT_EQ(delegate->calls, c.calls) << rawValue(c.from) << " -> " << rawValue(c.to);
        EXPECT_EQ(steps, c.steps) << rawValue(c.from) << " -> " << rawValue(c.to);
        EXPECT_EQ(app->applicationState(), c.state);
        EXPECT_EQ(app->scenePhase(), c.to);
    }
}

TEST_F(ApplicationTest, PhaseObserversRunOnTheMainExecutorAfterTheDelegate) {
    std::vector<std::pair<ScenePhase, std::thread::id>> seen;
    std::vector<std::string> order;
    auto token = app->scenePhasePublisher().dropFirst().sink([&](const ScenePhase& phase) {
        seen.emplace_back(phase, std::this_thread::get_id());
        // Notes how many delegate calls had been made when the observer ran, which reveals who
        // came first.
        order.push_back("observer saw delegate calls: " + std::to_string(delegate->calls.size()));
    });
    std::thread firing([&] {
        app->setScenePhase(ScenePhase::inactive);
        app->setScenePhase(ScenePhase::background);
    });
    // Joining first means the assertions below can't race with the two calls.
    firing.join();
    EXPECT_TRUE(seen.empty());  // queued, not delivered on the firing thread
    // Even the readable phase changes only once the executor runs, not when setScenePhase returns.
    EXPECT_EQ(app->scenePhase(), ScenePhase::active);
    main.runUntilIdle();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].first, ScenePhase::inactive);
    EXPECT_EQ(seen[1].first, ScenePhase::background);
    EXPECT_EQ(seen[0].second, std::this_thread::get_id());
    // By the background step the delegate must have had willResignActive and didEnterBackground. A
    // count of 1 would mean the observer ran ahead of the delegate.
    EXPECT_EQ(order[1], "observer saw delegate calls: 2");
    // The history lists phases that were entered, so the initial active is not in it.
    EXPECT_THAT(app->scenePhaseHistory(), ::testing::ElementsAre(ScenePhase::inactive, ScenePhase::background));
}

TEST_F(ApplicationTest, NewPhaseSubscriberGetsCurrentPhaseFirst) {
    app->setScenePhase(ScenePhase::background);
    main.runUntilIdle();
    std::vector<ScenePhase> seen;
    // The executor is not run after this, so the current phase has to arrive during the sink()
    // call itself.
    auto token = app->scenePhasePublisher().sink([&](const ScenePhase& p) { seen.push_back(p); });
    EXPECT_THAT(seen, ::testing::ElementsAre(ScenePhase::background));
}

TEST_F(ApplicationTest, ScenePhaseRawValuesRoundTrip) {
    for (auto phase : {ScenePhase::active, ScenePhase::inactive, ScenePhase::background}) {
        EXPECT_EQ(scenePhaseFromRawValue(rawValue(phase)), phase);
    }
    EXPECT_EQ(rawValue(ScenePhase::background), "background");
    // Unknown text gives an empty optional, and a capital letter is enough to make it unknown.
    EXPECT_FALSE(scenePhaseFromRawValue("Active").has_value());
}

TEST_F(ApplicationTest, RemoteRegistrationIsRecordedAndAnsweredByTests) {
    // Registering is merely counted. The test plays the system's part and supplies the failure or
    // the token, and the registered flag turns true with a token, not with the request.
    app->registerForRemoteNotifications();
    app->registerForRemoteNotifications();
    EXPECT_EQ(app->registerForRemoteNotificationsCount(), 2u);
    EXPECT_FALSE(app->isRegisteredForRemoteNotifications());

    // Failure comes first on purpose: the token that follows must still reach the delegate and
    // leave the application registered.
    app->failRemoteNotificationRegistration(SystemError("NSCocoaErrorDomain", 3010, "no aps-environment"));
    app->deliverDeviceToken(Data{0x00, 0xab, 0x10});
    EXPECT_TRUE(delegate->tokens.empty());
    main.runUntilIdle();
    EXPECT_THAT(delegate->errors, ::testing::ElementsAre("no aps-environment"));
    ASSERT_EQ(delegate->tokens.size(), 1u);
    // The token starts with a zero byte, which would cut it short if it were handled as a C string
    // on the way.
    EXPECT_EQ(delegate->tokens[0], (Data{0x00, 0xab, 0x10}));
    EXPECT_TRUE(app->isRegisteredForRemoteNotifications());
}

TEST_F(ApplicationTest, RemoteNotificationPayloadReachesDelegateAndFetchResultIsRecorded) {
    nlohmann::json payload = {{"route", "chat"}};
    app->deliverRemoteNotification(payload);
    main.runUntilIdle();
    ASSERT_EQ(delegate->payloads.size(), 1u);
    EXPECT_EQ(delegate->payloads[0].json().at("route"), "chat");
    // newData is the value RecordingDelegate passes to its completion, so finding it here shows
    // that the completion leads back to the application's record.
    EXPECT_THAT(app->remoteNotificationResults(), ::testing::ElementsAre(BackgroundFetchResult::newData));
}

TEST_F(ApplicationTest, OrientationsComeFromDelegateAndScenesRecordRequests) {
    delegate->mask = InterfaceOrientationMask::landscape();
    // The mask is a set of bits: landscape is 24 = 8 + 16, and 8 alone is landscapeRight, as
    // checked below. The delegate is asked directly, with no executor run needed.
    EXPECT_EQ(app->supportedInterfaceOrientations().rawValue, 24u);
    app->setDelegate(nullptr);
    // With no delegate a default applies: 26 = 2 + 8 + 16, portrait plus both landscapes in
    // UIKit's bit values.
    EXPECT_EQ(app->supportedInterfaceOrientations().rawValue, 26u);

    auto scenes = app->connectedScenes();
    ASSERT_EQ(scenes.size(), 1u);
    EXPECT_TRUE(scenes[0]->setNeedsUpdateOfSupportedInterfaceOrientations());
    scenes[0]->requestGeometryUpdate(InterfaceOrientationMask::landscapeRight());
    EXPECT_EQ(scenes[0]->supportedOrientationsUpdateCount(), 1u);
    EXPECT_THAT(scenes[0]->geometryUpdateRequests(), ::testing::ElementsAre(InterfaceOrientationMask{8}));

    // A scene built with false turns the update down, and a refused update must not be counted.
    auto noKey = std::make_shared<WindowScene>(false);
    EXPECT_FALSE(noKey->setNeedsUpdateOfSupportedInterfaceOrientations());
    EXPECT_EQ(noKey->supportedOrientationsUpdateCount(), 0u);
}

TEST_F(ApplicationTest, ResetDropsQueuedEventsAndReturnsToLaunchState) {
    app->setScenePhase(ScenePhase::background);
    app->registerForRemoteNotifications();
    // Called before the executor runs, so the phase change above is still waiting in the queue.
    app->reset();
    main.runUntilIdle();
    EXPECT_TRUE(delegate->calls.empty());
    // The empty call list alone would prove little, because reset() also clears the delegate. The
    // phase staying active shows that the queued event itself was dropped.
    EXPECT_EQ(app->scenePhase(), ScenePhase::active);
    EXPECT_EQ(app->registerForRemoteNotificationsCount(), 0u);
    EXPECT_EQ(app->delegate(), nullptr);
    EXPECT_EQ(app->connectedScenes().size(), 1u);
}

TEST(ApplicationSharedTest, SharedInstanceIsOneObjectOnTheProcessMainExecutor) {
    EXPECT_EQ(&Application::shared(), &Application::shared());
    Application::shared().setScenePhase(ScenePhase::inactive);
    // The shared instance queues on the process-wide executor, so that is the one to run here, not
    // one owned by a fixture.
    mainExecutor().runUntilIdle();
    EXPECT_EQ(Application::shared().scenePhase(), ScenePhase::inactive);
    // Leaves the shared instance in its launch state for other tests in the process. The phase is
    // back at once, without another run of the executor.
    Application::shared().reset();
    EXPECT_EQ(Application::shared().scenePhase(), ScenePhase::active);
}

}  // namespace

}  // namespace application_tests
