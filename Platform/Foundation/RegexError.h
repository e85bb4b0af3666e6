#pragma once
// The failure of a regular expression: a pattern ICU refuses (with ICU's error name and where in
// the pattern it stopped), a replacement template that names a missing group, a capture-group
// name the pattern does not have, or the engine giving up (stack or time limits). Thrown by Regex.
#include <cstddef>
#include <exception>
#include <string>

namespace platform {

class RegexError : public std::exception {
public:
    enum class Kind { invalidPattern, invalidTemplate, unknownGroupName, matchFailed };

    RegexError(Kind kind, std::string message, std::string icuError = {}, std::size_t patternOffset = 0)
        : kind_(kind), message_(std::move(message)), icuError_(std::move(icuError)), patternOffset_(patternOffset) {}

    Kind kind() const { return kind_; }
    const std::string& message() const { return message_; }
    // ICU's name of the error ("U_REGEX_MISMATCHED_PAREN", ...); empty when ICU gave none.
    const std::string& icuError() const { return icuError_; }
    // For invalidPattern: the UTF-16 offset in the pattern where ICU stopped (0 when unknown).
    std::size_t patternOffset() const { return patternOffset_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    Kind kind_;
    std::string message_;
    std::string icuError_;
    std::size_t patternOffset_;
};

}  // namespace platform
