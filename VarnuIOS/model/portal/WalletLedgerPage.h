#pragma once
// One page of the wallet ledger: its rows, the source filters the portal offers, the total count
// and the cursor of the next page. Read by parseWalletLedgerPage (PortalParsers.h). A value
// record; any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "VarnuIOS/model/portal/WalletLedgerRow.h"
#include "VarnuIOS/model/portal/WalletLedgerSource.h"

namespace varnu {

struct WalletLedgerPage {
    std::vector<WalletLedgerRow> rows;
    std::vector<WalletLedgerSource> sources;
    std::int64_t total = 0;
    std::optional<std::string> nextCursor;  // absent when there is no further page
    bool operator==(const WalletLedgerPage&) const = default;
};

}  // namespace varnu
