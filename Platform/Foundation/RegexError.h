#pragma once
// The failure of a regular expression: a pattern ICU refuses (with ICU's error name and where in
// the pattern it stopped), a replacement template that names a missing group, a capture-group
// name the pattern does not have, or the engine giving up (stack or time limits). Thrown by Regex.
#include <cstddef>
#include <string>

#include "Platform/Foundation/Error.h"

namespace platform {

class RegexError : public Error {
public:
    enum class Kind { invalidPattern, invalidTemplate, unknownGroupName, matchFailed };

    RegexError(Kind kind, std::string message, std::string icuError = {}, std::size_t patternOffset = 0)
        : Error(std::move(message)), kind_(kind), icuError_(std::move(icuError)), patternOffset_(patternOffset) {}

    Kind kind() const { return kind_; }
    const std::string& message() const { return localizedDescription(); }
    // ICU's name of the error ("U_REGEX_MISMATCHED_PAREN", ...); empty when ICU gave none.
    const std::string& icuError() const { return icuError_; }
    // For invalidPattern: the UTF-16 offset in the pattern where ICU stopped (0 when unknown).
    std::size_t patternOffset() const { return patternOffset_; }

private:
    Kind kind_;
    std::string icuError_;
    std::size_t patternOffset_;
};

}  // namespace platform
