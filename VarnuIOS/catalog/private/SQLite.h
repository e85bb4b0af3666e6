#pragma once
// The directory database's thin hold on SQLite: an owned connection, an owned prepared statement,
// and the two helpers every operation goes through, with the error codes the directory reports
// (a statement that cannot be prepared: corrupt file; a bind or an execution that fails: unknown
// write error). Values are only ever bound, never written into statement text. Private to the
// catalog area; used on the directory database's executor only.
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varnu::detail {

struct SQLiteClose {
    void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
using SQLiteConnection = std::unique_ptr<sqlite3, SQLiteClose>;

// Opens `path` with `flags` (SQLITE_OPEN_*); none when the open fails or yields no handle (a
// half-opened handle is closed).
SQLiteConnection openSQLite(const std::string& path, int flags);

class SQLiteStatement {
public:
    SQLiteStatement() = default;
    explicit SQLiteStatement(sqlite3_stmt* statement) : statement_(statement) {}
    SQLiteStatement(SQLiteStatement&& other) noexcept : statement_(std::exchange(other.statement_, nullptr)) {}
    SQLiteStatement& operator=(SQLiteStatement&& other) noexcept;
    SQLiteStatement(const SQLiteStatement&) = delete;
    SQLiteStatement& operator=(const SQLiteStatement&) = delete;
    ~SQLiteStatement() { finalize(); }

    void finalize() noexcept;

    // sqlite3_step's result: SQLITE_ROW, SQLITE_DONE or an error code.
    int step() noexcept { return sqlite3_step(statement_); }
    // Ready to run again with new values: reset, bindings cleared.
    void reset() noexcept;
    // Binds `value` as a text to parameter `index` (1-based), copied by SQLite; throws the unknown
    // write error when the bind fails.
    void bindText(int index, std::string_view value);

    bool isNull(int column) const noexcept { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }
    std::string text(int column) const;
    std::span<const std::uint8_t> bytes(int column) const;

private:
    sqlite3_stmt* statement_ = nullptr;
};

// Prepares `sql` on `db` and binds `bindings` to parameters 1, 2, ... as texts. Throws
// CocoaError fileReadCorruptFile when preparing fails or yields no statement, fileWriteUnknown
// (the statement finalized) when a bind fails.
SQLiteStatement prepareStatement(sqlite3* db, std::string_view sql, const std::vector<std::string_view>& bindings = {});

// Runs `sql` (several statements allowed). Throws CocoaError fileWriteUnknown on any non-zero result.
void execute(sqlite3* db, const char* sql);

// Runs `sql` and gives the first row's first column as text; none without a row or for a null.
std::optional<std::string> firstText(sqlite3* db, std::string_view sql, const std::vector<std::string_view>& bindings = {});

}  // namespace varnu::detail
