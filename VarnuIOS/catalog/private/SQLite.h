#pragma once
// The directory database's thin hold on SQLite: an owned connection, an owned prepared statement,
// and the two helpers every operation goes through, with the error codes the directory reports
// (a statement that cannot be prepared: corrupt file; a bind or an execution that fails: unknown
// write error, or out of space when the disk is full; any of them that finds the file damaged:
// SQLiteCorruption). Values are only ever
// bound, never written into statement text. Private to the catalog area; used on the directory
// database's executor only.
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Foundation/CocoaError.h"

namespace varnu::detail {

// SQLite found the file damaged (SQLITE_CORRUPT or SQLITE_NOTADB, met at any statement, not only
// at open): the file is at fault, not the request. To a caller that does not recover from it, it
// is the corrupt-file error.
class SQLiteCorruption : public platform::CocoaError {
public:
    SQLiteCorruption() : CocoaError(CocoaError::fileReadCorruptFile) {}
};

// `result` unchanged, unless it says the file is damaged: then SQLiteCorruption is thrown.
int checkedResult(int result);

// The failure of a write that SQLite reported on `db`: out of space (the platform's file error
// 640) when the disk or the quota is full, so the member is told to make room rather than to try
// again; the unknown write error otherwise.
[[noreturn]] void throwWriteFailure(sqlite3* db);

struct SQLiteClose {
    void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
using SQLiteConnection = std::unique_ptr<sqlite3, SQLiteClose>;

// Opens `path` with `flags` (SQLITE_OPEN_*); none when the open fails or yields no handle (a
// half-opened handle is closed).
SQLiteConnection openSQLite(const std::string& path, int flags);

// A prepared statement: owned (finalized when it goes) or borrowed from a connection's cache (reset
// and its bindings cleared when it goes, ready for the next use).
class SQLiteStatement {
public:
    SQLiteStatement() = default;
    explicit SQLiteStatement(sqlite3_stmt* statement, bool owned = true) : statement_(statement), owned_(owned) {}
    SQLiteStatement(SQLiteStatement&& other) noexcept
        : statement_(std::exchange(other.statement_, nullptr)), owned_(other.owned_) {}
    SQLiteStatement& operator=(SQLiteStatement&& other) noexcept;
    SQLiteStatement(const SQLiteStatement&) = delete;
    SQLiteStatement& operator=(const SQLiteStatement&) = delete;
    ~SQLiteStatement() { finalize(); }

    void finalize() noexcept;

    // sqlite3_step's result: SQLITE_ROW, SQLITE_DONE or an error code; SQLiteCorruption when the
    // step found the file damaged.
    int step() { return checkedResult(sqlite3_step(statement_)); }
    // Ready to run again with new values: reset, bindings cleared.
    void reset() noexcept;
    // Binds `value` as a text to parameter `index` (1-based), copied by SQLite; throws the unknown
    // write error when the bind fails.
    void bindText(int index, std::string_view value);
    // The same without the copy: `value` must stay unchanged until the statement is reset.
    void bindUnownedText(int index, std::string_view value);

    bool isNull(int column) const noexcept { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }
    std::string text(int column) const;
    std::span<const std::uint8_t> bytes(int column) const;

private:
    sqlite3_stmt* statement_ = nullptr;
    bool owned_ = true;
};

// The statements a connection runs again and again, prepared once and kept until the connection
// closes; each use borrows one reset and without bindings. One user at a time (the directory's
// executor).
class SQLiteStatementCache {
public:
    SQLiteStatementCache() = default;
    SQLiteStatementCache(const SQLiteStatementCache&) = delete;
    SQLiteStatementCache& operator=(const SQLiteStatementCache&) = delete;
    ~SQLiteStatementCache();

    // The statement of `sql` (a text that lives as long as the program: a literal), prepared on
    // first use; CocoaError fileReadCorruptFile when it cannot be prepared (SQLiteCorruption when the
    // file is damaged).
    SQLiteStatement borrow(sqlite3* db, const char* sql);

private:
    std::vector<std::pair<const char*, sqlite3_stmt*>> statements_;
};

// Prepares `sql` on `db` and binds `bindings` to parameters 1, 2, ... as texts. Throws
// CocoaError fileReadCorruptFile when preparing fails or yields no statement, fileWriteUnknown
// (the statement finalized) when a bind fails.
SQLiteStatement prepareStatement(sqlite3* db, std::string_view sql, const std::vector<std::string_view>& bindings = {});

// Runs `sql` (several statements allowed). Throws CocoaError fileWriteUnknown on any non-zero result
// (SQLiteCorruption when the file is damaged).
void execute(sqlite3* db, const char* sql);

// Runs `sql` and gives the first row's first column as text; none without a row or for a null.
std::optional<std::string> firstText(sqlite3* db, std::string_view sql, const std::vector<std::string_view>& bindings = {});

}  // namespace varnu::detail
