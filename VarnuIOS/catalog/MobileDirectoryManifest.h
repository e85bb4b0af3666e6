#pragma once
// MobileDirectoryManifest: one version of the catalog directory as the portal describes it: every
// work with the digest of its body and its Emby item ids, and every chunk with the works it
// carries. The sync flow decodes it from the portal's reply, checks it with validate(), installs
// the chunks it lacks (Chunk::decodeParts, MobileDirectoryDatabase::insertBlobs) and activates it.
//
// Every check of this file is a pure function of its inputs and fails with CocoaError
// fileReadCorruptFile, except JSON that cannot be read or decoded, which fails as the reader
// reports it (DecodingError). Limits bound the memory of every
// step: 100,000 works, 12 MiB of base64 text, 8 MiB of compressed payload, 32 MiB inflated per
// document. A plain value; any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "Platform/Foundation/Data.h"
#include "Platform/Foundation/JSON.h"
#include "VarnuIOS/catalog/MobileDirectoryRecord.h"

namespace varnu {

struct MobileDirectoryManifest {
    static constexpr std::int64_t largestWorkCount = 100'000;
    static constexpr std::int64_t largestBodyBytes = 8'388'608;       // 8 MiB
    static constexpr std::int64_t largestChunkBytes = 8'388'608;      // 8 MiB compressed
    static constexpr std::int64_t largestRawBytes = 33'554'432;       // 32 MiB inflated
    static constexpr std::size_t largestPayloadCharacters = 12'582'912;
    static constexpr std::size_t largestPartCount = 16;

    struct Work {
        std::string id;
        std::string digest;
        std::vector<std::string> itemIDs;
        std::int64_t bytes = 0;
        bool operator==(const Work&) const = default;
    };

    struct Chunk {
        std::string id;
        std::string sha256;
        std::int64_t bytes = 0;
        std::int64_t rawBytes = 0;
        std::vector<std::string> workIDs;
        bool operator==(const Chunk&) const = default;

        // The records of a chunk document: of each part of a "parts" document (1 to 16 objects
        // whose "rawBytes" sum to at most 32 MiB; each checked against its own "sha256";
        // `expectedSHA256` is not used in this form), else of the document itself, checked against
        // `expectedSHA256` when given. No partial result: the first bad part fails the whole.
        static std::vector<MobileDirectoryRecord> decodeParts(const platform::JSON& document,
                                                              const std::optional<std::string>& expectedSHA256);
        // The records of one single-form document {"codec","payload","sha256","rawBytes"}.
        static std::vector<MobileDirectoryRecord> decodePayload(const platform::JSON& document,
                                                                const std::optional<std::string>& expectedSHA256);
    };

    std::int64_t schemaVersion = 0;
    std::string codec;
    std::string serverKey;
    std::string version;
    std::vector<Work> works;
    std::vector<Chunk> chunks;
    std::int64_t resourceCount = 0;
    std::vector<std::string> fallbackWorkIDs;

    bool operator==(const MobileDirectoryManifest&) const = default;

    // Decodes the manifest object: every key required with its JSON type (integers as JSON
    // integers). Throws DecodingError naming the first offending key.
    static MobileDirectoryManifest decode(const platform::JSON& object);
    // The same from the reply's bytes; text that is not JSON throws DecodingError dataCorrupted.
    static MobileDirectoryManifest decode(const platform::Data& bytes);

    // Checks the manifest against the current catalog summary: its server key and the item ids it
    // knows. Fails on the first violation with CocoaError fileReadCorruptFile.
    void validate(std::string_view expectedServerKey, const std::unordered_set<std::string>& knownItemIDs) const;
};

}  // namespace varnu
