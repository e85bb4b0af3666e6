#pragma once
// The subscribers of one subject or published value. send() calls each subscriber outside the
// lock, in subscription order; a subscriber cancelled meanwhile (even by an earlier subscriber in
// the same send) is skipped. Thread-safe.
//
// The list does not depend on the value type and is compiled once (Combine.cpp): the app has
// published fields and subjects of well over a hundred value types, and a list of each type would
// instantiate its own map, entries, snapshot, locking and shared ownership in every file that uses
// one. The list holds receivers of a value's address; subscribe() and send() below are its typed
// face, used by the one owner that knows the type.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "Platform/Combine/AnyCancellable.h"

namespace platform::detail {

class SubscriberList : public std::enable_shared_from_this<SubscriberList> {
public:
    static std::shared_ptr<SubscriberList> make();
    ~SubscriberList();
    SubscriberList(const SubscriberList&) = delete;
    SubscriberList& operator=(const SubscriberList&) = delete;

    // Registers `receive` (called with the address of a value) and returns its token; `first`,
    // when given, is delivered before the token is returned (the current value of a published
    // field or value subject).
    AnyCancellable subscribe(std::function<void(const void*)> receive, const void* first);
    void send(const void* value);
    std::size_t count() const;

private:
    SubscriberList();
    struct Entry;
    mutable std::mutex mutex_;
    std::map<std::uint64_t, std::shared_ptr<Entry>> entries_;
    std::uint64_t next_ = 1;
};

// `list` holds receivers of T.
template <class T>
AnyCancellable subscribe(SubscriberList& list, std::function<void(const T&)> receive, const T* first = nullptr) {
    return list.subscribe(
        [receive = std::move(receive)](const void* value) { receive(*static_cast<const T*>(value)); }, first);
}

template <class T>
void send(SubscriberList& list, const T& value) {
    list.send(&value);
}

}  // namespace platform::detail
