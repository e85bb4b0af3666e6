#include "Platform/Dispatch/MemoryPressureSource.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "Platform/Dispatch/NamedThread.h"

namespace platform {

struct MemoryPressureSource::Shared {
    unsigned mask = 0;
    Executor* target = nullptr;
    Handler handler;
    std::mutex stateLock;
    bool resumed = false;
    bool cancelled = false;
    // Held while the handler runs, so that cancel() can wait for a call in progress; recursive so a
    // handler may cancel its own source.
    std::recursive_mutex callLock;
};

namespace {

struct Registry {
    std::mutex lock;
    std::vector<std::weak_ptr<MemoryPressureSource::Shared>> sources;
    std::once_flag watcherStarted;
    std::atomic<bool> watching{false};
};

Registry& registry() {
    static auto* shared = new Registry;  // lives until exit, like the watcher thread
    return *shared;
}

void deliver(MemoryPressureEvent event) {
    std::vector<std::shared_ptr<MemoryPressureSource::Shared>> listening;
    {
        auto& r = registry();
        std::lock_guard guard(r.lock);
        for (const auto& weak : r.sources) {
            if (auto source = weak.lock()) listening.push_back(std::move(source));
        }
    }
    for (auto& source : listening) {
        // The look and the enqueue under one lock: once cancel() has returned, nothing more reaches
        // the source's executor, which may go with its owner.
        std::lock_guard guard(source->stateLock);
        if (!source->resumed || source->cancelled || !(source->mask & static_cast<unsigned>(event))) continue;
        std::weak_ptr<MemoryPressureSource::Shared> weak = source;
        source->target->enqueue([weak, event] {
            auto shared = weak.lock();
            if (!shared) return;
            std::lock_guard call(shared->callLock);
            {
                std::lock_guard guard(shared->stateLock);
                if (shared->cancelled) return;
            }
            if (shared->handler) shared->handler(event);
        });
    }
}

// One trigger on the kernel's memory pressure file: an open descriptor that polls readable-priority
// whenever the stall threshold is crossed within the window. -1 when the kernel has no pressure
// information or refuses the trigger. Windows are whole multiples of 2 s, the only ones the kernel
// grants a process without privileges.
int openTrigger(const char* trigger) {
    const int fd = ::open("/proc/pressure/memory", O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    const std::size_t length = std::strlen(trigger) + 1;  // the kernel reads the terminating NUL too
    if (::write(fd, trigger, length) != static_cast<ssize_t>(length)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void startWatcher() {
    const int warning = openTrigger("some 150000 2000000");
    const int critical = openTrigger("full 150000 2000000");
    if (warning < 0 && critical < 0) return;
    registry().watching = true;
    startDetachedThread("MemoryPressureWatch", QualityOfService::utility, [warning, critical] {
        std::vector<pollfd> watched;
        if (warning >= 0) watched.push_back({warning, POLLPRI, 0});
        if (critical >= 0) watched.push_back({critical, POLLPRI, 0});
        while (!watched.empty()) {
            const int ready = ::poll(watched.data(), watched.size(), -1);
            if (ready < 0) {
                if (errno == EINTR) continue;
                break;
            }
            // A critical stall is a warning too: listeners of either hear of it once, the worse first.
            bool sawCritical = false;
            bool sawWarning = false;
            for (auto it = watched.begin(); it != watched.end();) {
                if (it->revents & (POLLERR | POLLNVAL)) {
                    ::close(it->fd);
                    it = watched.erase(it);
                    continue;
                }
                if (it->revents & POLLPRI) (it->fd == critical ? sawCritical : sawWarning) = true;
                it->revents = 0;
                ++it;
            }
            if (sawCritical) deliver(MemoryPressureEvent::critical);
            if (sawWarning) deliver(MemoryPressureEvent::warning);
        }
        registry().watching = false;
    });
}

}  // namespace

MemoryPressureSource::MemoryPressureSource(std::initializer_list<MemoryPressureEvent> events, Executor& target,
                                           Handler handler)
    : shared_(std::make_shared<Shared>()) {
    for (auto event : events) shared_->mask |= static_cast<unsigned>(event);
    shared_->target = &target;
    shared_->handler = std::move(handler);
}

MemoryPressureSource::~MemoryPressureSource() { cancel(); }

void MemoryPressureSource::resume() {
    {
        std::lock_guard guard(shared_->stateLock);
        if (shared_->resumed || shared_->cancelled) return;
        shared_->resumed = true;
    }
    auto& r = registry();
    {
        std::lock_guard guard(r.lock);
        std::erase_if(r.sources, [](const auto& weak) { return weak.expired(); });
        r.sources.push_back(shared_);
    }
    std::call_once(r.watcherStarted, startWatcher);
}

void MemoryPressureSource::cancel() {
    {
        std::lock_guard guard(shared_->stateLock);
        if (shared_->cancelled) return;
        shared_->cancelled = true;
    }
    // Waits for a handler call that is running on another thread.
    std::lock_guard call(shared_->callLock);
    auto& r = registry();
    std::lock_guard guard(r.lock);
    std::erase_if(r.sources, [this](const auto& weak) {
        auto source = weak.lock();
        return !source || source == shared_;
    });
}

void MemoryPressureSource::simulate(MemoryPressureEvent event) { deliver(event); }

bool MemoryPressureSource::watchesSystem() { return registry().watching; }

}  // namespace platform
