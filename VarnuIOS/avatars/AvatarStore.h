#pragma once
// AvatarStore: the signed-in member's avatar on the device, kept in step with the portal. It keeps
// a copy of the picture and the cloud state per account and portal in its own folder (so the
// avatar shows at once and offline), re-reads the cloud state at most every 30 s unless forced,
// fetches the picture only when the revision moved, commits a choice or an upload with an
// optimistic revision check, and drops results of work begun for another owner (the generation).
//
// One instance for the process, made by the root view. Confined to the main executor; the portal
// calls hop to the client's executor and come back, so every publication after an await checks
// the generation. Files: "<hex sha256 of environment|account>.png" and ".png.json", 0600 in a
// 0700 folder ("Varnu/AccountAvatars" in Application Support by default).
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Combine/Published.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/Data.h"
#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/UUID.h"
#include "Platform/UI/Bitmap.h"
#include "VarnuIOS/avatars/CloudAvatar.h"

namespace platform {
class Clock;
}

namespace varnu {

class PortalClient;

class AvatarStore {
public:
    static constexpr std::string_view refusedMessage = "请先联网刷新头像资料后重试";
    static constexpr std::string_view staleMessage = "云端头像已更新，请重新选择并确认保存";
    static constexpr std::string_view savedMessage = "头像已保存并同步";

    // `directory`: the store's folder; none: "Varnu/AccountAvatars" under Application Support.
    // `clock`: the time of the 30-second rule (null: the system clock).
    explicit AvatarStore(std::optional<std::filesystem::path> directory = std::nullopt, platform::Clock* clock = nullptr);

    platform::Published<std::shared_ptr<const platform::ui::Bitmap>> image;
    platform::Published<bool> busy{false};
    platform::Published<std::optional<CloudAvatar>> state;
    platform::Published<std::optional<std::string>> message;
    platform::Published<bool> conflict{false};

    const std::string& environment() const { return environment_; }
    std::int64_t owner() const { return owner_; }
    const std::filesystem::path& directory() const { return directory_; }
    std::optional<std::int64_t> imageRevision() const { return imageRevision_; }

    // Makes the store hold account `account` of portal `environment` as the device knows it (the
    // stored picture and state); 0 or less for nobody. Nothing happens for the current owner.
    void switchOwner(std::int64_t account, std::string environment);
    // Switches to `account` on the client's portal, then brings state and picture up to the
    // cloud's. Failures are silent.
    platform::Task<void> sync(std::int64_t account, std::shared_ptr<PortalClient> client, bool force = false);
    // Commits a library avatar / a cropped PNG under the revision check; true when accepted. While
    // another commit is on its way: false at once, nothing sent and nothing said.
    platform::Task<bool> selectAvatar(std::string avatarID, std::int64_t account, std::int64_t expectedRevision,
                                      std::shared_ptr<PortalClient> client);
    platform::Task<bool> uploadAvatar(platform::Data png, std::int64_t account, std::int64_t expectedRevision,
                                      std::shared_ptr<PortalClient> client);

    // Stores picture bytes of the owner at a revision; throws std::filesystem::filesystem_error
    // when the folder or the file cannot be written.
    void storeImage(const platform::Data& bytes, std::int64_t account, std::int64_t revision);
    // The picture file of `account` in the current environment (the folder is created).
    std::filesystem::path imageURL(std::int64_t account);

private:
    enum class Commit { select, upload };
    platform::Task<bool> commit(Commit kind, std::string avatarID, platform::Data png, std::int64_t account,
                                std::int64_t expectedRevision, std::shared_ptr<PortalClient> client);
    void ensureDirectory();
    platform::Date now() const;

    std::string environment_;
    std::filesystem::path directory_;
    std::int64_t owner_ = 0;
    platform::UUID generation_;
    platform::Date lastSync_ = platform::Date::distantPast();
    std::optional<std::int64_t> imageRevision_;
    platform::Clock* clock_;
};

}  // namespace varnu
