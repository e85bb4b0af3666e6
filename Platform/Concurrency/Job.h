#pragma once
// A move-only callable with no arguments: the unit of work every executor queues. Unlike
// std::function it accepts lambdas that own move-only state (unique_ptr, promises, handles).
#include <memory>
#include <type_traits>
#include <utility>

namespace platform {

class Job {
public:
    Job() = default;
    template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, Job>>>
    Job(F&& f) : impl_(std::make_unique<Model<std::decay_t<F>>>(std::forward<F>(f))) {}
    Job(Job&&) noexcept = default;
    Job& operator=(Job&&) noexcept = default;

    explicit operator bool() const { return impl_ != nullptr; }
    void operator()() { impl_->call(); }

private:
    struct Concept {
        virtual ~Concept() = default;
        virtual void call() = 0;
    };
    template <class F>
    struct Model final : Concept {
        explicit Model(F&& f) : fn(std::move(f)) {}
        explicit Model(const F& f) : fn(f) {}
        void call() override { fn(); }
        F fn;
    };
    std::unique_ptr<Concept> impl_;
};

}  // namespace platform
