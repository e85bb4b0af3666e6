#pragma once
// The description both keychain store errors show: "钥匙串操作失败（OSStatus <status>，<the
// system's text for the status, or 未知错误>）". Pure; any thread.
#include <string>

#include "Platform/Security/SecurityStatus.h"

namespace varnu {

std::string keychainErrorMessage(platform::OSStatus status);

}  // namespace varnu
