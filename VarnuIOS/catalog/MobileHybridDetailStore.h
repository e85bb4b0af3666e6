#pragma once
// MobileHybridDetailStore: the cache of unified work details the portal delivers for a work, under
// "Varnu/mobile-work-details-v1" in Application Support (the folder excluded from backup). A
// detail is stored cleaned of credentials: members "UserData", "AccessToken", "ApiKey" and
// "Password" (any letter case) are dropped at any depth, and a document that still holds another
// credential (rejectCredentials) is refused. At most 8 MiB per document; after each save the
// folder keeps its newest ".json" files up to 48 files and 64 MiB in all.
//
// File name: sha256hex("<owner key>|<version key>|<ids sorted, joined with |>") + ".json"; the sync
// flow passes as owner key a hash of the session (server URL, user id, access token), so the token
// is never written. A serial-executor object; one app-wide instance
// (shared()); tests make their own on a scratch root.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Concurrency/SerialExecutor.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/Data.h"

namespace varnu {

class MobileHybridDetailStore {
public:
    static constexpr std::size_t largestDocumentBytes = 8'388'608;
    static constexpr std::size_t largestFileCount = 48;
    static constexpr std::uintmax_t largestTotalBytes = 67'108'864;

    static MobileHybridDetailStore& shared();
    // `root`: the folder; none: Application Support/Varnu/mobile-work-details-v1. Creates nothing.
    explicit MobileHybridDetailStore(std::optional<std::filesystem::path> root = std::nullopt);

    const std::filesystem::path& root() const { return root_; }

    std::filesystem::path fileURL(const std::string& ownerKey, const std::string& versionKey, std::vector<std::string> itemIDs) const;

    // Stores the cleaned document. A document over 8 MiB is skipped without error. Throws:
    // CocoaError propertyListReadCorrupt when it is not a JSON object or array, fileReadCorruptFile
    // when a credential remains after cleaning, the file error of the folder, its mark or the write.
    // Pruning failures are ignored.
    platform::Task<void> save(platform::Data document, std::string ownerKey, std::string versionKey, std::vector<std::string> itemIDs);

private:
    void prune() const;

    std::filesystem::path root_;
    platform::SerialExecutor executor_;
};

}  // namespace varnu
