#pragma once
// The application object (the platform's shared application): holds the delegate, the run state
// and the scene phase, records what the app asks of it (remote-notification registration,
// orientation updates through its window scenes) and lets tests, the process entry and the window
// host fire its events: launch, scene-phase changes, device token or registration error, remote
// notification payloads.
//
// Executor: events are delivered on the main executor given at creation (the process main executor
// for shared()). Calls that fire an event may come from any thread; each queues one job there that
// changes the state, calls the delegate and notifies the scene-phase observers, in that order, so
// observers always run on the main executor. Reads and records are thread-safe.
//
// One process-wide instance, shared(), never destroyed; reset() returns it to launch state for
// tests. create() makes private instances for tests.
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Combine/CurrentValueSubject.h"
#include "Platform/Combine/Publisher.h"
#include "Platform/Concurrency/Executor.h"
#include "Platform/Foundation/Data.h"
#include "Platform/System/ApplicationDelegate.h"
#include "Platform/System/ApplicationState.h"
#include "Platform/System/BackgroundFetchResult.h"
#include "Platform/System/InterfaceOrientationMask.h"
#include "Platform/System/ScenePhase.h"
#include "Platform/System/SystemError.h"
#include "Platform/System/UserInfo.h"
#include "Platform/System/WindowScene.h"

namespace platform {

class Application : public std::enable_shared_from_this<Application> {
public:
    // Use create() or shared(); the constructor is public for make_shared only.
    explicit Application(Executor& mainExecutor);
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    static std::shared_ptr<Application> create(Executor& mainExecutor);
    // The process-wide application on the process main executor.
    static Application& shared();

    // Delegate (kept alive by the application). Set it before finishLaunching().
    void setDelegate(std::shared_ptr<ApplicationDelegate> delegate);
    std::shared_ptr<ApplicationDelegate> delegate() const;

    // --- launch -------------------------------------------------------------------------------
    // Queues the launch: the delegate's didFinishLaunching; its answer is kept in launchResult()
    // (true when there is no delegate). A second launch is ignored.
    void finishLaunching();
    std::optional<bool> launchResult() const;

    // --- scene phase and run state --------------------------------------------------------------
    // Starts active (a foreground launch). Queues the change to `phase`: when it differs from the
    // phase at the time the job runs, the scene steps to it, passing through inactive between
    // active and background as the platform's scenes do. At each step the run state follows
    // (active, inactive, background), the delegate hears the platform's transition call (leaving
    // active: willResignActive; reaching background: didEnterBackground; leaving background:
    // willEnterForeground; reaching active: didBecomeActive), then the observers receive the
    // step's phase. An equal phase changes nothing.
    void setScenePhase(ScenePhase phase);
    ScenePhase scenePhase() const { return phase_.load(); }
    ApplicationState applicationState() const;
    // The scene phase: the current value at subscription, then every change; subscribe on the main
    // executor (changes arrive there).
    Publisher<ScenePhase> scenePhasePublisher() const { return phaseSubject_.publisher(); }
    // Every phase the scene entered (intermediate steps too), oldest first; not the initial one.
    std::vector<ScenePhase> scenePhaseHistory() const;

    // --- remote notifications -------------------------------------------------------------------
    // Recorded; nothing is sent anywhere. Tests answer with deliverDeviceToken() or
    // failRemoteNotificationRegistration().
    void registerForRemoteNotifications();
    std::size_t registerForRemoteNotificationsCount() const;
    // True once a device token has been delivered (until reset).
    bool isRegisteredForRemoteNotifications() const;
    // Queue the delegate's didRegisterForRemoteNotifications / didFailToRegister... calls.
    void deliverDeviceToken(Data token);
    void failRemoteNotificationRegistration(SystemError error);
    // Queues the delegate's didReceiveRemoteNotification with `payload`; each completion-handler
    // answer is appended to remoteNotificationResults().
    void deliverRemoteNotification(UserInfo payload);
    std::vector<BackgroundFetchResult> remoteNotificationResults() const;

    // --- orientation ----------------------------------------------------------------------------
    // The delegate's answer (all but upside down without a delegate), asked on the calling thread.
    InterfaceOrientationMask supportedInterfaceOrientations();
    // The connected window scenes: one scene with a key window unless tests change the list.
    std::vector<std::shared_ptr<WindowScene>> connectedScenes() const;
    void setConnectedScenes(std::vector<std::shared_ptr<WindowScene>> scenes);

    // --- background tasks -----------------------------------------------------------------------
    // The platform's begin/end of background execution time. begin answers a new identifier (never
    // 0) or invalidBackgroundTask when the system refuses; the expiration handler (may be empty)
    // runs when the system withdraws the time before the task ended. Ending an unknown or ended
    // identifier does nothing. Any thread.
    using BackgroundTaskIdentifier = std::uint64_t;
    static constexpr BackgroundTaskIdentifier invalidBackgroundTask = 0;
    BackgroundTaskIdentifier beginBackgroundTask(std::string name, std::function<void()> expirationHandler = {});
    void endBackgroundTask(BackgroundTaskIdentifier identifier);
    // Test side: refuse every later begin; the names of the tasks begun and not ended, oldest first;
    // expire them all (each handler runs once, on the calling thread, outside the lock; the tasks
    // stay begun until their owners end them). Returns the number of handlers run.
    void setRefusesBackgroundTasks(bool refuses);
    std::vector<std::string> activeBackgroundTaskNames() const;
    std::size_t expireBackgroundTasks();

    // Back to launch state: no delegate, not launched, active, no records, one fresh scene, no
    // background tasks. Jobs queued before the reset are dropped when they run.
    void reset();

private:
    template <class F>
    void post(F job);
    void applyPhase(ScenePhase phase);

    Executor& executor_;
    mutable std::mutex mutex_;
    std::uint64_t generation_ = 0;
    std::shared_ptr<ApplicationDelegate> delegate_;
    bool launched_ = false;
    std::optional<bool> launchResult_;
    std::atomic<ScenePhase> phase_{ScenePhase::active};
    CurrentValueSubject<ScenePhase> phaseSubject_{ScenePhase::active};
    std::vector<ScenePhase> phaseHistory_;
    std::size_t remoteRegistrations_ = 0;
    bool registered_ = false;
    std::vector<BackgroundFetchResult> remoteResults_;
    std::vector<std::shared_ptr<WindowScene>> scenes_;
    struct BackgroundTaskRecord {
        BackgroundTaskIdentifier identifier = invalidBackgroundTask;
        std::string name;
        std::function<void()> expirationHandler;
        bool expired = false;
    };
    std::vector<BackgroundTaskRecord> backgroundTasks_;
    BackgroundTaskIdentifier nextBackgroundTask_ = 1;
    bool refusesBackgroundTasks_ = false;
};

}  // namespace platform
