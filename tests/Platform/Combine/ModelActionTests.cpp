// Published::modify and the model-action helper: one notification per in-place change; the busy
// flag and the error line of an action on success, failure, handled failure and cancellation.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/Combine/AnyCancellable.h"
#include "Platform/Combine/ModelAction.h"
#include "Platform/Combine/Published.h"
#include "Platform/Concurrency/CheckedContinuation.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Foundation/Error.h"

using platform::CancellationError;
using platform::ModelAction;
using platform::Published;
using platform::Task;

namespace {

// An error with a chosen text that can also declare itself a cancellation. The second argument
// decides which it counts as: ShownError("cancelled", true) must leave the error line untouched,
// while ShownError("余额不足") must put its text there.
class ShownError : public platform::Error {
public:
    explicit ShownError(std::string text, bool cancellation = false)
        : Error(std::move(text)), cancellation_(cancellation) {}
    bool isCancellation() const noexcept override { return cancellation_; }

private:
    bool cancellation_;
};

}  // namespace

TEST(PublishedModify, ChangesInPlaceWithOneNotificationAndGivesTheResult) {
    Published<std::map<std::string, int>> scores;
    std::vector<std::pair<std::map<std::string, int>, std::map<std::string, int>>> seen;  // (delivered, field then)
    // A new subscriber is first given the current value; dropFirst discards that, so seen holds
    // changes alone. Each entry pairs the delivered map with the field read at the same moment,
    // which shows whether the field was updated before or after the notification.
    auto token = scores.publisher().dropFirst().sink([&](const auto& v) { seen.emplace_back(v, scores.get()); });
    const auto* storage = &scores.get();
    scores.modify([](auto& m) { m["a"] = 1; });
    // The key is already there, so emplace keeps the value 1 and its second is false; modify
    // passes the function's own return value out to the caller.
    bool inserted = scores.modify([](auto& m) { return m.emplace("a", 2).second; });  // unchanged: still notifies
    EXPECT_FALSE(inserted);
    EXPECT_EQ(&scores.get(), storage) << "changed in place, not replaced by a copy";
    using Map = std::map<std::string, int>;
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].first, (Map{{"a", 1}}));
    // A plain assignment works the other way round and notifies before it stores. Here the new
    // value exists only once the function has worked on the stored one, so the notification has to
    // follow the change.
    EXPECT_EQ(seen[0].second, (Map{{"a", 1}})) << "the field already holds what subscribers receive";
    EXPECT_EQ(seen[1].first, (Map{{"a", 1}}));
}

// The element is already in the vector when the exception leaves the function, and nothing rolls
// it back. The notification must therefore go out on the throwing path too, or subscribers would
// go on showing an empty vector while the field holds {1}.
TEST(PublishedModify, AChangeThatThrowsStillNotifiesWhatItDid) {
    Published<std::vector<int>> values;
    int notifications = 0;
    auto token = values.publisher().dropFirst().sink([&](const auto&) { ++notifications; });
    EXPECT_THROW(values.modify([](auto& v) {
        v.push_back(1);
        throw std::runtime_error("half done");
    }),
                 std::runtime_error);
    EXPECT_EQ(values.get(), std::vector<int>{1});
    EXPECT_EQ(notifications, 1);
}

namespace {

// The order of the members matters: they are built from top to bottom and destroyed in reverse.
// The action is given busy and errorMessage, so both come before it, and busyToken comes last so
// that its subscription ends before busySeen and busy go. Two closures capture this, so a Model
// must stay where it was built.
struct Model {
    Published<bool> busy{false};
    Published<std::optional<std::string>> errorMessage;
    std::vector<std::string> handled;
    // The action's own failure handler. True means the failure has been dealt with and the error
    // line stays empty; false leaves it to the action to show. An exception_ptr can't be inspected
    // directly, so the handler rethrows it and sorts by type.
    ModelAction action{busy, errorMessage, [this](const std::exception_ptr& error) {
                           try {
                               std::rethrow_exception(error);
                           } catch (const ShownError& e) {
                               if (e.localizedDescription() != "expired") return false;
                               handled.push_back(e.localizedDescription());
                               return true;
                           } catch (...) {
                               // Catches what is not a ShownError, such as a runtime_error or a
                               // thrown int, so that nothing escapes from the handler itself.
                               return false;
                           }
                       }};
    std::vector<bool> busySeen;
    platform::AnyCancellable busyToken = busy.publisher().dropFirst().sink(
        [this](const bool& b) { busySeen.push_back(b); });
};

// The co_return is never reached, but it makes this function a coroutine: the exception is then
// stored in the task and comes out at the caller's co_await. The error is taken by value so that
// the coroutine keeps its own hold on it.
Task<void> failWith(std::exception_ptr error) {
    std::rethrow_exception(error);
    co_return;
}

}  // namespace

TEST(ModelAction, BusyWhileRunningErrorLineForFailuresNothingForCancellations) {
    struct Case {
        const char* name;
        std::exception_ptr error;  // none: the body succeeds
        // The text expected in the error line afterwards; nullopt stands for an empty line.
        std::optional<std::string> shown;
        // What run gives back. It is true only for a body that ended normally: a handled failure
        // and a cancellation show no error, yet still count as not succeeded.
        bool succeeded;
    };
    // The texts come from different places: a ShownError gives its own, a runtime_error its
    // what(), and the thrown 42 has none, so a fixed line appears instead. The two cancellations
    // differ in kind: one is recognised by its type, the other by what isCancellation() answers.
    const std::vector<Case> cases = {
        {"success", nullptr, std::nullopt, true},
        {"area error", std::make_exception_ptr(ShownError("余额不足")), "余额不足", false},
        {"other exception", std::make_exception_ptr(std::runtime_error("disk full")), "disk full", false},
        {"unknown throw", std::make_exception_ptr(42), "未知错误", false},
        {"CancellationError", std::make_exception_ptr(CancellationError()), std::nullopt, false},
        {"error meaning cancelled", std::make_exception_ptr(ShownError("cancelled", true)), std::nullopt, false},
        {"handled failure", std::make_exception_ptr(ShownError("expired")), std::nullopt, false},
    };
    for (const auto& c : cases) {
        platform::MainExecutor main;
        Model model;
        // Gives the start of the run something to clear. Without it, the cases that expect an
        // empty line would pass even if run never touched the line.
        model.errorMessage = std::string("an earlier failure");
        bool busyInside = false;
        auto run = platform::spawn(main, [&]() -> Task<bool> {
            // The body closure is a temporary of this co_await expression, so it lives until run
            // has ended, and the body's coroutine can go on using its captures after a suspension.
            co_return co_await model.action.run([&]() -> Task<void> {
                // Has to be read inside the body, since the flag is down again by the time the
                // test can look.
                busyInside = model.busy.get();
                if (c.error) co_await failWith(c.error);
            });
        });
        // An assertion rather than an expectation, so that result() is not asked of an unfinished
        // task.
        ASSERT_TRUE(main.runUntil([&] { return run.isFinished(); })) << c.name;
        EXPECT_EQ(run.result(), c.succeeded) << c.name;
        EXPECT_TRUE(busyInside) << c.name;
        // Published notifies of equal values too, so a second write of true or false would show up
        // here as an extra entry. The list proves one rise and one fall, on the failing paths as
        // well.
        EXPECT_EQ(model.busySeen, (std::vector<bool>{true, false})) << c.name;
        EXPECT_EQ(model.errorMessage.get(), c.shown) << c.name << ": the line is cleared at the start";
        EXPECT_EQ(model.handled.size(), std::string(c.name) == "handled failure" ? 1u : 0u) << c.name;
    }
}

// The same kind of exception, a runtime_error, is shown in the table test above. Here the task's
// own cancellation decides, not the type of what was thrown.
TEST(ModelAction, ACancelledTaskShowsNoErrorWhateverItsWorkThrew) {
    platform::MainExecutor main;
    Model model;
    // Carries the continuation out of the coroutine, so that the test chooses when and how the
    // suspended body goes on.
    std::shared_ptr<platform::CheckedContinuation<void>> pending;
    auto run = platform::spawn(main, [&]() -> Task<bool> {
        co_return co_await model.action.run([&]() -> Task<void> {
            co_await platform::withCheckedContinuation<void>([&](platform::CheckedContinuation<void> c) {
                pending = std::make_shared<platform::CheckedContinuation<void>>(c);
            });
        });
    });
    // Runs the task up to its suspension; only then is pending set and the flag up.
    main.runUntilIdle();
    ASSERT_TRUE(pending);
    EXPECT_TRUE(model.busy.get());
    // The cancellation has to come before the failure: when the action gets to see the exception,
    // its task must already be marked as cancelled.
    run.cancel();
    pending->resumeThrowing(std::runtime_error("connection reset"));  // how a cancelled transfer may end
    ASSERT_TRUE(main.runUntil([&] { return run.isFinished(); }));
    EXPECT_FALSE(run.result());
    EXPECT_EQ(model.errorMessage.get(), std::nullopt);
    EXPECT_FALSE(model.busy.get());
}

TEST(ModelAction, KeptErrorLineAndReportFailureAlone) {
    platform::MainExecutor main;
    Model model;
    model.errorMessage = std::string("an earlier failure");
    auto run = platform::spawn(main, [&]() -> Task<bool> {
        // With ErrorLine::kept the run does not clear the line at its start, so a successful run
        // leaves an older message standing.
        co_return co_await model.action.run([&]() -> Task<void> { co_return; }, ModelAction::ErrorLine::kept);
    });
    ASSERT_TRUE(main.runUntil([&] { return run.isFinished(); }));
    EXPECT_TRUE(run.result());
    EXPECT_EQ(model.errorMessage.get(), std::optional<std::string>("an earlier failure"));

    // reportFailure sorts errors as run does: a cancellation changes nothing, so the older message
    // survives this call, while the next one replaces it.
    model.action.reportFailure(std::make_exception_ptr(ShownError("cancelled", true)));
    EXPECT_EQ(model.errorMessage.get(), std::optional<std::string>("an earlier failure"));
    model.action.reportFailure(std::make_exception_ptr(ShownError("服务器返回了无法识别的数据")));
    EXPECT_EQ(model.errorMessage.get(), std::optional<std::string>("服务器返回了无法识别的数据"));
    EXPECT_EQ(model.busySeen, (std::vector<bool>{true, false})) << "reportFailure leaves the busy flag alone";
}

// A released run goes on to its end, but the flag stands for the runs begun after the release:
// the released one's end leaves the flag of a later run up.
TEST(ModelAction, AReleasedRunsEndLeavesTheFlagOfALaterRunAlone) {
    platform::MainExecutor main;
    Model model;
    // One continuation for each run, in the order the runs reached their suspension: index 0
    // belongs to first, index 1 to second.
    std::vector<std::shared_ptr<platform::CheckedContinuation<void>>> pending;
    // Kept in a named variable because both coroutines reach their captures through this closure,
    // so it has to outlive them.
    auto held = [&]() -> Task<bool> {
        co_return co_await model.action.run([&]() -> Task<void> {
            co_await platform::withCheckedContinuation<void>([&](platform::CheckedContinuation<void> c) {
                pending.push_back(std::make_shared<platform::CheckedContinuation<void>>(c));
            });
        });
    };
    auto first = platform::spawn(main, held());
    main.runUntilIdle();
    ASSERT_EQ(pending.size(), 1u);
    model.action.releaseRunning();
    EXPECT_FALSE(model.busy.get()) << "the release takes the flag down at once";
    auto second = platform::spawn(main, held());
    main.runUntilIdle();
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_TRUE(model.busy.get());

    pending[0]->resume();
    ASSERT_TRUE(main.runUntil([&] { return first.isFinished(); }));
    EXPECT_TRUE(first.result()) << "a released run still goes on to its end";
    EXPECT_TRUE(model.busy.get()) << "the released run's end took down the later run's flag";

    pending[1]->resume();
    ASSERT_TRUE(main.runUntil([&] { return second.isFinished(); }));
    EXPECT_FALSE(model.busy.get());
    // The first run raises the flag, the release lowers it, the second run raises it and its end
    // lowers it. The end of the released run adds no entry of its own.
    EXPECT_EQ(model.busySeen, (std::vector<bool>{true, false, true, false}));
}

// Runs that overlap (a refresh loop's pass during an add) or nest (an add that refreshes inside it)
// keep the flag up until the last of them ends: the first to end must not take it down under the
// others still on their way.
TEST(ModelAction, TheFlagStaysUpUntilTheLastOfOverlappingOrNestedRunsEnds) {
    for (const bool nested : {false, true}) {
        platform::MainExecutor main;
        Model model;
        std::vector<std::shared_ptr<platform::CheckedContinuation<void>>> pending;
        auto hold = [&]() -> Task<void> {
            co_await platform::withCheckedContinuation<void>([&](platform::CheckedContinuation<void> c) {
                pending.push_back(std::make_shared<platform::CheckedContinuation<void>>(c));
            });
        };
        auto inner = [&]() -> Task<bool> { co_return co_await model.action.run(hold); };
        auto outer = [&]() -> Task<bool> {
            co_return co_await model.action.run([&]() -> Task<void> {
                // In nested mode the outer body first waits for a whole inner run and only then
                // reaches its own hold, so its continuation is stored after the inner one's.
                if (nested) co_await inner();
                co_await hold();
            });
        };
        auto first = platform::spawn(main, outer());
        main.runUntilIdle();
        std::optional<platform::TaskHandle<bool>> second;
        if (!nested) second.emplace(platform::spawn(main, inner()));
        main.runUntilIdle();
        // Nested, the outer run is still waiting inside the inner one and has not reached its own
        // hold, hence one continuation; side by side, both runs are suspended, hence two.
        ASSERT_EQ(pending.size(), nested ? 1u : 2u) << nested;
        EXPECT_TRUE(model.busy.get()) << nested;

        // The nested run (or the one begun second) ends first: the other is still on its way.
        pending.back()->resume();
        // In nested mode this also carries the outer body on to its own hold, which adds the
        // second continuation.
        main.runUntilIdle();
        if (second) {
            EXPECT_TRUE(second->isFinished());
        }
        EXPECT_TRUE(model.busy.get()) << (nested ? "the nested run's end" : "the second run's end")
                                      << " took the flag down while the other run goes on";

        // What is left to resume is the outer run's continuation: the newest when nested, the
        // oldest when the runs were started side by side.
        if (nested) {
            ASSERT_EQ(pending.size(), 2u);
            pending.back()->resume();
        } else {
            pending.front()->resume();
        }
        ASSERT_TRUE(main.runUntil([&] { return first.isFinished(); })) << nested;
        EXPECT_TRUE(first.result()) << nested;
        EXPECT_FALSE(model.busy.get()) << nested << ": the last run's end takes the flag down";
    }
}
