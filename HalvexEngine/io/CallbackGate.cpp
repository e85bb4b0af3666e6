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
    // Counted first, then the shut looked at: a shut that comes after the count waits for it, and
    // an enter that comes after the shut sees it (both orders are sequentially consistent).
    out_.fetch_add(1);
    if (shut_.load()) {
        out_.fetch_sub(1);
        std::lock_guard guard(mutex_);
        changed_.notify_all();
        return Pass();
    }
    passesHeldHere().push_back(this);
    return Pass(this);
}

void CallbackGate::leave() {
    auto& held = passesHeldHere();
    if (auto it = std::find(held.rbegin(), held.rend(), this); it != held.rend()) held.erase(std::next(it).base());
    out_.fetch_sub(1);
    if (shut_.load()) {
        std::lock_guard guard(mutex_);  // the shut is waiting or about to look
        changed_.notify_all();
    }
}

bool CallbackGate::sleepFor(double seconds) {
    const auto deadline = clock_.deadlineAfter(durationFromSeconds(seconds));
    std::unique_lock lock(mutex_);
    return !platform::waitUntil(changed_, lock, clock_, deadline, [&] { return shut_.load() || sleepsEnded_.load(); });
}

void CallbackGate::endSleeps() {
    std::lock_guard guard(mutex_);
    sleepsEnded_ = true;
    changed_.notify_all();
}

void CallbackGate::shut() {
    const auto& held = passesHeldHere();
    const int mine = static_cast<int>(std::count(held.begin(), held.end(), this));
    std::unique_lock lock(mutex_);
    shut_ = true;
    changed_.notify_all();  // the sleepers
    changed_.wait(lock, [&] { return out_.load() <= mine; });
}

bool CallbackGate::isShut() const { return shut_.load(); }

}  // namespace halvex::detail
