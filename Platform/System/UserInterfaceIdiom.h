#pragma once
// The kind of device the interface runs on (the platform's raw values).
namespace platform {

enum class UserInterfaceIdiom { unspecified = -1, phone = 0, pad = 1 };

}  // namespace platform
