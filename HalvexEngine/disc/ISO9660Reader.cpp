/*
 * Finds the plain files of one root subdirectory on an ISO 9660 volume. The constructor takes the
 * block size and the root directory's extent from the primary volume descriptor, and later calls
 * depend on these values. files() then walks two levels: it parses the root to find the named
 * directory and parses that directory's extent to collect its files. Disc access goes through
 * readBytes, which moves the borrowed reader's position, while record parsing works purely on the
 * bytes in memory.
 */
#include "HalvexEngine/disc/ISO9660Reader.h"

#include <algorithm>
#include <limits>

#include "HalvexEngine/disc/DiscBytes.h"
#include "HalvexEngine/disc/DiscError.h"
#include "Platform/Foundation/ByteCursor.h"

namespace halvex {

using discbytes::utf8Replacing;
using platform::ByteCursor;
using platform::ByteCursorError;

namespace {
constexpr std::int64_t descriptorOffset = 32768;
constexpr std::size_t descriptorFieldsEnd = 190;  // the root directory record ends here
}  // namespace

ISO9660Reader::ISO9660Reader(IOReader& reader) : reader_(reader) {
    const auto bytes = readBytes(descriptorOffset, 2048);
    ByteCursor descriptor(bytes, "ISO 9660 primary volume descriptor", descriptorOffset);
    if (!descriptor.contains(0, descriptorFieldsEnd)) throw DiscError::notISO9660();
    descriptor.seek(1);
    if (!descriptor.peekEquals("CD001")) throw DiscError::notISO9660();
    descriptor.seek(128);
    // Numeric fields here are stored in both byte orders, little-endian half first, so the le
    // reads take the first half.
    const auto blockSize = descriptor.le16();
    sectorSize_ = blockSize == 0 ? 2048 : blockSize;
    descriptor.seek(156);
    auto root = descriptor.sub("root directory record", 34);
    root.seek(2);
    rootLBA_ = root.le32();
    root.seek(10);
    rootLength_ = root.le32();
    if (rootLength_ < 1) throw DiscError::malformed("empty root directory");
}

std::vector<std::uint8_t> ISO9660Reader::readBytes(std::int64_t offset, std::int64_t length) {
    if (reader_.seek(offset, IOReader::seekSet) < 0) {
        throw DiscError::malformed("seek failed at " + std::to_string(offset));
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::max<std::int64_t>(length, 0)));
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        // read() takes a 32-bit count, so a larger remainder is requested in pieces; the loop also
        // covers reads that return less than asked.
        const auto want = static_cast<std::int32_t>(
            std::min<std::size_t>(bytes.size() - filled, std::numeric_limits<std::int32_t>::max()));
        const auto got = reader_.read(bytes.data() + filled, want);
        if (got == 0) break;
        if (got < 0) throw DiscError::malformed("read error at " + std::to_string(offset + std::int64_t(filled)));
        filled += static_cast<std::size_t>(got);
    }
    bytes.resize(filled);
    return bytes;
}

std::vector<ISO9660Reader::Record> ISO9660Reader::parseDirectoryRecords(std::span<const std::uint8_t> data) {
    std::vector<Record> records;
    ByteCursor directory(data, "ISO 9660 directory");
    try {
        while (!directory.atEnd()) {
            const std::size_t at = directory.position();
            const std::size_t length = directory.u8();
            // A zero at offset 2000 moves the walk to 2048 and one exactly at 2048 moves it to
            // 4096, so it always advances; the min keeps the seek inside the data.
            if (length == 0) {
                // Records never cross a block boundary; the rest of the block is zero fill.
                directory.seek(std::min(data.size(), (at / 2048 + 1) * 2048));
                continue;
            }
            if (length < 34) break;
            // Steps back over the length byte so that offsets within the record count from its
            // start. Taking the sub-cursor moves the directory to the next record, which lets the
            // later continue skip safely.
            directory.seek(at);
            auto record = directory.sub("directory record", length);
            record.seek(2);
            const std::int64_t lba = record.le32();
            record.seek(10);
            const std::int64_t extentLength = record.le32();
            record.seek(25);
            const bool isDir = (record.u8() & 0x02) != 0;
            record.seek(32);
            const auto id = record.bytes(record.u8());
            if (id.size() == 1 && (id[0] == 0 || id[0] == 1)) continue;  // "." and ".."
            auto name = utf8Replacing(id);
            // Drops the version suffix: "VIDEO_TS.IFO;1" becomes "VIDEO_TS.IFO".
            if (auto semicolon = name.find(';'); semicolon != std::string::npos) name.resize(semicolon);
            records.push_back({std::move(name), isDir, lba, extentLength});
        }
    } catch (const ByteCursorError&) {
        // The walk ends at the first record (or identifier) that does not fit.
    }
    return records;
}

std::vector<ISO9660Reader::Record> ISO9660Reader::readDirectory(std::int64_t lba, std::int64_t length) {
    // Checked before readBytes, which allocates the full announced length up front.
    if (length > maximumDirectoryLength) throw DiscError::malformed("directory too large");
    return parseDirectoryRecords(readBytes(lba * sectorSize_, length));
}

std::vector<DiscFile> ISO9660Reader::files(std::string_view directory) {
    const auto root = readDirectory(rootLBA_, rootLength_);
    const auto match = std::find_if(root.begin(), root.end(),
                                    [&](const Record& r) { return r.isDir && r.name == directory; });
    if (match == root.end()) throw DiscError::directoryNotFound(std::string(directory));
    std::vector<DiscFile> files;
    for (const auto& record : readDirectory(match->lba, match->length)) {
        if (!record.isDir) files.push_back({record.name, record.lba, record.length});
    }
    return files;
}

}  // namespace halvex
