#pragma once
// NSError: a failure as the platform's frameworks report it to their callers (a player item's
// error, a notification's error entry): a domain, a code, the text to show and the error under it
// (NSUnderlyingErrorKey). A plain value; any thread. Not an exception: code that throws wraps it in
// its own Error class.
#include <memory>
#include <string>

namespace platform {

struct NSError {
    std::string domain;
    long code = 0;
    std::string localizedDescription;
    std::shared_ptr<const NSError> underlyingError;

    NSError() = default;
    NSError(std::string domain, long code, std::string localizedDescription,
            std::shared_ptr<const NSError> underlyingError = nullptr)
        : domain(std::move(domain)),
          code(code),
          localizedDescription(std::move(localizedDescription)),
          underlyingError(std::move(underlyingError)) {}

    bool operator==(const NSError& other) const {
        if (domain != other.domain || code != other.code || localizedDescription != other.localizedDescription) {
            return false;
        }
        if (!underlyingError || !other.underlyingError) return !underlyingError && !other.underlyingError;
        return *underlyingError == *other.underlyingError;
    }
};

inline constexpr const char* NSURLErrorDomain = "NSURLErrorDomain";
inline constexpr const char* NSOSStatusErrorDomain = "NSOSStatusErrorDomain";
inline constexpr const char* NSPOSIXErrorDomain = "NSPOSIXErrorDomain";

}  // namespace platform
