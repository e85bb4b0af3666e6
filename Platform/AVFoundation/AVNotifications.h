#pragma once
// The media objects' notifications on the process-wide NotificationCenter: an item, a layer, a
// renderer or the audio session posts with itself as object (its identity, an address: a
// notification never keeps an object alive), and observers ask for one object's notifications
// (the platform's addObserver(forName:object:queue:)). User-info values the engine reads (an error,
// a flush time, interruption fields) are carried as JSON and read back with the helpers below.
// Any thread.
#include <functional>
#include <optional>
#include <string_view>

#include "Platform/Combine/AnyCancellable.h"
#include "Platform/Concurrency/Executor.h"
#include "Platform/Foundation/NSError.h"
#include "Platform/Media/CMTime.h"
#include "Platform/System/Notification.h"
#include "Platform/System/UserInfo.h"

namespace platform {

// Observes `name` posted by `object` (null: by anyone), on `queue` (null: the posting thread).
[[nodiscard]] AnyCancellable observeMediaNotification(std::string_view name, const void* object, Executor* queue,
                                                      std::function<void(const Notification&)> block);
void postMediaNotification(std::string_view name, const void* object, UserInfo userInfo = {});
// The posting object of a media notification (null for others).
const void* mediaNotificationObject(const Notification& notification);

// One-entry user info holding `error` under `key`, and reading it back (absent when missing or not an error).
UserInfo userInfoWithError(std::string_view key, const NSError& error);
std::optional<NSError> errorInUserInfo(const UserInfo& userInfo, std::string_view key);
// The same for a media time.
UserInfo userInfoWithTime(std::string_view key, CMTime time);
std::optional<CMTime> timeInUserInfo(const UserInfo& userInfo, std::string_view key);
// An unsigned integer entry (the audio session's interruption type, options and reason).
std::optional<std::uint64_t> unsignedInUserInfo(const UserInfo& userInfo, std::string_view key);

}  // namespace platform
