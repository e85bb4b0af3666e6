#pragma once
// The failure of KeychainCookieStore::save: the keychain refused the write with `status`.
// A plain value; any thread.
#include <string>

#include "Platform/Foundation/Error.h"
#include "Platform/Security/SecurityStatus.h"

namespace varnu {

class CookieStoreError : public platform::Error {
public:
    enum class Kind { keychain };

    static CookieStoreError keychain(platform::OSStatus status) { return CookieStoreError(status); }

    Kind kind() const { return Kind::keychain; }
    platform::OSStatus status() const { return status_; }
    // localizedDescription(): keychainErrorMessage(status).
    bool operator==(const CookieStoreError& other) const { return status_ == other.status_; }

private:
    explicit CookieStoreError(platform::OSStatus status);
    platform::OSStatus status_;
};

}  // namespace varnu
