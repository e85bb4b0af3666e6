#pragma once
// MobileDirectoryRecord (MobileDirectoryDatabase::Record): one work body as a chunk delivers it:
// the work id, the expected digest of the body (64 lower-case hexadecimal characters, checked when
// stored) and the body, a JSON text. A plain value; any thread.
#include <string>

namespace varnu {

struct MobileDirectoryRecord {
    std::string id;
    std::string digest;
    std::string body;  // UTF-8 JSON text; its bytes are what `digest` hashes

    bool operator==(const MobileDirectoryRecord&) const = default;
};

}  // namespace varnu
