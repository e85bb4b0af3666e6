/*
 * Joins the status number and the system's text for it, with a fixed fallback when that text is
 * absent or empty.
 */
#include "VarnuIOS/keychain/KeychainErrorMessage.h"

namespace varnu {

std::string keychainErrorMessage(platform::OSStatus status) {
    auto text = platform::secCopyErrorMessageString(status);
    return "钥匙串操作失败（OSStatus " + std::to_string(status) + "，" + (text && !text->empty() ? *text : std::string("未知错误")) +
           "）";
}

}  // namespace varnu
