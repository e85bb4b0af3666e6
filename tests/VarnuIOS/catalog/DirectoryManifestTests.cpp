// The directory manifest's checks, the chunk documents (base64, digest, one exact inflate, the record
// envelope, the parts form), the work-body rules and the credential check, and a deterministic
// corruption loop over manifests and chunks.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <random>

#include "Platform/Foundation/Base64.h"
#include "Platform/Foundation/CocoaError.h"
#include "Platform/Foundation/DecodingError.h"
#include "Platform/Foundation/JSONEncoder.h"
#include "Platform/Foundation/JSONScanner.h"
#include "Platform/Foundation/SHA256.h"
#include "VarnuIOS/catalog/CatalogCredentials.h"
#include "VarnuIOS/catalog/MobileDirectoryDatabase.h"
#include "VarnuIOS/catalog/MobileDirectoryManifest.h"
#include "tests/VarnuIOS/catalog/CatalogErrors.h"
#include "tests/support/catalog/DirectoryFixtures.h"
#include "tests/support/core/JSONKeyCount.h"

namespace directory_manifest_tests {

using namespace varnu;
using namespace varnu::testing;
using platform::CocoaError;
using platform::Data;
using platform::DecodingError;
using platform::JSON;

namespace {

// The span points into the caller's string and copies nothing, so the string has to outlive it. A
// temporary made from a `const char*` lasts until the end of the full expression, which is why the
// calls below pass the result straight into the checked function and don't store it.
std::span<const std::uint8_t> bytesOf(const std::string& text) { return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}; }


// Two works go in a chunk, so the first chunk holds w0 and w1 and the second holds w2 alone. The
// cases below rely on this layout when they change `chunks[1]` or `workIDs[1]`.
DirectoryFixture threeWorks() { return makeDirectory(numberedWorks(3), 2); }

// A single-form chunk of `envelope` (any text), its digest and size made to match.
JSON chunkOf(const std::string& envelope) {
    // The digest covers the compressed bytes, while `rawBytes` counts the envelope before
    // compression. A test that changes the payload and wants to get past the digest check has to
    // compute `sha256` again.
    Data compressed = gzip(envelope);
    return {{"codec", "gzip"},
            {"payload", platform::base64Encode(compressed)},
            {"sha256", platform::SHA256::hexDigest(compressed)},
            {"rawBytes", envelope.size()}};
}

}  // namespace

// Each row starts from a valid manifest and breaks one rule. Limits come in pairs where both sides
// matter: 256 and 257 characters for an id, 8388608 (8 * 1024 * 1024) and 8388609 bytes for a
// work.
TEST(DirectoryManifest, ValidatesEveryRuleOfTheManifest) {
    struct Case {
        const char* name;
        std::function<void(JSON&)> mutate;
        bool valid;
    };
    // Replacing the first six characters keeps the length of a fixture version, so the upper-case
    // letters are what the check has to notice, not a wrong length.
    const std::string upper = "ABCDEF" + fixtureVersion("x").substr(6);
    // A row that changes a work's id changes the same id in its chunk too. Otherwise the work
    // would be in no chunk, and the row would fail for that reason whatever the length rule says.
    const Case cases[] = {
        {"as made", [](JSON&) {}, true},
        {"schema 2", [](JSON& m) { m["schemaVersion"] = 2; }, false},
        {"codec zlib", [](JSON& m) { m["codec"] = "zlib"; }, false},
        {"other server", [](JSON& m) { m["serverKey"] = fixtureVersion("other"); }, false},
        {"version upper-case", [&](JSON& m) { m["version"] = upper; }, false},
        {"version 63 characters", [](JSON& m) { m["version"] = m["version"].get<std::string>().substr(1); }, false},
        {"fallback works", [](JSON& m) { m["fallbackWorkIDs"] = JSON::array({"w0"}); }, false},
        {"work twice", [](JSON& m) { m["works"][1]["id"] = "w0"; }, false},
        {"chunk id twice", [](JSON& m) { m["chunks"][1]["id"] = "c0"; }, false},
        {"empty work id", [](JSON& m) { m["works"][0]["id"] = ""; m["chunks"][0]["workIDs"][0] = ""; }, false},
        {"257-character work id", [](JSON& m) { m["works"][0]["id"] = std::string(257, 'w'); m["chunks"][0]["workIDs"][0] = std::string(257, 'w'); }, false},
        {"256-character work id", [](JSON& m) { m["works"][0]["id"] = std::string(256, 'w'); m["chunks"][0]["workIDs"][0] = std::string(256, 'w'); }, true},
        {"256 Chinese characters", [](JSON& m) {
             // Each of these characters takes three bytes in UTF-8, so the id is 768 bytes long.
             // It is still valid, which fixes the limit of 256 as one of characters and not of
             // bytes.
             std::string id;
             for (int i = 0; i < 256; ++i) id += "剧";
             m["works"][0]["id"] = id;
             m["chunks"][0]["workIDs"][0] = id;
         }, true},
        {"digest upper-case", [&](JSON& m) { m["works"][0]["digest"] = upper; }, false},
        {"bytes 0", [](JSON& m) { m["works"][0]["bytes"] = 0; }, false},
        {"bytes over 8 MiB", [](JSON& m) { m["works"][0]["bytes"] = 8388609; }, false},
        {"bytes 8 MiB", [](JSON& m) { m["works"][0]["bytes"] = 8388608; }, true},
        {"no items", [](JSON& m) { m["works"][0]["itemIDs"] = JSON::array(); }, false},
        {"an item twice in a work", [](JSON& m) { m["works"][0]["itemIDs"] = JSON::array({"w0-a", "w0-a"}); }, false},
        {"an item in two works", [](JSON& m) { m["works"][1]["itemIDs"][0] = "w0-a"; }, false},
        {"an item the summary does not know", [](JSON& m) { m["works"][0]["itemIDs"][0] = "ghost"; }, false},
        {"a chunk carries a work twice", [](JSON& m) { m["chunks"][1]["workIDs"].push_back("w0"); }, false},
        {"a work in no chunk", [](JSON& m) { m["chunks"][1]["workIDs"] = JSON::array(); }, false},
        {"a chunk names no work", [](JSON& m) { m["chunks"][1]["workIDs"].push_back("w9"); }, false},
        {"chunk bytes 0", [](JSON& m) { m["chunks"][0]["bytes"] = 0; }, false},
        {"chunk raw bytes over 32 MiB", [](JSON& m) { m["chunks"][0]["rawBytes"] = 33554433; }, false},
        {"chunk digest upper-case", [&](JSON& m) { m["chunks"][0]["sha256"] = upper; }, false},
    };
    DirectoryFixture fixture = threeWorks();
    for (const auto& c : cases) {
        // Each row works on its own copy, so a change made by one row never reaches the next.
        JSON document = fixture.manifest;
        c.mutate(document);
        // Decoding stays outside the measured call: a broken rule must still give a readable
        // manifest, and only `validate` may refuse it. A row that breaks the decoding itself
        // belongs in the decoding test below.
        auto manifest = MobileDirectoryManifest::decode(document);
        int code = cocoaCode([&] { manifest.validate(fixture.serverKey, fixture.knownItemIDs); });
        EXPECT_EQ(code, c.valid ? 0 : CocoaError::fileReadCorruptFile) << c.name;
    }
    // The manifest is unchanged here and only the set of known items is empty. An empty set
    // therefore means that no item is known, not that the item check is skipped.
    auto manifest = MobileDirectoryManifest::decode(fixture.manifest);
    EXPECT_EQ(cocoaCode([&] { manifest.validate(fixture.serverKey, {}); }), CocoaError::fileReadCorruptFile) << "a summary without items";
}

TEST(DirectoryManifest, RefusesMoreThanOneHundredThousandWorks) {
    // The last accepted count and the first refused one, built the same way, so the number of
    // works is the only thing that differs between the two rounds.
    for (std::size_t count : {100'000u, 100'001u}) {
        JSON works = JSON::array();
        JSON ids = JSON::array();
        std::unordered_set<std::string> known;
        const std::string digest = fixtureVersion("body");
        for (std::size_t i = 0; i < count; ++i) {
            std::string id = std::to_string(i);
            // Every work has one item named like itself, which keeps items unique across works.
            // All works share one digest, and the accepted round shows that equal digests are
            // allowed.
            works.push_back({{"id", id}, {"digest", digest}, {"itemIDs", {id}}, {"bytes", 1}});
            ids.push_back(id);
            known.insert(id);
        }
        // One chunk carries all the ids and gives a raw size of 1 although the works add up to far
        // more; the accepted round shows that `validate` does not compare the two. The extra
        // braces around the chunk make it a list of one object; with one pair fewer the JSON
        // library would read an object in its place.
        JSON document = {{"schemaVersion", 1}, {"codec", "gzip"}, {"serverKey", fixtureServerKey()}, {"version", digest},
                         {"works", works}, {"chunks", {{{"id", "c"}, {"sha256", digest}, {"bytes", 1}, {"rawBytes", 1}, {"workIDs", ids}}}},
                         {"resourceCount", count}, {"fallbackWorkIDs", JSON::array()}};
        auto manifest = MobileDirectoryManifest::decode(document);
        EXPECT_EQ(cocoaCode([&] { manifest.validate(fixtureServerKey(), known); }), count == 100'000 ? 0 : CocoaError::fileReadCorruptFile);
    }
}

// The error has to say what was wrong and where, with list positions in the path, as in
// `works[1].bytes`.
TEST(DirectoryManifest, DecodingNamesTheKeyThatIsMissingOrMistyped) {
    struct Case {
        std::function<void(JSON&)> mutate;
        DecodingError::Kind kind;
        const char* path;
    };
    // A missing key and a key holding null are different kinds: keyNotFound and valueNotFound.
    // Numbers are not converted either: the text "12" and the fraction 1.5 are both type
    // mismatches for a whole number.
    const Case cases[] = {
        {[](JSON& m) { m.erase("resourceCount"); }, DecodingError::Kind::keyNotFound, "resourceCount"},
        {[](JSON& m) { m["works"][1]["bytes"] = "12"; }, DecodingError::Kind::typeMismatch, "works[1].bytes"},
        {[](JSON& m) { m["works"][0]["bytes"] = 1.5; }, DecodingError::Kind::typeMismatch, "works[0].bytes"},
        {[](JSON& m) { m["version"] = nullptr; }, DecodingError::Kind::valueNotFound, "version"},
        {[](JSON& m) { m["chunks"][0]["workIDs"][1] = 3; }, DecodingError::Kind::typeMismatch, "chunks[0].workIDs[1]"},
    };
    for (const auto& c : cases) {
        JSON document = threeWorks().manifest;
        c.mutate(document);
        try {
            // Only a decode that returns reaches the failure line after it. An exception of
            // another type is not caught here and fails the test as well.
            MobileDirectoryManifest::decode(document);
            ADD_FAILURE() << c.path;
        } catch (const DecodingError& e) {
            EXPECT_EQ(e.kind(), c.kind) << c.path;
            EXPECT_EQ(e.codingPath(), c.path);
        }
    }
    // Text that is cut off is reported through the same exception type as a wrong field, so a
    // caller reading bytes needs one handler for both.
    EXPECT_THROW(MobileDirectoryManifest::decode(platform::dataFromString("{\"schemaVersion\":")), DecodingError);
}

TEST(DirectoryChunk, DecodesTheRecordsAfterCheckingDigestSizeAndStream) {
    DirectoryFixture fixture = threeWorks();
    auto manifest = MobileDirectoryManifest::decode(fixture.manifest);
    auto records = MobileDirectoryManifest::Chunk::decodeParts(fixture.chunks[0], manifest.chunks[0].sha256);
    ASSERT_EQ(records.size(), 2u);
    // The records come back in the order the chunk holds them, with id, digest and body compared
    // together.
    EXPECT_EQ(records[0], recordFor(fixture.works[0]));
    EXPECT_EQ(records[1], recordFor(fixture.works[1]));

    // The right chunk under another chunk's expected digest is refused; without one it is read.
    EXPECT_EQ(cocoaCode([&] { MobileDirectoryManifest::Chunk::decodeParts(fixture.chunks[0], manifest.chunks[1].sha256); }),
              CocoaError::fileReadCorruptFile);
    EXPECT_EQ(MobileDirectoryManifest::Chunk::decodeParts(fixture.chunks[0], std::nullopt).size(), 2u);

    // An envelope without records is valid, so the first row gives 0 and the refusals after it
    // come from the changed chunk field.
    const std::string envelope = R"({"schemaVersion":1,"records":[]})";
    struct Case {
        const char* name;
        std::function<void(JSON&)> mutate;
        int code;
    };
    // No expected digest is passed for these rows, so the chunk's own `sha256` is still checked
    // without one. `rawBytes` must match exactly, one too many or too few is refused. Wrong types
    // in these outer fields count as a corrupt file, unlike the fields inside the envelope, which
    // raise a DecodingError.
    const Case cases[] = {
        {"as made", [](JSON&) {}, 0},
        {"codec", [](JSON& c) { c["codec"] = "deflate"; }, CocoaError::fileReadCorruptFile},
        {"raw bytes one more", [](JSON& c) { c["rawBytes"] = c["rawBytes"].get<int>() + 1; }, CocoaError::fileReadCorruptFile},
        {"raw bytes one less", [](JSON& c) { c["rawBytes"] = c["rawBytes"].get<int>() - 1; }, CocoaError::fileReadCorruptFile},
        {"raw bytes as text", [](JSON& c) { c["rawBytes"] = std::to_string(c["rawBytes"].get<int>()); }, CocoaError::fileReadCorruptFile},
        {"digest upper-case", [](JSON& c) {
             std::string digest = c["sha256"];
             // The cast to unsigned char is needed because `toupper` is undefined for negative
             // values, which a plain char may hold.
             for (auto& ch : digest) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
             c["sha256"] = digest;
         }, CocoaError::fileReadCorruptFile},
        {"payload with a line break", [](JSON& c) {
             std::string payload = c["payload"];
             // A lenient base64 reader would skip the line break and get the same bytes with the
             // same digest. The refusal shows that the payload text is read strictly.
             c["payload"] = payload.substr(0, 8) + "\n" + payload.substr(8);
         }, CocoaError::fileReadCorruptFile},
        {"payload over 12 MiB of text", [](JSON& c) { c["payload"] = std::string(12582916, 'A'); }, CocoaError::fileReadCorruptFile},
        {"payload not text", [](JSON& c) { c["payload"] = 5; }, CocoaError::fileReadCorruptFile},
        {"trailing bytes after the gzip stream", [](JSON& c) {
             Data compressed = *platform::base64Decode(c["payload"].get<std::string>());
             compressed.push_back(0);
             c["payload"] = platform::base64Encode(compressed);
             // With the digest computed again over the longer bytes, the digest check passes and
             // the extra zero byte after the end of the stream is what must be refused.
             c["sha256"] = platform::SHA256::hexDigest(compressed);
         }, CocoaError::fileReadCorruptFile},
    };
    for (const auto& c : cases) {
        JSON document = chunkOf(envelope);
        c.mutate(document);
        EXPECT_EQ(cocoaCode([&] { MobileDirectoryManifest::Chunk::decodePayload(document, std::nullopt); }), c.code) << c.name;
    }

    EXPECT_EQ(cocoaCode([&] { MobileDirectoryManifest::Chunk::decodePayload(chunkOf(R"({"schemaVersion":2,"records":[]})"), std::nullopt); }),
              CocoaError::fileReadCorruptFile);
    // Two records with the same id are refused even though they agree in digest and body; repeats
    // are not merged.
    const std::string twice = R"({"schemaVersion":1,"records":[{"id":"a","digest":"d","body":"{}"},{"id":"a","digest":"d","body":"{}"}]})";
    EXPECT_EQ(cocoaCode([&] { MobileDirectoryManifest::Chunk::decodePayload(chunkOf(twice), std::nullopt); }), CocoaError::fileReadCorruptFile);
    // A chunk with correct digest and size can still hold an unreadable envelope. Then the error
    // is the decoder's, while an unsupported schema version or a repeated id gives the
    // corrupt-file code.
    EXPECT_THROW(MobileDirectoryManifest::Chunk::decodePayload(chunkOf(R"({"schemaVersion":1})"), std::nullopt), DecodingError);
    EXPECT_THROW(MobileDirectoryManifest::Chunk::decodePayload(chunkOf("not json"), std::nullopt), DecodingError);
}

TEST(DirectoryChunk, PartsAreDecodedInOrderAndOneBadPartFailsTheWhole) {
    DirectoryFixture fixture = makeDirectory(numberedWorks(4), 2);
    // The parts are given in reverse, so the records must come out as w2, w3, w0, w1. That proves
    // that the order of the parts is kept and nothing is sorted by id.
    JSON parts = {{"parts", {fixture.chunks[1], fixture.chunks[0]}}};
    // The caller's expected digest has no say in the parts form: each part has its own.
    auto records = MobileDirectoryManifest::Chunk::decodeParts(parts, fixtureVersion("unrelated"));
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].id, "w2");
    EXPECT_EQ(records[3].id, "w1");

    // True only for the corrupt-file code; a document that decodes gives false.
    auto refused = [&](JSON document) {
        return cocoaCode([&] { MobileDirectoryManifest::Chunk::decodeParts(document, std::nullopt); }) == CocoaError::fileReadCorruptFile;
    };
    JSON bad = parts;
    // The first part stays good, so this also checks that records already read from it are not
    // handed out when a later part fails.
    bad["parts"][1]["sha256"] = fixtureVersion("wrong");
    EXPECT_TRUE(refused(bad)) << "a bad second part";
    EXPECT_TRUE(refused(JSON{{"parts", JSON::array()}})) << "no parts";
    // Every part here is valid and empty, so no size or repeated id gets in the way and only the
    // number of parts separates 17 from 16.
    JSON seventeen = {{"parts", JSON::array()}};
    for (int i = 0; i < 17; ++i) seventeen["parts"].push_back(chunkOf(R"({"schemaVersion":1,"records":[]})"));
    EXPECT_TRUE(refused(seventeen)) << "17 parts";
    JSON sixteen = seventeen;
    sixteen["parts"].erase(0);
    EXPECT_FALSE(refused(sixteen)) << "16 parts";
    JSON oversized = parts;
    // 33554432 is exactly 32 MiB, so this part alone uses up the whole allowance and the declared
    // size of the second part takes the sum past it.
    oversized["parts"][0]["rawBytes"] = 33554432;
    EXPECT_TRUE(refused(oversized)) << "parts above 32 MiB together";
    JSON unsized = parts;
    unsized["parts"][0].erase("rawBytes");
    EXPECT_TRUE(refused(unsized)) << "a part without its size";
    // "parts" that is not an array of objects: the document is read in the single form.
    JSON single = fixture.chunks[0];
    // The chunk keeps its codec, payload, digest and size beside the odd "parts" entry, so reading
    // it in the single form still gives its two records.
    single["parts"] = JSON::array({1});
    EXPECT_EQ(MobileDirectoryManifest::Chunk::decodeParts(single, std::nullopt).size(), 2u);
}

TEST(DirectoryBody, ChecksItsWorkIdAndSchemaAndListsItsItems) {
    const std::string good = workBody("w1", {"a", "b", "c"});
    EXPECT_NO_THROW(MobileDirectoryDatabase::validateBody(bytesOf(good), "w1"));
    EXPECT_EQ(MobileDirectoryDatabase::itemIDs(bytesOf(good)), (std::set<std::string>{"a", "b", "c"}));

    struct Case {
        const char* body;
        int code;
    };
    // Only text that is not complete JSON gives propertyListReadCorrupt, as in the row with the
    // missing closing brace. Readable JSON that breaks a rule gives fileReadCorruptFile, whether
    // the version is 2 or the text "1", the directory is no object, or a credential key sits deep
    // inside.
    const Case cases[] = {
        {R"({"schemaVersion":2,"directory":{"id":"w1"}})", CocoaError::fileReadCorruptFile},
        {R"({"schemaVersion":"1","directory":{"id":"w1"}})", CocoaError::fileReadCorruptFile},
        {R"({"schemaVersion":1,"directory":{"id":"w2"}})", CocoaError::fileReadCorruptFile},
        {R"({"schemaVersion":1,"directory":"w1"})", CocoaError::fileReadCorruptFile},
        {R"([{"schemaVersion":1}])", CocoaError::fileReadCorruptFile},
        {R"({"schemaVersion":1,"directory":{"id":"w1"})", CocoaError::propertyListReadCorrupt},
        {R"({"schemaVersion":1,"directory":{"id":"w1"},"x":{"AccessToken":"t"}})", CocoaError::fileReadCorruptFile},
    };
    for (const auto& c : cases) EXPECT_EQ(cocoaCode([&] { MobileDirectoryDatabase::validateBody(bytesOf(c.body), "w1"); }), c.code) << c.body;

    auto items = [](const char* body) { return MobileDirectoryDatabase::itemIDs(bytesOf(body)); };
    // Ids are gathered from all three places into one set, so "r" counts once although it is
    // listed twice. The entries 3 and 7 are not objects and are passed over.
    EXPECT_EQ(items(R"({"relatedItems":[{"Id":"r"},3],"unassignedItems":[{"Id":"u"},{"Id":"r"}],"seasons":[{"episodes":[{"Id":"e"}]},7]})"),
              (std::set<std::string>{"r", "u", "e"}));
    // A member with the wrong shape counts as absent: an object where a list belongs gives no
    // items and no error.
    EXPECT_EQ(items(R"({"relatedItems":{"Id":"x"},"seasons":{"episodes":[{"Id":"e"}]}})"), std::set<std::string>{});
    // An entry that is an object must have an `Id` that is text and not empty. Missing, empty and
    // numeric ids each fail the whole call instead of being left out of the set.
    EXPECT_EQ(cocoaCode([&] { items(R"({"seasons":[{"episodes":[{"Name":"no id"}]}]})"); }), CocoaError::fileReadCorruptFile);
    EXPECT_EQ(cocoaCode([&] { items(R"({"relatedItems":[{"Id":""}]})"); }), CocoaError::fileReadCorruptFile);
    EXPECT_EQ(cocoaCode([&] { items(R"({"relatedItems":[{"Id":5}]})"); }), CocoaError::fileReadCorruptFile);

    // Both from one read: the checks of validateBody, and the items (none when their list fails).
    auto checked = [](const std::string& body) {
        return MobileDirectoryDatabase::validatedItemIDs(bytesOf(body), "w1");
    };
    EXPECT_EQ(checked(good), (std::set<std::string>{"a", "b", "c"}));
    for (const auto& c : cases) EXPECT_EQ(cocoaCode([&] { checked(c.body); }), c.code) << c.body;
    // The body itself passes its checks here, so the bad item list is reported as no value, not as
    // an error. `itemIDs` throws for the same list.
    EXPECT_EQ(checked(R"({"schemaVersion":1,"directory":{"id":"w1"},"relatedItems":[{"Id":""}]})"), std::nullopt);
}

// What the platform reader's value of a body says: the body rules applied to the parsed value (a
// key given twice counts once, with its last value). The outcome of validatedItemIDs: an error
// code, or the item ids (none when their list fails).
struct BodyOutcome {
    // 0 means the body was accepted.
    int code = 0;
    // No value here has two meanings that `code` tells apart: with 0 the body is good but its item
    // list is not, with any other code the body was refused. An empty set is a third case: a good
    // list that names nothing.
    std::optional<std::set<std::string>> items;
    bool operator==(const BodyOutcome&) const = default;
};

// A second, plain implementation of the body rules that serves as the yardstick for
// `validatedItemIDs`. A new body rule has to be added here as well, or the comparisons below will
// fail. The checks run in a fixed order: readable JSON, version and work id, credentials, items.
BodyOutcome outcomeOfValue(const std::string& body, const std::string& workID) {
    auto value = platform::parseJSON(body);
    if (!value) return {CocoaError::propertyListReadCorrupt, std::nullopt};
    // Returns a pointer into the parsed value, or null when the key is absent, so that each later
    // test can ask for presence and type in one expression.
    auto member = [](const JSON& object, const char* key) -> const JSON* {
        auto found = object.find(key);
        return found == object.end() ? nullptr : &*found;
    };
    const JSON* version = value->is_object() ? member(*value, "schemaVersion") : nullptr;
    const JSON* directory = value->is_object() ? member(*value, "directory") : nullptr;
    // The type is checked before the value is taken, because reading a number out of text would
    // throw. The text "1" and the number 1.0 are both not version one.
    const bool versionOne = version && version->is_number_integer() && version->get<std::int64_t>() == 1;
    const JSON* id = directory && directory->is_object() ? member(*directory, "id") : nullptr;
    if (!versionOne || !id || !id->is_string() || id->get<std::string>() != workID)
        return {CocoaError::fileReadCorruptFile, std::nullopt};
    if (int code = cocoaCode([&] { rejectCredentials(*value); })) return {code, std::nullopt};
    std::set<std::string> items;
    // One bad entry spoils the whole list, but the walk goes on to the end; the flag decides only
    // at the return whether the collected ids count.
    bool readable = true;
    auto take = [&](const JSON* entries) {
        if (!entries || !entries->is_array()) return;
        for (const auto& entry : *entries) {
            if (!entry.is_object()) continue;
            const JSON* itemID = member(entry, "Id");
            if (!itemID || !itemID->is_string() || itemID->get<std::string>().empty()) {
                readable = false;
            } else {
                items.insert(itemID->get<std::string>());
            }
        }
    };
    take(member(*value, "relatedItems"));
    take(member(*value, "unassignedItems"));
    if (const JSON* seasons = member(*value, "seasons"); seasons && seasons->is_array()) {
        for (const auto& season : *seasons) {
            // A season that is no object is skipped, like an entry that is no object in the item
            // lists.
            if (season.is_object()) take(member(season, "episodes"));
        }
    }
    return {0, readable ? std::optional(items) : std::nullopt};
}

// Counts each key as the scan meets it, repeats included. A parsed object keeps one entry per key,
// so comparing the two counts reveals a repeated key: `{"Id":"a","Id":"b"}` gives 2 here and 1 in
// the parsed value.
struct KeyCounter : platform::JSONIgnoringVisitor {
    std::size_t keys = 0;
    void key(const platform::JSONText&) { ++keys; }
};

BodyOutcome outcomeOfCheck(const std::string& body, const std::string& workID) {
    BodyOutcome outcome;
    outcome.code = cocoaCode([&] { outcome.items = MobileDirectoryDatabase::validatedItemIDs(bytesOf(body), workID); });
    // A refused body must carry no items, the form in which `outcomeOfValue` reports a refusal;
    // otherwise the two outcomes would not compare equal.
    if (outcome.code != 0) outcome.items.reset();
    return outcome;
}

TEST(DirectoryBody, AKeyGivenTwiceCountsWithItsLastValueAsTheReaderKeepsIt) {
    const char* cases[] = {
        R"({"schemaVersion":2,"schemaVersion":1,"directory":{"id":"w1"}})",
        R"({"schemaVersion":1,"schemaVersion":2,"directory":{"id":"w1"}})",
        R"({"schemaVersion":1,"directory":{"id":"w1"},"directory":{"id":"w2"}})",
        R"({"schemaVersion":1,"directory":{"id":"w2","id":"w1"}})",
        R"({"schemaVersion":1,"directory":{"id":"w1","id":7}})",
        R"({"schemaVersion":1,"directory":"x","directory":{"id":"w1"}})",
        R"({"schemaVersion":1,"directory":{"id":"w1"},"relatedItems":[{"Id":"a"}],"relatedItems":[{"Id":"b"}]})",
        R"({"schemaVersion":1,"directory":{"id":"w1"},"relatedItems":[{"Id":"a"}],"relatedItems":5})",
        R"({"schemaVersion":1,"directory":{"id":"w1"},"relatedItems":[{"Id":"","Id":"a"}]})",
        R"({"schemaVersion":1,"directory":{"id":"w1"},"relatedItems":[{"Id":"a","Id":null}]})",
        R"({"schemaVersion":1,"directory":{"id":"w1"},"seasons":[{"episodes":[{"Id":"a"}],"episodes":[{"Id":"b"}]}]})",
        R"({"schemaVersion":1,"directory":{"id":"w1"},"seasons":[{"episodes":[{"Id":"a"}]}],"seasons":[]})",
        R"({"schemaVersion":1,"directory":{"id":"w1"},"relatedItems":[{"Id":{"Id":"x"}}]})",
        R"({"schemaVersion":1,"directory":{"id":"w1"},"extra":{"relatedItems":[{"Id":"x"}],"id":"w9"}})",
        "{\"schemaVersion\":1,\"directory\":{\"\\u0069d\":\"w\\u0031\"},\"relatedItems\":[{\"\\u0049d\":\"\\u00e9\"}]}",
        "\xEF\xBB\xBF{\"schemaVersion\":1,\"directory\":{\"id\":\"w1\"}}",
    };
    for (const char* body : cases) EXPECT_EQ(outcomeOfCheck(body, "w1"), outcomeOfValue(body, "w1")) << body;
}

// A deterministic corruption loop over a body: the checks of each damaged body end as the rules
// applied to the platform reader's value end (both refuse it the same way, or both find the same
// item ids).
TEST(DirectoryBody, DamagedBodiesAreJudgedAsTheReadersValueIs) {
    // The body holds one of each thing the checks look at: all three item lists, an entry that is
    // no object, a URL with a query, a raw non-ASCII character and an escaped one. Small edits can
    // therefore reach every rule.
    const std::string body =
        "{\"schemaVersion\":1,\"directory\":{\"id\":\"w1\",\"title\":\"\u4f5c\"},\"relatedItems\":[{\"Id\":\"a\"}],"
        "\"unassignedItems\":[{\"Id\":\"u\"},3],\"seasons\":[{\"IndexNumber\":1,\"episodes\":[{\"Id\":\"b\"},"
        "{\"Id\":\"c\",\"Name\":\"x\\u00e9\"}]}],\"poster\":\"https://img.example/p.jpg?tag=1\",\"n\":-1.5e2}";
    // Mostly characters with a meaning in JSON, in the checked keys or in URLs, so that many edits
    // change the structure and not just some text. The last three are a UTF-8 lead byte, a byte
    // that never occurs in UTF-8, and NUL. As a char array without a terminator, its `sizeof` is
    // the number of choices.
    static constexpr char alphabet[] = {' ', '{', '}', '[',  ']', '"', ',', ':', '1', '2',    'I',    'd',
                                        'i', 'a', 'w', '\\', 'u', '@', '?', '=', 'k', '\xC3', '\xFF', '\0'};
    std::uint32_t seed = 1227;
    // The unsigned product wraps at 32 bits, which is defined and the same everywhere, so each run
    // makes the same edits. The shift drops the low bits, which repeat after very few steps in a
    // generator of this kind.
    auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 8; };
    int checkedBodies = 0;
    for (int round = 0; round < 6000; ++round) {
        std::string text = body;
        const int edits = 1 + static_cast<int>(next() % 3);
        for (int e = 0; e < edits; ++e) {
            // The position is taken from the current length because earlier edits may have changed
            // it. At most three characters can be erased from a much longer text, so the length
            // never reaches zero.
            const std::size_t at = next() % text.size();
            switch (next() % 3) {
                case 0: text[at] = alphabet[next() % sizeof alphabet]; break;
                case 1:
                    text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), alphabet[next() % sizeof alphabet]);
                    break;
                default: text.erase(at, 1); break;
            }
        }
        const BodyOutcome expected = outcomeOfValue(text, "w1");
        const BodyOutcome found = outcomeOfCheck(text, "w1");
        // The scan checks the credentials of a key given twice with both its values, where the
        // reader's value keeps only the last: the one way the two may differ is a refusal there.
        if (found.code == CocoaError::fileReadCorruptFile && expected.code == 0) {
            KeyCounter counter;
            // The text must still be complete JSON and must hold more keys than the parsed value
            // keeps. Without a repeated key this difference would be a real disagreement, and the
            // test fails.
            ASSERT_TRUE(platform::scanJSON(text, counter));
            EXPECT_GT(counter.keys, varnu::testing::jsonKeyCount(*platform::parseJSON(text))) << text;
            continue;
        }
        // The text is printed in escaped form since it may contain NUL or bytes that are not valid
        // UTF-8.
        ASSERT_EQ(found, expected) << round << " " << ::testing::PrintToString(text);
        if (found.code == 0) ++checkedBodies;
    }
    // Guards the loop against proving nothing: if nearly every damaged body were refused, the
    // comparison of item ids would hardly ever run.
    EXPECT_GT(checkedBodies, 100);
}

TEST(DirectoryChunk, EnvelopesOfEveryShapeDecodeAsTheDecoderReadsThem) {
    const std::string body = R"({"schemaVersion":1,"directory":{"id":"w1"}})";
    const std::string digest = platform::SHA256::hexDigest(body);
    // The body travels as a JSON string inside the envelope, so its quotes must be escaped. The
    // encoder also adds the surrounding quotes, which is why the pieces below add none around it.
    const std::string quotedBody = platform::JSONEncoder().encodeToString(JSON(body));
    auto records = [](const std::string& envelope) {
        return MobileDirectoryManifest::Chunk::decodePayload(chunkOf(envelope), std::nullopt);
    };
    const MobileDirectoryRecord expected{"w1", digest, body};
    // Shapes the one-pass reader does not take are decoded as a value: the same records.
    const std::string readable[] = {
        R"({"schemaVersion":1,"records":[{"id":"w1","digest":")" + digest + R"(","body":)" + quotedBody + "}]}",
        R"({"records":[{"body":)" + quotedBody + R"(,"extra":[1,{"a":null}],"digest":")" + digest +
            R"(","id":"w1"}],"schemaVersion":1,"note":{}})",
        R"({"schemaVersion":1,"records":[{"id":"w1","digest":")" + digest + R"(","body":"x","body":)" + quotedBody +
            "}]}",
        R"({"schemaVersion":1,"schemaVersion":1,"records":[{"id":"w1","digest":")" + digest + R"(","body":)" +
            quotedBody + "}]}",
    };
    // The shapes are the usual order, another order with unknown keys, a body given twice where
    // the last one counts, and a repeated schemaVersion. All must give exactly the same single
    // record.
    for (const auto& envelope : readable) {
        EXPECT_EQ(records(envelope), std::vector<MobileDirectoryRecord>{expected}) << envelope;
    }
    // And every unusual one fails as the decoder reports it.
    struct Case {
        std::string envelope;
        DecodingError::Kind kind;
        std::string path;
    };
    // An empty path stands for the document itself, used when the top level is a list or the text
    // is not JSON at all. Inside a record the path carries its position, as in `records[0].id`.
    const Case cases[] = {
        {R"({"schemaVersion":1})", DecodingError::Kind::keyNotFound, "records"},
        {R"({"schemaVersion":1,"records":{}})", DecodingError::Kind::typeMismatch, "records"},
        {R"({"schemaVersion":1,"records":[7]})", DecodingError::Kind::typeMismatch, "records[0]"},
        {R"({"schemaVersion":1,"records":[{"id":5,"digest":"d","body":"b"}]})", DecodingError::Kind::typeMismatch,
         "records[0].id"},
        {R"({"schemaVersion":1,"records":[{"id":"w1","digest":"d","body":null}]})", DecodingError::Kind::valueNotFound,
         "records[0].body"},
        {R"({"schemaVersion":"1","records":[]})", DecodingError::Kind::typeMismatch, "schemaVersion"},
        {R"([1])", DecodingError::Kind::typeMismatch, ""},
        {R"({"schemaVersion":1,"records":[})", DecodingError::Kind::dataCorrupted, ""},
    };
    for (const auto& c : cases) {
        try {
            records(c.envelope);
            ADD_FAILURE() << "decoded " << c.envelope;
        } catch (const DecodingError& e) {
            EXPECT_EQ(e.kind(), c.kind) << c.envelope;
            EXPECT_EQ(e.codingPath(), c.path) << c.envelope;
        }
    }
    // This version has the right type, so decoding succeeds and the refusal is the directory's
    // own. The text "1" above fails earlier, as a type mismatch.
    EXPECT_EQ(cocoaCode([&] { records(R"({"schemaVersion":2,"records":[]})"); }), CocoaError::fileReadCorruptFile);
    EXPECT_EQ(
        cocoaCode([&] {
            records(
                R"({"schemaVersion":1,"records":[{"id":"a","digest":"d","body":"b"},{"id":"a","digest":"d","body":"b"}]})");
        }),
        CocoaError::fileReadCorruptFile);
}

TEST(CatalogCredentials, RefusesCredentialKeysAndURLsAtAnyDepth) {
    struct Case {
        const char* json;
        bool refused;
    };
    // Keys are refused by name, whatever they hold, even an empty text or a number, and regardless
    // of letter case. The whole name must match, so "tokens" and "passwordHint" pass. Texts are
    // refused when they are an http or https URL with user information or a credential parameter,
    // also when it is escaped: `%5F` is an underscore. An ftp URL or a sentence that mentions a
    // URL passes.
    const Case cases[] = {
        {R"({"a":[{"b":{"AccessToken":"t"}}]})", true},
        {"{\"ACCESSTO\\u212AEN\":\"t\"}", true},  // a Kelvin sign lower-cases to "k"
        {R"({"x":{"Api_Key":1}})", true},
        {R"({"cookie":""})", true},
        {R"({"PlaybackUrl":"x"})", true},
        {R"({"userData":{}})", true},
        {R"({"poster":"https://img.example/p.jpg?Api_Key=1"})", true},
        {R"({"poster":"https://img.example/p.jpg?api%5Fkey=1"})", true},
        {R"(["HTTPS://IMG.EXAMPLE/?TOKEN=1"])", true},
        {R"({"poster":"https://u@img.example/p.jpg"})", true},
        {R"({"poster":"https://@img.example/p.jpg"})", true},
        {R"({"poster":"http://u:p@img.example/"})", true},
        {R"({"poster":"https://img.example/p.jpg?x-emby-token=t"})", true},
        {R"({"poster":"https://img.example/p.jpg?tag=1&maxHeight=700"})", false},
        {R"({"poster":"ftp://img.example/?api_key=1"})", false},
        {R"({"note":"see https://img.example/?api_key=1"})", false},
        {R"({"tokens":1,"passwordHint":"x","authorizationLevel":2})", false},
    };
    for (const auto& c : cases) {
        int code = cocoaCode([&] { rejectCredentials(JSON::parse(c.json)); });
        EXPECT_EQ(code, c.refused ? CocoaError::fileReadCorruptFile : 0) << c.json;
    }
}

// Damaged manifests and chunks fail with the reader's or the directory's error, never another
// exception or a crash: byte flips, truncations and insertions at every level of a chunk (base64
// text, gzip stream, inflated envelope) and of the manifest text.
TEST(DirectoryCorruption, DamagedManifestsAndChunksFailCleanly) {
    DirectoryFixture fixture = makeDirectory(numberedWorks(6, 40), 3);
    const std::string manifestText = fixture.manifest.dump();
    auto records = MobileDirectoryManifest::Chunk::decodeParts(fixture.chunks[0], std::nullopt);
    JSON list = JSON::array();
    for (const auto& r : records) list.push_back({{"id", r.id}, {"digest", r.digest}, {"body", r.body}});
    // The envelope is put together again from the decoded records so that the loop can damage it
    // as plain text, before compression.
    const std::string envelope = platform::JSONEncoder().encodeToString(JSON{{"schemaVersion", 1}, {"records", list}});
    const Data compressed = gzip(envelope);
    const std::string payload = platform::base64Encode(compressed);

    // A fixed seed makes a failure repeatable with the same standard library. The distributions
    // used below are not specified bit for bit, so another library may damage other places.
    std::mt19937 random(20240611);
    auto damage = [&](std::string text) {
        // Without this return, `size() - 1` would wrap round for an empty text and give positions
        // far outside it.
        if (text.empty()) return text;
        std::uniform_int_distribution<std::size_t> at(0, text.size() - 1);
        switch (random() % 4) {
            // The mask lies between 1 and 255 and is never 0, so this edit always changes the
            // byte.
            case 0: text[at(random)] ^= static_cast<char>(1 + random() % 255); break;
            // The new length is at most one less than the old, so the text always gets shorter and
            // may become empty.
            case 1: text.resize(at(random)); break;
            case 2: text.insert(at(random), 1, static_cast<char>(random() % 256)); break;
            default: text.erase(at(random), 1 + random() % 8); break;
        }
        return text;
    };
    // Both success and the two expected error types are fine, since some damage is harmless. Any
    // other standard exception is a failure, but the loop goes on so that one run can report
    // several.
    auto survives = [](const std::function<void()>& f) {
        try {
            f();
        } catch (const CocoaError&) {
        } catch (const DecodingError&) {
        } catch (const std::exception& e) {
            ADD_FAILURE() << "unexpected " << e.what();
        }
    };

    int accepted = 0;
    for (int round = 0; round < 400; ++round) {
        // The manifest text.
        survives([&] {
            std::string text = damage(manifestText);
            MobileDirectoryManifest::decode(platform::dataFromString(text)).validate(fixture.serverKey, fixture.knownItemIDs);
            // Reached only when the damaged manifest both decodes and passes `validate`.
            ++accepted;
        });
        // The base64 text, as delivered.
        survives([&] {
            JSON document = fixture.chunks[0];
            document["payload"] = damage(payload);
            MobileDirectoryManifest::Chunk::decodeParts(document, std::nullopt);
        });
        // The gzip stream, its digest made to match so the inflate meets the damage.
        survives([&] {
            std::string stream(compressed.begin(), compressed.end());
            Data damaged = platform::dataFromString(damage(stream));
            JSON document = fixture.chunks[0];
            document["payload"] = platform::base64Encode(damaged);
            document["sha256"] = platform::SHA256::hexDigest(damaged);
            MobileDirectoryManifest::Chunk::decodeParts(document, std::nullopt);
        });
        // The envelope, compressed again with a matching size so its decoder meets the damage.
        survives([&] {
            auto document = chunkOf(damage(envelope));
            for (auto& record : MobileDirectoryManifest::Chunk::decodeParts(document, std::nullopt)) {
                // Damage inside a body can leave the envelope readable, so each record that comes
                // through is also given to the body checks, which must fail just as cleanly.
                MobileDirectoryDatabase::validateBody(bytesOf(record.body), record.id);
            }
        });
    }
    // At least one damaged manifest must have been refused; otherwise the loop would not have
    // tested any refusal of a manifest.
    EXPECT_LT(accepted, 400);
}

TEST(DirectoryCorruption, DeeplyNestedBodiesAreRefusedWithoutExhaustingTheStack) {
    std::string deep = R"({"schemaVersion":1,"directory":{"id":"w"},"x":)";
    // The brackets are balanced and the object is closed, so the text is well-formed and its depth
    // of 200,000 is the reason for the refusal. A reader that calls itself for each level without
    // a limit could run out of stack here.
    deep += std::string(200'000, '[') + std::string(200'000, ']') + "}";
    EXPECT_EQ(cocoaCode([&] { MobileDirectoryDatabase::validateBody(bytesOf(deep), "w"); }), CocoaError::propertyListReadCorrupt);
    // `itemIDs` can be called on a body that was not validated first, so it has to withstand the
    // same depth by itself.
    EXPECT_EQ(cocoaCode([&] { MobileDirectoryDatabase::itemIDs(bytesOf(deep)); }), CocoaError::propertyListReadCorrupt);
}

}  // namespace directory_manifest_tests
