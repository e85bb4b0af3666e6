#pragma once
// The failure of SecureTextStore::write: the keychain refused the write with `status`.
// A plain value; any thread.
#include <exception>
#include <string>

#include "Platform/Security/SecurityStatus.h"

namespace varnu {

class SecureTextError : public std::exception {
public:
    enum class Kind { keychain };

    static SecureTextError keychain(platform::OSStatus status) { return SecureTextError(status); }

    Kind kind() const { return Kind::keychain; }
    platform::OSStatus status() const { return status_; }
    // keychainErrorMessage(status).
    const std::string& localizedDescription() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }
    bool operator==(const SecureTextError& other) const { return status_ == other.status_; }

private:
    explicit SecureTextError(platform::OSStatus status);
    platform::OSStatus status_;
    std::string description_;
};

}  // namespace varnu
