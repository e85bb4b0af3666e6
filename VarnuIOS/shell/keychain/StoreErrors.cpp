/*
 * Builds both keychain errors alike: the status is turned into its message once, at construction,
 * and kept beside it.
 */
#include "VarnuIOS/shell/keychain/CookieStoreError.h"
#include "VarnuIOS/shell/keychain/KeychainErrorMessage.h"
#include "VarnuIOS/shell/keychain/SecureTextError.h"

namespace varnu {

CookieStoreError::CookieStoreError(platform::OSStatus status) : Error(keychainErrorMessage(status)), status_(status) {}

SecureTextError::SecureTextError(platform::OSStatus status) : Error(keychainErrorMessage(status)), status_(status) {}

}  // namespace varnu
