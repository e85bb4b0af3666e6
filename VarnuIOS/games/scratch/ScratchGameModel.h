#pragma once
// ScratchGameModel: the scratch screen's model. It keeps the last state the server confirmed and
// sends the one read and the four actions through a ScratchServing, guarding a money game against
// a second action while one is unanswered (one busy flag) and against an action whose answer was
// lost: any failed action re-reads the card at once and blocks every further action until a read
// succeeds (needsReconciliation). A generation drops the answers of calls begun before a reset.
// The screen keeps it in a shared_ptr so that a launched action outlives the view that made it.
// Main executor only; the operations never throw and report through the published fields.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Combine/Published.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/UUID.h"
#include "VarnuIOS/model/portal/ScratchRecords.h"

namespace varnu {

class ScratchServing;

class ScratchGameModel {
public:
    static constexpr const char* unconfirmedPrefix = "操作响应未确认，已重新读取卡片：";
    static constexpr const char* unverifiedPrefix = "卡片状态尚未核实，请刷新后再操作：";

    platform::Published<std::optional<ScratchSnapshot>> snapshot;
    platform::Published<bool> busy{false};
    platform::Published<std::optional<std::string>> error;  // the last failure, or the server's notice
    platform::Published<bool> needsReconciliation{false};

    // The card is open and the model is neither busy nor waiting for a confirming read.
    bool canOperate() const;
    // A new generation; snapshot and error cleared; busy and needsReconciliation false.
    void reset();
    // Reads the member's state; does nothing while busy.
    platform::Task<void> load(std::shared_ptr<ScratchServing> client);
    // Sends "start", "reveal" (with a closed cell's position), "all" or "abandon" on the current
    // card; ignored while busy or blocked, for an unknown action, or one the card's state refuses.
    platform::Task<void> perform(std::string action, std::optional<int> position,
                                 std::shared_ptr<ScratchServing> client);

private:
    bool allows(const std::string& action, std::optional<int> position) const;
    platform::UUID generation_;
};

}  // namespace varnu
