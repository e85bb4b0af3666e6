#pragma once
// Reads the little of an ISO 9660 (ECMA-119) volume that DVD-Video playback needs: the plain files
// of one directory of the root, each a contiguous run of blocks. Only the primary volume
// descriptor; no Joliet, no Rock Ridge, no deeper paths. Built per recognition or inspection and
// dropped after one or two listings; holds no cache.
//
// Works on a borrowed IOReader: it seeks and reads it directly, never closes it, and the reader
// must not be read by anyone else while a listing runs. Errors are DiscError.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "HalvexEngine/disc/DiscFile.h"
#include "HalvexEngine/io/IOReader.h"

namespace halvex {

class ISO9660Reader {
public:
    // One parsed directory record.
    struct Record {
        std::string name;
        bool isDir = false;
        std::int64_t lba = 0;
        std::int64_t length = 0;
        bool operator==(const Record&) const = default;
    };

    // Directory extents larger than this are refused ("directory too large"): a damaged record can
    // announce up to 4 GiB.
    static constexpr std::int64_t maximumDirectoryLength = 8 * 1024 * 1024;

    // Reads the primary volume descriptor at byte 32,768. notISO9660 when it is short or lacks
    // "CD001"; malformed "empty root directory" for a root of length 0; read failures as malformed.
    explicit ISO9660Reader(IOReader& reader);

    // The plain files of the root's subdirectory named exactly `directory` (case-sensitive), in
    // recorded order. directoryNotFound when there is none.
    std::vector<DiscFile> files(std::string_view directory);

    // `length` bytes from `offset`, fewer when the image ends first. malformed "seek failed at N" /
    // "read error at N" on reader failures.
    std::vector<std::uint8_t> readBytes(std::int64_t offset, std::int64_t length);

    // The records of one directory extent; "." and ".." are left out; stops at the first record
    // that does not fit in the data or whose identifier does not fit in the record. Zero bytes
    // skip to the next 2048-byte boundary.
    static std::vector<Record> parseDirectoryRecords(std::span<const std::uint8_t> data);

    std::int64_t sectorSize() const { return sectorSize_; }
    std::int64_t rootLBA() const { return rootLBA_; }
    std::int64_t rootLength() const { return rootLength_; }

private:
    std::vector<Record> readDirectory(std::int64_t lba, std::int64_t length);

    IOReader& reader_;
    std::int64_t sectorSize_ = 2048;
    std::int64_t rootLBA_ = 0;
    std::int64_t rootLength_ = 0;
};

}  // namespace halvex
