// The manifest's decoding and checks, and the chunk documents: base64, the gzip payload's digest,
// one inflate into a buffer of the declared size, and the record envelope.
#include "VarnuIOS/catalog/MobileDirectoryManifest.h"

#include <nlohmann/json.hpp>
#include <zlib.h>

#include <memory>
#include <string_view>
#include <unordered_set>

#include "Platform/Foundation/Base64.h"
#include "Platform/Foundation/CocoaError.h"
#include "Platform/Foundation/SHA256.h"
#include "VarnuIOS/catalog/private/TypedJSON.h"
#include "VarnuIOS/model/catalog/CatalogHashing.h"
#include "VarnuIOS/model/catalog/CatalogJSON.h"
#include "VarnuIOS/model/catalog/MobileDirectoryIdentity.h"

namespace varnu {

using platform::CocoaError;
using platform::Data;
using platform::JSON;
using namespace detail;

namespace {

[[noreturn]] void manifestCorrupt() { throw CocoaError(CocoaError::fileReadCorruptFile); }

bool isDigestText(std::string_view text) { return text.size() == 64 && isLowercaseHex(text); }

// --- Decoding ------------------------------------------------------------------------------

MobileDirectoryManifest::Work decodeWork(const JSON& value, const std::string& path) {
    MobileDirectoryManifest::Work work;
    work.id = decodeText(requiredMember(value, "id", path), memberPath(path, "id"));
    work.digest = decodeText(requiredMember(value, "digest", path), memberPath(path, "digest"));
    work.itemIDs = decodeTexts(requiredMember(value, "itemIDs", path), memberPath(path, "itemIDs"));
    work.bytes = decodeInteger(requiredMember(value, "bytes", path), memberPath(path, "bytes"));
    return work;
}

MobileDirectoryManifest::Chunk decodeChunk(const JSON& value, const std::string& path) {
    MobileDirectoryManifest::Chunk chunk;
    chunk.id = decodeText(requiredMember(value, "id", path), memberPath(path, "id"));
    chunk.sha256 = decodeText(requiredMember(value, "sha256", path), memberPath(path, "sha256"));
    chunk.bytes = decodeInteger(requiredMember(value, "bytes", path), memberPath(path, "bytes"));
    chunk.rawBytes = decodeInteger(requiredMember(value, "rawBytes", path), memberPath(path, "rawBytes"));
    chunk.workIDs = decodeTexts(requiredMember(value, "workIDs", path), memberPath(path, "workIDs"));
    return chunk;
}

template <class T, class Decode>
std::vector<T> decodeArray(const JSON& value, const std::string& path, Decode decode) {
    if (!value.is_array()) throw platform::DecodingError(platform::DecodingError::Kind::typeMismatch, path);
    std::vector<T> result;
    result.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) result.push_back(decode(value[i], elementPath(path, i)));
    return result;
}

// --- Inflating -----------------------------------------------------------------------------

struct InflateEnd {
    void operator()(z_stream* stream) const noexcept { inflateEnd(stream); }
};

// The gzip stream `compressed` inflated in one call into exactly `rawBytes` bytes: it must end
// there, having used all of its input.
Data inflateExactly(const Data& compressed, std::size_t rawBytes) {
    z_stream stream{};
    if (inflateInit2(&stream, 15 + 16) != Z_OK) manifestCorrupt();
    std::unique_ptr<z_stream, InflateEnd> owner(&stream);
    Data output(rawBytes);
    stream.next_in = const_cast<Bytef*>(compressed.data());
    stream.avail_in = static_cast<uInt>(compressed.size());
    stream.next_out = output.data();
    stream.avail_out = static_cast<uInt>(output.size());
    int result = inflate(&stream, Z_FINISH);
    if (result != Z_STREAM_END || stream.total_out != rawBytes || stream.avail_in != 0) manifestCorrupt();
    return output;
}

std::vector<MobileDirectoryRecord> decodeEnvelope(const Data& inflated) {
    JSON envelope = decodeJSONDocument(inflated);
    const std::string root;
    std::int64_t schemaVersion = decodeInteger(requiredMember(envelope, "schemaVersion", root), "schemaVersion");
    std::vector<MobileDirectoryRecord> records =
        decodeArray<MobileDirectoryRecord>(requiredMember(envelope, "records", root), "records", [](const JSON& value, const std::string& path) {
            MobileDirectoryRecord record;
            record.id = decodeText(requiredMember(value, "id", path), memberPath(path, "id"));
            record.digest = decodeText(requiredMember(value, "digest", path), memberPath(path, "digest"));
            record.body = decodeText(requiredMember(value, "body", path), memberPath(path, "body"));
            return record;
        });
    if (schemaVersion != 1) manifestCorrupt();
    std::unordered_set<std::string_view> ids;
    for (const auto& record : records) {
        if (!ids.insert(record.id).second) manifestCorrupt();
    }
    return records;
}

bool isArrayOfObjects(const JSON& value) {
    if (!value.is_array()) return false;
    for (const auto& element : value) {
        if (!element.is_object()) return false;
    }
    return true;
}

}  // namespace

// --- Manifest ------------------------------------------------------------------------------

MobileDirectoryManifest MobileDirectoryManifest::decode(const JSON& object) {
    const std::string root;
    MobileDirectoryManifest manifest;
    manifest.schemaVersion = decodeInteger(requiredMember(object, "schemaVersion", root), "schemaVersion");
    manifest.codec = decodeText(requiredMember(object, "codec", root), "codec");
    manifest.serverKey = decodeText(requiredMember(object, "serverKey", root), "serverKey");
    manifest.version = decodeText(requiredMember(object, "version", root), "version");
    manifest.works = decodeArray<Work>(requiredMember(object, "works", root), "works", decodeWork);
    manifest.chunks = decodeArray<Chunk>(requiredMember(object, "chunks", root), "chunks", decodeChunk);
    manifest.resourceCount = decodeInteger(requiredMember(object, "resourceCount", root), "resourceCount");
    manifest.fallbackWorkIDs = decodeTexts(requiredMember(object, "fallbackWorkIDs", root), "fallbackWorkIDs");
    return manifest;
}

MobileDirectoryManifest MobileDirectoryManifest::decode(const Data& bytes) { return decode(decodeJSONDocument(bytes)); }

void MobileDirectoryManifest::validate(std::string_view expectedServerKey, const std::unordered_set<std::string>& knownItemIDs) const {
    if (schemaVersion != 1 || codec != "gzip" || serverKey != expectedServerKey || !isDigestText(version))
        manifestCorrupt();
    if (static_cast<std::int64_t>(works.size()) > largestWorkCount || !fallbackWorkIDs.empty()) manifestCorrupt();

    std::unordered_set<std::string_view> workIDs;
    workIDs.reserve(works.size());
    for (const auto& work : works) {
        if (!workIDs.insert(work.id).second) manifestCorrupt();
    }
    std::unordered_set<std::string_view> chunkIDs;
    for (const auto& chunk : chunks) {
        if (!chunkIDs.insert(chunk.id).second) manifestCorrupt();
    }

    for (const auto& work : works) {
        if (!isValidWorkID(work.id) || !isDigestText(work.digest)) manifestCorrupt();
        if (work.bytes < 1 || work.bytes > largestBodyBytes || work.itemIDs.empty()) manifestCorrupt();
        std::unordered_set<std::string_view> own;
        for (const auto& item : work.itemIDs) {
            if (!own.insert(item).second) manifestCorrupt();
        }
        if (knownItemIDs.empty()) manifestCorrupt();
        for (const auto& item : work.itemIDs) {
            if (!knownItemIDs.contains(item)) manifestCorrupt();
        }
    }

    std::unordered_set<std::string_view> allItems;
    for (const auto& work : works) {
        for (const auto& item : work.itemIDs) {
            if (!allItems.insert(item).second) manifestCorrupt();
        }
    }

    std::unordered_set<std::string_view> carried;
    carried.reserve(works.size());
    for (const auto& chunk : chunks) {
        for (const auto& id : chunk.workIDs) {
            if (!carried.insert(id).second) manifestCorrupt();
            if (!workIDs.contains(id)) manifestCorrupt();
        }
    }
    if (carried.size() != workIDs.size()) manifestCorrupt();

    for (const auto& chunk : chunks) {
        if (chunk.bytes < 1 || chunk.bytes > largestChunkBytes) manifestCorrupt();
        if (chunk.rawBytes < 1 || chunk.rawBytes > largestRawBytes) manifestCorrupt();
        if (!isDigestText(chunk.sha256)) manifestCorrupt();
    }
}

// --- Chunks --------------------------------------------------------------------------------

std::vector<MobileDirectoryRecord> MobileDirectoryManifest::Chunk::decodeParts(const JSON& document,
                                                                              const std::optional<std::string>& expectedSHA256) {
    const JSON* parts = jsonArray(document, "parts");
    if (!parts || !isArrayOfObjects(*parts)) return decodePayload(document, expectedSHA256);

    if (parts->empty() || parts->size() > largestPartCount) manifestCorrupt();
    std::int64_t total = 0;
    for (const auto& part : *parts) {
        auto rawBytes = jsonInteger(part, "rawBytes");
        // A part without an integer "rawBytes" makes the sum exceed the limit; a negative one would
        // fail on its own below, and failing here keeps the sum in range.
        if (!rawBytes || *rawBytes < 0 || *rawBytes > largestRawBytes) manifestCorrupt();
        total += *rawBytes;
        if (total > largestRawBytes) manifestCorrupt();
    }
    std::vector<MobileDirectoryRecord> records;
    for (const auto& part : *parts) {
        auto partRecords = decodePayload(part, std::nullopt);
        records.insert(records.end(), std::make_move_iterator(partRecords.begin()), std::make_move_iterator(partRecords.end()));
    }
    return records;
}

std::vector<MobileDirectoryRecord> MobileDirectoryManifest::Chunk::decodePayload(const JSON& document,
                                                                                const std::optional<std::string>& expectedSHA256) {
    if (jsonText(document, "codec") != "gzip") manifestCorrupt();

    const JSON* payloadValue = document.is_object() && document.contains("payload") ? &document.at("payload") : nullptr;
    if (!payloadValue || !payloadValue->is_string()) manifestCorrupt();
    const auto& payload = payloadValue->get_ref<const std::string&>();
    if (payload.size() > largestPayloadCharacters) manifestCorrupt();  // base64 is ASCII: one byte per character
    auto compressed = platform::base64Decode(payload);
    if (!compressed || static_cast<std::int64_t>(compressed->size()) > largestChunkBytes) manifestCorrupt();

    auto sha256 = jsonText(document, "sha256");
    if (!sha256 || *sha256 != platform::SHA256::hexDigest(*compressed)) manifestCorrupt();
    if (expectedSHA256 && *sha256 != *expectedSHA256) manifestCorrupt();

    auto rawBytes = jsonInteger(document, "rawBytes");
    if (!rawBytes || *rawBytes < 1 || *rawBytes > largestRawBytes) manifestCorrupt();

    Data inflated = inflateExactly(*compressed, static_cast<std::size_t>(*rawBytes));
    return decodeEnvelope(inflated);
}

}  // namespace varnu
