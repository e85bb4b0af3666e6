/*
 * Runs a polling loop in which a worker thread calls step() again and again, at once after a
 * productive step and otherwise after a wait of up to 250 ms. A step handles at most one segment:
 * it checks the distance to the playhead, fetches, decodes and emits. Position is carried between
 * steps by the next index, the end time of the last decoded chunk and a pending discontinuity
 * flag. The object must already be owned by a shared_ptr when start() is called, or the thread
 * finds no reader and ends.
 */
#include "HalvexEngine/audio/LoopbackAudioReader.h"

#include <chrono>

#include <pthread.h>

#include "HalvexEngine/log/EngineLog.h"

namespace halvex {

LoopbackAudioReader::~LoopbackAudioReader() {
    stop();
    // A std::thread destroyed while joinable terminates the process, so one of the two branches
    // has to run.
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id()) {
            thread_.detach();  // the last reference went on the reader's own thread
        } else {
            thread_.join();
        }
    }
}

void LoopbackAudioReader::start() {
    std::weak_ptr<LoopbackAudioReader> weak = weak_from_this();
    thread_ = std::thread([weak] {
        pthread_setname_np(pthread_self(), "com.halvexengi");  // Linux keeps 15 characters
        for (;;) {
            auto reader = weak.lock();
            if (!reader) return;
            {
                std::lock_guard guard(reader->lock_);
                if (reader->stopped_) return;
            }
            if (reader->step()) continue;
            // Declared after `reader`, so it unlocks before the reference is dropped. That may be
            // the last one, and the destructor then takes this same lock in stop().
            std::unique_lock guard(reader->lock_);
            if (reader->stopped_) return;
            reader->condition_.wait_for(guard, std::chrono::milliseconds(250));
        }
    });
}

void LoopbackAudioReader::stop() {
    std::lock_guard guard(lock_);
    stopped_ = true;
    condition_.notify_all();
}

bool LoopbackAudioReader::step() {
    const double playhead = deps_.playhead ? deps_.playhead().value_or(0) : 0;
    if (lastDecodedEndPTS_) {
        // With the playhead at 100, an end below 98 or above 112 re-anchors, 110 to 112 idles, and
        // 98 up to 110 decodes on.
        if (*lastDecodedEndPTS_ < playhead - 2 || *lastDecodedEndPTS_ - playhead > 12) {
            nextIndex_ = deps_.anchorIndex(playhead);
            lastDecodedEndPTS_.reset();
            pendingDiscontinuity_ = true;
            missStreak_ = 0;
            return false;
        }
        if (*lastDecodedEndPTS_ - playhead >= 10) return false;
    }
    const int index = nextIndex_ ? *nextIndex_ : deps_.anchorIndex(playhead);
    nextIndex_ = index;
    if (auto segment = deps_.segmentData(index)) {
        missStreak_ = 0;
        auto init = deps_.initData(index);
        if (!init) return false;
        const auto chunks = deps_.decodeSegment(*init, *segment);
        if (chunks.empty()) {
            EngineLog::emit("[AudioTap] seg" + std::to_string(index) + " yielded no audio, skipping");
            nextIndex_ = index + 1;
            pendingDiscontinuity_ = true;
            return false;
        }
        const double shift = deps_.shiftSeconds ? deps_.shiftSeconds() : 0;
        for (const auto& chunk : chunks) {
            deps_.emit(AudioTapBuffer{chunk.buffer, chunk.ptsSeconds + shift, pendingDiscontinuity_});
            pendingDiscontinuity_ = false;
            lastDecodedEndPTS_ = chunk.ptsSeconds + chunk.buffer->frameLength() / audioTapSampleRate;
        }
        nextIndex_ = index + 1;
        return true;
    }
    if (deps_.highestStoredIndex() < index) {
        missStreak_ = 0;  // not produced yet
        return false;
    }
    // Two misses are retried; the third in a row gives the segment up.
    if (++missStreak_ > 2) {
        EngineLog::emit("[AudioTap] seg" + std::to_string(index) + " evicted, skipping");
        nextIndex_ = index + 1;
        pendingDiscontinuity_ = true;
        missStreak_ = 0;
    }
    return false;
}

}  // namespace halvex
