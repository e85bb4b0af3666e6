#pragma once
// Private: body bytes on their way from the engine thread to whoever consumes them, and the
// window that bounds them. The engine appends; one drain job at a time hands everything pending
// to the delegate as one piece (two buffers take turns, so their capacity is reused instead of
// allocating per piece).
//
// Every byte the engine hands over stays `outstanding` until it is released: when the delegate
// returns from the piece, or, for a byte stream (`releasedByReader`), when its reader takes the
// bytes. Once `outstanding` reaches `window` the engine stops reading the socket (it pauses the
// transfer at its next write), and the release that brings it below the window wakes it through
// `resumeEngine`. So at most `window` plus one socket read is ever held above the socket.
#include <algorithm>
#include <cstddef>
#include <functional>
#include <mutex>

#include "Platform/Foundation/Data.h"

namespace platform::detail {

struct DeliveryBuffer {
    // Delegate tasks: how much the delegate queue may hold before the socket waits.
    static constexpr std::size_t delegateWindow = 8 << 20;

    std::mutex mutex;
    Data pending;
    Data spare;
    bool drainScheduled = false;
    std::size_t outstanding = 0;
    bool engineHeldBack = false;  // the engine stopped reading until a release
    // Set before the task starts:
    std::size_t window = delegateWindow;
    bool releasedByReader = false;
    std::function<void()> resumeEngine;  // set by the engine when the task starts

    // Counts `size` more bytes handed over; true when the engine must now hold back.
    bool handOver(std::size_t size) {
        outstanding += size;
        if (outstanding >= window) engineHeldBack = true;
        return engineHeldBack;
    }

    // Releases `size` bytes (locks itself); wakes a held-back engine once below the window.
    void release(std::size_t size) {
        std::function<void()> wake;
        {
            std::lock_guard lock(mutex);
            outstanding -= std::min(size, outstanding);
            if (engineHeldBack && outstanding < window) {
                engineHeldBack = false;
                wake = resumeEngine;
            }
        }
        if (wake) wake();
    }
};

}  // namespace platform::detail
