#pragma once
// What the app answers when a remote notification let it fetch in the background.
namespace platform {

enum class BackgroundFetchResult { newData = 0, noData = 1, failed = 2 };

}  // namespace platform
