#pragma once
// A std::jthread with a name and a quality of service: the engine's long-lived threads (the pump,
// an accept loop) and dispatch queues. Linux keeps 15 bytes of a thread name in the kernel (cut at
// a UTF-8 character boundary here); the full name stays available to logs through
// currentThreadName(). Owned by its creator; the destructor requests stop and joins.
#include <functional>
#include <stop_token>
#include <string>
#include <thread>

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
