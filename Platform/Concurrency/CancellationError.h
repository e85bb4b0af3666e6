#pragma once
// The error a cancelled task ends with. It derives from std::exception only, never from an area's
// error class, so callers can tell "the work was cancelled" apart from "the work failed" and show
// nothing for it.
#include <exception>

namespace platform {

class CancellationError : public std::exception {
public:
    const char* what() const noexcept override { return "CancellationError"; }
};

}  // namespace platform
