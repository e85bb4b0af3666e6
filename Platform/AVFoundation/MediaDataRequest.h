#pragma once
// A renderer's pull-model request: the block its client asked to have called on a queue whenever
// the renderer can take more media, until it stops asking. Each signal sends the block of that
// moment to the queue (or calls it there and then, without a queue); it runs only while the
// renderer lives and only if it is still the block asked for: one stopped or replaced before its
// call came round is not called. Thread-safe; the block runs without the request's lock. For the
// sample-buffer renderers.
#include <functional>
#include <memory>
#include <mutex>

#include "Platform/Concurrency/Executor.h"

namespace platform {

class MediaDataRequest {
public:
    void set(Executor* queue, std::function<void()> block) {
        std::lock_guard guard(lock_);
        queue_ = queue;
        block_ = std::make_shared<std::function<void()>>(std::move(block));
    }
    void stop() {
        std::lock_guard guard(lock_);
        queue_ = nullptr;
        block_.reset();
    }
    // `owner` holds this request: it is kept while the block runs, and the call is dropped once it is gone.
    void signal(std::weak_ptr<const void> owner) {
        Executor* queue = nullptr;
        std::shared_ptr<std::function<void()>> block;
        {
            std::lock_guard guard(lock_);
            queue = queue_;
            block = block_;
        }
        if (!block) return;
        auto run = [this, owner = std::move(owner), block] {
            const auto held = owner.lock();
            if (!held) return;
            {
                std::lock_guard guard(lock_);
                if (block_ != block) return;  // stopped or replaced meanwhile
            }
            (*block)();
        };
        if (queue) {
            queue->enqueue(std::move(run));
        } else {
            run();
        }
    }

private:
    std::mutex lock_;
    Executor* queue_ = nullptr;
    std::shared_ptr<std::function<void()>> block_;
};

}  // namespace platform
