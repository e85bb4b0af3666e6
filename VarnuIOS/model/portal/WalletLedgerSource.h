#pragma once
// A source filter offered by the portal for the wallet ledger; identified by its id. A value
// record; any thread.
#include <string>

namespace varnu {

struct WalletLedgerSource {
    std::string id;
    std::string label;
    bool operator==(const WalletLedgerSource&) const = default;
    auto operator<=>(const WalletLedgerSource&) const = default;
};

}  // namespace varnu
