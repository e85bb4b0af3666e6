#pragma once
// The priority class a queue or thread was created with. Recorded as data (logs, tests, thread
// bookkeeping); it does not change scheduling here.
#include <optional>
#include <string_view>

namespace platform {

enum class QualityOfService { userInteractive, userInitiated, defaultQoS, utility, background, unspecified };

std::string_view rawValue(QualityOfService qos);  // "userInteractive", ..., "default", ...
std::optional<QualityOfService> qualityOfServiceFromRawValue(std::string_view text);

}  // namespace platform
