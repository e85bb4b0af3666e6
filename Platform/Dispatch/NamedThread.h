#pragma once
// A std::jthread with a name and a quality of service: the engine's long-lived threads (the pump,
// an accept loop) and dispatch queues. Linux keeps 15 bytes of a thread name in the kernel (cut at
// a UTF-8 character boundary here); the full name stays available to logs through
// currentThreadName(). Owned by its creator; the destructor requests stop and joins.
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include "Platform/Dispatch/QualityOfService.h"

namespace platform {

class NamedThread {
public:
    NamedThread(std::string name, QualityOfService qos, std::function<void(std::stop_token)> body);
    NamedThread(std::string name, std::function<void(std::stop_token)> body)
        : NamedThread(std::move(name), QualityOfService::defaultQoS, std::move(body)) {}
    ~NamedThread();
    NamedThread(const NamedThread&) = delete;
    NamedThread& operator=(const NamedThread&) = delete;

    const std::string& name() const { return name_; }
    QualityOfService qualityOfService() const { return qos_; }
    std::thread::id id() const { return thread_.get_id(); }

    void requestStop() { thread_.request_stop(); }
    // Waits for the body to return (idempotent; not from the thread itself).
    void join();
    // Lets the body run on without this object (for a thread whose own work ends its owner): the
    // object then neither joins nor waits. Idempotent.
    void detach();

private:
    std::string name_;
    QualityOfService qos_;
    std::jthread thread_;
};

namespace detail {
void startDetachedThread(std::string name, QualityOfService qos, std::function<void()> body);
}  // namespace detail

// Runs `body` on a new thread named `name` that nobody joins, for work handed off a thread that
// must not wait for it: a teardown started on the thread being torn down, a restart off the pump
// thread that reported the exit, a waiter that lasts as long as the process. The thread ends when
// `body` returns. `body` may be move-only; it holds whatever it needs (weakly where its owner may go
// first) and is destroyed on the thread it ran on.
template <class Body>
void startDetachedThread(std::string name, QualityOfService qos, Body&& body) {
    auto held = std::make_shared<std::decay_t<Body>>(std::forward<Body>(body));
    detail::startDetachedThread(std::move(name), qos, [held = std::move(held)] { (*held)(); });
}
template <class Body>
void startDetachedThread(std::string name, Body&& body) {
    startDetachedThread(std::move(name), QualityOfService::defaultQoS, std::forward<Body>(body));
}

// The full name of the calling thread as given to NamedThread (or the kernel's name for threads
// started otherwise), and its quality of service (unspecified for other threads).
std::string currentThreadName();
QualityOfService currentQualityOfService();
// Records a new quality of service for the calling thread (a thread that lowers itself while far
// ahead of its consumer, and raises itself again); currentQualityOfService() then reports it.
void setCurrentQualityOfService(QualityOfService qos);

// The name the kernel keeps: at most 15 bytes, never cutting a UTF-8 character.
std::string kernelThreadName(const std::string& fullName);

}  // namespace platform
