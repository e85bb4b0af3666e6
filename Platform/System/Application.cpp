/*
 * Runs the application's events as jobs on the main executor and keeps their results under one
 * mutex. Calls that fire an event go through post, which ties the job to the current generation,
 * so a reset makes jobs still in the queue do nothing. A job changes state under the lock, copies
 * the delegate pointer, releases the lock and then calls the delegate, which may therefore call
 * back into the application. Phase changes take the same path through applyPhase, which goes on to
 * the notification centre and the phase subject. Background-task calls and the plain getters and
 * setters skip the queue and work directly under the lock.
 */
#include "Platform/System/Application.h"

#include "Platform/System/ApplicationNotifications.h"
#include "Platform/System/NotificationCenter.h"

#include "Platform/Concurrency/MainExecutor.h"

namespace platform {

namespace {
ApplicationState stateFor(ScenePhase phase) {
    switch (phase) {
        case ScenePhase::active: return ApplicationState::active;
        case ScenePhase::inactive: return ApplicationState::inactive;
        case ScenePhase::background: return ApplicationState::background;
    }
    // Reached for a value that matches none of the cases, so the function returns something on
    // every path.
    return ApplicationState::active;
}
}  // namespace

Application::Application(Executor& mainExecutor) : executor_(mainExecutor) {
    scenes_.push_back(std::make_shared<WindowScene>());
}

std::shared_ptr<Application> Application::create(Executor& mainExecutor) {
    return std::make_shared<Application>(mainExecutor);
}

Application& Application::shared() {
    // The heap-held pointer is not deleted at exit, so code running during static destruction can
    // still reach the application. It must be a shared_ptr, because post relies on weak_from_this
    // finding an owner.
    static auto* app = new std::shared_ptr<Application>(create(mainExecutor()));
    return **app;
}

// Queues `job` with the generation read at the time of the call. A job posted at generation 0 and
// run after one reset finds 1 and returns without touching the new state.
template <class F>
void Application::post(F job) {
    std::uint64_t generation;
    {
        std::lock_guard lock(mutex_);
        generation = generation_;
    }
    std::weak_ptr<Application> weak = weak_from_this();
    executor_.enqueue([weak, generation, job = std::move(job)]() mutable {
        // The queued job holds a weak pointer, so it does not prolong the application's life; the
        // strong one taken here keeps it alive until the job ends.
        auto self = weak.lock();
        if (!self) return;
        {
            std::lock_guard lock(self->mutex_);
            if (self->generation_ != generation) return;
        }
        // Runs after the lock is released: the jobs lock mutex_ themselves, and std::mutex is not
        // recursive.
        job(*self);
    });
}

void Application::setDelegate(std::shared_ptr<ApplicationDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

std::shared_ptr<ApplicationDelegate> Application::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_;
}

void Application::finishLaunching() {
    post([](Application& app) {
        std::shared_ptr<ApplicationDelegate> delegate;
        {
            std::lock_guard lock(app.mutex_);
            if (app.launched_) return;
            // Set before the delegate is called, so a second queued launch stops at the check
            // above. launchResult() stays empty until the delegate has answered.
            app.launched_ = true;
            delegate = app.delegate_;
        }
        bool result = delegate ? delegate->didFinishLaunching(app) : true;
        std::lock_guard lock(app.mutex_);
        app.launchResult_ = result;
    });
}

std::optional<bool> Application::launchResult() const {
    std::lock_guard lock(mutex_);
    return launchResult_;
}

void Application::setScenePhase(ScenePhase phase) {
    post([phase](Application& app) {
        // Between the foreground and the background the scene always passes through inactive.
        ScenePhase current = app.phase_.load();
        bool crossing = (current == ScenePhase::active && phase == ScenePhase::background) ||
                        (current == ScenePhase::background && phase == ScenePhase::active);
        // From active to background this records inactive, then background; from inactive to
        // background the single step below is enough.
        if (crossing) app.applyPhase(ScenePhase::inactive);
        app.applyPhase(phase);
    });
}

// Performs one step, and does nothing when the phase is already current. On the way from
// background to active, the step to inactive triggers willEnterForeground and the step to active
// triggers didBecomeActive.
void Application::applyPhase(ScenePhase phase) {
    ScenePhase old = phase_.load();
    if (old == phase) return;
    std::shared_ptr<ApplicationDelegate> delegate;
    {
        std::lock_guard lock(mutex_);
        // Stored together with the history entry and before any call out, so the delegate and
        // observers already read the new phase from the application.
        phase_.store(phase);
        phaseHistory_.push_back(phase);
        delegate = delegate_;
    }
    if (delegate) {
        if (old == ScenePhase::active) delegate->willResignActive(*this);
        if (phase == ScenePhase::background) delegate->didEnterBackground(*this);
        if (old == ScenePhase::background) delegate->willEnterForeground(*this);
        if (phase == ScenePhase::active) delegate->didBecomeActive(*this);
    }
    // The same transitions as notifications on the default centre, for observers that do not know
    // the app's delegate (the engine).
    auto& center = NotificationCenter::defaultCenter();
    if (old == ScenePhase::active) center.post(std::string(UIApplicationWillResignActiveNotification));
    if (phase == ScenePhase::background) center.post(std::string(UIApplicationDidEnterBackgroundNotification));
    if (old == ScenePhase::background) center.post(std::string(UIApplicationWillEnterForegroundNotification));
    if (phase == ScenePhase::active) center.post(std::string(UIApplicationDidBecomeActiveNotification));
    // Sent last, so subscribers run after the delegate and the notification observers have handled
    // the step.
    phaseSubject_.send(phase);
}

ApplicationState Application::applicationState() const { return stateFor(phase_.load()); }

std::vector<ScenePhase> Application::scenePhaseHistory() const {
    std::lock_guard lock(mutex_);
    return phaseHistory_;
}

void Application::registerForRemoteNotifications() {
    std::lock_guard lock(mutex_);
    ++remoteRegistrations_;
}

std::size_t Application::registerForRemoteNotificationsCount() const {
    std::lock_guard lock(mutex_);
    return remoteRegistrations_;
}

bool Application::isRegisteredForRemoteNotifications() const {
    std::lock_guard lock(mutex_);
    return registered_;
}

void Application::deliverDeviceToken(Data token) {
    post([token = std::move(token)](Application& app) {
        std::shared_ptr<ApplicationDelegate> delegate;
        {
            std::lock_guard lock(app.mutex_);
            app.registered_ = true;
            delegate = app.delegate_;
        }
        if (delegate) delegate->didRegisterForRemoteNotifications(app, token);
    });
}

void Application::failRemoteNotificationRegistration(SystemError error) {
    post([error = std::move(error)](Application& app) {
        if (auto delegate = app.delegate()) delegate->didFailToRegisterForRemoteNotifications(app, error);
    });
}

void Application::deliverRemoteNotification(UserInfo payload) {
    post([payload = std::move(payload)](Application& app) {
        auto delegate = app.delegate();
        if (!delegate) return;
        std::weak_ptr<Application> weak = app.weak_from_this();
        // The handler holds the application weakly, so a delegate may keep it and answer later; an
        // answer after the application is gone is dropped.
        delegate->didReceiveRemoteNotification(app, payload, [weak](BackgroundFetchResult result) {
            if (auto self = weak.lock()) {
                std::lock_guard lock(self->mutex_);
                self->remoteResults_.push_back(result);
            }
        });
    });
}

std::vector<BackgroundFetchResult> Application::remoteNotificationResults() const {
    std::lock_guard lock(mutex_);
    return remoteResults_;
}

InterfaceOrientationMask Application::supportedInterfaceOrientations() {
    // Copies the pointer and drops the lock before asking, so the delegate may call locking
    // methods.
    auto delegate = this->delegate();
    return delegate ? delegate->supportedInterfaceOrientations(*this) : InterfaceOrientationMask::allButUpsideDown();
}

std::vector<std::shared_ptr<WindowScene>> Application::connectedScenes() const {
    std::lock_guard lock(mutex_);
    return scenes_;
}

void Application::setConnectedScenes(std::vector<std::shared_ptr<WindowScene>> scenes) {
    std::lock_guard lock(mutex_);
    scenes_ = std::move(scenes);
}

void Application::reset() {
    bool wasActive;
    {
        std::lock_guard lock(mutex_);
        // Invalidates the jobs still queued, since post compares this number before running them.
        ++generation_;
        delegate_.reset();
        launched_ = false;
        launchResult_.reset();
        wasActive = phase_.exchange(ScenePhase::active) == ScenePhase::active;
        phaseHistory_.clear();
        remoteRegistrations_ = 0;
        registered_ = false;
        remoteResults_.clear();
        scenes_ = {std::make_shared<WindowScene>()};
        // nextBackgroundTask_ is left as it is, so an identifier from before the reset cannot end
        // a task begun after it.
        backgroundTasks_.clear();
        refusesBackgroundTasks_ = false;
    }
    // Sent outside the lock, so observers may call the locking getters, and skipped when the phase
    // was already active. The delegate hears no transition for it.
    if (!wasActive) phaseSubject_.send(ScenePhase::active);
}

Application::BackgroundTaskIdentifier Application::beginBackgroundTask(std::string name,
                                                                       std::function<void()> expirationHandler) {
    std::lock_guard lock(mutex_);
    if (refusesBackgroundTasks_) return invalidBackgroundTask;
    // Counting starts at 1, which keeps identifiers apart from invalidBackgroundTask; a refused
    // call uses up no number.
    const BackgroundTaskIdentifier identifier = nextBackgroundTask_++;
    backgroundTasks_.push_back({identifier, std::move(name), std::move(expirationHandler), false});
    return identifier;
}

void Application::endBackgroundTask(BackgroundTaskIdentifier identifier) {
    std::lock_guard lock(mutex_);
    std::erase_if(backgroundTasks_, [&](const BackgroundTaskRecord& task) { return task.identifier == identifier; });
}

void Application::setRefusesBackgroundTasks(bool refuses) {
    std::lock_guard lock(mutex_);
    refusesBackgroundTasks_ = refuses;
}

std::vector<std::string> Application::activeBackgroundTaskNames() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto& task : backgroundTasks_) names.push_back(task.name);
    return names;
}

std::size_t Application::expireBackgroundTasks() {
    std::vector<std::function<void()>> handlers;
    {
        std::lock_guard lock(mutex_);
        for (auto& task : backgroundTasks_) {
            if (task.expired) continue;
            // Marked even without a handler, so a later call skips the task. With three tasks of
            // which one has no handler, the first call returns 2 and the next returns 0.
            task.expired = true;
            if (task.expirationHandler) handlers.push_back(task.expirationHandler);
        }
    }
    // The handlers are copies run without the lock, so one may call endBackgroundTask and erase
    // its own record.
    for (auto& handler : handlers) handler();
    return handlers.size();
}

}  // namespace platform
