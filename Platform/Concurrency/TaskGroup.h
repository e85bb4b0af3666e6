#pragma once
// Structured groups of child tasks with an optional bound on how many run at once.
//
//     auto results = co_await withTaskGroup<Check>(3, [&](TaskGroup<Check>& group) -> Task<void> {
//         for (auto& c : candidates) group.addTask([c]() -> Task<Check> { co_return co_await verify(c); });
//         while (auto r = co_await group.next()) record(*r);
//     });
//
// A group lives inside withTaskGroup() and is used only by the task that runs the body. Children
// start in the order they were added; at most `maxRunning` hold a slot at once. A child holds its
// slot until the body has taken its outcome with next(); the slot frees when the body next calls
// next() (or the group drains), so the body records an outcome (and may cancel the group) before
// the next waiting child starts. Waiting children of a cancelled group never start. Children run on the body's executor unless addTask names another, and are
// cancelled with the group, which is cancelled with the task that runs the body. When the body
// throws, the group is cancelled; withTaskGroup always waits for every started child before it
// returns or rethrows. Results of children the body did not take are dropped.
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "Platform/Concurrency/Task.h"
#include "Platform/Concurrency/detail/DetachedTask.h"

namespace platform {

inline constexpr std::size_t unboundedTaskGroup = std::numeric_limits<std::size_t>::max();

template <class T>
class TaskGroup;

namespace detail {

template <class T>
struct GroupState : std::enable_shared_from_this<GroupState<T>>, AbandonDeferral {
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    using Outcome = std::variant<Stored, std::exception_ptr>;
    struct Pending {
        Executor* executor;
        std::function<Task<T>()> make;
    };

    std::mutex mutex;
    std::size_t maxRunning = unboundedTaskGroup;
    std::size_t active = 0;  // started and not ended
    std::size_t held = 0;    // taken by next() since the last release: their slots free on the next call
    std::deque<Pending> pending;
    std::deque<Outcome> finished;
    PromiseBase* waiter = nullptr;  // the body waiting in next() or the drain
    std::shared_ptr<ExecutorLifetime> waiterExecutor;
    std::shared_ptr<CancellationState> cancellation;
    std::shared_ptr<const TaskLocalNode> locals;  // inherited by every child
    PromiseBase* abandoned = nullptr;             // the body's task, abandoned while children still ran

    // The body's task was abandoned: its frames go once no started child uses their locals any
    // more (children still waiting never start: only the body starts them).
    bool deferAbandon(PromiseBase& frame) override {
        std::lock_guard lock(mutex);
        if (active == 0) return false;
        abandoned = &frame;
        return true;
    }

    bool cancelled() const { return cancellation->isCancelled(); }

    // Called with the lock held; returns what to start once unlocked.
    std::vector<Pending> takeStartable() {
        std::vector<Pending> start;
        if (cancelled()) {
            pending.clear();
            return start;
        }
        while (!pending.empty() && active + finished.size() + held < maxRunning) {
            start.push_back(std::move(pending.front()));
            pending.pop_front();
            ++active;
        }
        return start;
    }

    bool exhausted() const { return active == 0 && pending.empty() && finished.empty(); }

    // Whether the body's next() or drain goes on without waiting: an outcome is there, or none will come.
    bool nextIsReady() {
        std::lock_guard lock(mutex);
        return !finished.empty() || exhausted();
    }
    // The body waits for the next outcome in `frame`, unless one came (or none will) meanwhile.
    bool waitForNext(PromiseBase& frame) {
        std::lock_guard lock(mutex);
        if (!finished.empty() || exhausted()) return false;
        waiter = &frame;
        waiterExecutor = frame.executor->lifetime();
        return true;
    }

    // Frees the slots of outcomes the body has taken and starts what fits.
    void releaseHeld() {
        std::vector<Pending> next;
        {
            std::lock_guard lock(mutex);
            held = 0;
            next = takeStartable();
        }
        start(std::move(next));
    }

    void start(std::vector<Pending> items);

    void childEnded(Outcome outcome) {
        PromiseBase* wake = nullptr;
        PromiseBase* abandon = nullptr;
        std::shared_ptr<ExecutorLifetime> wakeOn;
        {
            std::lock_guard lock(mutex);
            --active;
            finished.push_back(std::move(outcome));
            wake = std::exchange(waiter, nullptr);
            wakeOn = std::move(waiterExecutor);
            if (active == 0) abandon = std::exchange(abandoned, nullptr);
        }
        if (wake) resumeOn(wakeOn, *wake);
        if (abandon) abandonTask(*abandon);
    }
};

template <class T>
DetachedTask runGroupChild(std::shared_ptr<GroupState<T>> group, std::function<Task<T>()> make) {
    using Outcome = typename GroupState<T>::Outcome;
    // Abandoned (its executor went while it waited): the group hears of a cancelled child, so the
    // body does not wait for it for ever.
    auto abandoned = [&group, &make] {
        make = nullptr;
        group->childEnded(Outcome(std::in_place_index<1>, std::make_exception_ptr(CancellationError())));
    };
    AbandonGuard<decltype(abandoned)> guard(abandoned);
    std::optional<Outcome> outcome;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await make();
            outcome.emplace(std::in_place_index<0>);
        } else {
            outcome.emplace(std::in_place_index<0>, co_await make());
        }
    } catch (...) {
        outcome.emplace(std::in_place_index<1>, std::current_exception());
    }
    guard.finished();
    make = nullptr;  // release the child's captures before the group learns it ended
    group->childEnded(std::move(*outcome));
}

template <class T>
void GroupState<T>::start(std::vector<Pending> items) {
    for (auto& item : items) {
        auto frame = runGroupChild<T>(this->shared_from_this(), std::move(item.make));
        frame.start(*item.executor, CancellationState::makeChild(cancellation), locals);
    }
}

}  // namespace detail

template <class T>
class TaskGroup {
public:
    // A group of the task of `body`, the frame that waits for every child before it ends.
    TaskGroup(detail::PromiseBase& body, std::size_t maxRunning)
        : executor_(body.executor), state_(std::make_shared<detail::GroupState<T>>()), pin_(body, *state_) {
        state_->maxRunning = maxRunning == 0 ? 1 : maxRunning;
        state_->cancellation = detail::CancellationState::makeChild(body.cancellation);
        state_->locals = detail::currentLocals();
    }
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    // Adds a child made by `make()` (called when the child starts, on its executor; `make` stays
    // alive until the child ends, so a lambda coroutine's captures are safe). Does nothing when the
    // group is cancelled.
    template <class F>
    void addTask(F make) {
        addTask(*executor_, std::move(make));
    }
    template <class F>
    void addTask(Executor& executor, F make) {
        auto shared = std::make_shared<F>(std::move(make));
        std::vector<typename detail::GroupState<T>::Pending> start;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->cancelled()) return;
            state_->pending.push_back({&executor, [shared]() { return (*shared)(); }});
            start = state_->takeStartable();
        }
        state_->start(std::move(start));
    }

    // `co_await group.next()`: the outcome of the next child to end, in the order they end; the
    // child's exception is rethrown here. Gives no value (nullopt, or false for void children) once
    // no child is waiting, running or untaken.
    struct NextAwaiter {
        std::shared_ptr<detail::GroupState<T>> state;
        bool await_ready() {
            state->releaseHeld();
            return state->nextIsReady();
        }
        template <detail::TaskPromiseType P>
        bool await_suspend(std::coroutine_handle<P> h) {
            return state->waitForNext(h.promise());
        }
        auto await_resume() {
            std::unique_lock lock(state->mutex);
            if constexpr (std::is_void_v<T>) {
                if (state->finished.empty()) return false;
                auto outcome = std::move(state->finished.front());
                state->finished.pop_front();
                ++state->held;
                lock.unlock();
                if (outcome.index() == 1) std::rethrow_exception(std::get<1>(outcome));
                return true;
            } else {
                if (state->finished.empty()) return std::optional<T>();
                auto outcome = std::move(state->finished.front());
                state->finished.pop_front();
                ++state->held;
                lock.unlock();
                if (outcome.index() == 1) std::rethrow_exception(std::get<1>(outcome));
                return std::optional<T>(std::move(std::get<0>(outcome)));
            }
        }
    };
    NextAwaiter next() { return NextAwaiter{state_}; }

    // Drops finished outcomes (freeing their slots); suspends until the next child ends; gives
    // whether none is left.
    struct DrainAwaiter {
        std::shared_ptr<detail::GroupState<T>> state;
        bool await_ready() {
            {
                std::lock_guard lock(state->mutex);
                state->finished.clear();
            }
            state->releaseHeld();
            return state->nextIsReady();
        }
        template <detail::TaskPromiseType P>
        bool await_suspend(std::coroutine_handle<P> h) {
            return state->waitForNext(h.promise());
        }
        bool await_resume() {
            std::lock_guard lock(state->mutex);
            return state->exhausted();
        }
    };

    // Cancels every running child and drops the waiting ones.
    void cancelAll() {
        state_->cancellation->cancel();
        std::lock_guard lock(state_->mutex);
        state_->pending.clear();
    }
    bool isCancelled() const { return state_->cancelled(); }

    // Children waiting to start or running.
    std::size_t activeCount() const {
        std::lock_guard lock(state_->mutex);
        return state_->active + state_->pending.size();
    }

    // Waits until every started child has ended, dropping their outcomes.
    Task<void> waitForAll() {
        bool idle = false;
        while (!idle) {
            DrainAwaiter drain{state_};
            idle = co_await drain;
        }
    }

private:
    Executor* executor_;
    std::shared_ptr<detail::GroupState<T>> state_;
    // The children use the body's (and its caller's) locals until they are waited for: the task is
    // not abandoned in between.
    detail::FramePin pin_;
};

// Runs `body` with a new group of children of type T, at most `maxRunning` running at once, and
// gives the body's value once every child has ended. See the header comment for the rules.
template <class T, class Body>
auto withTaskGroup(std::size_t maxRunning, Body body)
    -> Task<typename std::invoke_result_t<Body&, TaskGroup<T>&>::value_type> {
    using R = typename std::invoke_result_t<Body&, TaskGroup<T>&>::value_type;
    TaskGroup<T> group(*detail::currentPromise(), maxRunning);
    std::exception_ptr error;
    if constexpr (std::is_void_v<R>) {
        try {
            co_await body(group);
        } catch (...) {
            error = std::current_exception();
            group.cancelAll();
        }
        co_await group.waitForAll();
        if (error) std::rethrow_exception(error);
    } else {
        std::optional<R> value;
        try {
            value.emplace(co_await body(group));
        } catch (...) {
            error = std::current_exception();
            group.cancelAll();
        }
        co_await group.waitForAll();
        if (error) std::rethrow_exception(error);
        co_return std::move(*value);
    }
}

// Runs every task that `makers` make, at most `maxRunning` at once, in list order, and gives their
// values in list order. The first child error cancels the others, and is rethrown once they ended.
template <class T>
Task<std::vector<T>> collectAll(std::size_t maxRunning, std::vector<std::function<Task<T>()>> makers) {
    using Item = std::pair<std::size_t, T>;
    std::vector<std::optional<T>> slots(makers.size());
    co_await withTaskGroup<Item>(maxRunning, [&](TaskGroup<Item>& group) -> Task<void> {
        for (std::size_t i = 0; i < makers.size(); ++i) {
            group.addTask([i, make = std::move(makers[i])]() -> Task<Item> { co_return Item{i, co_await make()}; });
        }
        while (auto item = co_await group.next()) {
            slots[item->first].emplace(std::move(item->second));
        }
    });
    std::vector<T> values;
    values.reserve(slots.size());
    for (auto& s : slots) values.push_back(std::move(*s));
    co_return values;
}

// Races the tasks that `makers` make, at most `maxRunning` at once, in list order: the first child
// to give a value wins, the others are cancelled (waiting ones never start) and the value is
// returned once they ended. Failed children are skipped; when every child failed, the last error
// is rethrown. No makers give nullopt. A cancelled caller ends with CancellationError.
template <class T>
Task<std::optional<T>> firstSuccess(std::size_t maxRunning, std::vector<std::function<Task<T>()>> makers) {
    co_return co_await withTaskGroup<T>(maxRunning, [&](TaskGroup<T>& group) -> Task<std::optional<T>> {
        for (auto& make : makers) group.addTask(std::move(make));
        std::exception_ptr lastError;
        for (;;) {
            try {
                auto value = co_await group.next();
                if (!value) break;
                group.cancelAll();
                co_return value;
            } catch (...) {
                lastError = std::current_exception();
            }
            checkCancellation();
        }
        checkCancellation();
        if (lastError) std::rethrow_exception(lastError);
        co_return std::nullopt;
    });
}

}  // namespace platform
