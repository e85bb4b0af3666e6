// Copying a directory of the earlier per-session file layout into its scope's file: the newest
// legacy file of the same scope is copied with SQLite's online backup into a work file, checked,
// made self-contained and moved into place. Legacy files are only ever read.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>

#include "Platform/Foundation/CocoaError.h"
#include "Platform/Foundation/SHA256.h"
#include "Platform/Foundation/UUID.h"
#include "VarnuIOS/catalog/MobileDirectoryDatabase.h"
#include "VarnuIOS/catalog/private/SQLite.h"
#include "VarnuIOS/model/catalog/CatalogHashing.h"

namespace varnu {

namespace fs = std::filesystem;
using platform::CocoaError;
using namespace detail;

namespace {

// The empty suffix stands for the database file itself, so one loop over this list handles it
// together with its write-ahead log and shared-memory file.
constexpr const char* companions[] = {"", "-wal", "-shm"};

// Ends a backup when its scope is left early; migrate releases the handle on the normal path so
// that it can read the result itself.
struct BackupFinish {
    void operator()(sqlite3_backup* backup) const noexcept { sqlite3_backup_finish(backup); }
};

}  // namespace

// The name hashes address, user and access token, so a file is found only for the exact token it
// was written under. The paths are candidates; nothing here checks that they exist.
std::vector<fs::path> MobileDirectoryDatabase::legacyFileURLs(const std::set<std::string>& serverURLs, const EmbySession& session) const {
    std::vector<fs::path> files;
    for (const auto& address : serverURLs) {
        files.push_back(
            directory_ /
            (platform::SHA256::hexDigest(address + "|" + session.userID + "|" + session.accessToken) + ".sqlite"));
    }
    return files;
}

// Serves both to pick candidates and to recheck the finished copy. A file that is absent, can't be
// opened or fails a query simply counts as no source, as does one with another scope or an empty
// version.
bool MobileDirectoryDatabase::isMigrationSource(const fs::path& file, const std::string& scope) {
    std::error_code error;
    if (!fs::exists(file, error)) return false;
    SQLiteConnection db = openSQLite(file.string(), SQLITE_OPEN_READONLY);
    if (!db) return false;
    try {
        auto stored = firstText(db.get(), "SELECT value FROM metadata WHERE key='scope'");
        if (!stored || *stored != scope) return false;
        auto version = firstText(db.get(), "SELECT value FROM metadata WHERE key='version'");
        return version && !version->empty();
    } catch (...) {
        return false;
    }
}

void MobileDirectoryDatabase::runLegacyMigration(const EmbySession& session, const std::vector<std::string>& otherServerURLs,
                                                 const fs::path& target, const std::string& scope) const {
    std::set<std::string> addresses(otherServerURLs.begin(), otherServerURLs.end());
    addresses.insert(session.serverURL);
    std::vector<std::pair<fs::file_time_type, fs::path>> candidates;
    for (auto& file : legacyFileURLs(addresses, session)) {
        if (!isMigrationSource(file, scope)) continue;
        std::error_code error;
        auto modified = fs::last_write_time(file, error);
        // A file whose time can't be read gets the lowest time, so it is chosen only when no other
        // candidate has a later one.
        candidates.emplace_back(error ? fs::file_time_type::min() : modified, std::move(file));
    }
    if (candidates.empty()) return;
    std::stable_sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    // Only the newest candidate is tried; if its copy fails, the error goes to the caller and
    // older files are not attempted.
    migrate(candidates.front().second, target, scope);
}

void MobileDirectoryDatabase::migrate(const fs::path& source, const fs::path& target, const std::string& scope) const {
    // The work file sits in the directory of the target, so the final step is a plain rename.
    const fs::path work = directory_ / ("migrate-" + platform::UUID().uuidString() + ".sqlite");
    SQLiteConnection from;
    SQLiteConnection to;
    auto cleanUp = [&] {
        to.reset();
        from.reset();
        for (const char* suffix : companions) {
            std::error_code ignored;
            fs::remove(work.string() + suffix, ignored);
        }
    };
    try {
        from = openSQLite(source.string(), SQLITE_OPEN_READONLY);
        to = openSQLite(work.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        if (!from || !to) throw CocoaError(CocoaError::fileReadCorruptFile);
        sqlite3_busy_timeout(from.get(), 3000);
        sqlite3_busy_timeout(to.get(), 3000);

        {
            std::unique_ptr<sqlite3_backup, BackupFinish> backup(sqlite3_backup_init(to.get(), "main", from.get(), "main"));
            if (!backup) throw CocoaError(CocoaError::fileWriteUnknown);
            // A page count of -1 copies all remaining pages in one call; anything but SQLITE_DONE,
            // a lock outlasting the timeout included, is a failure.
            const bool copied = sqlite3_backup_step(backup.get(), -1) == SQLITE_DONE;
            // Releasing the handle first keeps the deleter from finishing the backup a second
            // time.
            const bool finished = sqlite3_backup_finish(backup.release()) == SQLITE_OK;
            if (!copied || !finished) throw CocoaError(CocoaError::fileWriteUnknown);
        }

        auto check = firstText(to.get(), "PRAGMA quick_check");
        if (!check || *check != "ok") throw CocoaError(CocoaError::fileReadCorruptFile);
        if (!isMigrationSource(work, scope)) throw CocoaError(CocoaError::fileReadCorruptFile);
        // Leaving write-ahead mode folds any log into the main file, so the single rename below
        // carries the whole database.
        execute(to.get(), "PRAGMA journal_mode=DELETE");
        ::chmod(work.c_str(), 0600);

        // Close before moving, so no handle refers to the file once it has its final name.
        to.reset();
        from.reset();
        if (fs::exists(target)) {
            const std::string displaced = target.string() + ".pre-scope-migration-" + platform::UUID().uuidString();
            // The companions move along with the old file, because a log left behind would sit
            // beside a database it does not belong to.
            for (const char* suffix : companions) {
                fs::path file = target.string() + suffix;
                if (fs::exists(file)) fs::rename(file, displaced + suffix);
            }
        }
        fs::rename(work, target);
    } catch (...) {
        cleanUp();
        throw;
    }
    // After the rename the work name is gone, so this only removes leftover companions; missing
    // files are ignored.
    cleanUp();
}

}  // namespace varnu
