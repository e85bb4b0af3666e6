// The scratch model's read, actions and the re-read after a failed action.
#include "VarnuIOS/games/scratch/ScratchGameModel.h"

#include <exception>

#include "Platform/Foundation/ErrorText.h"
#include "VarnuIOS/portal/ScratchServing.h"

namespace varnu {

using platform::Task;

namespace {

std::string scratchFailureText(const std::exception_ptr& failure) { return platform::errorText(failure, "未知错误"); }

}  // namespace

// Says whether an open card takes actions at all; allows() also judges the single action and its
// cell.
bool ScratchGameModel::canOperate() const {
    const auto& shot = snapshot.get();
    return shot && shot->card && shot->card->status == "open" && !busy.get() && !needsReconciliation.get();
}

void ScratchGameModel::reset() {
    // Calls still waiting compare this value after each await, so their late answers are dropped
    // and cannot touch the fresh state.
    generation_ = platform::UUID();
    snapshot = std::nullopt;
    error = std::nullopt;
    needsReconciliation = false;
    busy = false;
}

bool ScratchGameModel::allows(const std::string& action, std::optional<int> position) const {
    if (busy.get() || needsReconciliation.get()) return false;
    if (action != "start" && action != "reveal" && action != "all" && action != "abandon") return false;
    const auto& shot = snapshot.get();
    const bool open = shot && shot->card && shot->card->status == "open";
    // Starting is also allowed before any snapshot has been read.
    if (action == "start") return !open;  // never a new card over an open one
    if (!open) return false;
    if (action != "reveal") return true;
    if (!position) return false;
    for (const auto& cell : shot->card->cells)
        if (cell.position == *position) return !cell.opened;
    // A position the card does not contain is refused.
    return false;
}

// Does not look at needsReconciliation, so a successful load is the way out of that state. A
// failed one changes only the error text and keeps the last snapshot.
Task<void> ScratchGameModel::load(std::shared_ptr<ScratchServing> client) {
    if (busy.get()) co_return;
    const platform::UUID mine = generation_;
    busy = true;
    std::optional<ScratchResponse> answer;
    std::exception_ptr failure;
    try {
        answer = co_await client->scratch(std::nullopt, std::nullopt, std::nullopt);
    } catch (...) {
        failure = std::current_exception();
    }
    // Leaves busy alone: reset() has cleared it, and a newer call may have set it since.
    if (generation_ != mine) co_return;
    if (platform::isCancelled()) {
        busy = false;
        co_return;
    }
    if (answer) {
        snapshot = answer->snapshot;
        error = answer->notice;
        needsReconciliation = false;
    } else {
        error = scratchFailureText(failure);
    }
    busy = false;
}

// The parameters are taken by value so that they live in the coroutine frame across the awaits.
Task<void> ScratchGameModel::perform(std::string action, std::optional<int> position,
                                     std::shared_ptr<ScratchServing> client) {
    if (!allows(action, position)) co_return;
    const platform::UUID mine = generation_;
    std::optional<std::int64_t> cardId;
    if (snapshot.get() && snapshot.get()->card) cardId = snapshot.get()->card->id;
    busy = true;
    error = std::nullopt;
    std::optional<ScratchResponse> answer;
    std::exception_ptr failure;
    try {
        answer = co_await client->scratch(action, cardId, position);
    } catch (...) {
        // C++ forbids co_await inside a handler, so the exception is carried out and the re-read
        // follows after the block.
        failure = std::current_exception();
    }
    if (generation_ != mine) co_return;
    if (answer) {
        if (!platform::isCancelled()) {
            snapshot = answer->snapshot;
            error = answer->notice;
        }
        busy = false;
        co_return;
    }
    // The server may or may not have settled the action: learn the card's state before anything
    // else may be sent, cancelled or not.
    const std::string kept = scratchFailureText(failure);
    // Set before the second await and cleared only by a usable re-read. If that fails or the task
    // is cancelled, allows() keeps refusing every action until a load succeeds or the model is
    // reset.
    needsReconciliation = true;
    error = kept;
    std::optional<ScratchResponse> reread;
    try {
        reread = co_await client->scratch(std::nullopt, std::nullopt, std::nullopt);
    } catch (...) {
    }
    if (generation_ != mine) co_return;
    if (reread && !platform::isCancelled()) {
        snapshot = reread->snapshot;
        needsReconciliation = false;
        // The server's own notice takes precedence; otherwise the first failure is shown behind
        // the prefix.
        error = reread->notice ? *reread->notice : std::string(unconfirmedPrefix) + kept;
    } else if (!reread) {
        error = std::string(unverifiedPrefix) + kept;
    }
    busy = false;
}

}  // namespace varnu
