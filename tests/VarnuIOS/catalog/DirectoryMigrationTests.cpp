// Taking over a directory of the earlier per-session file layout: the newest legacy file of the
// same scope is copied and checked, other files are no candidates, an existing file is not
// replaced, and a legacy file that fails its check neither leaves anything behind nor blocks the
// directory.
#include <fstream>
#include <random>

#include "Platform/Foundation/SHA256.h"
#include "VarnuIOS/model/catalog/CatalogHashing.h"
#include "tests/VarnuIOS/catalog/DirectoryTestSupport.h"
#include "tests/support/core/ByteCorruption.h"

namespace directory_migration_tests {

using namespace varnu;
using namespace varnu::testing;
namespace fs = std::filesystem;

namespace {

std::string fileDigest(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return platform::SHA256::hexDigest(std::string(std::istreambuf_iterator<char>(in), {}));
}

class DirectoryMigrationTest : public DirectoryDatabaseTest {
protected:
    const std::string routeURL = "https://route-2.example/emby";

    fs::path legacyFile(const std::string& address) const {
        return root /
               (platform::SHA256::hexDigest(address + "|" + session.userID + "|" + session.accessToken) + ".sqlite");
    }

    // A legacy file for `address`: a directory installed the current way in a scratch root of its
    // own, then given the legacy name (the schema is the same).
    void makeLegacy(const std::string& address, const DirectoryFixture& fixture, std::vector<std::string> scopeRoots,
                    fs::file_time_type modified) {
        ScratchDirectory build{"legacy"};
        {
            MobileDirectoryDatabase other(build.path());
            runTask(other.open(session, serverKey, scopeRoots, true, {}, false));
            runTask(installDirectory(other, session, fixture, scopeRoots));
        }
        fs::create_directories(root);
        fs::copy_file(build.path() /
                          (MobileDirectoryDatabase::fileName(serverKey, session.userID, scopeRoots) + ".sqlite"),
                      legacyFile(address));
        fs::last_write_time(legacyFile(address), modified);
    }

    std::vector<std::string> leftovers() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(root)) {
            std::string name = entry.path().filename().string();
            if (name.starts_with("migrate-") || name.find(".pre-scope-migration-") != std::string::npos)
                names.push_back(name);
        }
        return names;
    }
};

}  // namespace

TEST_F(DirectoryMigrationTest, CopiesTheNewestLegacyFileOfTheScope) {
    const auto now = fs::file_time_type::clock::now();
    const DirectoryFixture older = makeDirectory(numberedWorks(3), 2, fixtureVersion("older"));
    const DirectoryFixture newer = makeDirectory(numberedWorks(4, 0, "新"), 2, fixtureVersion("newer"));
    makeLegacy(session.serverURL, older, roots, now - std::chrono::hours(2));
    makeLegacy(routeURL, newer, roots, now - std::chrono::hours(1));
    const std::string sessionFileDigest = fileDigest(legacyFile(session.serverURL));
    const std::string routeFileDigest = fileDigest(legacyFile(routeURL));

    open(true, {routeURL});

    EXPECT_EQ(runTask(database->version(session)), newer.version);
    EXPECT_EQ(bodyOf("w3-a"), newer.works[3].body) << "works are there without a download";
    auto manifest = MobileDirectoryManifest::decode(newer.manifest);
    EXPECT_TRUE(runTask(database->hasBlob(session, manifest)).empty());
    EXPECT_EQ(sqlValue(databaseFile(), "PRAGMA journal_mode"), "wal") << "WAL again once opened";
    EXPECT_EQ(fileDigest(legacyFile(session.serverURL)), sessionFileDigest) << "sources are never changed";
    EXPECT_EQ(fileDigest(legacyFile(routeURL)), routeFileDigest);
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(DirectoryMigrationTest, OnlyFilesOfTheSameScopeWithAVersionAreCandidates) {
    const auto now = fs::file_time_type::clock::now();
    makeLegacy(session.serverURL, makeDirectory(numberedWorks(2), 2), roots, now);
    const std::string scope = MobileDirectoryDatabase::scopeText(serverKey, roots);
    EXPECT_TRUE(MobileDirectoryDatabase::isMigrationSource(legacyFile(session.serverURL), scope));
    EXPECT_FALSE(MobileDirectoryDatabase::isMigrationSource(legacyFile(session.serverURL), scope + " "));
    EXPECT_FALSE(MobileDirectoryDatabase::isMigrationSource(legacyFile("https://nowhere"), scope));

    ASSERT_TRUE(sqlExecute(legacyFile(session.serverURL), "UPDATE metadata SET value='' WHERE key='version'"));
    EXPECT_FALSE(MobileDirectoryDatabase::isMigrationSource(legacyFile(session.serverURL), scope));
    open(true);
    EXPECT_EQ(runTask(database->version(session)), std::nullopt) << "an empty version is no candidate";
}

TEST_F(DirectoryMigrationTest, AnExistingFileIsNotReplaced) {
    open();
    const DirectoryFixture current = makeDirectory(numberedWorks(2), 2, fixtureVersion("current"));
    install(current);
    makeLegacy(session.serverURL, makeDirectory(numberedWorks(3), 2, fixtureVersion("legacy")), roots,
               fs::file_time_type::clock::now());
    open(true);
    EXPECT_EQ(runTask(database->version(session)), current.version);
}

// A damaged legacy file used to fail the binding, and with it every later attempt to install the
// directory; now the copy is dropped and the directory is installed afresh.
TEST_F(DirectoryMigrationTest, ADamagedLegacyFileNeitherStaysBehindNorBlocksTheDirectory) {
    makeLegacy(session.serverURL, makeDirectory(numberedWorks(300, 2000), 50), roots, fs::file_time_type::clock::now());
    const fs::path legacy = legacyFile(session.serverURL);
    {
        // Overwrite a page in the middle of the bodies; the metadata pages stay readable.
        std::fstream file(legacy, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>(fs::file_size(legacy) / 2 / 4096 * 4096));
        file << std::string(4096, '\x5a');
    }
    const std::string scope = MobileDirectoryDatabase::scopeText(serverKey, roots);
    ASSERT_TRUE(MobileDirectoryDatabase::isMigrationSource(legacy, scope));
    ASSERT_NE(sqlValue(legacy, "PRAGMA quick_check"), "ok");
    EXPECT_THROW(database->migrate(legacy, databaseFile(), scope), platform::CocoaError);
    EXPECT_FALSE(fs::exists(databaseFile()));

    EXPECT_NO_THROW(open(true));
    EXPECT_FALSE(fs::exists(databaseFile())) << "no partial copy";
    EXPECT_TRUE(leftovers().empty()) << "no work file";
    EXPECT_EQ(runTask(database->version(session)), std::nullopt) << "bound to a new, empty file";
    const DirectoryFixture fresh = makeDirectory(numberedWorks(2), 2);
    install(fresh);
    EXPECT_EQ(runTask(database->version(session)), fresh.version);
}

// Legacy files damaged anywhere (a flipped bit in a page, a cut file, bytes put in): the directory
// opens whatever the file holds, leaves nothing behind, and every work it then gives is the work
// the file was written with, or none.
TEST_F(DirectoryMigrationTest, CorruptedLegacyFilesGiveTheirOwnWorksOrNone) {
    const DirectoryFixture fixture = makeDirectory(numberedWorks(6), 2);
    makeLegacy(session.serverURL, fixture, roots, fs::file_time_type::clock::now());
    const fs::path legacy = legacyFile(session.serverURL);
    std::ifstream in(legacy, std::ios::binary);
    const std::vector<std::uint8_t> good{std::istreambuf_iterator<char>(in), {}};
    std::mt19937 random(20261229);
    std::size_t migrated = 0;
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        database.reset();
        fs::remove_all(root);
        fs::create_directories(root);
        auto bytes = corruptBytes(good, random);
        for (int more = 0; more < 4 && !bytes.empty(); ++more) bytes[random() % bytes.size()] ^= 1u << (random() % 8);
        std::ofstream(legacy, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        database = makeDatabase();
        ASSERT_NO_THROW(open(true));
        EXPECT_TRUE(leftovers().empty());
        const auto version = runTask(database->version(session));
        if (version) {
            ++migrated;
            EXPECT_EQ(*version, fixture.version);
        }
        for (const auto& work : fixture.works) {
            std::optional<std::string> body;
            try {
                body = bodyOf(work.id);
            } catch (const platform::CocoaError&) {
                continue;  // a damaged page met on the read: refused as such
            }
            if (body) {
                EXPECT_EQ(*body, work.body) << work.id;
            }
        }
    }
    EXPECT_GT(migrated, 0u);
}

TEST_F(DirectoryMigrationTest, MigratingOverAnExistingTargetMovesItAside) {
    makeLegacy(session.serverURL, makeDirectory(numberedWorks(2), 2, fixtureVersion("legacy")), roots,
               fs::file_time_type::clock::now());
    fs::create_directories(root);
    { std::ofstream(databaseFile()) << "old target"; }
    database->migrate(legacyFile(session.serverURL), databaseFile(),
                      MobileDirectoryDatabase::scopeText(serverKey, roots));
    auto moved = leftovers();
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_TRUE(moved[0].starts_with(databaseFile().filename().string() + ".pre-scope-migration-"));
    EXPECT_EQ(sqlValue(databaseFile(), "PRAGMA journal_mode"), "delete") << "the copy is one self-contained file";
    EXPECT_EQ(sqlValue(databaseFile(), "SELECT value FROM metadata WHERE key='version'"), fixtureVersion("legacy"));
}

}  // namespace directory_migration_tests
