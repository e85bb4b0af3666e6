#pragma once
// The query of a keychain call: it names one generic-password item by service and account (the
// only item class the stand-in keeps) and says what copyMatching returns, as the platform's
// query dictionary with its return-data and return-attributes requests. Both names are matched
// exactly, byte for byte; an empty text is a name like any other.
#include <string>

namespace platform {

struct KeychainQuery {
    std::string service;
    std::string account;
    bool returnData = false;        // copyMatching hands back the item's bytes
    bool returnAttributes = false;  // copyMatching hands back the accessibility attribute
    bool operator==(const KeychainQuery&) const = default;
};

}  // namespace platform
