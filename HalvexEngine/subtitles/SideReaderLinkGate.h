#pragma once
// Tells the subtitle side readers (the forward prefetcher and the native subtitle readers)
// whether the main reader is seeking or producing, so a side reader can give way on the shared
// source connection. Owned by the facade for its whole life and handed to every remux session
// and its producer; each call is one short locked section, callable from any thread.
#include <chrono>
#include <functional>
#include <mutex>

namespace halvex {

class SideReaderLinkGate {
public:
    struct LinkState {
        bool seeking = false;
        bool producing = false;
        bool operator==(const LinkState&) const = default;
    };

    // The pump starts (or resumes) reading the source.
    void beginProducing() {
        std::lock_guard guard(lock_);
        ++producingCount_;
    }
    // The pump parks or finishes; never below 0.
    void endProducing() {
        std::lock_guard guard(lock_);
        if (producingCount_ > 0) --producingCount_;
    }
    // Whether a programmatic, scrub or deferred seek is in flight.
    void setSeeking(bool seeking) {
        std::lock_guard guard(lock_);
        seeking_ = seeking;
    }
    LinkState linkState() const {
        std::lock_guard guard(lock_);
        return LinkState{seeking_, producingCount_ > 0};
    }

private:
    mutable std::mutex lock_;
    bool seeking_ = false;
    long producingCount_ = 0;
};

// How a side reader gives the shared link to the video path: it yields while the probe says the
// video path seeks, and while it produces once the start-up grace is over; after yielding
// `maxYieldSeconds` in a row it reads `takeBackSeconds` without asking, and it asks again every
// `pollNanoseconds` while it yields.
struct SideReaderLinkPolicy {
    std::function<SideReaderLinkGate::LinkState()> probe;
    double startupGraceSeconds = 8;
    double maxYieldSeconds = 60;
    double takeBackSeconds = 10;
    std::chrono::nanoseconds pollNanoseconds = std::chrono::milliseconds(250);
};

}  // namespace halvex
