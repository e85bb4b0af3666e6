#pragma once
// The failure an asset load throws: the NSError the platform would hand its caller, with that
// error's description as the text to show. A value type; any thread.
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/NSError.h"

namespace platform {

class AVError : public Error {
public:
    explicit AVError(NSError error) : Error(error.localizedDescription), error_(std::move(error)) {}
    const NSError& error() const { return error_; }

private:
    NSError error_;
};

}  // namespace platform
