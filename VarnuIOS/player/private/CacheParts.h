#pragma once
// The private parts of EmbyLocalPlaybackCache shared by its source files.
#include <condition_variable>
#include <memory>
#include <mutex>

#include "VarnuIOS/player/EmbyLocalPlaybackCache.h"
#include "VarnuIOS/player/private/CacheFiles.h"

namespace varnu {

// A piece of a block ready to send: the open block file (checked to have the block's length) and
// the bytes of it to send.
struct EmbyLocalPlaybackCache::OpenPiece {
    cachefiles::FileHandle file;
    std::int64_t offset = 0;
    std::int64_t count = 0;  // at least 1
};

// How far a block download has written its part file, for the gateway bodies that send the bytes
// as they arrive instead of waiting for the whole block. One per download (all its attempts);
// guarded by its own mutex, never held across a file operation or a send.
struct EmbyLocalPlaybackCache::BlockProgress {
    std::mutex mutex;
    std::condition_variable changed;
    int attempt = 0;  // the attempt whose part file `file` reads; 0 before the first
    // A read-only handle of that attempt's part file (it stays readable when the file is renamed
    // into the block or deleted).
    std::shared_ptr<cachefiles::FileHandle> file;
    std::int64_t written = 0;  // bytes of the block in it, from the block's first byte
    bool ended = false;        // the download has ended: its block stored, or failed
    // An eviction behind a reader reached this block while it was still being downloaded (its
    // bytes were already sent, so the reader went on before the block had its file name): the
    // block is evicted again once stored. Guarded by the store's state lock, not by `mutex`.
    bool passedByEviction = false;
    // A new attempt wrote nothing yet into its new part file.
    void beginAttempt(const std::filesystem::path& part) {
        auto handle = std::make_shared<cachefiles::FileHandle>(part);
        std::lock_guard lock(mutex);
        ++attempt;
        written = 0;
        file = *handle ? std::move(handle) : nullptr;
    }
    void wrote(std::int64_t total) {
        {
            std::lock_guard lock(mutex);
            written = total;
        }
        changed.notify_all();
    }
    void end() {
        {
            std::lock_guard lock(mutex);
            ended = true;
        }
        changed.notify_all();
    }
};

}  // namespace varnu
