/*
 * Keeps one member's avatar state and picture in memory, mirrors them to a private directory and
 * brings them in line with the portal. sync goes through switchOwner, which clears the last
 * owner's data and loads the stored files, then fetches what changed; selecting and uploading
 * share commit, and downloaded pictures pass through storeImage. Since the owner can change during
 * an await, generation_ marks which owner a running call began for, while busy admits one commit
 * at a time and revisions tell old replies from new. A commit is accepted only once its account is
 * the owner and a state is known.
 */
#include "VarnuIOS/avatars/AvatarStore.h"

#include <nlohmann/json.hpp>

#include <system_error>
#include <utility>

#include "Platform/Concurrency/SystemClock.h"
#include "Platform/Foundation/AtomicFile.h"
#include "Platform/Foundation/FileLocations.h"
#include "Platform/Foundation/SHA256.h"
#include "Platform/Foundation/WallElapsed.h"
#include "Platform/Network/URLError.h"
#include "VarnuIOS/avatars/AvatarPicture.h"
#include "VarnuIOS/avatars/AvatarPortalCalls.h"
#include "VarnuIOS/portal/PortalClient.h"
#include "VarnuIOS/portal/PortalError.h"

namespace varnu {

namespace fs = std::filesystem;
using platform::Task;

AvatarStore::AvatarStore(std::optional<fs::path> directory, platform::Clock* clock)
    : directory_(directory ? *directory : platform::FileLocations::applicationSupportDirectory() / "Varnu" / "AccountAvatars"),
      clock_(clock ? clock : &platform::systemClock()) {}

platform::Date AvatarStore::now() const { return platform::Date::fromSystemClock(clock_->now()); }

void AvatarStore::ensureDirectory() {
    // Every missing level is made 0700, not only the last one, and an open one is closed.
    platform::FileLocations::createPrivateDirectory(directory_);
}

// The name hashes environment and account together, so account 7 on two portals has two files and
// no URL character reaches the file name. It reads environment_, which must be set before the
// call.
fs::path AvatarStore::imageURL(std::int64_t account) {
    ensureDirectory();
    return directory_ / (platform::SHA256::hexDigest(environment_ + "|" + std::to_string(account)) + ".png");
}

void AvatarStore::switchOwner(std::int64_t account, std::string environment) {
    if (account == owner_ && environment == environment_) return;
    owner_ = account;
    environment_ = std::move(environment);
    // A call still awaiting for the last owner holds the old value and sees by the difference that
    // its reply is no longer wanted.
    generation_ = platform::UUID();
    state = std::nullopt;
    image = nullptr;
    imageRevision_.reset();
    lastSync_ = platform::Date::distantPast();
    message = std::nullopt;
    conflict = false;
    if (account < 1) return;
    fs::path picture;
    try {
        picture = imageURL(account);
    } catch (const std::exception&) {
        return;
    }
    auto bytes = platform::readFile(picture);
    if (!bytes) return;
    auto decoded = decodeAvatarPicture(*bytes);
    // The picture shows even when its state file turns out missing or unusable; imageRevision_
    // then stays unset, so the next completed sync downloads the picture again.
    image = decoded;
    if (!decoded) return;
    auto stateBytes = platform::readFile(fs::path(picture.string() + ".json"));
    if (!stateBytes) return;
    auto parsed = platform::parseJSON(*stateBytes);
    if (!parsed) return;
    auto stored = CloudAvatar::fromStateFile(*parsed);
    if (!stored || stored->accountID != account) return;
    imageRevision_ = stored->revision;
    state = std::move(stored);
}

Task<void> AvatarStore::sync(std::int64_t account, std::shared_ptr<PortalClient> client, bool force) {
    switchOwner(account, client->baseURL().absoluteString());
    if (account < 1 || busy.get()) co_return;
    // Unforced syncs are spaced: 20 seconds after the last one returns here, 30 seconds goes
    // through. switchOwner resets lastSync_, so a new owner does not wait.
    if (!force && platform::wallSecondsElapsed(lastSync_, now()) < 30.0) co_return;
    // Set before the request, so a sync started during the await is held back and a failed attempt
    // counts as well.
    lastSync_ = now();
    const platform::UUID generation = generation_;
    CloudAvatar remote;
    try {
        remote = co_await fetchAvatarState(*client);
    } catch (...) {
        co_return;
    }
    if (generation_ != generation || remote.accountID != account) co_return;
    // A commit may have finished during the await: with revision 6 held, a reply carrying 5 is out
    // of date and dropped.
    if (state.get() && remote.revision < state.get()->revision) co_return;
    if (state.get() == std::optional<CloudAvatar>(remote) && image.get() && imageRevision_ == remote.revision) co_return;
    // Stands even if the download below fails; imageRevision_ then lags behind, and a later sync
    // tries the picture again.
    state = remote;
    std::optional<PortalClient::AvatarImage> picture;
    try {
        picture = co_await client->downloadAvatar();
    } catch (...) {
        co_return;
    }
    if (!picture) co_return;
    // The download was a second await: under a new owner, a running commit or another revision,
    // these bytes may not match the state held.
    if (generation_ != generation || busy.get() || !state.get() || state.get()->revision != remote.revision) co_return;
    try {
        storeImage(picture->bytes, account, remote.revision);
    } catch (const std::exception&) {
    }
}

Task<bool> AvatarStore::selectAvatar(std::string avatarID, std::int64_t account, std::int64_t expectedRevision,
                                     std::shared_ptr<PortalClient> client) {
    platform::Data noPicture;  // a named local: a braced temporary in a co_await is destroyed twice by g++ 12
    co_return co_await commit(Commit::select, std::move(avatarID), std::move(noPicture), account, expectedRevision, std::move(client));
}

Task<bool> AvatarStore::uploadAvatar(platform::Data png, std::int64_t account, std::int64_t expectedRevision,
                                     std::shared_ptr<PortalClient> client) {
    std::string noChoice;
    co_return co_await commit(Commit::upload, std::move(noChoice), std::move(png), account, expectedRevision, std::move(client));
}

Task<bool> AvatarStore::commit(Commit kind, std::string avatarID, platform::Data png, std::int64_t account,
                               std::int64_t expectedRevision, std::shared_ptr<PortalClient> client) {
    // A commit on its way already: this press comes from a double click, whose second press comes
    // before the window draws the save button disabled. Dropped without a word; the line is the
    // first commit's to write ("go online and refresh" would be wrong for it).
    if (busy.get()) co_return false;
    if (account < 1 || account != owner_ || !state.get()) {
        message = std::string(refusedMessage);
        co_return false;
    }
    // The member chose against a revision that has since been replaced; nothing is sent.
    if (state.get()->revision != expectedRevision) {
        conflict = true;
        message = std::string(staleMessage);
        co_return false;
    }
    busy = true;
    message = std::nullopt;
    conflict = false;
    const platform::UUID generation = generation_;
    std::exception_ptr failure;
    try {
        // Two awaits in one conditional expression miscompile with g++ 12: one statement each.
        CloudAvatar result;
        if (kind == Commit::select) {
            result = co_await postAvatarSelection(*client, avatarID, expectedRevision, account);
        } else {
            result = co_await uploadAvatarPicture(*client, std::move(png), expectedRevision, account);
        }
        // The reply belongs to an owner no longer shown, so it leaves no message. busy outlives
        // switchOwner, so each way out of a commit has to clear it.
        if (generation_ != generation || result.accountID != account) {
            busy = false;
            co_return false;
        }
        state = result;
        auto picture = co_await client->downloadAvatar();
        if (picture && generation_ == generation) storeImage(picture->bytes, account, result.revision);
        message = std::string(savedMessage);
        busy = false;
        co_return true;
    } catch (...) {
        // Only kept here, because co_await is not allowed inside a catch handler and the recovery
        // below has to await.
        failure = std::current_exception();
    }
    if (generation_ != generation) {
        busy = false;
        co_return false;
    }
    try {
        std::rethrow_exception(failure);
    } catch (const PortalError& e) {
        conflict = e.isServer() && e.statusCode() == 409;
    } catch (...) {
        conflict = false;
    }
    message = portalErrorDescription(failure);
    try {
        // Reads the portal's state after a failure, so that the next attempt can start from the
        // current revision. An error here leaves the first failure's message in place.
        CloudAvatar remote = co_await fetchAvatarState(*client);
        if (generation_ == generation && remote.accountID == account) {
            state = remote;
            auto picture = co_await client->downloadAvatar();
            if (picture && generation_ == generation) {
                try {
                    storeImage(picture->bytes, account, remote.revision);
                } catch (const std::exception&) {
                }
            }
        }
    } catch (...) {
    }
    busy = false;
    co_return false;
}

void AvatarStore::storeImage(const platform::Data& bytes, std::int64_t account, std::int64_t revision) {
    if (account != owner_) return;
    auto decoded = decodeAvatarPicture(bytes);
    if (!decoded) return;
    fs::path picture = imageURL(account);
    // Written before memory changes: if this throws, image and imageRevision_ stay as they were.
    platform::writeFileAtomically(picture, bytes, 0600);
    image = decoded;
    imageRevision_ = revision;
    // The state file is written last and only for the revision of this picture. If that fails, an
    // older file beside the picture holds an older revision, and a sync after the next load
    // fetches again.
    if (state.get() && state.get()->accountID == account && state.get()->revision == revision) {
        try {
            platform::writeFileAtomically(fs::path(picture.string() + ".json"), platform::dataFromString(state.get()->stateFileJSON().dump()),
                                          0600);
        } catch (const std::exception&) {
        }
    }
}

}  // namespace varnu
