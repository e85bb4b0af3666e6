#pragma once
// WalletLedgerView: the full ledger: filters for source, direction and a Beijing-day date range on
// top, the matching rows below, 30 at a time with a load-more button, and a date sheet per filter
// date (a month calendar of Beijing days). It owns one WalletLedgerModel for the presentation,
// reloads it when shown and after every change of the filter, and keeps no ledger data itself.
// Main executor only.
#include <memory>
#include <string>

#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "VarnuIOS/account/wallet/WalletLedgerModel.h"

namespace platform {
class Clock;
class Executor;
}  // namespace platform

namespace varnu {

class PortalClient;

class WalletLedgerView : public platform::ui::View {
public:
    WalletLedgerView(std::shared_ptr<PortalClient> client, platform::Executor* executor, platform::Clock* clock);
    platform::ui::Node body() override;

    // The label of the chosen source: its label among the sources, else its id, else "全部来源".
    static std::string selectedSourceLabel(const WalletLedgerFilter& filter, const std::vector<WalletLedgerSource>& sources);

private:
    platform::ui::StateObject<WalletLedgerModel> model_;
    platform::ui::State<std::string> dateField_{this, ""};   // "start", "end" or "" (no sheet)
};

// The date sheet's calendar: one month of Beijing days, the field's day (or today) marked; a tap
// stores that day in the field at once.
class LedgerCalendar : public platform::ui::View {
public:
    LedgerCalendar(std::shared_ptr<WalletLedgerModel> model, WalletLedgerDateField field);
    platform::ui::Node body() override;

private:
    std::shared_ptr<WalletLedgerModel> model_;
    WalletLedgerDateField field_;
    // The month the arrows moved to, as year * 12 + month - 1; 0 until an arrow is pressed, when
    // the month shown is the field's day's. Kept whole rather than as a step from that day: a day
    // picked changes the field's day, and a step from it would move the calendar off the month
    // the member was looking at.
    platform::ui::State<int> shownMonth_{this, 0};
};

}  // namespace varnu
