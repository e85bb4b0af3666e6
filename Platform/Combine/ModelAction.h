#pragma once
// ModelAction: the one shape of an operation a member starts on a screen model (a button, a form
// submit): a busy flag that is up while it runs, an error line that shows its failure, and silence
// when it was cancelled. Every model keeps one ModelAction per busy flag and writes its operations
// as plain code inside it, so no operation repeats the busy/try/catch block:
//
//     class WalletModel {                                   // main executor only
//     public:
//         platform::Published<bool> busy{false};
//         platform::Published<std::optional<std::string>> errorMessage;
//         platform::Task<void> checkIn();
//     private:
//         platform::ModelAction action_{busy, errorMessage};   // declared after the two fields
//     };
//
//     platform::Task<void> WalletModel::checkIn() {
//         if (alreadyCheckedIn()) co_return;                  // checks that need no request stay outside
//         co_await action_.run([&]() -> platform::Task<void> {
//             PortalMutationResult result = co_await client_->dailyCheckIn();
//             noticeMessage = result.message;                 // success: whatever the body does
//         });
//     }
//
// What run(body) does, in order, on the model's executor:
//  1. `busy` becomes true; the error line is cleared (ErrorLine::cleared, the default) or left as
//     it is (ErrorLine::kept, for refreshes that must not hide an earlier failure).
//  2. The body runs to its end. It changes the model itself on success.
//  3. On failure: nothing is shown when the action was cancelled (the task is cancelled, or the
//     error is a cancellation: platform::isCancellation, so CancellationError and URLError -999
//     alike). Otherwise the failure handler, when set, may take the error (it returns true, for
//     example an expired login that sends the member back to sign-in); if it does not, the error
//     line shows platform::localizedDescription(error).
//  4. `busy` becomes false, on every path, once no other run of this action is still on its way
//     (runs may overlap or nest: an add that refreshes inside it, a refresh loop's pass during an
//     add, and the flag stands for all of them), unless releaseRunning() let go of this run
//     meanwhile.
// run() never throws (a failure is shown, not rethrown) and gives true when the body succeeded.
// It does not refuse to start while `busy` is already true: a model that must not run two at once
// checks `busy` first, as its screen disables the button.
//
// The body: a lambda coroutine, awaited inside run(). Write it inline with reference captures only
// (`[&]` or `[this]`): g++ 12 destroys a lambda that is a temporary inside a co_await expression
// twice, so a lambda that owns values (a string captured by copy) must be a named local first,
// passed as an lvalue. run() refuses other temporaries at compile time.
//
// Confined to the model's executor, like the fields it writes. The fields and the failure handler
// must outlive every run (they are members of the same model).
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "Platform/Combine/Published.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/Error.h"

namespace platform {

class ModelAction {
public:
    // Takes a failure that is not a cancellation; true when it was handled (nothing more shown).
    using FailureHandler = std::function<bool(const std::exception_ptr&)>;
    enum class ErrorLine { cleared, kept };

    ModelAction(Published<bool>& busy, Published<std::optional<std::string>>& errorText, FailureHandler onFailure = {})
        : busy_(&busy), errorText_(&errorText), onFailure_(std::move(onFailure)) {}
    ModelAction(const ModelAction&) = delete;
    ModelAction& operator=(const ModelAction&) = delete;

    template <class Body>
    Task<bool> run(Body&& body, ErrorLine errorLine = ErrorLine::cleared) {
        static_assert(std::is_invocable_r_v<Task<void>, Body&>, "ModelAction::run: the body returns a Task<void>");
        static_assert(std::is_lvalue_reference_v<Body> ||
                          std::is_trivially_destructible_v<std::remove_reference_t<Body>>,
                      "ModelAction::run: capture by reference only, or name the lambda before the co_await (g++ 12 "
                      "destroys temporaries of a co_await expression twice)");
        *busy_ = true;
        ++running_;
        const std::uint64_t release = releases_;
        if (errorLine == ErrorLine::cleared) *errorText_ = std::nullopt;
        std::exception_ptr failure;
        try {
            co_await body();
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) reportFailure(failure);
        if (release == releases_ && --running_ == 0) *busy_ = false;
        co_return !failure;
    }

    // Lets go of the runs on their way: `busy` comes down now, and their ends leave it alone, so
    // it stands for the runs begun after this call only (a model whose earlier runs no longer
    // speak for its screen: another member signed in). The runs themselves go on.
    void releaseRunning() {
        ++releases_;
        running_ = 0;
        if (busy_->get()) *busy_ = false;
    }

    // Step 3 alone, for failures of work that is no action of its own (a poll, a background
    // refresh): silent for a cancellation, else the handler, else the error line.
    void reportFailure(const std::exception_ptr& error) {
        if (!error || isCancelled() || isCancellation(error)) return;
        if (onFailure_ && onFailure_(error)) return;
        *errorText_ = localizedDescription(error);
    }

private:
    Published<bool>* busy_;
    Published<std::optional<std::string>>* errorText_;
    FailureHandler onFailure_;
    std::uint64_t releases_ = 0;
    std::uint64_t running_ = 0;  // the runs begun since the last release and not ended yet
};

}  // namespace platform
