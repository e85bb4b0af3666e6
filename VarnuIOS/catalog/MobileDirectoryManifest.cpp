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
#include "Platform/Foundation/JSONScanner.h"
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

// Raised when a value breaks a rule of the manifest or chunk format; a value of the wrong JSON
// type raises the decoder's own error instead. Since it never returns, the checks below can test
// an optional or a pointer and dereference it on the next line.
[[noreturn]] void manifestCorrupt() { throw CocoaError(CocoaError::fileReadCorruptFile); }

// Digests are compared as text, so the length and the lower-case rule leave one accepted spelling
// for each digest.
bool isDigestText(std::string_view text) { return text.size() == 64 && isLowercaseHex(text); }

// --- Decoding ------------------------------------------------------------------------------

MobileDirectoryManifest::Work decodeWork(const JSON& value, const std::string& path) {
    // Only presence and type are settled while decoding. A zero or negative `bytes` or an empty
    // `itemIDs` gets through here and is refused later by validate().
    MobileDirectoryManifest::Work work;
    work.id = memberText(value, "id", path);
    work.digest = memberText(value, "digest", path);
    work.itemIDs = memberTexts(value, "itemIDs", path);
    work.bytes = memberInteger(value, "bytes", path);
    return work;
}

MobileDirectoryManifest::Chunk decodeChunk(const JSON& value, const std::string& path) {
    MobileDirectoryManifest::Chunk chunk;
    chunk.id = memberText(value, "id", path);
    chunk.sha256 = memberText(value, "sha256", path);
    chunk.bytes = memberInteger(value, "bytes", path);
    chunk.rawBytes = memberInteger(value, "rawBytes", path);
    chunk.workIDs = memberTexts(value, "workIDs", path);
    return chunk;
}

// Keeps the order of the JSON array and fails as a whole on its first bad element. The element's
// path, index included, is handed to `decode` so that an error can name the place.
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
    // Frees the state zlib allocated inside the stream, not the z_stream itself, which is a local
    // of inflateExactly.
    void operator()(z_stream* stream) const noexcept { inflateEnd(stream); }
};

// The gzip stream `compressed` inflated in one call into exactly `rawBytes` bytes: it must end
// there, having used all of its input.
Data inflateExactly(const Data& compressed, std::size_t rawBytes) {
    // The zeroed fields matter: zlib reads the allocator pointers and `next_in` during
    // initialisation, and null selects its default allocator.
    z_stream stream{};
    // 15 is the largest window (32 KiB), and adding 16 makes zlib accept a gzip header and trailer
    // only, so a zlib or raw deflate stream fails.
    if (inflateInit2(&stream, 15 + 16) != Z_OK) manifestCorrupt();
    // Taken over only after initialisation has succeeded; from here on each throw releases the
    // zlib state.
    std::unique_ptr<z_stream, InflateEnd> owner(&stream);
    // The whole declared size is allocated before a byte is inflated, so the caller must have
    // bounded `rawBytes` first, as decodePayload does.
    Data output(rawBytes);
    stream.next_in = const_cast<Bytef*>(compressed.data());
    stream.avail_in = static_cast<uInt>(compressed.size());
    stream.next_out = output.data();
    stream.avail_out = static_cast<uInt>(output.size());
    int result = inflate(&stream, Z_FINISH);
    // With a declared size of 100, a stream of 101 bytes runs out of room and does not reach
    // Z_STREAM_END, and one of 99 ends with a `total_out` of 99. Bytes after the gzip trailer, a
    // second gzip member included, stay in `avail_in`. All three cases are refused.
    if (result != Z_STREAM_END || stream.total_out != rawBytes || stream.avail_in != 0) manifestCorrupt();
    return output;
}

// The envelope read in one pass over its text, without building its value: an envelope of the
// usual shape ({"schemaVersion":1,"records":[{"id","digest","body"},...]}, each member once, the
// three record members texts) gives its records; anything else gives none, and the envelope is
// then decoded as a value, which reports what is wrong the way the decoder does.
class EnvelopeReader {
public:
    // Goes from true to false and never back. `records` may be half filled once it is false, so it
    // must be used only when the scan succeeded and this is still true.
    bool usual = true;
    std::vector<MobileDirectoryRecord> records;

    // Depth 0: the envelope; 1: its members; 2: the elements of "records"; 3: a record's members.
    void beginObject() { open(true); }
    void beginArray() { open(false); }
    void endObject() { close(); }
    void endArray() { close(); }

    // Runs before the member's value arrives and leaves in `key_` what that value is for. A name
    // counts only at its own depth: an "id" inside some unknown member is not a record's id,
    // because `inRecords_` is false there.
    void key(const platform::JSONText& text) {
        key_ = Member::other;
        if (depth_ == 1) {
            if (text == "schemaVersion") key_ = Member::schemaVersion;
            if (text == "records") key_ = Member::records;
        } else if (depth_ == 3 && inRecords_) {
            if (text == "id") key_ = Member::id;
            if (text == "digest") key_ = Member::digest;
            if (text == "body") key_ = Member::body;
        }
        // Unknown members are passed over whatever their value, and may even repeat, without
        // making the envelope unusual.
        if (key_ == Member::other) return;
        const unsigned bit = 1u << static_cast<unsigned>(key_);
        unsigned& met = depth_ == 1 ? rootMembers_ : recordMembers_;
        if (met & bit) usual = false;  // a member given twice: the value decoding tells which counts
        met |= bit;
    }
    // `records.back()` exists whenever inRecordMember() holds: a wanted key at depth 3 can only
    // follow the object that open() appended a record for.
    void string(const platform::JSONText& text) {
        if (!inRecordMember()) return scalar();
        auto& record = records.back();
        std::string& target = key_ == Member::id ? record.id : key_ == Member::digest ? record.digest : record.body;
        target.reserve(text.raw.size());
        text.appendTo(target);
    }
    // Another spelling or value, such as 1.0 or 2, is not judged here: it marks the envelope
    // unusual and the value decoding decides.
    void number(std::string_view token, bool) {
        // The only JSON integer equal to 1 is written "1".
        if (depth_ == 1 && key_ == Member::schemaVersion && token == "1") return;
        scalar();
    }
    void literal(platform::JSONLiteral) { scalar(); }

private:
    // The order of the enumerators fixes the bits below: `id` is 3, so its bit is 8. A complete
    // record has 8 + 16 + 32 = 56 and a complete root 2 + 4 = 6; reordering the members means
    // changing both masks.
    enum class Member : std::uint8_t { other, schemaVersion, records, id, digest, body };
    static constexpr unsigned recordBits = (1u << 3) | (1u << 4) | (1u << 5);
    static constexpr unsigned rootBits = (1u << 1) | (1u << 2);

    bool wanted() const { return key_ != Member::other; }
    bool inRecordMember() const { return depth_ == 3 && inRecords_ && wanted(); }

    // A value that is no text where the envelope wants one, or no version, array or record.
    void scalar() {
        if (depth_ == 0 || (depth_ == 1 && wanted()) || (depth_ == 2 && inRecords_) || inRecordMember()) usual = false;
    }
    // The tests see the depth of the container that holds the new value, because `depth_` is
    // raised last. For {"records":[{ the first brace is met at depth 0, the bracket at depth 1,
    // which sets `inRecords_`, and the second brace at depth 2, which appends a record and clears
    // its member bits.
    void open(bool isObject) {
        if (depth_ == 0 && !isObject) usual = false;
        if (depth_ == 1 && wanted()) {
            if (key_ == Member::records && !isObject) {
                inRecords_ = true;
            } else {
                usual = false;
            }
        }
        if (depth_ == 2 && inRecords_) {
            if (isObject) {
                records.emplace_back();
                recordMembers_ = 0;
            } else {
                usual = false;
            }
        }
        // A record member that opens an object or array is no text.
        if (inRecordMember()) usual = false;
        ++depth_;
        // Without this reset the outer member's name would still be in force for values inside the
        // container, and after it closes.
        key_ = Member::other;
    }
    // Lowers the depth first, so the tests see the container the closed value lay in: 1 means a
    // root member ended, 2 an element, 0 the envelope itself. Missing members are noticed here, as
    // key() can only notice repeated ones.
    void close() {
        --depth_;
        if (depth_ == 1) inRecords_ = false;
        if (depth_ == 2 && inRecords_ && recordMembers_ != recordBits) usual = false;
        if (depth_ == 0 && rootMembers_ != rootBits) usual = false;
    }

    int depth_ = 0;
    bool inRecords_ = false;
    unsigned rootMembers_ = 0;
    unsigned recordMembers_ = 0;
    Member key_ = Member::other;
};

std::vector<MobileDirectoryRecord> decodeEnvelope(const Data& inflated) {
    {
        // The reader lives in a block of its own, so the records it gathered are freed before the
        // slower decoding builds the whole value.
        EnvelopeReader reader;
        const std::string_view text(reinterpret_cast<const char*>(inflated.data()), inflated.size());
        if (platform::scanJSON(text, reader) && reader.usual) {
            std::unordered_set<std::string_view> ids;
            for (const auto& record : reader.records) {
                // A repeated id is final and does not fall through to the value decoding, which
                // would refuse it with the same error.
                if (!ids.insert(record.id).second) manifestCorrupt();
            }
            return std::move(reader.records);
        }
    }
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
    // Checked after the records are decoded, so an envelope with both a wrong version and a
    // malformed record reports the record.
    if (schemaVersion != 1) manifestCorrupt();
    std::unordered_set<std::string_view> ids;
    for (const auto& record : records) {
        if (!ids.insert(record.id).second) manifestCorrupt();
    }
    return records;
}

// True for an empty array, so decodeParts() takes "parts": [] as a list of parts and refuses it
// rather than reading the document as a single payload.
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
    // Checks shape only; the limits and the links between works and chunks are left to validate(),
    // which has to run before the values are relied on.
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

// Stops at the first broken rule and changes nothing. The sets below hold views into `works` and
// `chunks`, which therefore must stay unmodified during the call.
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
        // Reached only when there is a work: a manifest without works passes even when no item ids
        // are known.
        if (knownItemIDs.empty()) manifestCorrupt();
        for (const auto& item : work.itemIDs) {
            if (!knownItemIDs.contains(item)) manifestCorrupt();
        }
    }

    // An item id may belong to one work only, across the whole manifest; the database's alias
    // table likewise keeps one work per item.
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
    // The loop admitted only known ids, each once, so equal sizes mean equal sets. With works a, b
    // and c, chunks [a, b] and [c] give 3 and 3, while [a, b] alone gives 2 and fails.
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
    // A document without a usable "parts" array is itself the one payload.
    const JSON* parts = jsonArray(document, "parts");
    if (!parts || !isArrayOfObjects(*parts)) return decodePayload(document, expectedSHA256);

    if (parts->empty() || parts->size() > largestPartCount) manifestCorrupt();
    // The declared sizes are added up before any part is inflated, so an oversized chunk costs no
    // inflating. A part declaring 0 passes this loop and is refused by decodePayload().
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
    // Records are joined in the order of the parts. decodeEnvelope() looks for repeated ids within
    // one part, not across parts.
    for (const auto& part : *parts) {
        auto partRecords = decodePayload(part, std::nullopt);
        records.insert(records.end(), std::make_move_iterator(partRecords.begin()), std::make_move_iterator(partRecords.end()));
    }
    return records;
}

// The order of the checks limits the work done on bad input: text length before base64, digest
// before inflating, declared size before the output buffer is allocated.
std::vector<MobileDirectoryRecord> MobileDirectoryManifest::Chunk::decodePayload(const JSON& document,
                                                                                const std::optional<std::string>& expectedSHA256) {
    if (jsonText(document, "codec") != "gzip") manifestCorrupt();

    const JSON* payloadValue = document.is_object() && document.contains("payload") ? &document.at("payload") : nullptr;
    if (!payloadValue || !payloadValue->is_string()) manifestCorrupt();
    // A reference into `document`, which avoids copying a large text.
    const auto& payload = payloadValue->get_ref<const std::string&>();
    if (payload.size() > largestPayloadCharacters) manifestCorrupt();  // base64 is ASCII: one byte per character
    auto compressed = platform::base64Decode(payload);
    if (!compressed || static_cast<std::int64_t>(compressed->size()) > largestChunkBytes) manifestCorrupt();

    auto sha256 = jsonText(document, "sha256");
    // The digest covers the compressed bytes, not the inflated ones.
    if (!sha256 || *sha256 != platform::SHA256::hexDigest(*compressed)) manifestCorrupt();
    if (expectedSHA256 && *sha256 != *expectedSHA256) manifestCorrupt();

    auto rawBytes = jsonInteger(document, "rawBytes");
    // The lower bound also keeps a negative number from turning into a huge size in the cast
    // below.
    if (!rawBytes || *rawBytes < 1 || *rawBytes > largestRawBytes) manifestCorrupt();

    Data inflated = inflateExactly(*compressed, static_cast<std::size_t>(*rawBytes));
    return decodeEnvelope(inflated);
}

}  // namespace varnu
