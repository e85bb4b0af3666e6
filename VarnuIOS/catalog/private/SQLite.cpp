/*
 * Ties SQLite handles to C++ object lifetimes and turns result codes into exceptions. Statements
 * from prepareStatement are owned by the caller; those from the cache are lent and finalized when
 * the cache is destroyed, so a borrowed statement must be gone before its cache. Preparing,
 * stepping and executing pass their results through checkedResult, which singles out file damage
 * before other failures are reported.
 */
#include "VarnuIOS/catalog/private/SQLite.h"

#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "Platform/Foundation/CocoaError.h"
#include "Platform/Foundation/FileLocations.h"

namespace varnu::detail {

using platform::CocoaError;

int checkedResult(int result) {
    // Extended codes keep the primary code in the low byte: SQLITE_CORRUPT_VTAB is 267, and 267 &
    // 0xff is 11, SQLITE_CORRUPT.
    const int primary = result & 0xff;
    if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB) throw SQLiteCorruption();
    return result;
}

void throwWriteFailure(sqlite3* db) {
    // Reads the connection's latest error, so call this before another SQLite call on db replaces
    // it.
    const int primary = db ? sqlite3_errcode(db) & 0xff : SQLITE_ERROR;
    const int system = db ? sqlite3_system_errno(db) : 0;
    if (primary == SQLITE_FULL || (primary == SQLITE_IOERR && (system == ENOSPC || system == EDQUOT)))
        throw CocoaError(CocoaError::fileWriteOutOfSpace);
    throw CocoaError(CocoaError::fileWriteUnknown);
}

SQLiteConnection openSQLite(const std::string& path, int flags) {
    // A file SQLite may create is made private first: its "-wal", "-shm" and journal companions
    // take the database file's mode when SQLite makes them.
    if ((flags & SQLITE_OPEN_CREATE) != 0) {
        // The descriptor serves only to create the file. A failure here is not reported; the
        // SQLite open below decides the outcome.
        if (const int made = platform::FileLocations::openPrivateFile(path, O_WRONLY | O_CREAT | O_NOFOLLOW);
            made >= 0) {
            ::close(made);
        }
    }
    sqlite3* db = nullptr;
    int result = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    // Ownership is taken before the result is checked, because a failed open usually still yields
    // a handle that must be closed.
    SQLiteConnection connection(db);
    if (result != SQLITE_OK || !db) return nullptr;
    return connection;
}

SQLiteStatement& SQLiteStatement::operator=(SQLiteStatement&& other) noexcept {
    if (this != &other) {
        // Must run before owned_ is overwritten, since it decides how the current statement is
        // released.
        finalize();
        statement_ = std::exchange(other.statement_, nullptr);
        owned_ = other.owned_;
    }
    return *this;
}

void SQLiteStatement::finalize() noexcept {
    if (!statement_) return;
    if (owned_) {
        sqlite3_finalize(statement_);
    } else {
        reset();
    }
    statement_ = nullptr;
}

void SQLiteStatement::reset() noexcept {
    sqlite3_reset(statement_);
    // Resetting alone keeps the bindings; clearing them also drops pointers left by
    // bindUnownedText.
    sqlite3_clear_bindings(statement_);
}

void SQLiteStatement::bindText(int index, std::string_view value) {
    if (sqlite3_bind_text64(statement_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK) {
        // After a failed bind this object holds no statement; a borrowed one goes back to the
        // cache reset.
        finalize();
        throw CocoaError(CocoaError::fileWriteUnknown);
    }
}

void SQLiteStatement::bindUnownedText(int index, std::string_view value) {
    if (sqlite3_bind_text64(statement_, index, value.data(), value.size(), SQLITE_STATIC, SQLITE_UTF8) != SQLITE_OK) {
        finalize();
        throw CocoaError(CocoaError::fileWriteUnknown);
    }
}

std::string SQLiteStatement::text(int column) const {
    const auto* bytes = sqlite3_column_text(statement_, column);
    // Asked after the text call, which may convert the value and so change its byte count.
    int count = sqlite3_column_bytes(statement_, column);
    return bytes ? std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(count)) : std::string();
}

// The span points into SQLite's memory and ends with the next step, reset or finalize.
std::span<const std::uint8_t> SQLiteStatement::bytes(int column) const {
    const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_, column));
    int count = sqlite3_column_bytes(statement_, column);
    if (!bytes) return {};
    return {bytes, static_cast<std::size_t>(count)};
}

SQLiteStatementCache::~SQLiteStatementCache() {
    for (auto& [sql, statement] : statements_) sqlite3_finalize(statement);
}

SQLiteStatement SQLiteStatementCache::borrow(sqlite3* db, const char* sql) {
    for (auto& [text, statement] : statements_) {
        // Compares addresses, not characters, so equal text at another address gets its own entry.
        // Borrowing the same statement twice at once would share one cursor.
        if (text == sql) return SQLiteStatement(statement, false);
    }
    sqlite3_stmt* raw = nullptr;
    const int prepared = sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
    // Empty or comment-only SQL prepares without error but yields no statement, hence the second
    // test.
    if (prepared != SQLITE_OK || !raw) {
        if (raw) sqlite3_finalize(raw);
        checkedResult(prepared);
        throw CocoaError(CocoaError::fileReadCorruptFile);
    }
    statements_.emplace_back(sql, raw);
    return SQLiteStatement(raw, false);
}

SQLiteStatement prepareStatement(sqlite3* db, std::string_view sql, const std::vector<std::string_view>& bindings) {
    sqlite3_stmt* raw = nullptr;
    const int prepared = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
    if (prepared != SQLITE_OK || !raw) {
        if (raw) sqlite3_finalize(raw);
        checkedResult(prepared);
        throw CocoaError(CocoaError::fileReadCorruptFile);
    }
    SQLiteStatement statement(raw);
    int index = 1;
    for (auto value : bindings) statement.bindText(index++, value);
    return statement;
}

void execute(sqlite3* db, const char* sql) {
    // Execution stops at the first failing statement; earlier ones stay in effect unless a
    // transaction is rolled back.
    if (checkedResult(sqlite3_exec(db, sql, nullptr, nullptr, nullptr)) != SQLITE_OK) throwWriteFailure(db);
}

std::optional<std::string> firstText(sqlite3* db, std::string_view sql, const std::vector<std::string_view>& bindings) {
    SQLiteStatement statement = prepareStatement(db, sql, bindings);
    if (statement.step() != SQLITE_ROW || statement.isNull(0)) return std::nullopt;
    return statement.text(0);
}

}  // namespace varnu::detail
