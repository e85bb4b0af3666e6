// The type-independent part of Platform/Combine's subscriber lists; the rest is templates.
#include <atomic>
#include <vector>

#include "Platform/Combine/AnyCancellable.h"
#include "Platform/Combine/CurrentValueSubject.h"
#include "Platform/Combine/PassthroughSubject.h"
#include "Platform/Combine/Published.h"
#include "Platform/Combine/detail/SubscriberList.h"

namespace platform::detail {

// Keeps receivers under ids and calls them with an untyped pointer to the value. The list, the
// token and any send under way share each entry, so cancelling in mid-delivery does not free a
// running receiver. The mutex covers the entries alone: receivers run outside it and may
// subscribe, cancel or send again.
struct SubscriberList::Entry {
    std::function<void(const void*)> receive;
    std::atomic<bool> active{true};
};

SubscriberList::SubscriberList() = default;
SubscriberList::~SubscriberList() = default;

// subscribe() calls shared_from_this(), which throws unless a shared_ptr already owns the list.
std::shared_ptr<SubscriberList> SubscriberList::make() {
    return std::shared_ptr<SubscriberList>(new SubscriberList());
}

AnyCancellable SubscriberList::subscribe(std::function<void(const void*)> receive, const void* first) {
    auto entry = std::make_shared<Entry>();
    entry->receive = std::move(receive);
    std::uint64_t id;
    {
        std::lock_guard lock(mutex_);
        id = next_++;
        entries_.emplace(id, entry);
    }
    // Weak, so a token does not keep the list alive; cancelling after the list is gone just clears
    // the flag.
    std::weak_ptr<SubscriberList> weak = shared_from_this();
    AnyCancellable token([weak, id, entry] {
        entry->active.store(false, std::memory_order_release);
        if (auto list = weak.lock()) {
            std::lock_guard lock(list->mutex_);
            list->entries_.erase(id);
        }
    });
    if (first && entry->active.load(std::memory_order_acquire)) entry->receive(first);
    return token;
}

void SubscriberList::send(const void* value) {
    std::vector<std::shared_ptr<Entry>> snapshot;
    {
        std::lock_guard lock(mutex_);
        snapshot.reserve(entries_.size());
        for (auto& [id, e] : entries_) snapshot.push_back(e);
    }
    for (auto& e : snapshot) {
        // When the first receiver cancels the second, the snapshot still holds the second, but its
        // cleared flag skips it.
        if (e->active.load(std::memory_order_acquire)) e->receive(value);
    }
}

std::size_t SubscriberList::count() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

}  // namespace platform::detail
