// The hybrid catalog's file stores on a scratch folder: file names and what enters them, the scope
// proof and sync record, the summary copy, and the work-detail cache with its cleaning, credential
// check and bounds.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>

#include "Platform/Foundation/BackupExclusion.h"
#include "Platform/Foundation/CocoaError.h"
#include "Platform/Foundation/SHA256.h"
#include "VarnuIOS/catalog/MobileHybridCatalogStore.h"
#include "VarnuIOS/catalog/MobileHybridDetailStore.h"
#include "VarnuIOS/catalog/MobileHybridSnapshot.h"
#include "VarnuIOS/model/catalog/CatalogHashing.h"
#include "tests/VarnuIOS/catalog/CatalogErrors.h"
#include "tests/support/core/TestEnvironment.h"
#include "tests/support/portal/RunTask.h"

namespace hybrid_catalog_stores_tests {

using namespace varnu;
using namespace varnu::testing;
using platform::CocoaError;
using platform::Data;
using platform::JSON;
namespace fs = std::filesystem;

namespace hybrid_catalog_stores_tests {
namespace {

// Runs the catalog's two file stores against a scratch folder and checks both what the calls
// return and what lies on disk afterwards. The catalog store tests save a proof, a summary or a
// sync record, then read the file back, age it or damage it by hand. The detail store tests save
// documents that must be cleaned, refused or skipped, and fill the folder until older files have
// to go. File names are computed again here with SHA-256, so a change to how a name is built fails
// these tests. Store calls that return tasks are driven to their end by runTask before the next
// check.
const EmbySession session{"https://emby.example/emby", "token-1", "user-1", "Member", "device-1"};

// Reads bytes without newline translation, so comparisons are exact. A file that can't be opened
// gives an empty string, which JSON::parse then rejects.
std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}


}  // namespace

TEST(HybridCatalogStore, NamesItsFilesByHashesAndKeepsTheTokenOutOfThem) {
    ScratchDirectory scratch{"hybrid-store"};
    MobileHybridCatalogStore store(scratch.path() / "summary");
    EXPECT_EQ(store.fileURL("key", "user-1"),
              scratch.path() / "summary" / (platform::SHA256::hexDigest("key|user-1") + ".json"));
    // The token is part of the hashed text here but not in the sync record's name below. That is
    // why the renewed session gets another proof file and keeps its record.
    EXPECT_EQ(store.scopeProofURL(session).filename(),
              "scope-" + platform::SHA256::hexDigest("https://emby.example/emby|user-1|token-1") + ".json");
    EXPECT_EQ(store.syncRecordURL(session).filename(),
              "checks-" + platform::SHA256::hexDigest("https://emby.example/emby|user-1") + ".json");
    EmbySession renewed = session;
    renewed.accessToken = "token-2";
    EXPECT_NE(store.scopeProofURL(renewed), store.scopeProofURL(session)) << "a new sign-in never finds an earlier proof";
    EXPECT_EQ(store.syncRecordURL(renewed), store.syncRecordURL(session)) << "but shares the sync record";

    // The roots are deliberately out of order: the proof must keep them as given, while the sync
    // record and detail names treat order as irrelevant.
    MobileHybridScope scope{"key", {"b", "a"}, true};
    runTask(store.saveScopeProof(scope, platform::Date(1000.5), session));
    const std::string proof = contents(store.scopeProofURL(session));
    // Comparing parsed JSON leaves key order free. The half second must survive as a fraction.
    EXPECT_EQ(JSON::parse(proof), JSON::parse(R"({"scope":{"serverKey":"key","rootIDs":["b","a"],"unrestricted":true},"verifiedAt":1000.5})"));
    EXPECT_EQ(proof.find("token-1"), std::string::npos);
    EXPECT_EQ(MobileHybridCatalogStore::ScopeProof::fromJSON(JSON::parse(proof)),
              (MobileHybridCatalogStore::ScopeProof{scope, platform::Date(1000.5)}));

    runTask(store.removeScopeProof(session));
    EXPECT_FALSE(fs::exists(store.scopeProofURL(session)));
    // Removing a proof that is already gone is an error, not a silent success, so a caller that
    // may remove twice has to expect this code.
    EXPECT_EQ(cocoaCode([&] { runTask(store.removeScopeProof(session)); }), CocoaError::fileNoSuchFile);

    const Data summary = platform::dataFromString(R"({"schemaVersion":1,"entries":[]})");
    runTask(store.saveSummary(summary, "key", "user-1"));
    // The summary is compared as text, because the store must write the bytes it was given and not
    // a re-encoded document.
    EXPECT_EQ(contents(store.fileURL("key", "user-1")), platform::stringFromData(summary));
    EXPECT_TRUE(platform::isExcludedFromBackup(store.fileURL("key", "user-1")));
}

TEST(HybridCatalogStore, TheSyncRecordBelongsToOneSummaryVersionAndItsRoots) {
    ScratchDirectory scratch{"hybrid-store-records"};
    MobileHybridCatalogStore store(scratch.path());
    MobileHybridSnapshot snapshot;
    snapshot.version = "s-1";
    snapshot.rootIDs = {"a", "b"};
    MobileHybridCatalogStore::SyncRecord record;
    record.version = "s-1";
    record.roots = {"b", "a"};
    record.summary.recordFailure(platform::Date(10));
    record.directory.checkedAt = platform::Date(20);
    // This differs from the record's own version s-1 and the record still loads, so it is not
    // matched against the snapshot.
    record.directorySummaryVersion = "s-0";

    EXPECT_EQ(runTask(store.loadSyncRecord(session, snapshot)), std::nullopt) << "no file yet";
    runTask(store.saveSyncRecord(record, session));
    EXPECT_EQ(runTask(store.loadSyncRecord(session, snapshot)), record) << "roots in another order";

    MobileHybridSnapshot newer = snapshot;
    newer.version = "s-2";
    EXPECT_EQ(runTask(store.loadSyncRecord(session, newer)), std::nullopt);
    MobileHybridSnapshot otherRoots = snapshot;
    // The record names a and b, the snapshot only a. A partial overlap of roots is not enough.
    otherRoots.rootIDs = {"a"};
    EXPECT_EQ(runTask(store.loadSyncRecord(session, otherRoots)), std::nullopt);

    // Starts from a record that loaded a moment ago, so the missing field alone causes the
    // refusal. An incomplete or unparsable file counts as no record and does not throw.
    JSON stored = JSON::parse(contents(store.syncRecordURL(session)));
    stored.erase("directorySummaryVersion");
    { std::ofstream(store.syncRecordURL(session)) << stored.dump(); }
    EXPECT_EQ(runTask(store.loadSyncRecord(session, snapshot)), std::nullopt);
    { std::ofstream(store.syncRecordURL(session)) << "{not json"; }
    EXPECT_EQ(runTask(store.loadSyncRecord(session, snapshot)), std::nullopt);
}

TEST(HybridDetailStore, StoresDetailsCleanedOfCredentials) {
    ScratchDirectory scratch{"hybrid-details"};
    MobileHybridDetailStore store(scratch.path() / "details");
    // Root ids are sorted before hashing, so b, a and a, b name the same file. With no ids the
    // separator after the version stays.
    EXPECT_EQ(store.fileURL("o", "v", {"b", "a"}).filename(), platform::SHA256::hexDigest("o|v|a|b") + ".json");
    EXPECT_EQ(store.fileURL("o", "v", {}).filename(), platform::SHA256::hexDigest("o|v|") + ".json");

    // Covers removal at the top level and inside nested arrays, in several letter cases: UserData
    // and userdata both go, and so does PASSWORD. The neighbouring Id, Name and empty seasons must
    // remain.
    const char* detail =
        R"({"relatedItems":[{"Id":"a","UserData":{"Played":true},"People":[{"userdata":1,"Name":"n"}]}],"AccessToken":"t","apiKey":"k","PASSWORD":"p","seasons":[]})";
    runTask(store.save(platform::dataFromString(detail), "o", "v", {"a"}));
    const fs::path file = store.fileURL("o", "v", {"a"});
    EXPECT_EQ(JSON::parse(contents(file)), JSON::parse(R"({"relatedItems":[{"Id":"a","People":[{"Name":"n"}]}],"seasons":[]})"));
    // The mark is checked on the folder here, whereas the summary carries it on its own file.
    EXPECT_TRUE(platform::isExcludedFromBackup(store.root()));

    struct Case {
        const char* document;
        int code;
    };
    // Unlike the keys dropped above, these credentials make the save fail, including one inside a
    // URL value. The last three fail with another code because they are not a complete object or
    // array.
    const Case cases[] = {
        {R"({"x":{"api_key":"k"}})", CocoaError::fileReadCorruptFile},
        {R"([{"Authorization":"Bearer t"}])", CocoaError::fileReadCorruptFile},
        {R"({"poster":"https://img.example/p.jpg?api_key=t"})", CocoaError::fileReadCorruptFile},
        {R"("a bare text")", CocoaError::propertyListReadCorrupt},
        {R"(42)", CocoaError::propertyListReadCorrupt},
        {R"({"a":)", CocoaError::propertyListReadCorrupt},
    };
    for (const auto& c : cases) {
        // The document text doubles as the version, so each case has its own file name and the
        // check below can't be met by another case's file.
        EXPECT_EQ(cocoaCode([&] { runTask(store.save(platform::dataFromString(c.document), "o", c.document, {"a"})); }), c.code) << c.document;
        EXPECT_FALSE(fs::exists(store.fileURL("o", c.document, {"a"}))) << c.document;
    }
}

TEST(HybridDetailStore, KeepsTheNewestFortyEightFilesWithinSixtyFourMiB) {
    ScratchDirectory scratch{"hybrid-details-bounds"};
    MobileHybridDetailStore store(scratch.path());
    const auto now = fs::file_time_type::clock::now();
    // Ages run from 100 minutes for old-0 down to 51 for old-49. At 1026 bytes each the files stay
    // far below the size bound, so only the count can remove them.
    for (int i = 0; i < 50; ++i) {
        const fs::path file = scratch.path() / ("old-" + std::to_string(i) + ".json");
        { std::ofstream(file) << std::string(1024, ' ') << "{}"; }
        fs::last_write_time(file, now - std::chrono::minutes(100 - i));
    }
    { std::ofstream(scratch.path() / "notes.txt") << "kept"; }
    // This makes 51 JSON files, so the three oldest, old-0 to old-2, must go.
    runTask(store.save(platform::dataFromString("{}"), "o", "v", {"a"}));
    std::size_t json = 0;
    for (const auto& entry : fs::directory_iterator(scratch.path())) json += entry.path().extension() == ".json";
    EXPECT_EQ(json, 48u);
    EXPECT_TRUE(fs::exists(store.fileURL("o", "v", {"a"})));
    EXPECT_TRUE(fs::exists(scratch.path() / "old-49.json"));
    EXPECT_FALSE(fs::exists(scratch.path() / "old-2.json"));
    EXPECT_TRUE(fs::exists(scratch.path() / "notes.txt")) << "other files are neither counted nor deleted";
}

TEST(HybridDetailStore, SizeBoundsOfOneDocumentAndOfTheFolder) {
    ScratchDirectory scratch{"hybrid-details-size"};
    MobileHybridDetailStore store(scratch.path() / "details");
    // Builds valid JSON of exactly the given size: 6 opening characters, the filler and 2 closing
    // ones. Sizes below 8 would wrap the unsigned subtraction.
    auto document = [](std::size_t size) {
        std::string text = R"({"p":")";
        text += std::string(size - text.size() - 2, 'x');
        text += R"("})";
        return platform::dataFromString(text);
    };
    runTask(store.save(document(MobileHybridDetailStore::largestDocumentBytes + 1), "o", "v", {"big"}));
    EXPECT_FALSE(fs::exists(store.root())) << "skipped without error, nothing written";

    // Nine documents of exactly 8 MiB: the eight newest make exactly 64 MiB and stay.
    const auto now = fs::file_time_type::clock::now();
    for (int i = 0; i < 9; ++i) {
        runTask(store.save(document(MobileHybridDetailStore::largestDocumentBytes), "o", "v", {std::to_string(i)}));
        // Backdating keeps the order independent of how fast the saves run. It throws if the file
        // is missing, so it also proves that the document just saved was not pruned.
        fs::last_write_time(store.fileURL("o", "v", {std::to_string(i)}), now - std::chrono::minutes(10 - i));
    }
    // Counting from the newest, 2 bytes and files 8 to 2 make 56 MiB and 2 bytes. File 1 would
    // bring that to 64 MiB and 2 bytes, so it goes.
    runTask(store.save(platform::dataFromString("[]"), "o", "v", {"last"}));
    EXPECT_TRUE(fs::exists(store.fileURL("o", "v", {"last"})));
    EXPECT_FALSE(fs::exists(store.fileURL("o", "v", {"0"})));
    EXPECT_FALSE(fs::exists(store.fileURL("o", "v", {"1"}))) << "with the newest small file, the 8 MiB ones pass 64 MiB one earlier";
    EXPECT_TRUE(fs::exists(store.fileURL("o", "v", {"2"})));
}

}  // namespace hybrid_catalog_stores_tests

}  // namespace hybrid_catalog_stores_tests
