#pragma once
// Why the loopback HLS server could not start listening: which socket call failed, with errno.
// Thrown by HLSLocalServer::start(); its text is the same for logs and screens.
#include <cstdint>
#include <string_view>

#include "Platform/Foundation/Error.h"

namespace halvex {

class HLSLocalServerError : public platform::Error {
public:
    enum class Kind { socketCreate, bind, listen, getsockname };

    HLSLocalServerError(Kind kind, std::int32_t errnoValue);

    Kind kind() const { return kind_; }
    std::int32_t errnoValue() const { return errno_; }
    // "HLSLocalServer: socket() failed (errno=<n>)", bind(), listen(), getsockname().
    const std::string& description() const { return localizedDescription(); }

    bool operator==(const HLSLocalServerError& other) const { return kind_ == other.kind_ && errno_ == other.errno_; }

private:
    Kind kind_;
    std::int32_t errno_;
};

}  // namespace halvex
