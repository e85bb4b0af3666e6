#pragma once
// MobileDirectoryDatabase: the on-device catalog directory, one SQLite database file per scope
// (server key, member, library roots) under "Varnu/mobile-directory-v1" in Application Support.
// Each file keeps every work body once under its SHA-256 digest ("blobs"), the active body of each
// work ("active"), which Emby item ids belong to which work ("aliases") and the directory version and
// scope of the active set ("metadata"). The sync flow binds a signed-in Emby session to its scope's
// file with open(), installs a directory version (hasBlob, insertBlobs per chunk, activate) and
// reads single works back with lookup().
//
// An installation is atomic: a chunk is stored whole (a savepoint of the stored bodies' batch
// transaction), and a version activated in one transaction, each rolled back on any failure or
// cancellation, so a failed, refused or interrupted installation
// leaves the previously activated directory readable as it was. A file that is not a database (or a
// damaged one) is moved aside once and replaced by a new, empty file, whenever SQLite finds the
// damage: at open, or at any later statement (a sound header over damaged pages reads fine until a
// query reaches them). The move is logged; the operation then runs once more on the empty file, so
// a read finds nothing and the next installation fills the directory again.
//
// A serial-executor object: every operation moves onto its executor, runs its SQLite statements to
// the end without suspending (so operations never interleave), and returns; callers on any executor
// await the result and continue on their own executor. Statements that operations repeat are
// prepared once per connection and reset after each use. At most one SQLite connection is open, for
// the file last used. One app-wide instance (shared()); tests make their own on a scratch root.
// Failures: CocoaError fileReadNoPermission (257), fileReadCorruptFile (259) or fileWriteUnknown
// (512); file-system errors, JSON reader errors and CancellationError pass through.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Platform/Concurrency/SerialExecutor.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/Data.h"
#include "VarnuIOS/catalog/MobileDirectoryManifest.h"
#include "VarnuIOS/catalog/MobileDirectoryRecord.h"
#include "VarnuIOS/model/emby/EmbySession.h"

namespace varnu {

class MobileDirectoryDatabase {
public:
    using Record = MobileDirectoryRecord;

    // One work read back: its body bytes and their digest.
    struct Lookup {
        platform::Data body;
        std::string digest;
        bool operator==(const Lookup&) const = default;
    };

    static constexpr const char* schema =
        "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; CREATE TABLE IF NOT EXISTS blobs(digest TEXT PRIMARY "
        "KEY,body "
        "BLOB NOT NULL); CREATE TABLE IF NOT EXISTS active(work TEXT PRIMARY KEY,digest TEXT NOT NULL); CREATE TABLE "
        "IF "
        "NOT EXISTS aliases(item TEXT PRIMARY KEY,work TEXT NOT NULL); CREATE TABLE IF NOT EXISTS metadata(key TEXT "
        "PRIMARY KEY,value TEXT NOT NULL);";

    // Gets one line for each damaged file moved aside (standard error by default).
    using Logger = std::function<void(const std::string& line)>;

    // The app-wide instance on the default root (made on first use, never destroyed).
    static MobileDirectoryDatabase& shared();
    // `directory`: the root folder; none: Application Support/Varnu/mobile-directory-v1. Creates
    // nothing on disk.
    explicit MobileDirectoryDatabase(std::optional<std::filesystem::path> directory = std::nullopt, Logger logger = {});
    ~MobileDirectoryDatabase();
    MobileDirectoryDatabase(const MobileDirectoryDatabase&) = delete;
    MobileDirectoryDatabase& operator=(const MobileDirectoryDatabase&) = delete;

    const std::filesystem::path& directory() const { return directory_; }

    // Binds `session` to the file of the scope (server key, roots) and, with `migrate` and no file
    // there yet, copies a directory of the earlier per-session layout of the same scope into it
    // (the newest among the session's address and `otherServerURLs`). Refused with
    // fileReadNoPermission unless `authorized`, the user id is not empty, `rootIDs` is not empty and
    // the server key is 64 lower-case hexadecimal characters. A migration that fails leaves no
    // partial file behind and does not block the directory: the session is bound all the same and
    // the directory is installed afresh. Must precede every other call for the session.
    platform::Task<void> open(EmbySession session, std::string serverKey, std::vector<std::string> rootIDs,
                              bool authorized, std::vector<std::string> otherServerURLs, bool migrate);

    // Opens (or keeps) the connection of the session's bound file; with `retry`, a file that is not
    // a database is moved aside (with its "-wal" and "-shm" companions, under one ".corrupt-<UUID>"
    // name) and a new, empty one is opened. Throws fileReadNoPermission for an unbound session,
    // fileReadCorruptFile when the file cannot be opened. The operations below move a file aside
    // the same way when any of their statements finds it damaged.
    platform::Task<void> openConnection(EmbySession session, bool retry = true);

    // The ids of the manifest's works whose body digest is not stored yet. `manifest` must stay
    // alive until the call has returned (callers await it).
    platform::Task<std::set<std::string>> hasBlob(EmbySession session, const MobileDirectoryManifest& manifest);

    // Stores the bodies of one chunk, all or none: every record's id must be unique, its digest
    // the one `expectedDigests` (work id -> digest, from the manifest) gives its work, its body at
    // most 8 MiB, hash to the digest and pass validateBody. Nothing of the chunk is stored when one
    // record fails. A digest already stored keeps its body. `expectedDigests` must stay alive until
    // the call has returned. The chunks of an installation share one batch transaction (each chunk
    // in a savepoint of its own), committed when 8 MiB of bodies are in it and before any other
    // write, read transaction or close of the file; a process killed before that loses only the
    // batch's bodies, which the next installation finds missing and stores again. The active
    // directory never changes here, so it is the old one or the new one whatever happens.
    platform::Task<void> insertBlobs(std::vector<Record> records, EmbySession session,
                                     const std::unordered_map<std::string, std::string>& expectedDigests);

    // Makes the manifest's works the active set, with the item ids of their bodies as aliases and
    // the manifest's version and the scope as metadata, in one transaction; then drops the bodies
    // no longer active. Every check fails before anything changes, or rolls the transaction back,
    // so the previous active set stays. The clean-up after the commit is no part of the activation:
    // when it fails the activation has still succeeded (the bodies are dropped by the next one).
    platform::Task<void> activate(const MobileDirectoryManifest& manifest, EmbySession session,
                                  std::vector<std::string> rootIDs);

    // The active body of the work `id` (a work id, or an Emby item id aliased to a work); none when
    // the file was activated for another scope (server key, roots), no work matches, or the stored
    // bytes no longer hash to their digest.
    platform::Task<std::optional<Lookup>> lookup(EmbySession session, std::string id, std::string serverKey,
                                                 std::vector<std::string> rootIDs);

    // The stored "version" / "scope" metadata; none before the first activation. The sync flow
    // compares them with a manifest before it installs.
    platform::Task<std::optional<std::string>> version(EmbySession session);
    platform::Task<std::optional<std::string>> storedScope(EmbySession session);

    // --- Names and texts ---------------------------------------------------------------------
    // The file's base name: lower-case hex SHA-256 of "server-v2|<server key>|<user id>|<sorted
    // roots joined with |>" (64 characters).
    static std::string fileName(std::string_view serverKey, std::string_view userID, std::vector<std::string> rootIDs);
    // "<server key>|<sorted roots joined with |>".
    static std::string scopeText(std::string_view serverKey, std::vector<std::string> rootIDs);

    // --- Work bodies ------------------------------------------------------------------------
    // Throws unless the body is a JSON object with "schemaVersion" 1 and a "directory" object whose
    // "id" is `workID`, and holds no credential (rejectCredentials). Reader errors pass through.
    static void validateBody(std::span<const std::uint8_t> body, std::string_view workID);
    // The Emby item ids a body lists: "Id" of every object in "relatedItems", "unassignedItems" and
    // each season's "episodes"; an entry without a non-empty text "Id" fails.
    static std::set<std::string> itemIDs(std::span<const std::uint8_t> body);
    // Both from one read of the body: throws as validateBody does; none for the item ids when the
    // list is unreadable (itemIDs would fail).
    static std::optional<std::set<std::string>> validatedItemIDs(std::span<const std::uint8_t> body,
                                                                 std::string_view workID);

    // --- The earlier per-session layout --------------------------------------------------------
    // One file per address: <root>/<sha256hex(address|userID|accessToken)>.sqlite.
    std::vector<std::filesystem::path> legacyFileURLs(const std::set<std::string>& serverURLs,
                                                      const EmbySession& session) const;
    // Whether the file opens read-only and holds the scope text and a non-empty version.
    static bool isMigrationSource(const std::filesystem::path& file, const std::string& scope);
    // Copies `source` into `target` through a checked work file beside it (backup, quick_check,
    // scope check, journal_mode DELETE, 0600), moving an existing target aside first. The source is
    // never changed; the work file is always removed.
    void migrate(const std::filesystem::path& source, const std::filesystem::path& target,
                 const std::string& scope) const;

private:
    struct Connection;  // the open SQLite handle (defined beside the SQLite code)
    Connection& openConnectionNow(const EmbySession& session, bool retry);
    // Runs `body` on the session's connection; when a statement finds the file damaged, moves the
    // file aside and runs `body` once more on a new, empty file.
    void recovering(const EmbySession& session, const std::function<void(Connection&)>& body);
    // The reads' way in: `body` runs recovering() on the caller's thread when the file is free,
    // else on the executor behind the operation that holds it.
    platform::Task<void> read(EmbySession session, const std::function<void(Connection&)>& body);
    // Closes the connection and moves `file` and its companions aside under one name, with a log line.
    void quarantine(const std::filesystem::path& file);
    const std::string& boundFile(const EmbySession& session) const;
    // Closes the connection; with `keepStoredBodies`, commits the open batch of stored chunks first
    // (a failed commit is passed on after the batch is rolled back).
    void closeConnection(bool keepStoredBodies);
    // Commits the batch of stored chunks that insertBlobs keeps open, if there is one.
    void commitStoredBodies(Connection& connection);
    void createRoot() const;
    void runLegacyMigration(const EmbySession& session, const std::vector<std::string>& otherServerURLs,
                            const std::filesystem::path& target, const std::string& scope) const;
    std::filesystem::path databasePath(const std::string& fileName) const;

    std::unique_ptr<Connection> connection_;
    std::string connectionKey_;
    std::filesystem::path directory_;
    std::map<std::string, std::string> bindings_;  // session key -> file base name; memory only
    // The item ids of the bodies stored through this connection, by digest: insertBlobs read each
    // body as it went in, so the activation that follows, which reads every stored body back and
    // hashes it, takes the ids of a body whose bytes still have its digest from here instead of
    // parsing it again. Emptied whenever the connection closes or a file is moved aside.
    std::unordered_map<std::string, std::vector<std::string>> storedItemIDs_;
    Logger logger_;
    // Every operation holds `mutex_` while it uses the state above. The writes and the binding
    // queue on `executor_`; the reads run on the caller's thread when the file is free.
    std::mutex mutex_;
    platform::SerialExecutor executor_;
};

}  // namespace varnu
