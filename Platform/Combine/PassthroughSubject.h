#pragma once
// A subject without a value of its own: send() hands a value to the current subscribers only.
// Thread-safe; subscribers are called on the sending thread, in subscription order.
#include <memory>

#include "Platform/Combine/Publisher.h"
#include "Platform/Combine/detail/SubscriberList.h"

namespace platform {

template <class T>
class PassthroughSubject {
public:
    PassthroughSubject() : list_(detail::SubscriberList::make()) {}
    PassthroughSubject(const PassthroughSubject&) = delete;
    PassthroughSubject& operator=(const PassthroughSubject&) = delete;

    void send(const T& value) { detail::send(*list_, value); }

    Publisher<T> publisher() const {
        std::weak_ptr<detail::SubscriberList> weak = list_;
        return Publisher<T>([weak](typename Publisher<T>::Receiver receive) {
            auto list = weak.lock();
            return list ? detail::subscribe<T>(*list, std::move(receive)) : AnyCancellable();
        });
    }
    [[nodiscard]] AnyCancellable sink(typename Publisher<T>::Receiver receive) const {
        return detail::subscribe<T>(*list_, std::move(receive));
    }
    std::size_t subscriberCount() const { return list_->count(); }

private:
    std::shared_ptr<detail::SubscriberList> list_;
};

}  // namespace platform
