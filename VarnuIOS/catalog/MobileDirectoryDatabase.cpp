// Binding sessions to scope files, the connection with its quarantine of damaged files, and the
// operations that store bodies, activate a version and read works back.
#include "VarnuIOS/catalog/MobileDirectoryDatabase.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <unordered_set>

#include "Platform/Foundation/BackupExclusion.h"
#include "Platform/Foundation/CocoaError.h"
#include "Platform/Foundation/FileLocations.h"
#include "Platform/Foundation/SHA256.h"
#include "Platform/Foundation/UUID.h"
#include "VarnuIOS/catalog/private/SQLite.h"
#include "VarnuIOS/model/catalog/CatalogHashing.h"

namespace varnu {

namespace fs = std::filesystem;
using platform::CocoaError;
using namespace detail;

// The open file: its handle and the statements every operation runs again (declared after the
// handle, so they are finalized before it closes).
struct MobileDirectoryDatabase::Connection {
    explicit Connection(SQLiteConnection opened) : handle(std::move(opened)) {}

    SQLiteConnection handle;
    SQLiteStatementCache statements;
    // The body bytes stored in the open batch transaction (none open: 0).
    std::size_t storedBytes = 0;

    sqlite3* db() const { return handle.get(); }
    SQLiteStatement statement(const char* sql) { return statements.borrow(handle.get(), sql); }
};

namespace {
constexpr const char* selectScope = "SELECT value FROM metadata WHERE key='scope'";
constexpr const char* selectVersion = "SELECT value FROM metadata WHERE key='version'";
constexpr const char* selectStoredDigest = "SELECT 1 FROM blobs WHERE digest=?";
constexpr const char* insertBody = "INSERT OR IGNORE INTO blobs(digest,body) VALUES(?,?)";
constexpr const char* insertActiveWork = "INSERT INTO active(work,digest) VALUES(?,?)";
constexpr const char* selectBody = "SELECT body FROM blobs WHERE digest=?";
constexpr const char* deleteBody = "DELETE FROM blobs WHERE digest=?";
constexpr const char* insertAliasItem = "INSERT INTO aliases(item,work) VALUES(?,?)";
constexpr const char* replaceMetadata = "INSERT OR REPLACE INTO metadata(key,value) VALUES(?,?)";
constexpr const char* selectActiveBody =
    "SELECT b.body,a.digest FROM active a JOIN blobs b ON a.digest=b.digest WHERE a.work=? OR a.work=(SELECT work FROM "
    "aliases WHERE item=?)";

// The first column of the first row of a cached statement, as text; none without a row or for a null.
std::optional<std::string> firstText(SQLiteStatement statement) {
    if (statement.step() != SQLITE_ROW || statement.isNull(0)) return std::nullopt;
    return statement.text(0);
}
}  // namespace

namespace {

constexpr std::size_t largestBodyBytes = static_cast<std::size_t>(MobileDirectoryManifest::largestBodyBytes);
// The stored chunks' bodies a batch transaction holds before it commits on its own: what a kill of
// the process can cost in downloads (the next run stores them again), against a commit per chunk.
constexpr std::size_t batchedBodyBytes = 8 * 1024 * 1024;

[[noreturn]] void corrupt() { throw CocoaError(CocoaError::fileReadCorruptFile); }
[[noreturn]] void refused() { throw CocoaError(CocoaError::fileReadNoPermission); }

std::string sessionKey(const EmbySession& session) {
    return session.serverURL + "|" + session.userID + "|" + session.accessToken;
}

std::string joined(const std::vector<std::string>& parts) {
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) text += "|";
        text += parts[i];
    }
    return text;
}

bool isServerKey(std::string_view key) { return key.size() == 64 && isLowercaseHex(key); }

// Runs a transaction's body between "BEGIN IMMEDIATE" and "COMMIT"; any failure of the body or of
// the commit rolls back (a failed rollback is ignored) and is passed on.
template <class Body>
void inTransaction(sqlite3* db, Body body) {
    execute(db, "BEGIN IMMEDIATE");
    try {
        body();
        platform::checkCancellation();
        execute(db, "COMMIT");
    } catch (...) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

// Runs a series of reads in one read transaction: one snapshot of the file, and one lock taken
// for all of them instead of one per statement.
template <class Body>
void inReadTransaction(sqlite3* db, Body body) {
    execute(db, "BEGIN");
    try {
        body();
    } catch (...) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    execute(db, "COMMIT");
}

}  // namespace

MobileDirectoryDatabase& MobileDirectoryDatabase::shared() {
    static auto* instance = new MobileDirectoryDatabase();
    return *instance;
}

MobileDirectoryDatabase::MobileDirectoryDatabase(std::optional<fs::path> directory, Logger logger)
    : directory_(directory ? std::move(*directory)
                           : platform::FileLocations::applicationSupportDirectory() / "Varnu" / "mobile-directory-v1"),
      logger_(logger ? std::move(logger) : [](const std::string& line) { std::cerr << line << std::endl; }),
      executor_("varnu.mobile-directory") {}

MobileDirectoryDatabase::~MobileDirectoryDatabase() {
    std::lock_guard lock(mutex_);
    try {
        closeConnection(true);
    } catch (...) {
        // The bodies of a batch that cannot be committed are downloaded again by the next run.
    }
}

std::string MobileDirectoryDatabase::fileName(std::string_view serverKey, std::string_view userID,
                                              std::vector<std::string> rootIDs) {
    std::sort(rootIDs.begin(), rootIDs.end());
    std::vector<std::string> parts = {"server-v2", std::string(serverKey), std::string(userID)};
    parts.insert(parts.end(), rootIDs.begin(), rootIDs.end());
    return platform::SHA256::hexDigest(joined(parts));
}

std::string MobileDirectoryDatabase::scopeText(std::string_view serverKey, std::vector<std::string> rootIDs) {
    std::sort(rootIDs.begin(), rootIDs.end());
    std::string text(serverKey);
    text += "|";
    text += joined(rootIDs);
    return text;
}

fs::path MobileDirectoryDatabase::databasePath(const std::string& name) const {
    return directory_ / (name + ".sqlite");
}

void MobileDirectoryDatabase::createRoot() const { platform::FileLocations::createPrivateDirectory(directory_); }

void MobileDirectoryDatabase::closeConnection(bool keepStoredBodies) {
    if (connection_ && keepStoredBodies) commitStoredBodies(*connection_);
    connection_.reset();
    connectionKey_.clear();
    storedItemIDs_.clear();
}

const std::string& MobileDirectoryDatabase::boundFile(const EmbySession& session) const {
    auto found = bindings_.find(sessionKey(session));
    if (found == bindings_.end()) refused();
    return found->second;
}

// --- Binding ---------------------------------------------------------------------------------

platform::Task<void> MobileDirectoryDatabase::open(EmbySession session, std::string serverKey,
                                                   std::vector<std::string> rootIDs, bool authorized,
                                                   std::vector<std::string> otherServerURLs, bool migrate) {
    co_await platform::resumeOn(executor_);
    std::lock_guard lock(mutex_);
    if (!authorized || session.userID.empty() || rootIDs.empty() || !isServerKey(serverKey)) refused();
    createRoot();
    std::string name = fileName(serverKey, session.userID, rootIDs);
    fs::path file = databasePath(name);
    std::string scope = scopeText(serverKey, rootIDs);
    if (connectionKey_ == name && connection_) closeConnection(true);
    if (migrate && !fs::exists(file)) {
        // The copy of an earlier file only saves a download: when it fails (a damaged legacy file,
        // a full disk) nothing of it is left at the target and the directory is installed afresh.
        try {
            runLegacyMigration(session, otherServerURLs, file, scope);
        } catch (...) {
        }
    }
    bindings_[sessionKey(session)] = name;
}

// --- Connection ------------------------------------------------------------------------------

platform::Task<void> MobileDirectoryDatabase::openConnection(EmbySession session, bool retry) {
    co_await platform::resumeOn(executor_);
    std::lock_guard lock(mutex_);
    openConnectionNow(session, retry);
}

MobileDirectoryDatabase::Connection& MobileDirectoryDatabase::openConnectionNow(const EmbySession& session,
                                                                                bool retry) {
    const std::string name = boundFile(session);
    if (connectionKey_ == name && connection_) return *connection_;
    closeConnection(true);

    createRoot();
    platform::setExcludedFromBackup(directory_);

    const fs::path file = databasePath(name);
    SQLiteConnection handle = openSQLite(file.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (!handle) corrupt();

    if (sqlite3_exec(handle.get(), schema, nullptr, nullptr, nullptr) == SQLITE_OK) {
        ::chmod(file.c_str(), 0600);
        connection_ = std::make_unique<Connection>(std::move(handle));
        connectionKey_ = name;
        return *connection_;
    }

    const int code = sqlite3_errcode(handle.get()) & 0xff;
    if (!retry || (code != SQLITE_NOTADB && code != SQLITE_CORRUPT)) throwWriteFailure(handle.get());
    handle.reset();
    quarantine(file);
    return openConnectionNow(session, false);
}

void MobileDirectoryDatabase::quarantine(const fs::path& file) {
    closeConnection(false);
    // The damaged file and its companions move aside under one name; a new file starts empty.
    const std::string aside = file.string() + ".corrupt-" + platform::UUID().uuidString();
    for (const char* suffix : {"", "-wal", "-shm"}) {
        fs::path from = file.string() + suffix;
        if (fs::exists(from)) fs::rename(from, aside + suffix);
    }
    logger_("Catalog directory: damaged database moved aside to " + fs::path(aside).filename().string() +
            "; the directory starts empty and the next installation fills it");
}

void MobileDirectoryDatabase::recovering(const EmbySession& session, const std::function<void(Connection&)>& body) {
    try {
        body(openConnectionNow(session, true));
        return;
    } catch (const SQLiteCorruption&) {
        // Damage met past the header: treated as damage met at open.
    }
    quarantine(databasePath(boundFile(session)));
    body(openConnectionNow(session, false));
}

void MobileDirectoryDatabase::commitStoredBodies(Connection& connection) {
    sqlite3* db = connection.db();
    connection.storedBytes = 0;
    if (sqlite3_get_autocommit(db)) return;  // no batch open (or SQLite already rolled it back)
    try {
        execute(db, "COMMIT");
    } catch (...) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

// --- Installing --------------------------------------------------------------------------------

platform::Task<std::set<std::string>> MobileDirectoryDatabase::hasBlob(EmbySession session,
                                                                       const MobileDirectoryManifest& manifest) {
    co_await platform::resumeOn(executor_);
    std::lock_guard lock(mutex_);
    std::set<std::string> missing;
    recovering(session, [&](Connection& connection) {
        missing.clear();
        commitStoredBodies(connection);
        inReadTransaction(connection.db(), [&] {
            for (const auto& work : manifest.works) {
                SQLiteStatement stored = connection.statement(selectStoredDigest);
                stored.bindUnownedText(1, work.digest);
                if (stored.step() != SQLITE_ROW) missing.insert(work.id);
            }
        });
    });
    co_return missing;
}

platform::Task<void> MobileDirectoryDatabase::insertBlobs(
    std::vector<Record> records, EmbySession session,
    const std::unordered_map<std::string, std::string>& expectedDigests) {
    co_await platform::resumeOn(executor_);
    std::lock_guard lock(mutex_);
    recovering(session, [&](Connection& connection) {
        platform::checkCancellation();
        sqlite3* db = connection.db();
        // The chunks of an installation go into one batch transaction, each within a savepoint of
        // its own, so a chunk is stored whole or not at all while the batch pays one commit.
        if (sqlite3_get_autocommit(db)) {
            execute(db, "BEGIN IMMEDIATE");
            connection.storedBytes = 0;
        }
        execute(db, "SAVEPOINT chunk");
        // The item ids of the chunk's bodies, kept once the chunk is in.
        std::vector<std::pair<std::string, std::vector<std::string>>> added;
        std::size_t bytes = 0;
        try {
            std::unordered_set<std::string_view> ids;
            for (const auto& record : records) {
                if (!ids.insert(record.id).second) corrupt();
            }
            for (const auto& record : records) {
                auto expected = expectedDigests.find(record.id);
                if (expected == expectedDigests.end() || expected->second != record.digest) corrupt();
                if (record.body.size() > largestBodyBytes) corrupt();
                if (platform::SHA256::hexDigest(record.body) != record.digest) corrupt();
                auto body = std::span(reinterpret_cast<const std::uint8_t*>(record.body.data()), record.body.size());
                std::optional<std::set<std::string>> items = validatedItemIDs(body, record.id);
                SQLiteStatement insert = connection.statement(insertBody);
                insert.bindText(1, record.digest);
                insert.bindUnownedText(2, record.body);
                if (insert.step() != SQLITE_DONE) throwWriteFailure(db);
                bytes += record.body.size();
                if (items) added.emplace_back(record.digest, std::vector<std::string>(items->begin(), items->end()));
            }
            platform::checkCancellation();
            execute(db, "RELEASE chunk");
        } catch (...) {
            // Only this chunk goes; the batch's earlier chunks stay (when SQLite has rolled the
            // whole batch back already, both statements fail and nothing is left to undo).
            sqlite3_exec(db, "ROLLBACK TO chunk; RELEASE chunk", nullptr, nullptr, nullptr);
            throw;
        }
        for (auto& [digest, items] : added) storedItemIDs_.insert_or_assign(std::move(digest), std::move(items));
        connection.storedBytes += bytes;
        if (connection.storedBytes >= batchedBodyBytes) commitStoredBodies(connection);
    });
}

platform::Task<void> MobileDirectoryDatabase::activate(const MobileDirectoryManifest& manifest, EmbySession session,
                                                       std::vector<std::string> rootIDs) {
    co_await platform::resumeOn(executor_);
    std::lock_guard lock(mutex_);
    if (manifest.schemaVersion != 1) corrupt();
    {
        std::unordered_set<std::string_view> ids;
        for (const auto& work : manifest.works) {
            if (!ids.insert(work.id).second) corrupt();
        }
    }
    recovering(session, [&](Connection& connection) {
        commitStoredBodies(connection);
        sqlite3* db = connection.db();
        // Every check reads before anything is written: each work's body must be stored, still
        // have its digest and list the manifest's item ids. The item ids of each body are kept for
        // the aliases.
        std::vector<std::vector<std::string>> itemsOfWorks(manifest.works.size());
        std::optional<std::string> damaged;  // a stored body that differs from its digest
        try {
            inReadTransaction(db, [&] {
                for (std::size_t i = 0; i < manifest.works.size(); ++i) {
                    platform::checkCancellation();
                    const auto& work = manifest.works[i];
                    SQLiteStatement body = connection.statement(selectBody);
                    body.bindUnownedText(1, work.digest);
                    if (body.step() != SQLITE_ROW || body.isNull(0)) corrupt();
                    const auto bytes = body.bytes(0);
                    // The file may be damaged where its pages still read: only the body the
                    // manifest names (by its digest) is activated.
                    if (platform::SHA256::hexDigest(bytes) != work.digest) {
                        damaged = work.digest;
                        corrupt();
                    }
                    // Bytes with the digest are the body that was read as it went in: its item ids
                    // are taken from then instead of reading it again.
                    std::vector<std::string>& items = itemsOfWorks[i];
                    if (auto kept = storedItemIDs_.find(work.digest); kept != storedItemIDs_.end()) {
                        items = kept->second;
                    } else {
                        std::set<std::string> read = itemIDs(bytes);
                        items.assign(std::make_move_iterator(read.begin()), std::make_move_iterator(read.end()));
                    }
                    for (const auto& listed : work.itemIDs) {
                        if (!std::binary_search(items.begin(), items.end(), listed)) corrupt();
                    }
                }
            });
        } catch (...) {
            // The damaged body goes, so the next installation finds it missing and stores it again
            // (a work of the active set that shared it is read from the portal until then).
            if (damaged) {
                SQLiteStatement drop = connection.statement(deleteBody);
                drop.bindText(1, *damaged);
                (void)drop.step();
            }
            throw;
        }

        platform::checkCancellation();
        inTransaction(db, [&] {
            execute(db, "DELETE FROM active; DELETE FROM aliases");
            for (const auto& work : manifest.works) {
                SQLiteStatement insert = connection.statement(insertActiveWork);
                insert.bindUnownedText(1, work.id);
                insert.bindUnownedText(2, work.digest);
                if (insert.step() != SQLITE_DONE) throwWriteFailure(db);
            }

            std::int64_t aliasCount = 0;
            for (std::size_t i = 0; i < manifest.works.size(); ++i) {
                platform::checkCancellation();
                for (const auto& item : itemsOfWorks[i]) {
                    SQLiteStatement insert = connection.statement(insertAliasItem);
                    insert.bindUnownedText(1, item);
                    insert.bindUnownedText(2, manifest.works[i].id);
                    if (insert.step() != SQLITE_DONE) corrupt();  // an item claimed by two works
                    ++aliasCount;
                }
            }
            if (aliasCount != manifest.resourceCount) corrupt();

            const std::string scope = scopeText(manifest.serverKey, rootIDs);
            for (auto [key, value] :
                 {std::pair<std::string_view, std::string_view>{"version", manifest.version}, {"scope", scope}}) {
                SQLiteStatement metadata = connection.statement(replaceMetadata);
                metadata.bindUnownedText(1, key);
                metadata.bindUnownedText(2, value);
                if (metadata.step() != SQLITE_DONE) throwWriteFailure(db);
            }
        });

        // Committed: the new version is active. The bodies it does not reference go next, and
        // with them what was kept of their item ids.
        {
            std::unordered_set<std::string_view> activeDigests;
            for (const auto& work : manifest.works) activeDigests.insert(work.digest);
            std::erase_if(storedItemIDs_, [&](const auto& entry) { return !activeDigests.contains(entry.first); });
        }
        // Dropping those bodies is housekeeping; a failure here leaves them for the next activation's clean-up, unless it
        // found the file damaged (which is recovered like damage met anywhere else).
        checkedResult(sqlite3_exec(db, "DELETE FROM blobs WHERE digest NOT IN (SELECT digest FROM active)", nullptr,
                                   nullptr, nullptr));
    });
}

// --- Reading -----------------------------------------------------------------------------------

platform::Task<void> MobileDirectoryDatabase::read(EmbySession session, const std::function<void(Connection&)>& body) {
    // A read runs on its caller's own thread when nothing else holds the file (a hop to the
    // directory's executor and back would cost more than the query); otherwise it queues behind
    // the operation that does.
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) {
        co_await platform::resumeOn(executor_);
        lock.lock();
    }
    recovering(session, body);
}

platform::Task<std::optional<MobileDirectoryDatabase::Lookup>> MobileDirectoryDatabase::lookup(
    EmbySession session, std::string id, std::string serverKey, std::vector<std::string> rootIDs) {
    const std::string wanted = scopeText(serverKey, std::move(rootIDs));
    std::optional<Lookup> found;
    auto body = [&](Connection& connection) {
        found.reset();
        auto scope = firstText(connection.statement(selectScope));
        if (!scope || *scope != wanted) return;
        SQLiteStatement statement = connection.statement(selectActiveBody);
        statement.bindText(1, id);
        statement.bindText(2, id);
        if (statement.step() != SQLITE_ROW || statement.isNull(0)) return;
        auto bytes = statement.bytes(0);
        Lookup record{platform::Data(bytes.begin(), bytes.end()), statement.text(1)};
        // Bytes changed on disk since their activation (a page SQLite still reads, a legacy file
        // taken over as it was) are not the work: none is given, and the detail comes from the server.
        if (platform::SHA256::hexDigest(record.body) != record.digest) return;
        found = std::move(record);
    };
    co_await read(std::move(session), body);
    co_return found;
}

platform::Task<std::optional<std::string>> MobileDirectoryDatabase::version(EmbySession session) {
    std::optional<std::string> stored;
    auto body = [&](Connection& connection) { stored = firstText(connection.statement(selectVersion)); };
    co_await read(std::move(session), body);
    co_return stored;
}

platform::Task<std::optional<std::string>> MobileDirectoryDatabase::storedScope(EmbySession session) {
    std::optional<std::string> stored;
    auto body = [&](Connection& connection) { stored = firstText(connection.statement(selectScope)); };
    co_await read(std::move(session), body);
    co_return stored;
}

}  // namespace varnu
