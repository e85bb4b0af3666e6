#pragma once
// Whether the app may show notifications (the platform's raw values).
namespace platform {

enum class AuthorizationStatus { notDetermined = 0, denied = 1, authorized = 2, provisional = 3, ephemeral = 4 };

}  // namespace platform
