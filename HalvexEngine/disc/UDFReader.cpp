/*
 * Finds directories and the byte ranges of files on a UDF volume. Construction follows the chain
 * from the anchor through the volume descriptors, the partition maps and, where there is one, the
 * metadata file to the file set descriptor, and keeps the root directory's location. Listings
 * start from that root: resolveSector turns a block and partition reference into an image sector,
 * allocationExtents reads the file entry there, and its extents become either directory bytes to
 * parse or ranges for the caller. Each step moves the position of the shared borrowed reader.
 */
#include "HalvexEngine/disc/UDFReader.h"

#include <algorithm>
#include <cstdio>

#include "HalvexEngine/disc/DiscBytes.h"
#include "HalvexEngine/disc/DiscError.h"
#include "HalvexEngine/disc/DiscTrace.h"
#include "HalvexEngine/log/EngineLog.h"
#include "Platform/Foundation/ByteCursor.h"
#include "Platform/Foundation/Text.h"

namespace halvex {

using discbytes::utf8Replacing;
using platform::ByteCursor;

namespace {

void trace(const std::string& line) {
    if (discTraceEnabled.load(std::memory_order_relaxed)) {
        EngineLog::emit("[udf] " + line, EngineLog::Category::demux, EngineLog::Level::info);
    }
}

// Guards the blocks whose text takes loops to build, because trace() receives a finished string
// even while the switch is off.
bool tracing() { return discTraceEnabled.load(std::memory_order_relaxed); }

// The descriptor tag identifier at the start of a sector; -1 for a sector that could not be read.
int tagOf(std::span<const std::uint8_t> sector) {
    // The -1 matches none of the tags compared against, so an empty sector is rejected by the same
    // test as one of the wrong kind.
    ByteCursor tag(sector, "UDF descriptor tag");
    return tag.has(2) ? tag.le16() : -1;
}

// A cursor over one sector whose offsets are the image's.
ByteCursor sectorCursor(std::span<const std::uint8_t> sector, std::int64_t number, std::string_view tag) {
    return ByteCursor(sector, tag, static_cast<std::uint64_t>(number) * UDFReader::sectorSize);
}

template <typename T, typename F>
std::string listText(const std::vector<T>& items, F&& item) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + item(items[i]);
    return out + "]";
}

// The partition type identifier of a type 2 map ("*UDF Metadata Partition", "*UDF Sparable
// Partition", "*UDF Virtual Partition") starts at byte 5 of the map.
bool isMetadataMap(const ByteCursor& map) {
    static constexpr std::string_view identifier = "*UDF Metadata Partition";
    if (!map.contains(5, identifier.size())) return false;
    return map.subAt("partition type identifier", 5, identifier.size()).peekEquals(identifier);
}

}  // namespace

// The partition tables and root location are complete once construction succeeds, and the listing
// methods depend on them. A failure leaves no object behind, only a notUDF or malformed error.
UDFReader::UDFReader(IOReader& reader) : reader_(reader) { readVolumeStructure(); }

// Returns a full sector or throws. The loop collects partial reads, and the end of the image
// inside a sector is an error here, not a shorter result.
UDFReader::Sector UDFReader::readSector(std::int64_t sector) {
    if (sector < 0 || reader_.seek(sector * sectorSize, IOReader::seekSet) < 0) {
        throw DiscError::malformed("seek " + std::to_string(sector));
    }
    Sector bytes(sectorSize);
    std::int32_t filled = 0;
    while (filled < sectorSize) {
        const auto got = reader_.read(bytes.data() + filled, static_cast<std::int32_t>(sectorSize) - filled);
        if (got == 0) throw DiscError::malformed("short read at sector " + std::to_string(sector));
        if (got < 0) throw DiscError::malformed("read " + std::to_string(sector));
        filled += got;
    }
    return bytes;
}

void UDFReader::readVolumeStructure() {
    Sector anchor;
    try {
        anchor = readSector(256);
    } catch (const DiscError&) {
        throw DiscError::notUDF();  // an image too short to hold the anchor is no UDF volume
    }
    // Up to this check a failure means the image is simply not UDF; after it, failures are
    // reported as a malformed disc.
    if (tagOf(anchor) != 2) throw DiscError::notUDF();
    auto anchorFields = sectorCursor(anchor, 256, "UDF anchor volume descriptor pointer");
    anchorFields.seek(16);  // main volume descriptor sequence extent
    const std::int64_t sequenceLength = anchorFields.le32();
    const std::int64_t sequenceLocation = anchorFields.le32();
    // The length is in bytes and becomes a sector count: with 2048-byte sectors, 32768 gives 16. A
    // shorter length than one sector still reads one, and the cap bounds the work when a damaged
    // length is huge.
    std::int64_t count = sequenceLength > 2047 ? sequenceLength / sectorSize : 1;
    count = std::min(count, maximumSequenceSectors);

    std::optional<Sector> logicalVolume;
    std::int64_t logicalVolumeSector = 0;
    for (std::int64_t i = 0; i < count; ++i) {
        auto sector = readSector(sequenceLocation + i);
        const int tag = tagOf(sector);
        // The scan does not stop early, so when a partition number or the logical volume
        // descriptor occurs twice, the later one replaces the earlier.
        if (tag == 5) {
            auto partition = sectorCursor(sector, sequenceLocation + i, "UDF partition descriptor");
            partition.seek(22);
            const int number = partition.le16();
            partition.seek(188);
            physPartStart_[number] = partition.le32();
        } else if (tag == 6) {
            logicalVolume = std::move(sector);
            logicalVolumeSector = sequenceLocation + i;
        }
    }
    if (!logicalVolume) throw DiscError::malformed("no LVD");
    auto lvd = sectorCursor(*logicalVolume, logicalVolumeSector, "UDF logical volume descriptor");
    lvd.seek(252);  // logical volume contents use: the file set descriptor's long_ad (block, partition)
    fsdBlock_ = lvd.le32();
    fsdPartRef_ = lvd.le16();
    lvd.seek(268);
    const std::size_t mapCount = std::min<std::size_t>(lvd.le32(), maximumPartitionMaps);
    lvd.seek(440);
    for (std::size_t i = 0; i < mapCount && lvd.has(2); ++i) {
        const std::size_t at = lvd.position();
        const std::size_t type = lvd.u8();
        const std::size_t length = lvd.u8();
        // A length of 0 would leave the cursor on the same map, and one reaching past the sector
        // cannot be read, so both end the list with the maps found so far.
        if (length == 0 || !lvd.contains(at, length)) break;
        lvd.seek(at);
        auto map = lvd.sub("partition map", length);
        PartMap partMap;
        if (type == 1 && length >= 6) {
            map.seek(4);
            partMap.physicalPartNumber = map.le16();
        } else if (type == 2 && length >= 44) {
            // Only the metadata partition is read through the metadata file; sparable and virtual
            // maps address their physical partition directly.
            partMap.isMetadata = isMetadataMap(map);
            // Bytes 38 and 39 hold the partition number and bytes 40 to 43 the metadata file's
            // block, which the 44-byte minimum above covers.
            map.seek(38);
            partMap.physicalPartNumber = map.le16();
            if (partMap.isMetadata) partMap.metadataFileBlock = map.le32();
        }
        // Added even when the type is not recognised: partition references on the disc are indexes
        // into this list, and leaving one out would shift those after it.
        partMaps_.push_back(partMap);
    }

    // The layout is traced before the metadata file is read, so a volume whose metadata file
    // cannot be read still shows its sequence, maps and file set location; no runs are known yet.
    if (tracing()) {
        trace("vds loc=" + std::to_string(sequenceLocation) + " len=" + std::to_string(sequenceLength) +
              " sectors=" + std::to_string(count));
        std::string parts = "[";
        for (auto it = physPartStart_.begin(); it != physPartStart_.end(); ++it) {
            parts += (it == physPartStart_.begin() ? "" : ", ") + std::to_string(it->first) + ": " + std::to_string(it->second);
        }
        trace("physPartStart=" + parts + "]");
        trace("partMaps=" + listText(partMaps_, [](const PartMap& m) {
                  return m.isMetadata ? "meta(phys=" + std::to_string(m.physicalPartNumber) +
                                            ",fileBlk=" + std::to_string(m.metadataFileBlock) + ")"
                                      : "phys(" + std::to_string(m.physicalPartNumber) + ")";
              }));
        trace("metaExtents=" + listText(metaExtents_, [](const MetaRun& r) {
                  return "(start: " + std::to_string(r.start) + ", blocks: " + std::to_string(r.blocks) + ")";
              }));
        trace("fsd block=" + std::to_string(fsdBlock_) + " partRef=" + std::to_string(fsdPartRef_));
    }

    // This must run before any block in a metadata partition is resolved, because resolveSector
    // looks such blocks up in metaExtents_.
    for (const auto& map : partMaps_) {
        if (!map.isMetadata) continue;
        const auto start = physPartStart_.find(map.physicalPartNumber);
        if (start == physPartStart_.end()) continue;
        // The metadata file's own entry is addressed from the start of the physical partition;
        // going through resolveSector would need the runs being built here. With the partition at
        // sector 288 and file block 32, the entry is at sector 320. The 0 is only a filler: short
        // descriptors that would fall back on it are not followed for this file.
        const auto data = allocationExtents(start->second + map.metadataFileBlock, 0, true);
        metaExtents_.clear();
        for (const auto& extent : data.extents) {
            // Extent blocks are relative to the partition and are stored as image sectors: block
            // 64 in a partition at 288 gives a run starting at 352.
            metaExtents_.push_back({start->second + extent.block, extent.length / sectorSize});
        }
    }

    // An address that cannot be resolved throws its own error from here; only a failed read is
    // folded into the "no FSD" case below.
    const auto fsdSector = resolveSector(fsdBlock_, fsdPartRef_);
    // A file set descriptor that cannot be read counts as missing, like one of another tag.
    Sector fsd;
    try {
        fsd = readSector(fsdSector);
    } catch (const DiscError&) {
        fsd.clear();
    }
    trace("fsd resolved sector=" + std::to_string(fsdSector) + " tag=" + std::to_string(tagOf(fsd)));
    if (tagOf(fsd) != 256) throw DiscError::malformed("no FSD");
    auto fileSet = sectorCursor(fsd, fsdSector, "UDF file set descriptor");
    fileSet.seek(404);  // root directory ICB: long_ad at 400 (length, block, partition)
    rootBlock_ = fileSet.le32();
    rootPartRef_ = fileSet.le16();
    trace("root block=" + std::to_string(rootBlock_) + " partRef=" + std::to_string(rootPartRef_));
}

std::int64_t UDFReader::resolveSector(std::int64_t block, int partRef) const {
    // The reference comes straight from the disc, so it is checked before it indexes the list.
    if (partRef < 0 || static_cast<std::size_t>(partRef) >= partMaps_.size()) {
        throw DiscError::malformed("partRef " + std::to_string(partRef));
    }
    const auto& map = partMaps_[partRef];
    if (map.isMetadata) {
        std::int64_t remaining = block;
        for (const auto& run : metaExtents_) {
            // Runs form one continuous block space in list order. With runs of 10 blocks at sector
            // 1000 and 20 at 5000, block 12 passes the first run with 2 remaining and resolves to
            // 5002; block 30 is out of range.
            if (remaining < run.blocks) return run.start + remaining;
            remaining -= run.blocks;
        }
        throw DiscError::malformed("metadata block " + std::to_string(block) + " out of range");
    }
    const auto start = physPartStart_.find(map.physicalPartNumber);
    if (start == physPartStart_.end()) throw DiscError::malformed("phys part");
    // For a physical partition the mapping is a plain offset: block 5 in a partition starting at
    // 288 is sector 293.
    return start->second + block;
}

// Reads one file entry and returns either its embedded data range or its list of extents, never
// both. The partRef is the partition the entry was found in, used for descriptors that name none
// themselves. Extent blocks are returned unresolved, so callers still have to pass them through
// resolveSector.
UDFReader::FileData UDFReader::allocationExtents(std::int64_t fileEntrySector, int partRef, bool isMetadataFile) {
    const auto sector = readSector(fileEntrySector);
    const int tag = tagOf(sector);
    if (tag != 261 && tag != 266) {
        throw DiscError::malformed("not a file entry @" + std::to_string(fileEntrySector) + ": tag " + std::to_string(tag));
    }
    const bool extended = tag == 266;
    auto entry = sectorCursor(sector, fileEntrySector, extended ? "UDF extended file entry" : "UDF file entry");
    entry.seek(34);  // ICB tag flags: allocation descriptor type in bits 0-2
    const int adType = entry.u8() & 0x07;
    // An extended entry has 40 more bytes of fixed fields, which shifts the two lengths from 168
    // to 208 and the area behind them from 176 to 216.
    entry.seek(extended ? 208 : 168);
    const std::size_t lengthEA = entry.le32();
    const std::size_t lengthAD = entry.le32();
    // Descriptors, or embedded data, follow the extended attributes: 100 bytes of attributes in an
    // extended entry give 316. Capping the attribute length keeps the sum small, and a start
    // beyond the sector then yields no data or extents.
    const std::size_t start = (extended ? 216 : 176) + std::min<std::size_t>(lengthEA, sectorSize);
    FileData data;
    if (adType == 3) {
        // The file's bytes live inside the file entry itself.
        const std::size_t available = start < static_cast<std::size_t>(sectorSize) ? sectorSize - start : 0;
        // Stored as an absolute image offset, with the length cut to what the sector still holds.
        // For an entry at sector 320 with 2048-byte sectors and start 176, the offset is 655536.
        data.embedded = DiscExtent{fileEntrySector * sectorSize + static_cast<std::int64_t>(start),
                                   static_cast<std::int64_t>(std::min(lengthAD, available))};
    } else {
        walkAllocationDescriptors(entry, start, lengthAD, adType, partRef, isMetadataFile, 0, data.extents);
    }
    if (tracing()) {
        trace("FE @" + std::to_string(fileEntrySector) + ": tag=" + std::to_string(tag) + " adType=" +
              std::to_string(adType) + " lEA=" + std::to_string(lengthEA) + " lAD=" + std::to_string(lengthAD) +
              " exts=" + listText(data.extents, [](const AllocExt& e) {
                  return "(blk:" + std::to_string(e.block) + ",len:" + std::to_string(e.length) +
                         ",ref:" + (e.longPartRef ? std::to_string(*e.longPartRef) : std::string("-")) + ")";
              }));
    }
    return data;
}

// Appends the extents of one descriptor area to `out` in file order and calls itself for a
// continuation sector. The walk ends at the end of the area, at a zero length or after a
// continuation; extents already appended stay.
void UDFReader::walkAllocationDescriptors(const ByteCursor& sector, std::size_t start, std::size_t length,
                                          int adType, int fileRef, bool isMetadataFile, int depth,
                                          std::vector<AllocExt>& out) {
    const bool isLong = adType == 1;
    const std::size_t size = isLong ? 16 : 8;
    if (start >= sector.size()) return;
    auto area = sector.subAt("allocation descriptors", start, std::min(length, sector.size() - start));
    while (area.has(size)) {
        auto descriptor = area.sub(isLong ? "long_ad" : "short_ad", size);
        const std::uint32_t raw = descriptor.le32();
        // The low 30 bits are the byte length and the top two the type, so 0x80001000 is type 2
        // with 4096 bytes.
        const std::int64_t extentLength = raw & 0x3FFFFFFF;
        const int type = static_cast<int>(raw >> 30);
        const std::int64_t block = descriptor.le32();
        // A short descriptor has no partition field; leaving it empty tells callers to use the
        // partition of the file entry.
        const std::optional<int> ref = isLong ? std::optional<int>(descriptor.le16()) : std::nullopt;
        if (type == 3) {
            // Type 3 points to more descriptors instead of file data. Depths 0 to 15 follow it, so
            // a chain that loops back on itself ends after 16 continuation sectors.
            if (depth > 15 || extentLength == 0 || (!isLong && isMetadataFile)) return;
            std::int64_t next = 0;
            try {
                next = resolveSector(block, ref.value_or(fileRef));
            } catch (const DiscError&) {
                // A pointer that cannot be resolved ends the list with the extents gathered so
                // far, whereas a failed read of the continuation sector throws.
                return;
            }
            const auto continuation = readSector(next);
            if (tagOf(continuation) == 258) {
                auto extentDescriptor = sectorCursor(continuation, next, "UDF allocation extent descriptor");
                extentDescriptor.seek(20);
                const std::size_t areaLength = extentDescriptor.le32();
                // The continued descriptors start behind the 24-byte header and have the same form
                // as the ones before them, so adType is passed on.
                walkAllocationDescriptors(extentDescriptor, 24, areaLength, adType, fileRef, isMetadataFile,
                                          depth + 1, out);
            }
            return;
        }
        if (extentLength == 0) return;
        // Types 1 and 2 are kept although they hold no recorded data, because leaving them out
        // would move the later parts of the file forward.
        out.push_back({block, extentLength, ref, type});
    }
}

// Lists where a file's bytes lie, in file order. Embedded data gives a single range inside the
// file entry's sector, and unrecorded extents become zero-filled ranges of the same length so that
// file offsets stay right.
std::vector<DiscExtent> UDFReader::fileExtents(std::int64_t icbBlock, int partRef) {
    const auto data = allocationExtents(resolveSector(icbBlock, partRef), partRef, false);
    if (data.embedded) return {*data.embedded};
    std::vector<DiscExtent> ranges;
    for (const auto& extent : data.extents) {
        if (extent.extentType != 0) {
            ranges.push_back({DiscExtent::zeroFill, extent.length});
        } else {
            ranges.push_back({resolveSector(extent.block, extent.longPartRef.value_or(partRef)) * sectorSize, extent.length});
        }
    }
    return ranges;
}

// Joins the directory's data into one buffer before parsing, because an identifier descriptor may
// cross from one sector or extent into the next.
std::vector<UDFEntry> UDFReader::readDirectory(std::int64_t icbBlock, int partRef) {
    const auto data = allocationExtents(resolveSector(icbBlock, partRef), partRef, false);
    std::vector<std::uint8_t> bytes;
    auto append = [&](std::int64_t sectorNumber, std::size_t offset, std::size_t count) {
        const auto sector = readSector(sectorNumber);
        const auto piece = sectorCursor(sector, sectorNumber, "UDF directory data").subAt("extent", offset, count);
        bytes.insert(bytes.end(), piece.data().begin(), piece.data().end());
    };
    if (data.embedded) {
        // The embedded range is an image offset, so it is split back into sector and position; the
        // file entry's sector is read a second time for it.
        append(data.embedded->offset / sectorSize, static_cast<std::size_t>(data.embedded->offset % sectorSize),
               static_cast<std::size_t>(data.embedded->length));
    }
    for (const auto& extent : data.extents) {
        const int ref = extent.longPartRef.value_or(partRef);
        std::int64_t remaining = extent.length;
        for (std::int64_t i = 0; remaining > 0; ++i) {
            // Tested before each block, zero fill included, so a damaged extent length cannot grow
            // the buffer more than one sector past the limit.
            if (bytes.size() >= maximumDirectoryBytes) throw DiscError::malformed("directory too large");
            // With 2048-byte sectors, an extent of 3000 bytes is taken as 2048 and then 952.
            const auto take = static_cast<std::size_t>(std::min<std::int64_t>(remaining, sectorSize));
            if (extent.extentType != 0) {
                bytes.insert(bytes.end(), take, 0);
            } else {
                // Each block resolved on its own, so an extent crossing two metadata runs reads right.
                append(resolveSector(extent.block + i, ref), 0, take);
            }
            remaining -= static_cast<std::int64_t>(take);
        }
    }
    if (tracing()) {
        std::string hex;
        for (std::size_t i = 0; i < std::min<std::size_t>(16, bytes.size()); ++i) {
            char two[4];
            std::snprintf(two, sizeof two, "%02x", bytes[i]);
            hex += (i ? " " : "") + std::string(two);
        }
        trace("readDirectory block=" + std::to_string(icbBlock) + " partRef=" + std::to_string(partRef) + ": " +
              std::to_string(bytes.size()) + " bytes, first16=" + hex);
    }

    std::vector<UDFEntry> entries;
    ByteCursor directory(bytes, "UDF directory");
    // 38 bytes is the fixed part of a file identifier descriptor; a shorter remainder ends the
    // listing.
    while (directory.has(38)) {
        const std::size_t at = directory.position();
        auto fid = directory.subAt("file identifier descriptor", at, 38);
        const int tag = fid.le16();
        // Anything but a file identifier, such as zero fill, ends the listing and keeps the
        // entries already found.
        if (tag != 257) {
            trace("  FID parse stop at off=" + std::to_string(at) + ": tag=" + std::to_string(tag) + " (expected 257)");
            break;
        }
        fid.seek(18);
        const std::uint8_t characteristics = fid.u8();
        const std::size_t lengthFI = fid.u8();
        fid.seek(24);  // ICB long_ad at 20: length, block, partition
        const std::int64_t block = fid.le32();
        const int ref = fid.le16();
        fid.seek(36);
        const std::size_t lengthIU = fid.le16();
        // The implementation use field lies between the fixed part and the name, so its length has
        // to be added.
        const std::size_t nameStart = at + 38 + lengthIU;
        if (lengthFI > 0 && !(characteristics & 0x08)) {  // not the parent entry
            std::string name;  // empty when the identifier runs past the directory data
            if (directory.contains(nameStart, lengthFI)) {
                auto identifier = directory.subAt("file identifier", nameStart, lengthFI);
                // The first identifier byte selects the encoding and is not part of the name: 16
                // means two-byte big-endian characters, and other values are read as single bytes.
                const auto compression = identifier.u8();
                name = compression == 16 ? decodeUTF16BigEndian(identifier.unread()) : utf8Replacing(identifier.unread());
            }
            entries.push_back({std::move(name), (characteristics & 0x02) != 0, block, ref});
        }
        // Descriptors are padded to a multiple of four: with no implementation use and an 11-byte
        // identifier, 49 bytes round up to 52. The step is at least 40, so the walk always
        // advances.
        const std::size_t next = at + (38 + lengthIU + lengthFI + 3) / 4 * 4;
        if (next > directory.size()) break;
        directory.seek(next);
    }
    return entries;
}

// Walks down from the root one name at a time, reading each directory again on the way. Names must
// match exactly, including case, and a plain file of the same name does not count. An empty path
// lists the root.
std::vector<UDFEntry> UDFReader::listDirectory(const std::vector<std::string>& path) {
    std::int64_t block = rootBlock_;
    int ref = rootPartRef_;
    for (const auto& name : path) {
        const auto entries = readDirectory(block, ref);
        const auto match = std::find_if(entries.begin(), entries.end(),
                                        [&](const UDFEntry& e) { return e.isDir && e.name == name; });
        // The error carries only the path component that was missing, not the whole path.
        if (match == entries.end()) throw DiscError::directoryNotFound(name);
        block = match->icbBlock;
        ref = match->icbPartRef;
    }
    return readDirectory(block, ref);
}

// Takes the bytes in pairs, high byte first, so 0x00 0x41 is "A"; an odd last byte is dropped.
std::string UDFReader::decodeUTF16BigEndian(std::span<const std::uint8_t> bytes) {
    std::u16string units;
    ByteCursor text(bytes, "UTF-16 name");
    while (text.has(2)) units.push_back(static_cast<char16_t>(text.be16()));
    return platform::utf8(units);
}

}  // namespace halvex

namespace halvex {

// For optional directories: a missing one, an unreadable one and an empty one all look the same to
// the caller. Use listDirectory where the difference matters.
std::vector<UDFEntry> UDFReader::listDirectoryOrEmpty(const std::vector<std::string>& path) {
    try {
        return listDirectory(path);
    } catch (const DiscError&) {
        return {};
    }
}

// No value means the file entry could not be read or resolved, while an empty list is a readable
// file without extents, so callers must test for both.
std::optional<std::vector<DiscExtent>> UDFReader::fileExtentsIfReadable(const UDFEntry& entry) {
    try {
        return fileExtents(entry.icbBlock, entry.icbPartRef);
    } catch (const DiscError&) {
        return std::nullopt;
    }
}

}  // namespace halvex
