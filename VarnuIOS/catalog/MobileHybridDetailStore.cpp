/*
 * Caches work details as cleaned JSON files and keeps the folder within its limits. A save runs on
 * the serial executor and goes through size check, parse, cleaning, encoding, credential check,
 * write and pruning, in that order, so a refused document touches no file. The file name depends
 * on the owner, the version and the set of items, so a new version gets a new file and the old one
 * stays until pruning reaches it.
 */
#include "VarnuIOS/catalog/MobileHybridDetailStore.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

#include "Platform/Foundation/AtomicFile.h"
#include "Platform/Foundation/BackupExclusion.h"
#include "Platform/Foundation/CocoaError.h"
#include "Platform/Foundation/FileLocations.h"
#include "Platform/Foundation/JSONEncoder.h"
#include "Platform/Foundation/SHA256.h"
#include "VarnuIOS/catalog/CatalogCredentials.h"
#include "VarnuIOS/model/catalog/CatalogHashing.h"

namespace varnu {

namespace fs = std::filesystem;
using platform::CocoaError;
using platform::Data;
using platform::JSON;
using platform::Task;

namespace {

// Compared with the result of lowercasedKey, so an entry written here with a capital letter would
// not match.
constexpr std::array<std::string_view, 4> droppedKeys = {"userdata", "accesstoken", "apikey", "password"};

void clean(JSON& value) {
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end();) {
            const std::string key = lowercasedKey(it.key());
            if (std::find(droppedKeys.begin(), droppedKeys.end(), key) != droppedKeys.end()) {
                // erase returns the member after the removed one, so the loop steps forward by
                // itself only in the other branch. The whole value under the key goes, whatever it
                // holds.
                it = value.erase(it);
            } else {
                clean(*it);
                ++it;
            }
        }
    } else if (value.is_array()) {
        for (auto& element : value) clean(element);
    }
}

}  // namespace

MobileHybridDetailStore& MobileHybridDetailStore::shared() {
    static auto* instance = new MobileHybridDetailStore();
    return *instance;
}

MobileHybridDetailStore::MobileHybridDetailStore(std::optional<fs::path> root)
    : root_(root ? std::move(*root) : platform::FileLocations::applicationSupportDirectory() / "Varnu" / "mobile-work-details-v1"),
      executor_("varnu.mobile-work-details") {}

fs::path MobileHybridDetailStore::fileURL(const std::string& ownerKey, const std::string& versionKey, std::vector<std::string> itemIDs) const {
    // Sorted so that "b", "a" and "a", "b" name the same file. Repeats are not removed: "a", "a"
    // names a different file than "a".
    std::sort(itemIDs.begin(), itemIDs.end());
    std::string text = ownerKey + "|" + versionKey + "|";
    for (std::size_t i = 0; i < itemIDs.size(); ++i) {
        if (i > 0) text += "|";
        text += itemIDs[i];
    }
    return root_ / (platform::SHA256::hexDigest(text) + ".json");
}

Task<void> MobileHybridDetailStore::save(Data document, std::string ownerKey, std::string versionKey, std::vector<std::string> itemIDs) {
    co_await platform::resumeOn(executor_);
    // Measured on the document as received, before cleaning; one of exactly the limit is still
    // stored.
    if (document.size() > largestDocumentBytes) co_return;

    auto parsed = platform::parseJSON(document);
    if (!parsed || !(parsed->is_object() || parsed->is_array())) throw CocoaError(CocoaError::propertyListReadCorrupt);
    clean(*parsed);
    Data cleaned = platform::JSONEncoder().encode(*parsed);

    // The check runs on a fresh parse of the encoded bytes, so it judges what will be written and
    // not the tree that was cleaned.
    auto reread = platform::parseJSON(cleaned);
    if (!reread) throw CocoaError(CocoaError::propertyListReadCorrupt);
    rejectCredentials(*reread);

    platform::FileLocations::createPrivateDirectory(root_);
    // The mark needs an existing folder, so it follows the creation.
    platform::setExcludedFromBackup(root_);
    platform::writeFileAtomically(fileURL(ownerKey, versionKey, std::move(itemIDs)), cleaned);
    prune();
}

void MobileHybridDetailStore::prune() const {
    struct Entry {
        fs::path path;
        fs::file_time_type modified;
    };
    std::vector<Entry> entries;
    std::error_code error;
    // The error codes keep a failing listing from throwing: the loop ends and the files gathered
    // so far are still pruned.
    for (fs::directory_iterator it(root_, error), end; !error && it != end; it.increment(error)) {
        if (it->path().extension() != ".json") continue;
        std::error_code timeError;
        auto modified = it->last_write_time(timeError);
        // A file whose time cannot be read counts as the oldest, so it is among the first to go.
        entries.push_back({it->path(), timeError ? fs::file_time_type::min() : modified});
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.modified > b.modified; });
    std::uintmax_t total = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        std::error_code sizeError;
        auto size = fs::file_size(entries[i].path, sizeError);
        total += sizeError ? 0 : size;
        // The total also counts files already removed, so once it passes the limit all older files
        // go, even small ones. With nine files of 8 MiB the first eight add up to exactly 64 MiB
        // and stay; the ninth makes 72 and is removed, and so is a tenth of 1 MiB.
        if (i >= largestFileCount || total > largestTotalBytes) {
            std::error_code ignored;
            fs::remove(entries[i].path, ignored);
        }
    }
}

}  // namespace varnu
