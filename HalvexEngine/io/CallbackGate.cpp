#include "HalvexEngine/io/private/CallbackGate.h"

#include <algorithm>
#include <vector>

#include "HalvexEngine/io/private/ClockCondition.h"
#include "Platform/Dispatch/ClockedWait.h"

namespace halvex::detail {
namespace {

// The gates whose passes this thread holds, one entry a pass: a thread that shuts a gate while it
// holds one of its passes (the last reference to a reader let go inside a callback) must not wait
// for itself.
std::vector<const CallbackGate*>& passesHeldHere() {
    thread_local std::vector<const CallbackGate*> held;
    return held;
}

}  // namespace

CallbackGate::Pass::~Pass() {
    if (gate_) gate_->leave();
}

CallbackGate::Pass CallbackGate::enter() {
    {
        std::lock_guard guard(mutex_);
        if (shut_) return Pass();
        ++out_;
    }
    passesHeldHere().push_back(this);
    return Pass(this);
}

void CallbackGate::leave() {
    auto& held = passesHeldHere();
    if (auto it = std::find(held.rbegin(), held.rend(), this); it != held.rend()) held.erase(std::next(it).base());
    std::lock_guard guard(mutex_);
    --out_;
    if (shut_) changed_.notify_all();
}

bool CallbackGate::sleepFor(double seconds) {
    const auto deadline = clock_.deadlineAfter(durationFromSeconds(seconds));
    std::unique_lock lock(mutex_);
    return !platform::waitUntil(changed_, lock, clock_, deadline, [&] { return shut_; });
}

void CallbackGate::shut() {
    const auto& held = passesHeldHere();
    const int mine = static_cast<int>(std::count(held.begin(), held.end(), this));
    std::unique_lock lock(mutex_);
    shut_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return out_ <= mine; });
}

bool CallbackGate::isShut() const {
    std::lock_guard guard(mutex_);
    return shut_;
}

}  // namespace halvex::detail
