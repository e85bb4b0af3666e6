#include "HalvexEngine/disc/ISO9660Reader.h"

#include <algorithm>
#include <limits>

#include "HalvexEngine/disc/DiscBytes.h"
#include "HalvexEngine/disc/DiscError.h"

namespace halvex {

using namespace discbytes;

ISO9660Reader::ISO9660Reader(IOReader& reader) : reader_(reader) {
    const auto descriptor = readBytes(32768, 2048);
    if (descriptor.size() < 190 || std::string_view(reinterpret_cast<const char*>(descriptor.data()) + 1, 5) != "CD001") {
        throw DiscError::notISO9660();
    }
    const auto blockSize = le16(descriptor, 128);
    sectorSize_ = blockSize == 0 ? 2048 : blockSize;
    rootLBA_ = le32(descriptor, 158);
    rootLength_ = le32(descriptor, 166);
    if (rootLength_ < 1) throw DiscError::malformed("empty root directory");
}

std::vector<std::uint8_t> ISO9660Reader::readBytes(std::int64_t offset, std::int64_t length) {
    if (reader_.seek(offset, IOReader::seekSet) < 0) {
        throw DiscError::malformed("seek failed at " + std::to_string(offset));
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::max<std::int64_t>(length, 0)));
    std::size_t filled = 0;
    while (filled < bytes.size()) {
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
    std::size_t i = 0;
    while (i < data.size()) {
        const std::size_t b = data[i];
        if (b == 0) {
            i = (i / 2048 + 1) * 2048;
            continue;
        }
        if (b < 34 || i + b > data.size()) break;
        const std::size_t idLength = data[i + 32];
        if (i + 33 + idLength > data.size()) break;
        const auto id = data.subspan(i + 33, idLength);
        if (!(idLength == 1 && (id[0] == 0 || id[0] == 1))) {
            auto name = utf8Replacing(id);
            if (auto semicolon = name.find(';'); semicolon != std::string::npos) name.resize(semicolon);
            records.push_back({std::move(name), (data[i + 25] & 0x02) != 0, le32(data, i + 2), le32(data, i + 10)});
        }
        i += b;
    }
    return records;
}

std::vector<ISO9660Reader::Record> ISO9660Reader::readDirectory(std::int64_t lba, std::int64_t length) {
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
