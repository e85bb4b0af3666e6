#pragma once
// platform::Error: the one base of every failure this system shows to the member. An area's error
// class (URLError, PortalError, the keychain and engine errors, ...) derives from it and sets the
// text a screen shows; `catch (const platform::Error&)` then reads it without knowing the area.
//
// Cancellation is not a failure: CancellationError stays outside this hierarchy, and an area error
// that means "the work was cancelled" (URLError -999) answers isCancellation(). Screens ask the one
// predicate `platform::isCancellation(error)` and show nothing when it is true.
// A plain value; any thread.
#include <exception>
#include <string>
#include <utility>

#include "Platform/Concurrency/CancellationError.h"

namespace platform {

class Error : public std::exception {
public:
    // What a screen shows for this failure.
    const std::string& localizedDescription() const noexcept { return localizedDescription_; }
    const char* what() const noexcept override { return localizedDescription_.c_str(); }

    // True when the failure only says that the work was cancelled (nothing to show).
    virtual bool isCancellation() const noexcept { return false; }

protected:
    Error() = default;
    explicit Error(std::string localizedDescription) : localizedDescription_(std::move(localizedDescription)) {}
    Error(const Error&) = default;
    Error& operator=(const Error&) = default;
    Error(Error&&) noexcept = default;
    Error& operator=(Error&&) noexcept = default;
    ~Error() override = default;

    void setLocalizedDescription(std::string text) { localizedDescription_ = std::move(text); }

private:
    std::string localizedDescription_;
};

// True when `error` is a CancellationError or an Error whose isCancellation() is true.
inline bool isCancellation(const std::exception_ptr& error) noexcept {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return true;
    } catch (const Error& e) {
        return e.isCancellation();
    } catch (...) {
        return false;
    }
}

inline bool isCancellation(const std::exception& error) noexcept {
    if (dynamic_cast<const CancellationError*>(&error)) return true;
    if (auto* e = dynamic_cast<const Error*>(&error)) return e->isCancellation();
    return false;
}

// The member-facing text of any failure: an Error's localizedDescription(), another exception's
// what(), else `fallback`. Empty for a cancellation.
inline std::string localizedDescription(const std::exception_ptr& error, const std::string& fallback = "未知错误") {
    if (!error || isCancellation(error)) return {};
    try {
        std::rethrow_exception(error);
    } catch (const Error& e) {
        return e.localizedDescription();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return fallback;
    }
}

}  // namespace platform
