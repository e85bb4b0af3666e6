#pragma once
// What a correction of the running session's load options did: the changed fields the rebuild
// applied, the changed fields the session keeps as they are (its transport intent), and whether the
// session was rebuilt. Plain value, equal field by field.
#include <string>
#include <vector>

namespace halvex {

struct SessionOptionCorrectionOutcome {
    std::vector<std::string> applied;       // in declaration order of LoadOptions
    std::vector<std::string> sessionOwned;  // in declaration order of LoadOptions
    bool rebuilt = false;

    bool operator==(const SessionOptionCorrectionOutcome&) const = default;
};

}  // namespace halvex
