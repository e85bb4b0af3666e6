/*
 * Plays the system's notification service inside the process: it decides authorization, holds
 * requests until their timers fire, and passes deliveries and responses to the delegate. A request
 * goes from addRequest() through schedule() and deliver() into the delivered list, where respond()
 * takes it out. One non-recursive mutex guards the State: schedule(), saveAuthorization() and
 * resetState() need it held, while observers, delegate calls and waiting continuations run after
 * its release. The centre must be owned by a shared_ptr, because timers and queued jobs hold it
 * weakly.
 */
#include "Platform/System/UserNotificationCenter.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>

#include "Platform/Concurrency/CheckedContinuation.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/SystemClock.h"
#include "Platform/Foundation/AtomicFile.h"
#include "Platform/Foundation/FileLocations.h"
#include "Platform/System/Application.h"
#include "Platform/System/detail/BoundedHistory.h"

namespace platform {

namespace {
using detail::appendBounded;

// Provisional and ephemeral permission count as permission to deliver; notDetermined and denied do
// not.
bool mayShow(AuthorizationStatus status) {
    return status == AuthorizationStatus::authorized || status == AuthorizationStatus::provisional ||
           status == AuthorizationStatus::ephemeral;
}

// The names of the statuses in the file that keeps the system's decision.
constexpr std::pair<AuthorizationStatus, std::string_view> statusNames[] = {
    {AuthorizationStatus::notDetermined, "notDetermined"}, {AuthorizationStatus::denied, "denied"},
    {AuthorizationStatus::authorized, "authorized"},       {AuthorizationStatus::provisional, "provisional"},
    {AuthorizationStatus::ephemeral, "ephemeral"},
};
}  // namespace

struct UserNotificationCenter::Pending {
    NotificationRequest request;
    Clock* clock = nullptr;  // the clock its timer runs on
    // 0 means that no timer is set, as for a request without a trigger.
    Clock::TimerID timer = 0;
    // Tells this scheduling from earlier ones under the same identifier, so a timer callback that
    // comes late finds no match in deliver().
    std::uint64_t token = 0;

    void cancelTimer() {
        // The timer id belongs to the clock that issued it, which may no longer be the centre's
        // clock after setClock(); hence the entry's own clock pointer.
        if (timer) clock->cancelTimer(timer);
        timer = 0;
    }
};

struct UserNotificationCenter::State {
    explicit State(Clock& c) : clock(&c) {}
    mutable std::mutex mutex;
    Clock* clock;
    // Raised by reset(). Jobs queued through postToMain() under an older number are dropped.
    std::uint64_t generation = 0;
    // Starts at 1 because deliver() takes token 0 to mean any scheduling of the identifier.
    std::uint64_t nextToken = 1;
    std::shared_ptr<UserNotificationCenterDelegate> delegate;
    AuthorizationStatus status = AuthorizationStatus::notDetermined;
    // The answer given to a prompt while memberAnswers is false.
    bool grant = true;
    // The member answers the system's question: the question showing (its number, 0: none), the
    // requests waiting for the answer, and where the decision is kept (empty: nowhere).
    bool memberAnswers = false;
    // `questionsAsked` keeps counting through reset(), so a question's number is not used twice by
    // one centre.
    std::uint64_t question = 0, questionsAsked = 0;
    std::vector<CheckedContinuation<bool>> awaitingAnswer;
    std::filesystem::path decisionFile;
    std::optional<SystemError> authorizationError;
    std::vector<AuthorizationOptions> authorizationRequests;
    // Counts questions put to the member, not requests: those joining a showing question, or
    // settled by the current status, add nothing.
    std::size_t prompts = 0;
    std::map<std::string, NotificationCategory> categories;
    std::size_t categoryUpdates = 0;
    std::optional<SystemError> addError;
    // Every request handed to addRequest() goes in here, refused ones included; `pending` holds
    // just those still to be delivered.
    std::vector<NotificationRequest> added;
    std::vector<Pending> pending;
    std::vector<UserNotification> delivered;
    std::vector<Presentation> presentations;
    std::vector<NotificationResponse> responses;
    std::size_t completedResponses = 0;
    std::uint64_t nextObserver = 0;
    std::map<std::uint64_t, std::shared_ptr<const Observer>> observers;  // kept through reset()

    void cancelTimers() {
        for (auto& p : pending) p.cancelTimer();
    }
};

UserNotificationCenter::UserNotificationCenter(Clock& clock, Executor& mainExecutor, Application* application)
    : executor_(mainExecutor), application_(application), state_(std::make_unique<State>(clock)) {}

UserNotificationCenter::~UserNotificationCenter() {
    std::vector<CheckedContinuation<bool>> waiting;
    {
        std::lock_guard lock(state_->mutex);
        state_->cancelTimers();
        // The continuations are taken out under the lock and resumed after it, so resumed code
        // does not run with the mutex held.
        waiting = std::move(state_->awaitingAnswer);
    }
    for (auto& request : waiting) request.resume(false);  // no answer will come
}

std::shared_ptr<UserNotificationCenter> UserNotificationCenter::create(Clock& clock, Executor& mainExecutor,
                                                                       Application* application) {
    return std::make_shared<UserNotificationCenter>(clock, mainExecutor, application);
}

UserNotificationCenter& UserNotificationCenter::current() {
    // The heap-held shared_ptr is not deleted, so the centre stays usable until the process ends,
    // and weak_from_this() works on it as on any centre from create().
    static auto* center = new std::shared_ptr<UserNotificationCenter>(create(systemClock(), mainExecutor()));
    return **center;
}

template <class F>
void UserNotificationCenter::postToMain(F job) {
    std::uint64_t generation;
    {
        std::lock_guard lock(state_->mutex);
        // Remembers the generation at queuing time. If a job is queued in generation 0 and reset()
        // makes it 1 before the job runs, the job is discarded and cannot touch the fresh state.
        generation = state_->generation;
    }
    std::weak_ptr<UserNotificationCenter> weak = weak_from_this();
    executor_.enqueue([weak, generation, job = std::move(job)]() mutable {
        auto self = weak.lock();
        // The centre was destroyed while the job waited in the queue.
        if (!self) return;
        {
            std::lock_guard lock(self->state_->mutex);
            if (self->state_->generation != generation) return;
        }
        // Runs after the check's lock is released, because the jobs take the mutex themselves.
        job(*self);
    });
}

void UserNotificationCenter::setDelegate(std::shared_ptr<UserNotificationCenterDelegate> delegate) {
    std::lock_guard lock(state_->mutex);
    state_->delegate = std::move(delegate);
}

std::shared_ptr<UserNotificationCenterDelegate> UserNotificationCenter::delegate() const {
    std::lock_guard lock(state_->mutex);
    return state_->delegate;
}

// --- authorization ------------------------------------------------------------------------------

// Whether the status asks the member (see requestAuthorization).
namespace {
// A provisional permission can still be raised to a full one: a request without the provisional
// option asks again, while one with it settles for what there is. A denied or authorized status
// does not ask.
bool asksMember(AuthorizationStatus status, bool asksProvisional) {
    return status == AuthorizationStatus::notDetermined ||
           (status == AuthorizationStatus::provisional && !asksProvisional);
}
}  // namespace

std::optional<bool> UserNotificationCenter::decideAuthorization(AuthorizationOptions options) {
    std::lock_guard lock(state_->mutex);
    // Recorded before the error is thrown, so a failed request shows up in authorizationRequests()
    // too.
    appendBounded(state_->authorizationRequests, options);
    if (state_->authorizationError) throw *state_->authorizationError;
    auto& status = state_->status;
    bool asksProvisional = options.contains(AuthorizationOptions::provisional());
    // A first request with the provisional option is granted quietly: it returns true, and the
    // prompt count stays as it was.
    if (status == AuthorizationStatus::notDetermined && asksProvisional) {
        status = AuthorizationStatus::provisional;
        saveAuthorization();
        return true;
    }
    if (asksMember(status, asksProvisional)) {
        // No value tells requestAuthorization() to wait for the member. Prompt count and status
        // are left alone here; awaitAnswer() and answerAuthorization() change them.
        if (state_->memberAnswers) return std::nullopt;
        ++state_->prompts;
        status = state_->grant ? AuthorizationStatus::authorized : AuthorizationStatus::denied;
        saveAuthorization();
        return state_->grant;
    }
    // The status has already settled the matter: denied gives false, authorized gives true, both
    // without a prompt.
    return mayShow(status);
}

// The request waits for the member's answer to the system's question, which comes now unless it
// shows already. (Answered between the decision and here, the request has its answer at once.)
void UserNotificationCenter::awaitAnswer(CheckedContinuation<bool> answer) {
    std::uint64_t asked = 0;
    {
        std::unique_lock lock(state_->mutex);
        // Checked again because the lock was released after decideAuthorization(). The provisional
        // option is passed as false since requests that carry it were settled there and do not get
        // this far.
        if (!state_->memberAnswers || !asksMember(state_->status, false)) {
            const bool allowed = mayShow(state_->status);
            // Released before resuming, since the resumed code may call the centre again.
            lock.unlock();
            answer.resume(allowed);
            return;
        }
        state_->awaitingAnswer.push_back(std::move(answer));
        // A question is showing, so this request shares its answer. Two requests in a row give one
        // prompt and one call to the observers, and both are resumed by the same answer.
        if (state_->question != 0) return;
        ++state_->prompts;
        asked = state_->question = ++state_->questionsAsked;
    }
    // observers() takes the mutex itself, so this loop has to come after the locked block.
    for (const auto& observer : observers())
        if (observer->asked) observer->asked(asked);
}

Task<bool> UserNotificationCenter::requestAuthorization(AuthorizationOptions options) {
    if (const auto decided = decideAuthorization(options)) co_return *decided;
    // After the wait only the local result is read, not the centre: the destructor also resumes
    // waiting requests, and the centre may be gone once they continue.
    const bool allowed = co_await withCheckedContinuation<bool>(
        [this](CheckedContinuation<bool> answer) { awaitAnswer(std::move(answer)); });
    co_return allowed;
}

void UserNotificationCenter::setMemberAnswers(bool answers) {
    std::lock_guard lock(state_->mutex);
    // Governs later requests. A question already showing stays until it is answered or the centre
    // is reset.
    state_->memberAnswers = answers;
}

std::uint64_t UserNotificationCenter::authorizationQuestion() const {
    std::lock_guard lock(state_->mutex);
    return state_->question;
}

bool UserNotificationCenter::answerAuthorization(bool allow) {
    std::vector<CheckedContinuation<bool>> waiting;
    {
        std::lock_guard lock(state_->mutex);
        // Without a showing question there is nothing to answer, so a second answer returns false
        // and leaves the status as the first one set it.
        if (state_->question == 0) return false;
        state_->question = 0;
        state_->status = allow ? AuthorizationStatus::authorized : AuthorizationStatus::denied;
        saveAuthorization();
        waiting = std::move(state_->awaitingAnswer);
        // A moved-from vector has unspecified contents; clearing makes sure the next question
        // starts with no waiters.
        state_->awaitingAnswer.clear();
    }
    for (const auto& observer : observers())
        if (observer->asked) observer->asked(0);
    // Resumed after the observers heard 0, so by the time a waiting request continues, they know
    // that the question is gone.
    for (auto& request : waiting) request.resume(allow);
    return true;
}

void UserNotificationCenter::keepAuthorizationIn(std::filesystem::path file) {
    std::optional<AuthorizationStatus> kept;
    // Read before the lock is taken, so file access does not hold up other callers.
    if (const auto bytes = readFile(file)) {
        const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
        // The whole content must equal a name: "denied" is accepted, "denied" with a line break
        // after it is not. Unknown text or an unreadable file leaves the current status in place.
        for (const auto& [status, name] : statusNames)
            if (text == name) kept = status;
    }
    std::lock_guard lock(state_->mutex);
    state_->decisionFile = std::move(file);
    if (kept) state_->status = *kept;
}

// Writes the status into the decision file, when there is one (the centre's mutex held).
void UserNotificationCenter::saveAuthorization() {
    if (state_->decisionFile.empty()) return;
    std::string_view name;
    for (const auto& [status, text] : statusNames)
        if (status == state_->status) name = text;
    // Failing to write is reported on stderr and goes no further. The status in memory stands, so
    // the caller's decision holds for this run even if it was not kept.
    try {
        FileLocations::createPrivateDirectory(state_->decisionFile.parent_path());
        writeFileAtomically(state_->decisionFile, dataFromString(name));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "notification authorization not kept: %s\n", error.what());
    }
}

Task<NotificationSettings> UserNotificationCenter::notificationSettings() {
    NotificationSettings settings;
    settings.authorizationStatus = authorizationStatus();
    co_return settings;
}

AuthorizationStatus UserNotificationCenter::authorizationStatus() const {
    std::lock_guard lock(state_->mutex);
    return state_->status;
}

void UserNotificationCenter::setAuthorizationStatus(AuthorizationStatus status) {
    std::lock_guard lock(state_->mutex);
    state_->status = status;
    saveAuthorization();
}

void UserNotificationCenter::setAuthorizationDecision(bool grant) {
    std::lock_guard lock(state_->mutex);
    state_->grant = grant;
}

void UserNotificationCenter::setAuthorizationError(std::optional<SystemError> error) {
    std::lock_guard lock(state_->mutex);
    state_->authorizationError = std::move(error);
}

std::vector<AuthorizationOptions> UserNotificationCenter::authorizationRequests() const {
    std::lock_guard lock(state_->mutex);
    return state_->authorizationRequests;
}

std::size_t UserNotificationCenter::authorizationPromptCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->prompts;
}

// --- categories ---------------------------------------------------------------------------------

void UserNotificationCenter::setNotificationCategories(std::vector<NotificationCategory> categories) {
    std::lock_guard lock(state_->mutex);
    state_->categories.clear();
    // The key is read before the contents move: std::move is only a cast, and the assignment comes
    // after the lookup. With duplicate identifiers the last category wins, and the map returns
    // categories sorted by identifier, not in the order given.
    for (auto& category : categories) state_->categories[category.identifier] = std::move(category);
    ++state_->categoryUpdates;
}

std::vector<NotificationCategory> UserNotificationCenter::notificationCategories() const {
    std::lock_guard lock(state_->mutex);
    std::vector<NotificationCategory> result;
    for (auto& [id, category] : state_->categories) result.push_back(category);
    return result;
}

std::size_t UserNotificationCenter::setNotificationCategoriesCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->categoryUpdates;
}

// --- requests -----------------------------------------------------------------------------------

void UserNotificationCenter::schedule(Pending& pending) {
    // Called with the mutex held. Each scheduling gets a new token, also when a repeating request
    // is set up again.
    pending.token = state_->nextToken++;
    pending.timer = 0;
    pending.clock = state_->clock;
    // Nothing to wait for: addRequest() delivers such a request itself once it has released the
    // lock.
    if (!pending.request.trigger) return;
    auto interval = std::chrono::duration_cast<Clock::Duration>(
        std::chrono::duration<double>(pending.request.trigger->timeInterval()));
    std::weak_ptr<UserNotificationCenter> weak = weak_from_this();
    std::string identifier = pending.request.identifier;
    std::uint64_t token = pending.token;
    // The callback takes the mutex in deliver(), so the clock must not run it from inside this
    // call. It carries the identifier and token rather than a pointer, because the entry moves
    // within the vector and may be gone when the timer fires.
    pending.timer = state_->clock->schedule(state_->clock->deadlineAfter(interval), [weak, identifier, token] {
        if (auto self = weak.lock()) self->deliver(identifier, token);
    });
}

void UserNotificationCenter::addRequest(NotificationRequest request) {
    std::optional<std::uint64_t> deliverNow;
    // Copied first, because the request is moved into the pending entry and the name is still
    // needed for the delivery below.
    std::string identifier = request.identifier;
    {
        std::lock_guard lock(state_->mutex);
        appendBounded(state_->added, request);
        // A refused request changes nothing in `pending`: an earlier one with the same identifier
        // keeps its timer.
        if (state_->addError) throw *state_->addError;
        auto& pending = state_->pending;
        auto it = std::find_if(pending.begin(), pending.end(),
                               [&](const Pending& p) { return p.request.identifier == identifier; });
        if (it != pending.end()) {
            // The replaced request's timer must go with it. Should its callback already be under
            // way, the token it carries no longer matches.
            it->cancelTimer();
            pending.erase(it);
        }
        Pending entry;
        entry.request = std::move(request);
        schedule(entry);
        if (!entry.request.trigger) deliverNow = entry.token;
        pending.push_back(std::move(entry));
    }
    // Outside the lock, since deliver() locks again. If another thread replaces the request in
    // between, the token finds no entry and only the replacement is delivered.
    if (deliverNow) deliver(identifier, *deliverNow);
}

Task<void> UserNotificationCenter::add(NotificationRequest request) {
    addRequest(std::move(request));
    co_return;
}

void UserNotificationCenter::add(NotificationRequest request, std::function<void(std::exception_ptr)> completionHandler) {
    std::exception_ptr error;
    try {
        // A request without a trigger is delivered inside this call, so its observers hear of it
        // before the completion handler runs.
        addRequest(std::move(request));
    } catch (const SystemError&) {
        error = std::current_exception();
    }
    // Called on the adding thread, with a null pointer on success. Only a SystemError is passed
    // this way; other exceptions leave through the caller.
    if (completionHandler) completionHandler(error);
}

void UserNotificationCenter::setAddError(std::optional<SystemError> error) {
    std::lock_guard lock(state_->mutex);
    state_->addError = std::move(error);
}

std::vector<NotificationRequest> UserNotificationCenter::addedRequests() const {
    std::lock_guard lock(state_->mutex);
    return state_->added;
}

std::vector<NotificationRequest> UserNotificationCenter::pendingNotificationRequests() const {
    std::lock_guard lock(state_->mutex);
    std::vector<NotificationRequest> result;
    for (auto& p : state_->pending) result.push_back(p.request);
    return result;
}

std::vector<UserNotification> UserNotificationCenter::deliveredNotifications() const {
    std::lock_guard lock(state_->mutex);
    return state_->delivered;
}

void UserNotificationCenter::removePendingNotificationRequests(const std::vector<std::string>& identifiers) {
    std::lock_guard lock(state_->mutex);
    std::erase_if(state_->pending, [&](Pending& p) {
        bool remove = std::find(identifiers.begin(), identifiers.end(), p.request.identifier) != identifiers.end();
        // Done inside the predicate, while the entry still exists and knows its clock and timer
        // id.
        if (remove) p.cancelTimer();
        return remove;
    });
}

void UserNotificationCenter::removeAllPendingNotificationRequests() {
    std::lock_guard lock(state_->mutex);
    state_->cancelTimers();
    state_->pending.clear();
}

void UserNotificationCenter::removeDeliveredNotifications(const std::vector<std::string>& identifiers) {
    std::lock_guard lock(state_->mutex);
    std::erase_if(state_->delivered, [&](const UserNotification& n) {
        return std::find(identifiers.begin(), identifiers.end(), n.request.identifier) != identifiers.end();
    });
}

void UserNotificationCenter::removeAllDeliveredNotifications() {
    std::lock_guard lock(state_->mutex);
    state_->delivered.clear();
}

// --- delivery and answers -----------------------------------------------------------------------

bool UserNotificationCenter::isForeground() const {
    Application& app = application_ ? *application_ : Application::shared();
    // An inactive app counts as foreground, so the delegate is asked then too.
    return app.applicationState() != ApplicationState::background;
}

// Called by timers and immediate adds with their token, and by deliverPendingRequest() with 0. The
// result tells whether a pending request was found, not whether it was shown: without permission
// the request is used up and the answer is still true.
bool UserNotificationCenter::deliver(std::string_view identifier, std::uint64_t token) {
    std::optional<UserNotification> shown;
    {
        std::lock_guard lock(state_->mutex);
        auto& pending = state_->pending;
        auto it = std::find_if(pending.begin(), pending.end(), [&](const Pending& p) {
            return p.request.identifier == identifier && (token == 0 || p.token == token);
        });
        if (it == pending.end()) return false;
        // A copy, because the entry may be erased a few lines below.
        NotificationRequest request = it->request;
        // Delivery by hand comes ahead of the timer, which would otherwise still fire; with a
        // token, the timer has just fired or there was none.
        if (token == 0) it->cancelTimer();
        if (request.trigger && request.trigger->repeats()) {
            // The next interval counts from this delivery. A 60-second request delivered by hand
            // after 20 seconds is next due 60 seconds later, not 40.
            schedule(*it);
        } else {
            pending.erase(it);
        }
        if (!mayShow(state_->status)) return true;
        // One delivered notification per identifier: a repeating request replaces its previous
        // delivery instead of piling up.
        std::erase_if(state_->delivered,
                      [&](const UserNotification& n) { return n.request.identifier == request.identifier; });
        UserNotification notification{Date::fromSystemClock(state_->clock->now()), std::move(request)};
        appendBounded(state_->delivered, notification);
        shown = std::move(notification);
    }
    const bool foreground = isForeground();
    for (const auto& observer : observers())
        if (observer->delivered) observer->delivered(*shown, foreground);
    if (foreground) {
        // Moving the notification out is fine only because the observers above have finished with
        // it. In the background this step is skipped, and the delegate is not asked how to present
        // it.
        postToMain([notification = std::move(*shown)](UserNotificationCenter& center) {
            auto delegate = center.delegate();
            if (!delegate) return;
            std::weak_ptr<UserNotificationCenter> weak = center.weak_from_this();
            // The delegate may answer later, after the centre is gone, hence the weak pointer. A
            // presentation is recorded once the delegate answers, so without a delegate there is
            // none.
            delegate->willPresent(center, notification, [weak, notification](NotificationPresentationOptions options) {
                auto self = weak.lock();
                if (!self) return;
                {
                    std::lock_guard lock(self->state_->mutex);
                    appendBounded(self->state_->presentations, Presentation{notification.request.identifier, options});
                }
                for (const auto& observer : self->observers())
                    if (observer->presented) observer->presented(notification, options);
            });
        });
    }
    return true;
}

bool UserNotificationCenter::deliverPendingRequest(std::string_view identifier) { return deliver(identifier, 0); }

bool UserNotificationCenter::respond(std::string_view identifier, std::string_view actionIdentifier) {
    NotificationResponse response;
    {
        std::lock_guard lock(state_->mutex);
        auto& delivered = state_->delivered;
        auto it = std::find_if(delivered.begin(), delivered.end(),
                               [&](const UserNotification& n) { return n.request.identifier == identifier; });
        if (it == delivered.end()) return false;
        response.notification = *it;
        response.actionIdentifier = std::string(actionIdentifier);
        // Answering removes the notification, so a second response to the same identifier returns
        // false unless it was delivered again.
        delivered.erase(it);
    }
    respond(std::move(response));
    return true;
}

void UserNotificationCenter::respond(NotificationResponse response) {
    postToMain([response = std::move(response)](UserNotificationCenter& center) {
        {
            std::lock_guard lock(center.state_->mutex);
            // Recorded before the delegate is looked up, so responses() lists answers even when no
            // delegate is set.
            appendBounded(center.state_->responses, response);
        }
        auto delegate = center.delegate();
        if (!delegate) return;
        std::weak_ptr<UserNotificationCenter> weak = center.weak_from_this();
        delegate->didReceive(center, response, [weak] {
            if (auto self = weak.lock()) {
                std::lock_guard lock(self->state_->mutex);
                // Counts calls of the completion handler; comparing it with responses() shows
                // whether the delegate has finished.
                ++self->state_->completedResponses;
            }
        });
    });
}

std::vector<UserNotificationCenter::Presentation> UserNotificationCenter::presentations() const {
    std::lock_guard lock(state_->mutex);
    return state_->presentations;
}

std::vector<NotificationResponse> UserNotificationCenter::responses() const {
    std::lock_guard lock(state_->mutex);
    return state_->responses;
}

std::size_t UserNotificationCenter::completedResponseCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->completedResponses;
}

std::vector<std::shared_ptr<const UserNotificationCenter::Observer>> UserNotificationCenter::observers() const {
    std::lock_guard lock(state_->mutex);
    // A snapshot, so callers can notify without the lock. The shared pointers keep an observer
    // alive if it is cancelled during the round, and it may still be called that once.
    std::vector<std::shared_ptr<const Observer>> told;
    for (const auto& [id, observer] : state_->observers) told.push_back(observer);
    return told;
}

AnyCancellable UserNotificationCenter::observe(Observer observer) {
    std::lock_guard lock(state_->mutex);
    const std::uint64_t id = ++state_->nextObserver;
    state_->observers.emplace(id, std::make_shared<const Observer>(std::move(observer)));
    return AnyCancellable([weak = weak_from_this(), id] {
        if (auto self = weak.lock()) {
            std::lock_guard lock(self->state_->mutex);
            self->state_->observers.erase(id);
        }
    });
}

void UserNotificationCenter::setClock(Clock& clock) {
    std::lock_guard lock(state_->mutex);
    // Requests already pending keep the timers of their old clock, so that clock must outlive
    // them. Deliveries take their date from the new clock, and a repeating request moves to it at
    // its next scheduling.
    state_->clock = &clock;
}

void UserNotificationCenter::reset() {
    std::vector<CheckedContinuation<bool>> waiting;
    bool questionShowed = false;
    {
        std::lock_guard lock(state_->mutex);
        waiting = std::move(state_->awaitingAnswer);
        state_->awaitingAnswer.clear();
        questionShowed = state_->question != 0;
        state_->question = 0;
        state_->memberAnswers = false;
        // Forgets only the path: the file keeps the last decision, and later changes are not
        // written until keepAuthorizationIn() is called again.
        state_->decisionFile.clear();
        resetState();
    }
    // A request that waited for the member's answer has none: the question went unanswered.
    if (questionShowed)
        for (const auto& observer : observers())
            if (observer->asked) observer->asked(0);
    // Last of all, so requests continue against a centre that is already reset.
    for (auto& request : waiting) request.resume(false);
}

void UserNotificationCenter::resetState() {
    // Before the entries are cleared, as each holds the clock and id needed to cancel its timer.
    state_->cancelTimers();
    Clock* clock = &systemClock();
    std::uint64_t generation = state_->generation + 1;
    std::uint64_t nextToken = state_->nextToken;
    state_->pending.clear();
    // Re-initialise every field but the mutex.
    state_->clock = clock;
    state_->generation = generation;
    // Carried over rather than restarted at 1, so a late callback from before the reset cannot
    // match a new request with the same identifier.
    state_->nextToken = nextToken;
    state_->delegate.reset();
    state_->status = AuthorizationStatus::notDetermined;
    state_->grant = true;
    state_->authorizationError.reset();
    state_->authorizationRequests.clear();
    state_->prompts = 0;
    state_->categories.clear();
    state_->categoryUpdates = 0;
    state_->addError.reset();
    state_->added.clear();
    state_->delivered.clear();
    state_->presentations.clear();
    state_->responses.clear();
    state_->completedResponses = 0;
}

}  // namespace platform
