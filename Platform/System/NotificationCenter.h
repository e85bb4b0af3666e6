#pragma once
// The in-process notification centre (the platform's default notification centre): code posts
// named notifications and observers registered for that name receive them. The app's delegates
// reach its models through it ("varnu.notification.route", ...) and the UI layer posts the
// keyboard notifications on it. Thread-safe: post and observe from any thread.
//
// Delivery: an observer registered without a queue is called synchronously on the posting thread,
// in registration order, before post() returns; one registered with a queue (an executor, usually
// the main executor) receives each notification as a job queued there, in posting order. A token
// cancelled before a queued job runs drops that job; a synchronous observer cancelled on another
// thread while a post is under way may still receive that one post.
//
// Recording: the last `historyLimit` posted notifications are kept for tests (postedNotifications).
// reset() forgets observers and history (tests of the process-wide centre).
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Combine/AnyCancellable.h"
#include "Platform/Combine/Publisher.h"
#include "Platform/Concurrency/Executor.h"
#include "Platform/System/Notification.h"

namespace platform {

class NotificationCenter {
public:
    using Block = std::function<void(const Notification&)>;
    static constexpr std::size_t historyLimit = 1000;

    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // The process-wide centre (never destroyed).
    static NotificationCenter& defaultCenter();

    // Observes notifications named `name`; `queue` null: on the posting thread. The observation
    // lasts until the token is cancelled or destroyed.
    [[nodiscard]] AnyCancellable addObserver(std::string name, Executor* queue, Block block);

    // The notifications named `name` as a publisher (values on the posting thread).
    Publisher<Notification> publisher(std::string name);

    void post(const Notification& notification);
    void post(std::string name, std::any object = {}, UserInfo userInfo = {});

    // Recorded posts, oldest first; with a name, only those of that name.
    std::vector<Notification> postedNotifications() const;
    std::vector<Notification> postedNotifications(std::string_view name) const;
    std::size_t observerCount(std::string_view name) const;

    void reset();

private:
    struct Observer;
    struct State;
    static AnyCancellable observe(const std::shared_ptr<State>& state, std::string name, Executor* queue, Block block);
    std::shared_ptr<State> state_;
};

}  // namespace platform
