#pragma once
// Private: the serial queue on which a session delivers delegate events and completion handlers,
// one at a time in posting order, on its own thread. Owned by the session's engine.
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace platform::detail {

class DelegateQueue {
public:
    explicit DelegateQueue(std::string name);
    ~DelegateQueue();  // runs what is queued, then ends the thread
    void post(std::function<void()> job);
    bool isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }
    // Ends after the queued jobs; joins unless called on the queue itself.
    void stop();

private:
    // Shared with the thread, so a queue dropped by its own last job stays valid until it returns.
    struct State {
        std::mutex mutex;
        std::condition_variable ready;
        std::deque<std::function<void()>> jobs;
        bool stopping = false;
    };
    static void run(const std::shared_ptr<State>& state);
    std::shared_ptr<State> state_ = std::make_shared<State>();
    std::thread thread_;
};

}  // namespace platform::detail
