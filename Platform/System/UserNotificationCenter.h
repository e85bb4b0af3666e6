#pragma once
// The user-notification centre (the platform's current notification centre): authorization,
// categories, local notification requests and their delivery, and the delegate that hears of
// foreground arrivals and of the member's answers. A recording stand-in: it keeps every request
// the app makes, and tests, the process entry and the window host fire what the system would:
// the member's authorization decision (scripted; default: grant), deliveries and taps.
//
// The system's question. A centre told that the member answers (setMemberAnswers) asks as the
// phone does: a request that must ask waits, and the window host shows the system's question
// ("允许" / "不允许") until the member answers it (answerAuthorization). The decision is the
// system's, kept for the app across its starts in the file given to keepAuthorizationIn.
//
// Delivery. A request without a trigger is delivered when it is added; one with a time-interval
// trigger when its interval has passed on the centre's clock (a ManualClock in tests), or at once
// by deliverPendingRequest(). Delivering moves a request from pending to delivered (a repeating
// one stays pending for its next interval) when the authorization status is authorized,
// provisional or ephemeral; otherwise the request leaves the pending list and nothing is shown.
// A notification delivered while the application is not in the background is offered to the
// delegate's willPresent on the main executor, and the answer is recorded (presentations()).
// respond() (a tap) hands the delegate's didReceive the response on the main executor.
//
// What the system shows of the notifications (the window host's banners) hears of them through
// observe(): each delivery, and each answer of the delegate's willPresent.
//
// Threads: every call is thread-safe. Coroutine calls complete without suspending and resume the
// caller on its own executor. Delegate calls run on the main executor given at creation.
//
// One process-wide instance, current(), never destroyed, on the system clock, the process main
// executor and Application::shared(); reset() returns it to its first state for tests (work queued
// before a reset is dropped). create() makes private instances for tests.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Combine/AnyCancellable.h"
#include "Platform/Concurrency/Clock.h"
#include "Platform/Concurrency/Executor.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/System/AuthorizationOptions.h"
#include "Platform/System/AuthorizationStatus.h"
#include "Platform/System/NotificationCategory.h"
#include "Platform/System/NotificationPresentationOptions.h"
#include "Platform/System/NotificationRequest.h"
#include "Platform/System/NotificationResponse.h"
#include "Platform/System/NotificationSettings.h"
#include "Platform/System/SystemError.h"
#include "Platform/System/UserNotification.h"
#include "Platform/System/UserNotificationCenterDelegate.h"

namespace platform {

class Application;
template <class T>
class CheckedContinuation;

class UserNotificationCenter : public std::enable_shared_from_this<UserNotificationCenter> {
public:
    static constexpr std::string_view errorDomain = "UNErrorDomain";

    // A delegate's answer to willPresent.
    struct Presentation {
        std::string identifier;
        NotificationPresentationOptions options;
        bool operator==(const Presentation&) const = default;
    };

    // Use create() or current(); public for make_shared only. `application` null: the shared one.
    UserNotificationCenter(Clock& clock, Executor& mainExecutor, Application* application);
    ~UserNotificationCenter();
    UserNotificationCenter(const UserNotificationCenter&) = delete;
    UserNotificationCenter& operator=(const UserNotificationCenter&) = delete;

    static std::shared_ptr<UserNotificationCenter> create(Clock& clock, Executor& mainExecutor,
                                                          Application* application = nullptr);
    static UserNotificationCenter& current();

    // The delegate is kept alive by the centre.
    void setDelegate(std::shared_ptr<UserNotificationCenterDelegate> delegate);
    std::shared_ptr<UserNotificationCenterDelegate> delegate() const;

    // --- authorization --------------------------------------------------------------------------
    // Records `options`. Throws the scripted authorization error when one is set (nothing changes).
    // While the status is not determined: with the provisional option the status becomes
    // provisional without asking and the answer is true; otherwise the member is asked (counted)
    // and the scripted decision sets authorized (true) or denied (false). A provisional status
    // asked without the provisional option asks again the same way. Any other status answers
    // without asking: true for authorized and ephemeral, false for denied.
    Task<bool> requestAuthorization(AuthorizationOptions options);
    Task<NotificationSettings> notificationSettings();

    AuthorizationStatus authorizationStatus() const;
    void setAuthorizationStatus(AuthorizationStatus status);  // as if changed in the system settings
    void setAuthorizationDecision(bool grant);                // the member's next answers
    // Whether the member answers the system's question himself (shown by the window host) instead
    // of the scripted decision. Off at first and after reset().
    void setMemberAnswers(bool answers);
    // The system's question showing now: its number (each question asked gets the next), 0: none.
    std::uint64_t authorizationQuestion() const;
    // The member's answer to the question showing: the status becomes authorized or denied and
    // every request waiting for it completes with `allow`. False when no question shows.
    bool answerAuthorization(bool allow);
    // Keeps the authorization status in `file` (0600, its folder made 0700): read now (a status the
    // file does not name is ignored), written whenever the status changes. A failed write is noted
    // on standard error; the status in memory stands.
    void keepAuthorizationIn(std::filesystem::path file);
    void setAuthorizationError(std::optional<SystemError> error);
    std::vector<AuthorizationOptions> authorizationRequests() const;
    std::size_t authorizationPromptCount() const;

    // --- categories -----------------------------------------------------------------------------
    // Replaces the registered categories (one per identifier; a later one of the same identifier wins).
    void setNotificationCategories(std::vector<NotificationCategory> categories);
    // Sorted by identifier.
    std::vector<NotificationCategory> notificationCategories() const;
    std::size_t setNotificationCategoriesCount() const;

    // --- requests -------------------------------------------------------------------------------
    // Adds a request (replacing a pending one with the same identifier), or throws the scripted
    // add error (SystemError), in which case nothing is scheduled. Every attempt is recorded.
    Task<void> add(NotificationRequest request);
    // The same with a completion handler (may be empty) called before returning with null or the error.
    void add(NotificationRequest request, std::function<void(std::exception_ptr)> completionHandler);
    void setAddError(std::optional<SystemError> error);
    std::vector<NotificationRequest> addedRequests() const;

    std::vector<NotificationRequest> pendingNotificationRequests() const;
    std::vector<UserNotification> deliveredNotifications() const;
    void removePendingNotificationRequests(const std::vector<std::string>& identifiers);
    void removeAllPendingNotificationRequests();
    void removeDeliveredNotifications(const std::vector<std::string>& identifiers);
    void removeAllDeliveredNotifications();

    // --- events fired by tests and the window host ------------------------------------------------
    // Delivers the pending request now, whatever its trigger; false when none is pending.
    bool deliverPendingRequest(std::string_view identifier);
    // The member answers the delivered notification `identifier` with `actionIdentifier` (a plain
    // tap: the default action): it leaves the delivered list and the delegate's didReceive is
    // queued. False when no such notification was delivered.
    bool respond(std::string_view identifier,
                 std::string_view actionIdentifier = NotificationResponse::defaultActionIdentifier);
    // Hands any response to the delegate (a notification that tests made up).
    void respond(NotificationResponse response);

    std::vector<Presentation> presentations() const;
    std::vector<NotificationResponse> responses() const;  // handed to the delegate, in order
    std::size_t completedResponseCount() const;           // didReceive completion handlers called

    // --- what the system shows ----------------------------------------------------------------------
    // The system's own side of the notifications, as the window host shows them. `delivered` hears
    // each notification that enters the delivered list, with whether the application was in the
    // foreground then (a notification delivered in the background is shown by the system without
    // asking the delegate); `presented` hears the delegate's answer to willPresent for a foreground
    // one. Either may be empty. Called on the thread that delivered (a trigger's clock, the caller
    // of add or deliverPendingRequest) and on the thread the delegate answered on, with no lock of
    // the centre held. The observation lasts until the token is cancelled or destroyed, through
    // reset() (the system's side is no state of the app's).
    struct Observer {
        // Each may be left out (none: not told).
        std::function<void(const UserNotification&, bool inForeground)> delivered{};
        std::function<void(const UserNotification&, NotificationPresentationOptions)> presented{};
        // The system's question whether the app may send notifications: its number when it comes,
        // 0 once it has been answered.
        std::function<void(std::uint64_t question)> asked{};
    };
    [[nodiscard]] AnyCancellable observe(Observer observer);

    // The clock of time-interval triggers (requests already pending keep their timers).
    void setClock(Clock& clock);

    void reset();

private:
    struct Pending;
    struct State;
    void addRequest(NotificationRequest request);
    bool deliver(std::string_view identifier, std::uint64_t token);
    void schedule(Pending& pending);
    bool isForeground() const;
    std::optional<bool> decideAuthorization(AuthorizationOptions options);
    void awaitAnswer(CheckedContinuation<bool> answer);
    void saveAuthorization();
    void resetState();
    template <class F>
    void postToMain(F job);
    std::vector<std::shared_ptr<const Observer>> observers() const;

    Executor& executor_;
    Application* application_;
    std::unique_ptr<State> state_;
};

}  // namespace platform
