#pragma once
// What the directory database suites share: a scratch root with a database on it, a signed-in
// session, the library roots, and raw reads of the database file through SQLite itself (what is on
// disk, not what the object reports).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Foundation/CocoaError.h"
#include "VarnuIOS/catalog/MobileDirectoryDatabase.h"
#include "tests/VarnuIOS/catalog/CatalogErrors.h"
#include "tests/support/catalog/DirectoryFixtures.h"
#include "tests/support/core/TestEnvironment.h"
#include "tests/support/portal/RunTask.h"

namespace varnu::testing {

// The first column of the first row of `sql` on the file, read with a connection of its own.
inline std::optional<std::string> sqlValue(const std::filesystem::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    std::optional<std::string> value;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW &&
            sqlite3_column_type(statement, 0) != SQLITE_NULL) {
            value = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close_v2(db);
    return value;
}

inline bool sqlExecute(const std::filesystem::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    bool ok = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
              sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close_v2(db);
    return ok;
}


class DirectoryDatabaseTest : public ::testing::Test {
protected:
    ScratchDirectory scratch{"catalog-directory"};
    std::filesystem::path root = scratch.path() / "Varnu" / "mobile-directory-v1";
    std::shared_ptr<std::vector<std::string>> logged =
        std::make_shared<std::vector<std::string>>();  // the database's log lines
    std::unique_ptr<MobileDirectoryDatabase> database = makeDatabase();
    EmbySession session{"https://emby.example/emby", "token-1", "user-1", "Member", "device-1"};
    std::vector<std::string> roots{"lib-b", "lib-a"};
    std::string serverKey = fixtureServerKey();

    // A database on the root whose log lines go to `logged` (a new instance: another launch).
    std::unique_ptr<MobileDirectoryDatabase> makeDatabase() {
        return std::make_unique<MobileDirectoryDatabase>(root, [lines = logged](const std::string& line) {
            lines->push_back(line);
        });
    }
    void open(bool migrate = false, std::vector<std::string> others = {}) {
        runTask(database->open(session, serverKey, roots, true, std::move(others), migrate));
    }
    std::filesystem::path databaseFile() const {
        return root / (MobileDirectoryDatabase::fileName(serverKey, session.userID, roots) + ".sqlite");
    }
    void install(const DirectoryFixture& fixture) { runTask(installDirectory(*database, session, fixture, roots)); }
    std::optional<std::string> bodyOf(const std::string& id) {
        auto found = runTask(database->lookup(session, id, serverKey, roots));
        if (!found) return std::nullopt;
        return std::string(found->body.begin(), found->body.end());
    }
    std::string count(const char* table) { return sqlValue(databaseFile(), std::string("SELECT count(*) FROM ") + table).value_or("?"); }
};

}  // namespace varnu::testing
