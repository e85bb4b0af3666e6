#pragma once
// The subscribers of one subject or published value. send() calls each subscriber outside the
// lock, in subscription order; a subscriber cancelled meanwhile (even by an earlier subscriber in
// the same send) is skipped. Thread-safe.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "Platform/Combine/AnyCancellable.h"

namespace platform::detail {

template <class T>
class SubscriberList : public std::enable_shared_from_this<SubscriberList<T>> {
public:
    struct Entry {
        std::function<void(const T&)> receive;
        std::atomic<bool> active{true};
    };

    // Registers `receive` and returns its token; `first`, when given, is delivered before the
    // token is returned (the current value of a published field or value subject).
    AnyCancellable subscribe(std::function<void(const T&)> receive, const T* first = nullptr) {
        auto entry = std::make_shared<Entry>();
        entry->receive = std::move(receive);
        std::uint64_t id;
        {
            std::lock_guard lock(mutex_);
            id = next_++;
            entries_.emplace(id, entry);
        }
        std::weak_ptr<SubscriberList> weak = this->shared_from_this();
        AnyCancellable token([weak, id, entry] {
            entry->active.store(false, std::memory_order_release);
            if (auto list = weak.lock()) {
                std::lock_guard lock(list->mutex_);
                list->entries_.erase(id);
            }
        });
        if (first && entry->active.load(std::memory_order_acquire)) entry->receive(*first);
        return token;
    }

    void send(const T& value) {
        std::vector<std::shared_ptr<Entry>> snapshot;
        {
            std::lock_guard lock(mutex_);
            snapshot.reserve(entries_.size());
            for (auto& [id, e] : entries_) snapshot.push_back(e);
        }
        for (auto& e : snapshot) {
            if (e->active.load(std::memory_order_acquire)) e->receive(value);
        }
    }

    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return entries_.size();
    }

private:
    mutable std::mutex mutex_;
    std::map<std::uint64_t, std::shared_ptr<Entry>> entries_;
    std::uint64_t next_ = 1;
};

}  // namespace platform::detail
