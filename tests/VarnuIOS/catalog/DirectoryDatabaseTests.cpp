// The directory database on real SQLite files: binding sessions to scope files, installing and
// reading works, refused input that keeps the previous directory, cancellation, the clean-up after a
// commit, and the quarantine of a file that is not a database or whose pages are damaged.
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

#include "Platform/Concurrency/CancellationError.h"
#include "Platform/Foundation/BackupExclusion.h"
#include "Platform/Foundation/SHA256.h"
#include "Platform/Foundation/UUID.h"
#include "VarnuIOS/model/catalog/CatalogHashing.h"
#include "tests/VarnuIOS/catalog/DirectoryTestSupport.h"

namespace directory_database_tests {

using namespace varnu;
using namespace varnu::testing;
using platform::CocoaError;
using platform::JSON;
namespace fs = std::filesystem;

TEST(DirectoryNames, FileNameAndScopeIgnoreTheOrderOfRoots) {
    EXPECT_EQ(MobileDirectoryDatabase::fileName("k", "u", {"b", "a"}),
              platform::SHA256::hexDigest("server-v2|k|u|a|b"));
    EXPECT_EQ(MobileDirectoryDatabase::fileName("k", "u", {"a", "b"}),
              MobileDirectoryDatabase::fileName("k", "u", {"b", "a"}));
    EXPECT_NE(MobileDirectoryDatabase::fileName("k", "u", {"a"}),
              MobileDirectoryDatabase::fileName("k", "u", {"a", "b"}));
    EXPECT_EQ(MobileDirectoryDatabase::scopeText("k", {"b", "a"}), "k|a|b");
}

TEST_F(DirectoryDatabaseTest, OpenRefusesAnUnprovenScopeAndCreatesNothing) {
    struct Case {
        const char* name;
        bool authorized;
        std::string userID;
        std::vector<std::string> roots;
        std::string key;
    };
    std::string upper = serverKey;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const Case cases[] = {
        {"not authorised", false, "user-1", roots, serverKey},
        {"no user", true, "", roots, serverKey},
        {"no roots", true, "user-1", {}, serverKey},
        {"upper-case key", true, "user-1", roots, upper},
        {"short key", true, "user-1", roots, serverKey.substr(1)},
    };
    for (const auto& c : cases) {
        EmbySession other = session;
        other.userID = c.userID;
        EXPECT_EQ(failureCode(database->open(other, c.key, c.roots, c.authorized, {}, false)),
                  CocoaError::fileReadNoPermission)
            << c.name;
    }
    EXPECT_FALSE(fs::exists(root));
    EXPECT_EQ(failureCode(database->version(session)), CocoaError::fileReadNoPermission) << "never bound";
}

TEST_F(DirectoryDatabaseTest, InstallsADirectoryAndReadsWorksByWorkOrItemId) {
    open();
    EXPECT_EQ(runTask(database->version(session)), std::nullopt) << "before the first activation";
    EXPECT_EQ(bodyOf("w0"), std::nullopt);

    DirectoryFixture fixture = makeDirectory(numberedWorks(5), 2);
    install(fixture);

    EXPECT_EQ(runTask(database->version(session)), fixture.version);
    EXPECT_EQ(runTask(database->storedScope(session)), MobileDirectoryDatabase::scopeText(serverKey, roots));
    auto byWork = runTask(database->lookup(session, "w3", serverKey, {"lib-a", "lib-b"}));
    ASSERT_TRUE(byWork);
    EXPECT_EQ(std::string(byWork->body.begin(), byWork->body.end()), fixture.works[3].body);
    EXPECT_EQ(byWork->digest, platform::SHA256::hexDigest(fixture.works[3].body));
    EXPECT_EQ(bodyOf("w3-b"), fixture.works[3].body);
    EXPECT_EQ(bodyOf("nothing"), std::nullopt);
    EXPECT_EQ(runTask(database->lookup(session, "w3", serverKey, {"lib-a"})), std::nullopt) << "other roots";

    // On disk: one body per active work, every listed item an alias, the file private.
    EXPECT_EQ(count("blobs"), "5");
    EXPECT_EQ(count("active"), "5");
    EXPECT_EQ(count("aliases"), "10");
    EXPECT_EQ(sqlValue(databaseFile(), "PRAGMA journal_mode"), "wal");
    struct stat info {};
    ASSERT_EQ(::stat(databaseFile().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(root.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_TRUE(platform::isExcludedFromBackup(root));
}

TEST_F(DirectoryDatabaseTest, SessionsBindToTheirScopeFile) {
    open();
    install(makeDirectory(numberedWorks(2), 2));

    // A new sign-in (new token) of the same member must bind again, then finds the same file.
    EmbySession renewed = session;
    renewed.accessToken = "token-2";
    EXPECT_EQ(failureCode(database->lookup(renewed, "w0", serverKey, roots)), CocoaError::fileReadNoPermission);
    runTask(database->open(renewed, serverKey, {"lib-a", "lib-b"}, true, {}, false));
    EXPECT_TRUE(runTask(database->lookup(renewed, "w0", serverKey, roots)));

    // The same member with other roots gets another (empty) file.
    runTask(database->open(renewed, serverKey, {"lib-a"}, true, {}, false));
    EXPECT_EQ(runTask(database->version(renewed)), std::nullopt);
    EXPECT_TRUE(runTask(database->version(session))) << "the first session stays on its file";
}

TEST_F(DirectoryDatabaseTest, ANewVersionStoresOnlyChangedBodiesAndDropsUnusedOnes) {
    open();
    auto works = numberedWorks(3);
    install(makeDirectory(works, 2));

    works[1].body = workBody("w1", works[1].itemIDs, "新标题");
    works.erase(works.begin() + 2);
    works.push_back({"w9", {"w9-a"}, workBody("w9", {"w9-a"})});
    DirectoryFixture next = makeDirectory(works, 2, fixtureVersion("v2"));
    auto manifest = MobileDirectoryManifest::decode(next.manifest);
    EXPECT_EQ(runTask(database->hasBlob(session, manifest)), (std::set<std::string>{"w1", "w9"}));

    install(next);
    EXPECT_EQ(bodyOf("w1"), works[1].body);
    EXPECT_EQ(bodyOf("w2"), std::nullopt);
    EXPECT_EQ(count("blobs"), "3") << "the bodies of w1's old version and of w2 are gone";
    EXPECT_EQ(runTask(database->version(session)), fixtureVersion("v2"));
}

// Reads run on their callers' threads while the file is free and queue behind the operation that
// holds it: readers on three threads during an installation see every work, in one version or the
// other, never a missing or mixed one, and the new version once it is active.
TEST_F(DirectoryDatabaseTest, ReadsOnOtherThreadsDuringAnInstallationSeeOneWholeVersion) {
    open();
    auto works = numberedWorks(40);
    install(makeDirectory(works, 8));
    auto next = works;
    for (auto& work : next) work.body = workBody(work.id, work.itemIDs, "第二版");
    const DirectoryFixture second = makeDirectory(next, 8, fixtureVersion("v2"));

    std::atomic<bool> done{false};
    std::atomic<int> reads{0}, wrong{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&, r] {
            // At least 200 reads each, and on until the installation is over.
            for (std::size_t n = 0; !done.load() || n < 200; ++n) {
                const std::size_t i = n + static_cast<std::size_t>(r);
                const std::size_t at = i % works.size();
                const std::string id = i % 2 ? works[at].id : works[at].itemIDs.back();
                try {
                    auto found = runTask(database->lookup(session, id, serverKey, roots));
                    const std::string body = found ? std::string(found->body.begin(), found->body.end()) : "";
                    if (body != works[at].body && body != next[at].body) ++wrong;
                } catch (...) {
                    ++wrong;
                }
                ++reads;
            }
        });
    }
    install(second);
    done = true;
    for (auto& reader : readers) reader.join();
    EXPECT_GE(reads.load(), 600);
    EXPECT_EQ(wrong.load(), 0);
    for (std::size_t i = 0; i < works.size(); ++i) EXPECT_EQ(bodyOf(works[i].id), next[i].body);
    EXPECT_EQ(runTask(database->version(session)), fixtureVersion("v2"));
}

// Every refused installation leaves the directory that was active readable as it was.
TEST_F(DirectoryDatabaseTest, RefusedInputKeepsThePreviousDirectory) {
    open();
    const auto original = numberedWorks(3);
    const DirectoryFixture first = makeDirectory(original, 3);
    install(first);

    auto changed = original;
    for (auto& work : changed) work.body = workBody(work.id, work.itemIDs, "v2");
    const DirectoryFixture second = makeDirectory(changed, 3, fixtureVersion("v2"));

    struct Case {
        const char* name;
        std::function<platform::Task<void>()> attempt;
        bool refusesChunk;  // nothing of the chunk may be stored
    };
    auto installWith = [&](std::function<void(DirectoryFixture&)> damage) {
        return [this, &second, damage]() -> platform::Task<void> {
            DirectoryFixture broken = second;
            damage(broken);
            co_await installDirectory(*database, session, broken, roots);
        };
    };
    const auto digests = second.digests();
    const Case cases[] = {
        {"activation with a body missing",
         [&]() -> platform::Task<void> {
             auto manifest = std::make_shared<MobileDirectoryManifest>(
                 MobileDirectoryManifest::decode(second.manifest));
             return [](MobileDirectoryDatabase& db, EmbySession s, std::shared_ptr<MobileDirectoryManifest> m,
                       std::vector<std::string> r) -> platform::Task<void> {
                 co_await db.activate(*m, s, r);
             }(*database, session, manifest, roots);
         },
         true},
        {"a tampered body (digest mismatch)",
         [&]() -> platform::Task<void> {
             auto records = MobileDirectoryManifest::Chunk::decodeParts(second.chunks[0], std::nullopt);
             records[1].body[records[1].body.size() - 2] = ' ';
             return database->insertBlobs(records, session, digests);
         },
         true},
        {"a record of another work's digest",
         [&]() -> platform::Task<void> {
             auto records = MobileDirectoryManifest::Chunk::decodeParts(second.chunks[0], std::nullopt);
             std::swap(records[0].digest, records[1].digest);
             return database->insertBlobs(records, session, digests);
         },
         true},
        {"a record twice",
         [&]() -> platform::Task<void> {
             auto records = MobileDirectoryManifest::Chunk::decodeParts(second.chunks[0], std::nullopt);
             records.push_back(records[0]);
             return database->insertBlobs(records, session, digests);
         },
         true},
        {"a truncated chunk", installWith([](DirectoryFixture& f) {
             std::string payload = f.chunks[0]["payload"];
             f.chunks[0]["payload"] = payload.substr(0, payload.size() / 2 / 4 * 4);
         }),
         true},
        // The chunk is sound: its checked bodies are kept for the next attempt, the activation is refused.
        {"a resource count one too high", installWith([](DirectoryFixture& f) { f.manifest["resourceCount"] = 7; }),
         false},
        {"a manifest item its body does not list", installWith([](DirectoryFixture& f) {
             f.manifest["works"][0]["itemIDs"].push_back("w0-z");
             f.knownItemIDs.insert("w0-z");
         }),
         false},
    };
    for (const auto& c : cases) {
        const std::string blobsBefore = count("blobs");
        EXPECT_EQ(failureCode(c.attempt()), CocoaError::fileReadCorruptFile) << c.name;
        EXPECT_EQ(runTask(database->version(session)), first.version) << c.name;
        EXPECT_EQ(bodyOf("w1-b"), original[1].body) << c.name;
        EXPECT_EQ(count("aliases"), "6") << c.name;
        if (c.refusesChunk) {
            EXPECT_EQ(count("blobs"), blobsBefore) << c.name;
        }
    }
}

// A file damaged where its pages still read (another body under a body's digest, one that still
// names the work's items) is refused at activation: the previous directory stays, the damaged body
// is dropped, and the next installation stores it again and activates.
TEST_F(DirectoryDatabaseTest, AStoredBodyThatDiffersFromItsDigestIsNeverActivated) {
    open();
    const auto original = numberedWorks(3);
    const DirectoryFixture first = makeDirectory(original, 3);
    install(first);

    auto changed = original;
    changed[1].body = workBody("w1", changed[1].itemIDs, "v2");
    const DirectoryFixture second = makeDirectory(changed, 3, fixtureVersion("v2"));
    auto manifest = std::make_shared<MobileDirectoryManifest>(MobileDirectoryManifest::decode(second.manifest));
    const auto records = MobileDirectoryManifest::Chunk::decodeParts(second.chunks[0], std::nullopt);
    runTask(database->insertBlobs(records, session, second.digests()));
    EXPECT_EQ(runTask(database->hasBlob(session, *manifest)), std::set<std::string>{});  // commits the batch
    const std::string digest = platform::SHA256::hexDigest(changed[1].body);
    const std::string forged = workBody("w1", changed[1].itemIDs, "forged");
    ASSERT_TRUE(sqlExecute(databaseFile(), "UPDATE blobs SET body='" + forged + "' WHERE digest='" + digest + "'"));

    const auto activate = [](MobileDirectoryDatabase& db, EmbySession s, std::shared_ptr<MobileDirectoryManifest> m,
                             std::vector<std::string> r) -> platform::Task<void> { co_await db.activate(*m, s, r); };
    EXPECT_EQ(failureCode(activate(*database, session, manifest, roots)), CocoaError::fileReadCorruptFile);
    EXPECT_EQ(runTask(database->version(session)), first.version);
    EXPECT_EQ(bodyOf("w1"), original[1].body);
    EXPECT_EQ(runTask(database->hasBlob(session, *manifest)), (std::set<std::string>{"w1"}));

    install(second);
    EXPECT_EQ(runTask(database->version(session)), second.version);
    EXPECT_EQ(bodyOf("w1"), changed[1].body);
}

// A body of the active set changed on disk after its activation (a damaged page SQLite still reads,
// a legacy file taken over as it was) is never given as the work: the lookup finds none, and the
// detail comes from the server again.
TEST_F(DirectoryDatabaseTest, AnActiveBodyThatNoLongerMatchesItsDigestIsNotGiven) {
    open();
    const auto works = numberedWorks(3);
    install(makeDirectory(works, 3));
    const std::string digest = platform::SHA256::hexDigest(works[1].body);
    ASSERT_TRUE(sqlExecute(databaseFile(), "UPDATE blobs SET body='" + workBody("w1", works[1].itemIDs, "damaged") +
                                               "' WHERE digest='" + digest + "'"));
    EXPECT_EQ(bodyOf("w1"), std::nullopt);
    EXPECT_EQ(bodyOf(works[1].itemIDs.front()), std::nullopt);
    EXPECT_EQ(bodyOf("w0"), works[0].body);
    EXPECT_EQ(bodyOf("w2"), works[2].body);
}

// The item ids of a body are read as it is stored and used at activation once its stored bytes
// hash to its digest again; a body whose list does not read is stored and refused at activation,
// by this launch and by the next one (which reads the stored body itself).
TEST_F(DirectoryDatabaseTest, TheActivationTakesTheItemsOfTheStoredBodiesInThisLaunchAndTheNext) {
    open();
    const DirectoryFixture first = makeDirectory(numberedWorks(2), 2);
    install(first);

    const std::string unreadable =
        R"({"schemaVersion":1,"directory":{"id":"w1"},"relatedItems":[{"Id":"w1-a"},{"Id":"w1-b"},{"Id":""}]})";
    const std::string digest = platform::SHA256::hexDigest(unreadable);
    auto manifest = std::make_shared<MobileDirectoryManifest>(MobileDirectoryManifest::decode(first.manifest));
    manifest->version = fixtureVersion("v2");
    manifest->works[1].digest = digest;
    manifest->works[1].bytes = static_cast<std::int64_t>(unreadable.size());
    const std::unordered_map<std::string, std::string> digests{{"w1", digest}};
    EXPECT_NO_THROW(runTask(database->insertBlobs({{"w1", digest, unreadable}}, session, digests)));

    const auto activate = [](MobileDirectoryDatabase& db, EmbySession s, std::shared_ptr<MobileDirectoryManifest> m,
                             std::vector<std::string> r) -> platform::Task<void> { co_await db.activate(*m, s, r); };
    EXPECT_EQ(failureCode(activate(*database, session, manifest, roots)), CocoaError::fileReadCorruptFile);
    database = makeDatabase();
    open();
    EXPECT_EQ(failureCode(activate(*database, session, manifest, roots)), CocoaError::fileReadCorruptFile);
    EXPECT_EQ(runTask(database->version(session)), first.version);
    EXPECT_EQ(count("aliases"), "4");

    // Bodies stored by one launch, activated by the next.
    auto works = numberedWorks(2);
    works[1].body = workBody("w1", works[1].itemIDs, "第三版");
    const DirectoryFixture third = makeDirectory(works, 2, fixtureVersion("v3"));
    runTask(database->insertBlobs(MobileDirectoryManifest::Chunk::decodeParts(third.chunks[0], std::nullopt), session,
                                  third.digests()));
    database = makeDatabase();
    open();
    auto next = std::make_shared<MobileDirectoryManifest>(MobileDirectoryManifest::decode(third.manifest));
    runTask(activate(*database, session, next, roots));
    EXPECT_EQ(runTask(database->version(session)), third.version);
    EXPECT_EQ(bodyOf("w1-b"), works[1].body);
    EXPECT_EQ(count("aliases"), "4");
}

TEST_F(DirectoryDatabaseTest, AliasesComeFromTheBodiesAndAnItemBelongsToOneWork) {
    open();
    // A body may list an item the manifest does not name, when the resource count includes it.
    auto works = numberedWorks(2);
    works[0].body = workBody("w0", {"w0-a", "w0-b", "w0-extra"});
    DirectoryFixture fixture = makeDirectory(works, 2);
    install(fixture);
    EXPECT_EQ(bodyOf("w0-extra"), works[0].body);

    // Two bodies claiming one item cannot both be active.
    works[1].body = workBody("w1", {"w1-a", "w1-b", "w0-a"});
    DirectoryFixture clash = makeDirectory(works, 2, fixtureVersion("v2"));
    EXPECT_EQ(failureCode(installDirectory(*database, session, clash, roots)), CocoaError::fileReadCorruptFile);
    EXPECT_EQ(runTask(database->version(session)), fixture.version);
}

// A clean-up that fails after the commit does not turn a committed activation into a failure.
TEST_F(DirectoryDatabaseTest, AFailedCleanUpAfterTheCommitIsNoFailedActivation) {
    open();
    auto works = numberedWorks(2);
    install(makeDirectory(works, 2));
    database = std::make_unique<MobileDirectoryDatabase>(root);  // let the test write the file
    ASSERT_TRUE(sqlExecute(databaseFile(),
                           "CREATE TRIGGER refuse BEFORE DELETE ON blobs BEGIN SELECT RAISE(ABORT,'kept'); END;"));
    open();

    works[0].body = workBody("w0", works[0].itemIDs, "新");
    DirectoryFixture next = makeDirectory(works, 2, fixtureVersion("v2"));
    EXPECT_NO_THROW(install(next));
    EXPECT_EQ(runTask(database->version(session)), fixtureVersion("v2"));
    EXPECT_EQ(bodyOf("w0"), works[0].body);
    EXPECT_EQ(count("blobs"), "3") << "the old body stays until a clean-up succeeds";
}

TEST_F(DirectoryDatabaseTest, ACancelledInstallationRollsBack) {
    open();
    const DirectoryFixture first = makeDirectory(numberedWorks(2), 2);
    install(first);
    auto works = numberedWorks(2, 0, "v2");
    const DirectoryFixture second = makeDirectory(works, 2, fixtureVersion("v2"));
    const auto manifest = MobileDirectoryManifest::decode(second.manifest);
    const auto digests = second.digests();

    // A task cancelled before the database runs it: the operation stops at its first check.
    auto runCancelled = [](platform::Task<void> task) {
        auto handle = platform::spawn(platform::mainExecutor(), std::move(task));
        handle.cancel();
        EXPECT_TRUE(platform::mainExecutor().runUntil([&] { return handle.isFinished(); }));
        EXPECT_THROW(handle.result(), platform::CancellationError);
    };
    runCancelled(database->insertBlobs(MobileDirectoryManifest::Chunk::decodeParts(second.chunks[0], std::nullopt),
                                       session, digests));
    EXPECT_EQ(count("blobs"), "2");
    runTask(database->insertBlobs(MobileDirectoryManifest::Chunk::decodeParts(second.chunks[0], std::nullopt), session,
                                  digests));
    runCancelled(database->activate(manifest, session, roots));
    EXPECT_EQ(runTask(database->version(session)), first.version);
    EXPECT_EQ(bodyOf("w0"), first.works[0].body);
}

// The chunks of an installation share one batch transaction: on disk nothing of it shows until it
// commits (before the next read transaction, write or close), a refused chunk leaves nothing of
// itself and keeps the chunks before it, and the end of the object commits what is pending.
TEST_F(DirectoryDatabaseTest, TheChunksOfAnInstallationAreCommittedAsOneBatch) {
    open();
    const DirectoryFixture fixture = makeDirectory(numberedWorks(6), 2);
    const auto manifest = MobileDirectoryManifest::decode(fixture.manifest);
    const auto digests = fixture.digests();
    auto chunk = [&](std::size_t i) {
        return MobileDirectoryManifest::Chunk::decodeParts(fixture.chunks[i], std::nullopt);
    };

    runTask(database->insertBlobs(chunk(0), session, digests));
    EXPECT_EQ(count("blobs"), "0");  // another connection sees nothing of the open batch
    EXPECT_EQ(runTask(database->hasBlob(session, manifest)), (std::set<std::string>{"w2", "w3", "w4", "w5"}));
    EXPECT_EQ(count("blobs"), "2");  // the read transaction committed it first

    runTask(database->insertBlobs(chunk(1), session, digests));
    auto tampered = chunk(2);
    tampered[1].body[tampered[1].body.size() - 2] = ' ';
    EXPECT_EQ(failureCode(database->insertBlobs(tampered, session, digests)), CocoaError::fileReadCorruptFile);
    database.reset();  // the batch of chunk 1 is committed as the object goes
    EXPECT_EQ(count("blobs"), "4");

    database = makeDatabase();
    open();
    EXPECT_EQ(runTask(database->hasBlob(session, manifest)), (std::set<std::string>{"w4", "w5"}));
    runTask(database->insertBlobs(chunk(2), session, digests));
    runTask(database->activate(manifest, session, roots));
    EXPECT_EQ(count("blobs"), "6");
    EXPECT_EQ(bodyOf("w5-b"), fixture.works[5].body);
}

TEST_F(DirectoryDatabaseTest, StoringABodyAgainChangesNothing) {
    open();
    DirectoryFixture fixture = makeDirectory(numberedWorks(1), 1);
    auto records = MobileDirectoryManifest::Chunk::decodeParts(fixture.chunks[0], std::nullopt);
    runTask(database->insertBlobs(records, session, fixture.digests()));
    runTask(database->insertBlobs(records, session, fixture.digests()));
    const auto manifest = MobileDirectoryManifest::decode(fixture.manifest);
    EXPECT_EQ(runTask(database->hasBlob(session, manifest)), std::set<std::string>{});  // commits the batch
    EXPECT_EQ(count("blobs"), "1");
}

TEST_F(DirectoryDatabaseTest, AFileThatIsNotADatabaseIsMovedAsideOnce) {
    fs::create_directories(root);
    open();
    { std::ofstream(databaseFile()) << std::string(8192, 'x'); }
    { std::ofstream(databaseFile().string() + "-wal") << "junk"; }

    EXPECT_EQ(runTask(database->version(session)), std::nullopt);
    install(makeDirectory(numberedWorks(2), 2));
    EXPECT_TRUE(bodyOf("w1"));

    std::vector<std::string> moved;
    for (const auto& entry : fs::directory_iterator(root)) {
        std::string name = entry.path().filename().string();
        if (name.find(".corrupt-") != std::string::npos) moved.push_back(name);
    }
    // SQLite removes the companions of a file it cannot read when it closes it, so only the file
    // itself is left to move; companions that are missing are skipped.
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_TRUE(moved[0].starts_with(databaseFile().filename().string() + ".corrupt-"));
    EXPECT_TRUE(platform::UUID::fromString(moved[0].substr(moved[0].size() - 36)));
    std::ifstream kept(root / moved[0]);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), std::string(8192, 'x'));
}

TEST_F(DirectoryDatabaseTest, DamagedPagesMetAfterOpenMoveTheFileAsideAndTheNextInstallationFillsIt) {
    open();
    const DirectoryFixture fixture = makeDirectory(numberedWorks(40, 3000), 10);
    install(fixture);
    ASSERT_EQ(bodyOf("w7"), fixture.works[7].body);

    // The app goes (its connection closes, the journal is folded into the file); then every page
    // but the first (the header and the schema) and the last is overwritten.
    database.reset();
    const auto size = fs::file_size(databaseFile());
    std::string bytes(size, '\0');
    {
        std::ifstream in(databaseFile(), std::ios::binary);
        in.read(bytes.data(), static_cast<std::streamsize>(size));
    }
    const std::size_t page = (static_cast<unsigned char>(bytes[16]) << 8) | static_cast<unsigned char>(bytes[17]);
    ASSERT_GT(size / page, 8u) << "a directory of several pages";
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(page), bytes.end() - static_cast<std::ptrdiff_t>(page),
              '\xa5');
    {
        std::ofstream out(databaseFile(), std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(size));
    }
    ASSERT_EQ(sqlValue(databaseFile(), "SELECT count(*) FROM sqlite_master"), "8") << "the schema page still reads";

    // The next launch opens it fine; the first read that reaches a damaged page moves it aside,
    // logs it and answers from a new, empty file.
    database = makeDatabase();
    open();
    EXPECT_EQ(bodyOf("w7"), std::nullopt);
    std::vector<std::string> moved;
    for (const auto& entry : fs::directory_iterator(root)) {
        const std::string name = entry.path().filename().string();
        if (name.find(".corrupt-") != std::string::npos) moved.push_back(name);
    }
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(fs::file_size(root / moved[0]), size) << "the damaged file is kept as it was";
    ASSERT_EQ(logged->size(), 1u);
    EXPECT_NE(logged->front().find(moved[0]), std::string::npos) << logged->front();
    EXPECT_EQ(runTask(database->version(session)), std::nullopt);

    // The next installation fills it again.
    install(fixture);
    EXPECT_EQ(bodyOf("w7"), fixture.works[7].body);
    EXPECT_EQ(runTask(database->version(session)), fixture.version);
    EXPECT_EQ(sqlValue(databaseFile(), "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(logged->size(), 1u);
}

TEST_F(DirectoryDatabaseTest, DamageMetInTheMiddleOfAnInstallationIsRecoveredThere) {
    open();
    install(makeDirectory(numberedWorks(40, 3000), 10));
    database.reset();
    // A quarter of the file past its middle (bodies' pages) is damaged: the directory opens and its
    // version still reads; the damage shows once the next version's bodies are stored and the old
    // ones dropped.
    const auto size = fs::file_size(databaseFile());
    {
        std::fstream file(databaseFile(), std::ios::binary | std::ios::in | std::ios::out);
        file.seekp(static_cast<std::streamoff>(size / 2));
        const std::string junk(static_cast<std::size_t>(size / 4), '\x5a');
        file.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    }
    database = makeDatabase();
    open();
    const DirectoryFixture next = makeDirectory(numberedWorks(40, 3100, "新作品"), 10, fixtureVersion("v2"));
    // The installation that meets the damage moves the file aside; bodies it stored before that
    // went with the file, so it may end with the corrupt-file error. The next one fills the rest.
    try {
        install(next);
    } catch (const CocoaError& error) {
        EXPECT_EQ(error.code(), CocoaError::fileReadCorruptFile);
        install(next);
    }
    EXPECT_EQ(bodyOf("w21"), next.works[21].body);
    EXPECT_EQ(runTask(database->version(session)), next.version);
    EXPECT_EQ(sqlValue(databaseFile(), "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(logged->size(), 1u);
}

}  // namespace directory_database_tests
