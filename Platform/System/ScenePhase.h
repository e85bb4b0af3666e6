#pragma once
// The phase of the app's scene as views read it: active in the foreground and taking input,
// inactive in the foreground without input, background when not visible.
#include <optional>
#include <string_view>

namespace platform {

enum class ScenePhase { background, inactive, active };

// "background", "inactive", "active".
std::string_view rawValue(ScenePhase phase);
std::optional<ScenePhase> scenePhaseFromRawValue(std::string_view text);

}  // namespace platform
