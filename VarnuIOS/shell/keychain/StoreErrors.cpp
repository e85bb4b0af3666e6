#include "VarnuIOS/shell/keychain/CookieStoreError.h"
#include "VarnuIOS/shell/keychain/KeychainErrorMessage.h"
#include "VarnuIOS/shell/keychain/SecureTextError.h"

namespace varnu {

CookieStoreError::CookieStoreError(platform::OSStatus status) : status_(status), description_(keychainErrorMessage(status)) {}

SecureTextError::SecureTextError(platform::OSStatus status) : status_(status), description_(keychainErrorMessage(status)) {}

}  // namespace varnu
