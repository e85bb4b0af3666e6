#pragma once
// A value bound for the duration of an operation and visible to everything that operation runs:
// the tasks it awaits, the group children and the tasks it spawns (which copy the bindings at
// spawn time). Used for flags such as "this work is the diagnostics upload itself". A TaskLocal
// object is a key, normally a static; it must outlive every task that binds it.
//
//     static platform::TaskLocal<bool> isUploading{false};
//     co_await isUploading.withValue(true, uploadQueue());   // inside: isUploading.get() == true
#include <memory>
#include <type_traits>
#include <utility>

#include "Platform/Concurrency/Task.h"

namespace platform {

template <class T>
class TaskLocal {
public:
    explicit TaskLocal(T defaultValue = T{}) : default_(std::move(defaultValue)) {}
    TaskLocal(const TaskLocal&) = delete;
    TaskLocal& operator=(const TaskLocal&) = delete;

    // The innermost value bound in the calling task, or the default (also outside tasks).
    T get() const {
        for (auto node = detail::currentLocals(); node; node = node->next) {
            if (node->key == this) return *static_cast<const T*>(node->value.get());
        }
        return default_;
    }

    // Runs `operation` in the calling task with this key bound to `value`.
    template <class R>
    Task<R> withValue(T value, Task<R> operation) const {
        auto* self = detail::currentPromise();
        auto bound = std::make_shared<const T>(std::move(value));
        self->locals = std::make_shared<const detail::TaskLocalNode>(
            detail::TaskLocalNode{this, std::shared_ptr<const void>(bound, bound.get()), self->locals});
        if constexpr (std::is_void_v<R>) {
            co_await std::move(operation);
        } else {
            co_return co_await std::move(operation);
        }
    }

private:
    T default_;
};

}  // namespace platform
