#pragma once
// What the member filters the wallet ledger by: source id (empty for all), direction (sent
// unchanged) and a date range whose empty ends mean no bound. A value record; any thread.
#include <string>

namespace varnu {

struct WalletLedgerFilter {
    std::string source;
    std::string direction;
    std::string startDate;
    std::string endDate;

    // True when either date is empty, or the end date does not sort before the start date in a
    // plain byte-by-byte comparison. The ledger does not load while it is false.
    bool hasValidDateRange() const {
        return startDate.empty() || endDate.empty() || endDate == startDate || !(endDate < startDate);
    }

    bool operator==(const WalletLedgerFilter&) const = default;
    auto operator<=>(const WalletLedgerFilter&) const = default;
};

}  // namespace varnu
