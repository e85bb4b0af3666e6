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

// True when `error` holds a CancellationError; false for no error. (isCancellation in
// Foundation/Error.h also counts the failures that mean a cancellation, such as a cancelled request.)
inline bool isCancellationError(const std::exception_ptr& error) noexcept {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace platform
