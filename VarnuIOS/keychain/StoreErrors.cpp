/*
 * Both constructors hand the formatted status text to the base Error and keep the raw number
 * beside it.
 */
#include "VarnuIOS/keychain/CookieStoreError.h"
#include "VarnuIOS/keychain/KeychainErrorMessage.h"
#include "VarnuIOS/keychain/SecureTextError.h"

namespace varnu {

CookieStoreError::CookieStoreError(platform::OSStatus status) : Error(keychainErrorMessage(status)), status_(status) {}

SecureTextError::SecureTextError(platform::OSStatus status) : Error(keychainErrorMessage(status)), status_(status) {}

}  // namespace varnu
