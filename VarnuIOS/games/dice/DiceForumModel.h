#pragma once
// DiceForumModel: the forum dice screen's model — the last overview, the member's choices for the
// next bet (kinds, the stake per kind remembered on the device, rounds and pause kinds of automatic
// betting), a busy flag and the two messages, and the four dice operations of the portal client.
// `busy` holds while any operation is in flight (a count, so that a refresh ending between the
// paced bets of a submission does not re-enable the submit button and invite a second run). The
// screen keeps the model in a shared_ptr; a confirmed submission's task holds it too and outlives
// the screen. Main executor only.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Platform/Combine/Published.h"
#include "Platform/Concurrency/Task.h"
#include "VarnuIOS/model/portal/PortalDiceBet.h"
#include "VarnuIOS/model/portal/PortalDiceKind.h"
#include "VarnuIOS/model/portal/PortalDiceOverview.h"

namespace platform {
class UserDefaults;
}

namespace varnu {

class PortalClient;

// The confirmation between a tap and a bet: "确认开始自动下注？" (auto) or "确认批量下注？".
struct DiceConfirmation {
    bool automatic = false;
    std::string title;
    std::string message;
    std::string id() const { return automatic ? "auto" : "manual"; }
    bool operator==(const DiceConfirmation&) const = default;
};

class DiceForumModel {
public:
    static constexpr const char* amountKeyPrefix = "varnu.dice.amount.";
    static constexpr std::size_t longestAmount = 10;

    // `defaults`: where the stakes are remembered (the standard store when null).
    explicit DiceForumModel(std::shared_ptr<PortalClient> client, platform::UserDefaults* defaults = nullptr);

    platform::Published<std::optional<PortalDiceOverview>> overview;
    platform::Published<std::set<PortalDiceKind>> enabled;
    platform::Published<std::map<PortalDiceKind, std::string>> amounts;
    platform::Published<std::string> autoRounds{std::string()};
    platform::Published<std::set<PortalDiceKind>> autoPauseKinds;
    platform::Published<bool> busy{false};
    platform::Published<std::optional<std::string>> errorMessage;
    platform::Published<std::optional<std::string>> noticeMessage;

    // Keeps the digits of `text` (ASCII, and full-width digits as ASCII), at most 10, and
    // remembers them for the kind.
    void setAmount(const std::string& text, PortalDiceKind kind);
    // Keeps the digits of `text` as setAmount does as the automatic betting's rounds.
    void setAutoRounds(const std::string& text);
    // The ticked kinds, in kind order, whose stake reads as a whole number of at least 1.
    std::vector<PortalDiceBet> selectedBets() const;
    // The confirmation of the bets selected now ("、"-joined grouped stakes, then the total).
    DiceConfirmation confirmation(bool automatic, const std::string& locale) const;
    void toggle(PortalDiceKind kind);
    void togglePause(PortalDiceKind kind);
    void dismissMessages();

    platform::Task<void> refresh();
    platform::Task<void> placeBets();
    platform::Task<void> startAutoBet();
    // "pause", "resume" or "stop". The job changes one request at a time, in the order pressed:
    // a press while a change is on its way is sent once that one is answered (a later press
    // replaces it; the press already on its way is not sent twice), so the state shown last is the
    // answer to the member's last press.
    platform::Task<void> controlAutoBet(std::string action);
    void applyAutoBet(const PortalDiceAutoBet& state);

private:
    void begin();
    void end();
    // Sends nextControl_ and every control pressed while it is on its way, one after another.
    platform::Task<void> sendNextControls();
    std::shared_ptr<PortalClient> client_;
    platform::UserDefaults* defaults_;
    int running_ = 0;
    // A submission of bets (placed or automatic) is under way: another is refused, not queued.
    bool submitting_ = false;
    // The change of the automatic job on its way ("start" or a control), and the control pressed
    // meanwhile that goes next.
    std::optional<std::string> autoBetChanging_;
    std::optional<std::string> nextControl_;
    // Counts the job's changes sent and answered: a refresh that overlapped one read the job as it
    // was before or during the change, and keeps the job shown instead.
    std::uint64_t autoBetChanges_ = 0;
};

}  // namespace varnu
