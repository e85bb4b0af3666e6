#pragma once
// One row of the member's silver-coin ledger; identified by its id. A value record; any thread.
#include <cstdint>
#include <string>

#include "Platform/Foundation/JSON.h"

namespace varnu {

struct WalletLedgerRow {
    std::string id;
    std::string label = "银元流水";
    std::int64_t amount = 0;  // signed silver coins
    std::string time;         // display time (ledgerTimeText)
    std::string source;
    std::string status;

    // Reads a row object: "createdAtMs" gives the time whenever the key is present, whatever its
    // value; else "createdAt". "source" falls back to "type".
    static WalletLedgerRow fromJSON(const platform::JSON& object);
    bool operator==(const WalletLedgerRow&) const = default;
};

}  // namespace varnu
