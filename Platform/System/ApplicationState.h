#pragma once
// The application's run state as the application object reports it (the platform's raw values).
namespace platform {

enum class ApplicationState { active = 0, inactive = 1, background = 2 };

}  // namespace platform
