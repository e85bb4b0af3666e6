/*
 * Builds a whole catalog directory in memory and then plays its installation against a database.
 * Works are cut into chunks, each chunk is compressed and described by its digest and sizes, and
 * the manifest repeats those figures beside the digest of each work. Two digests are in play:
 * SHA-256 of a work's plain body and SHA-256 of a chunk's gzip bytes. Installation pairs manifest
 * chunks with chunk documents by position, so both lists have to keep the same order.
 */
#include "tests/support/catalog/DirectoryFixtures.h"

#include <nlohmann/json.hpp>
#include <zlib.h>

#include <stdexcept>

#include "Platform/Foundation/Base64.h"
#include "Platform/Foundation/JSONEncoder.h"
#include "Platform/Foundation/SHA256.h"
#include "VarnuIOS/catalog/MobileDirectoryDatabase.h"
#include "VarnuIOS/catalog/MobileDirectoryManifest.h"

namespace varnu::testing {

using platform::Data;
using platform::JSON;

std::string fixtureServerKey() { return platform::SHA256::hexDigest(std::string_view("emby-server-1")); }
std::string fixtureVersion(std::string_view seed) { return platform::SHA256::hexDigest(seed); }

// The first item becomes the one related item, typed Series, and the rest become episodes of
// season 1. Ids a, b, c with title T give the related item a named "T 1" and the episodes b "T 2"
// and c "T 3". With no ids both lists are empty.
std::string workBody(const std::string& workID, const std::vector<std::string>& itemIDs, const std::string& title, std::size_t paddingBytes) {
    JSON related = JSON::array();
    JSON episodes = JSON::array();
    for (std::size_t i = 0; i < itemIDs.size(); ++i) {
        JSON item = {{"Id", itemIDs[i]}, {"Name", title + " " + std::to_string(i + 1)}, {"Type", i == 0 ? "Series" : "Episode"}};
        (i == 0 ? related : episodes).push_back(std::move(item));
    }
    JSON body = {{"schemaVersion", 1},
                 {"directory", {{"id", workID}, {"title", title}}},
                 {"relatedItems", std::move(related)},
                 {"seasons", JSON::array({{{"IndexNumber", 1}, {"episodes", std::move(episodes)}}})},
                 {"overview", std::string(paddingBytes, 'x')}};
    return platform::JSONEncoder().encodeToString(body);
}

std::vector<FixtureWork> numberedWorks(std::size_t count, std::size_t paddingBytes, const std::string& title) {
    std::vector<FixtureWork> works;
    works.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::string id = "w" + std::to_string(i);
        std::vector<std::string> items = {id + "-a", id + "-b"};
        // The body has to be built before the item list is moved away on the next line. For i = 0
        // it carries w0-a as the Series and w0-b as the Episode.
        std::string body = workBody(id, items, title, paddingBytes);
        works.push_back({id, std::move(items), std::move(body)});
    }
    return works;
}

Data gzip(std::string_view text) {
    z_stream stream{};
    // Window bits 15 + 16 make zlib write a gzip header and trailer instead of its own wrapper.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
    // The bound is the worst case for the stream's settings, so it is asked for after
    // deflateInit2, and it leaves room for one Z_FINISH call to write everything.
    Data out(deflateBound(&stream, text.size()));
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    // zlib's state is released before the result is tested, so the throw below does not leak it.
    deflateEnd(&stream);
    if (result != Z_STREAM_END) throw std::runtime_error("deflate");
    return out;
}

MobileDirectoryRecord recordFor(const FixtureWork& work) { return {work.id, platform::SHA256::hexDigest(work.body), work.body}; }

JSON chunkDocument(const std::vector<MobileDirectoryRecord>& records) {
    JSON list = JSON::array();
    for (const auto& record : records) list.push_back({{"id", record.id}, {"digest", record.digest}, {"body", record.body}});
    std::string envelope = platform::JSONEncoder().encodeToString(JSON{{"schemaVersion", 1}, {"records", std::move(list)}});
    Data compressed = gzip(envelope);
    // The digest covers the gzip bytes, neither the envelope nor the base64 text; rawBytes is the
    // envelope's length before compression.
    return {{"codec", "gzip"},
            {"payload", platform::base64Encode(compressed)},
            {"sha256", platform::SHA256::hexDigest(compressed)},
            {"rawBytes", envelope.size()}};
}

std::unordered_map<std::string, std::string> DirectoryFixture::digests() const {
    std::unordered_map<std::string, std::string> map;
    // Bodies are hashed as they stand at the call, so editing works after makeDirectory makes this
    // map differ from the manifest. For a repeated id the later work wins.
    for (const auto& work : works) map[work.id] = platform::SHA256::hexDigest(work.body);
    return map;
}

DirectoryFixture makeDirectory(std::vector<FixtureWork> works, std::size_t worksPerChunk, std::string version, std::string serverKey) {
    DirectoryFixture fixture;
    fixture.serverKey = std::move(serverKey);
    fixture.version = std::move(version);
    fixture.works = std::move(works);
    JSON workList = JSON::array();
    JSON chunkList = JSON::array();
    std::size_t resources = 0;
    // worksPerChunk must be at least 1, because the loop advances by it. Five works at two per
    // chunk start at 0, 2 and 4 and become c0, c1 and c2, the last holding one work.
    for (std::size_t start = 0; start < fixture.works.size(); start += worksPerChunk) {
        std::vector<MobileDirectoryRecord> records;
        JSON workIDs = JSON::array();
        for (std::size_t i = start; i < std::min(fixture.works.size(), start + worksPerChunk); ++i) {
            const auto& work = fixture.works[i];
            records.push_back(recordFor(work));
            workIDs.push_back(work.id);
            workList.push_back({{"id", work.id}, {"digest", records.back().digest}, {"itemIDs", work.itemIDs}, {"bytes", work.body.size()}});
            // The count comes from the database's own reading of the body, not from work.itemIDs,
            // so a hand-written body counts for what is found in it.
            resources += MobileDirectoryDatabase::itemIDs(std::span(reinterpret_cast<const std::uint8_t*>(work.body.data()), work.body.size())).size();
            for (const auto& item : work.itemIDs) fixture.knownItemIDs.insert(item);
        }
        JSON document = chunkDocument(records);
        // Decoded again only to learn the compressed size: bytes in the manifest is the gzip
        // length, not the longer base64 length.
        Data compressed = *platform::base64Decode(document["payload"].get<std::string>());
        chunkList.push_back({{"id", "c" + std::to_string(start / worksPerChunk)},
                             {"sha256", document["sha256"]},
                             {"bytes", compressed.size()},
                             {"rawBytes", document["rawBytes"]},
                             {"workIDs", std::move(workIDs)}});
        fixture.chunks.push_back(std::move(document));
    }
    fixture.manifest = {{"schemaVersion", 1},       {"codec", "gzip"},      {"serverKey", fixture.serverKey},
                        {"version", fixture.version}, {"works", workList},    {"chunks", chunkList},
                        {"resourceCount", resources}, {"fallbackWorkIDs", JSON::array()}};
    return fixture;
}

// The database and the fixture are held by reference across suspensions, so both must outlive the
// task.
platform::Task<void> installDirectory(MobileDirectoryDatabase& database, EmbySession session,
                                      const DirectoryFixture& fixture, std::vector<std::string> rootIDs,
                                      std::function<void()> afterEachStep) {
    MobileDirectoryManifest manifest = MobileDirectoryManifest::decode(fixture.manifest);
    manifest.validate(fixture.serverKey, fixture.knownItemIDs);
    // The result is used as the ids of works still to be stored; it decides which chunks are read
    // below.
    std::set<std::string> missing = co_await database.hasBlob(session, manifest);
    const auto digests = fixture.digests();
    for (std::size_t i = 0; i < manifest.chunks.size(); ++i) {
        const auto& chunk = manifest.chunks[i];
        // One missing work is enough to take the whole chunk, and all its records are then handed
        // over, including works already stored.
        bool needed = std::any_of(chunk.workIDs.begin(), chunk.workIDs.end(), [&](const std::string& id) { return missing.contains(id); });
        if (!needed) continue;
        // The expected digest is the manifest's, not the one in the chunk document, so the two are
        // tied together here.
        auto records = MobileDirectoryManifest::Chunk::decodeParts(fixture.chunks[i], chunk.sha256);
        co_await database.insertBlobs(std::move(records), session, digests);
        if (afterEachStep) afterEachStep();
    }
    // Activation comes last, once the needed chunks are in. It also runs when nothing was missing,
    // and then afterEachStep is called just once.
    co_await database.activate(manifest, session, std::move(rootIDs));
    if (afterEachStep) afterEachStep();
}

}  // namespace varnu::testing
