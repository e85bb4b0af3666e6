#pragma once
// The failure of SecureTextStore::write: the keychain refused the write with `status`.
// A plain value; any thread.
#include <string>

#include "Platform/Foundation/Error.h"
#include "Platform/Security/SecurityStatus.h"

namespace varnu {

class SecureTextError : public platform::Error {
public:
    enum class Kind { keychain };

    static SecureTextError keychain(platform::OSStatus status) { return SecureTextError(status); }

    Kind kind() const { return Kind::keychain; }
    platform::OSStatus status() const { return status_; }
    // localizedDescription(): keychainErrorMessage(status).
    bool operator==(const SecureTextError& other) const { return status_ == other.status_; }

private:
    explicit SecureTextError(platform::OSStatus status);
    platform::OSStatus status_;
};

}  // namespace varnu
