/*
 * Reads the system's clocks and runs timers on one lazily started thread. schedule() and
 * cancelTimer() edit two maps under a mutex, and the thread sleeps until the earliest deadline on
 * the boot clock, then takes that timer out and calls it. Destruction stops the thread and joins
 * it, leaving timers that have not fired unfired.
 */
#include "Platform/Concurrency/SystemClock.h"

#include <cxxabi.h>
#include <pthread.h>
#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>
#include <thread>
#include <typeinfo>
#include <utility>

namespace platform {

namespace {
Clock::Duration readClock(clockid_t id) {
    timespec ts{};
    clock_gettime(id, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}
}  // namespace

struct SystemClock::TimerThread {
    std::mutex mutex;
    std::condition_variable wake;
    // Ordered by deadline, then by ID, so begin() is the next to fire and equal deadlines fire in
    // scheduling order.
    std::map<std::pair<Duration, TimerID>, std::function<void()>> timers;
    struct Waiting {
        Duration deadline;
        const std::type_info* kind;  // the callback's type, which names the code that set it
    };
    // Gives the deadline needed to rebuild a timer's key from its ID alone; both maps hold the
    // same timers whenever the mutex is free.
    std::map<TimerID, Waiting> deadlines;
    TimerID nextID = 1;
    bool stopping = false;
    std::thread thread;

    void loop() {
        std::unique_lock lock(mutex);
        for (;;) {
            if (stopping) return;
            if (timers.empty()) {
                wake.wait(lock);
                continue;
            }
            auto it = timers.begin();
            auto now = readClock(CLOCK_BOOTTIME);
            // With 150 minutes left, undisturbed waits last 60, 60 and 30 minutes, so a suspend
            // delays the next look at the boot clock by at most an hour of running time.
            if (it->first.first > now) {
                // Wait on the monotonic clock; the deadline is re-read against the boot clock after
                // every wake, so time spent suspended is accounted for on the next turn.
                wake.wait_for(lock, std::min<Duration>(it->first.first - now, std::chrono::hours(1)));
                continue;
            }
            auto fire = std::move(it->second);
            // Both entries go before the callback runs, so cancelTimer() returns false once firing
            // has begun. This erase reads the ID through the iterator and must precede the next
            // one.
            deadlines.erase(it->first.second);
            timers.erase(it);
            // Unlocked so that the callback can schedule or cancel timers without deadlocking.
            lock.unlock();
            fire();
            lock.lock();
        }
    }
};

SystemClock::SystemClock() : timers_(std::make_unique<TimerThread>()) {}

SystemClock::~SystemClock() {
    {
        std::lock_guard lock(timers_->mutex);
        timers_->stopping = true;
    }
    timers_->wake.notify_all();
    if (timers_->thread.joinable()) timers_->thread.join();
}

std::chrono::system_clock::time_point SystemClock::now() const { return std::chrono::system_clock::now(); }
Clock::Duration SystemClock::uptime() const { return readClock(CLOCK_MONOTONIC); }
Clock::Duration SystemClock::continuous() const { return readClock(CLOCK_BOOTTIME); }

Clock::TimerID SystemClock::schedule(Duration deadline, std::function<void()> fire) {
    TimerID id;
    {
        std::lock_guard lock(timers_->mutex);
        if (!timers_->thread.joinable()) {
            timers_->thread = std::thread([t = timers_.get()] { t->loop(); });
            pthread_setname_np(timers_->thread.native_handle(), "varnu.timers");
        }
        id = timers_->nextID++;
        // The callback's type must be read before the next line moves the callback away.
        timers_->deadlines.emplace(id, TimerThread::Waiting{deadline, &fire.target_type()});
        timers_->timers.emplace(std::make_pair(deadline, id), std::move(fire));
    }
    // The new timer may be due before the one the thread is waiting for.
    timers_->wake.notify_all();
    return id;
}

bool SystemClock::cancelTimer(TimerID id) {
    std::lock_guard lock(timers_->mutex);
    auto it = timers_->deadlines.find(id);
    if (it == timers_->deadlines.end()) return false;
    timers_->timers.erase(std::make_pair(it->second.deadline, id));
    timers_->deadlines.erase(it);
    return true;
}

std::size_t SystemClock::scheduledTimerCount() const {
    std::lock_guard lock(timers_->mutex);
    return timers_->deadlines.size();
}

std::map<std::string, std::size_t> SystemClock::scheduledTimerKinds() const {
    std::map<const std::type_info*, std::size_t> counts;
    {
        std::lock_guard lock(timers_->mutex);
        for (const auto& [id, waiting] : timers_->deadlines) ++counts[waiting.kind];
    }
    std::map<std::string, std::size_t> named;
    for (const auto& [kind, count] : counts) {
        int status = 0;
        char* demangled = abi::__cxa_demangle(kind->name(), nullptr, nullptr, &status);
        // Adds rather than assigns, since distinct type_info objects can share one name.
        named[status == 0 && demangled ? demangled : kind->name()] += count;
        std::free(demangled);
    }
    return named;
}

SystemClock& systemClock() {
    static auto* clock = new SystemClock();  // never destroyed: its timer thread may run at exit
    return *clock;
}

}  // namespace platform
