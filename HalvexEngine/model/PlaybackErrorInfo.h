#pragma once
// The one value through which a failure that ends or refuses playback reaches the app: the kind,
// the platform error's domain and code when there is one, and the message shown to the user.
// Plain value; equality field by field.
#include <cstdint>
#include <optional>
#include <string>

#include "HalvexEngine/model/PlaybackErrorKind.h"

namespace halvex {

// A platform error as the engine sees it: the domain and code of the bridged error object and its
// localized description (URLError, POSIX, FFmpeg, ...). Errors that carry one implement this.
class PlatformErrorInfo {
public:
    virtual ~PlatformErrorInfo() = default;
    virtual std::string errorDomain() const = 0;
    virtual std::int64_t errorCode() const = 0;
    virtual std::string localizedDescription() const = 0;
};

struct PlaybackErrorInfo {
    PlaybackErrorKind kind;
    std::optional<std::string> underlyingDomain;
    std::optional<std::int64_t> underlyingCode;  // or the HTTP status for sourceRefused / sourceRateLimited
    std::string message;

    bool operator==(const PlaybackErrorInfo&) const = default;

    static PlaybackErrorInfo make(PlaybackErrorKind kind, std::string message,
                                  std::optional<std::string> underlyingDomain = std::nullopt,
                                  std::optional<std::int64_t> underlyingCode = std::nullopt) {
        return PlaybackErrorInfo{std::move(kind), std::move(underlyingDomain), underlyingCode, std::move(message)};
    }

    // Domain and code from the platform error when there is one; both absent otherwise.
    static PlaybackErrorInfo make(PlaybackErrorKind kind, const PlatformErrorInfo* error, std::string message) {
        if (!error) return make(std::move(kind), std::move(message));
        return make(std::move(kind), std::move(message), error->errorDomain(), error->errorCode());
    }
};

}  // namespace halvex
