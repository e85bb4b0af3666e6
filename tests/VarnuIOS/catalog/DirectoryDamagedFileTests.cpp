// The directory database's file damaged while the app was closed, on real SQLite files: cut in the
// middle of a page, cut inside its header, emptied, its header overwritten with random bytes, or a
// folder in its place. The next launch reads a damaged file as holding no directory (no throw),
// tells of the damage once, and its next installation is whole and read back by the launch after;
// a folder, which no database can be opened on, fails every operation with the file error the sync
// flow records, and is left as it is.
#include <fstream>
#include <functional>
#include <random>
#include <vector>

#include "tests/VarnuIOS/catalog/DirectoryTestSupport.h"

namespace directory_damaged_file_tests {

using namespace varnu;
using namespace varnu::testing;
namespace fs = std::filesystem;

namespace {

std::string wholeFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void replaceFile(const fs::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct Damage {
    std::string name;
    std::function<void(const fs::path& file)> apply;
    bool told;  // false: what is left is a database SQLite reads as empty
    bool opens = true;
};

std::vector<Damage> damages() {
    return {
        {"cut in the middle of a page",
         [](const fs::path& file) {
             const std::string bytes = wholeFile(file);
             const std::size_t page = (static_cast<unsigned char>(bytes[16]) << 8) |
                                      static_cast<unsigned char>(bytes[17]);
             replaceFile(file, bytes.substr(0, (bytes.size() / page / 2) * page + page / 2));
         },
         true},
        {"cut inside its header", [](const fs::path& file) { replaceFile(file, wholeFile(file).substr(0, 60)); }, true},
        {"zero bytes", [](const fs::path& file) { replaceFile(file, ""); }, false},
        {"random bytes over its header",
         [](const fs::path& file) {
             std::string bytes = wholeFile(file);
             std::mt19937 random(11);
             for (std::size_t i = 0; i < 100; ++i) bytes[i] = static_cast<char>(random());
             replaceFile(file, bytes);
         },
         true},
        {"a folder in its place",
         [](const fs::path& file) {
             fs::remove(file);
             fs::create_directory(file);
         },
         false, false},
    };
}

class DirectoryDamagedFile : public DirectoryDatabaseTest {};

}  // namespace

TEST_F(DirectoryDamagedFile, TheNextLaunchStartsEmptyTellsOfItOnceAndItsNextInstallationIsKept) {
    const DirectoryFixture fixture = makeDirectory(numberedWorks(40, 3000), 10);
    for (const auto& damage : damages()) {
        SCOPED_TRACE(damage.name);
        database.reset();
        fs::remove_all(root);
        logged->clear();
        database = makeDatabase();
        open();
        install(fixture);
        ASSERT_EQ(bodyOf("w7"), fixture.works[7].body);
        database.reset();  // the app goes: the journal is folded into the file
        for (const char* companion : {"-wal", "-shm"}) fs::remove(databaseFile().string() + companion);
        damage.apply(databaseFile());

        // The next launch.
        database = makeDatabase();
        if (!damage.opens) {
            open();
            EXPECT_EQ(failureCode(database->version(session)), platform::CocoaError::fileReadCorruptFile);
            EXPECT_EQ(failureCode(database->lookup(session, "w7", serverKey, roots)),
                      platform::CocoaError::fileReadCorruptFile);
            EXPECT_TRUE(fs::is_directory(databaseFile()));
            continue;
        }
        std::optional<std::string> body;
        ASSERT_NO_THROW({
            open();
            body = bodyOf("w7");
        });
        EXPECT_EQ(body, std::nullopt);
        EXPECT_EQ(runTask(database->version(session)), std::nullopt);
        EXPECT_EQ(logged->size(), damage.told ? 1u : 0u) << ::testing::PrintToString(*logged);

        ASSERT_NO_THROW(install(fixture));
        EXPECT_EQ(bodyOf("w7"), fixture.works[7].body);
        database.reset();
        database = makeDatabase();
        open();
        EXPECT_EQ(bodyOf("w7"), fixture.works[7].body) << "the installation over the damage is kept";
        EXPECT_EQ(runTask(database->version(session)), fixture.version);
        EXPECT_EQ(sqlValue(databaseFile(), "PRAGMA integrity_check"), "ok");
        EXPECT_EQ(logged->size(), damage.told ? 1u : 0u) << ::testing::PrintToString(*logged);
    }
}

}  // namespace directory_damaged_file_tests
