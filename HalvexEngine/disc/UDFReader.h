#pragma once
// Reads just enough of a UDF volume (ECMA-167 as profiled by UDF up to 2.50, metadata partition
// included) to list directories by path and to turn a file into its byte extents on the image:
// what Blu-ray playback needs. Checks descriptor tag identifiers, not checksums or CRCs; always
// 2048-byte sectors. The volume structure is read once in the constructor; nothing is cached
// afterwards. Built per recognition or inspection and dropped with it.
//
// Works on a borrowed IOReader (never closed here; no one else may read it while this works).
// Errors are DiscError. Outside input is bounded: the main descriptor sequence is read for at most
// maximumSequenceSectors sectors, partition maps at most 64, allocation-descriptor continuations
// at most 16 levels, directory data at most 8 MiB. While discTraceEnabled is set it writes
// "[udf] ..." lines to the engine log (category demux).
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "HalvexEngine/disc/DiscExtent.h"
#include "HalvexEngine/disc/UDFEntry.h"
#include "HalvexEngine/io/IOReader.h"

namespace platform {
class ByteCursor;
}

namespace halvex {

class UDFReader {
public:
    static constexpr std::int64_t sectorSize = 2048;
    static constexpr std::int64_t maximumSequenceSectors = 1024;
    static constexpr std::size_t maximumPartitionMaps = 64;
    static constexpr std::size_t maximumDirectoryBytes = 8 * 1024 * 1024;

    struct PartMap {
        bool isMetadata = false;
        int physicalPartNumber = 0;
        std::int64_t metadataFileBlock = 0;  // 0 for a physical map
    };
    struct AllocExt {
        std::int64_t block = 0;
        std::int64_t length = 0;             // bytes (30 bits)
        std::optional<int> longPartRef;      // long descriptors only
        int extentType = 0;                  // 0 recorded; 1 allocated, not recorded; 2 not allocated
    };
    struct MetaRun {
        std::int64_t start = 0;   // absolute sector
        std::int64_t blocks = 0;
    };

    // Opens the volume: anchor at sector 256 (notUDF without it), main descriptor sequence,
    // partition maps, the metadata file's runs, file set descriptor, root. A file set descriptor
    // that is unreadable (past the end of the image) or of another tag is malformed "no FSD".
    explicit UDFReader(IOReader& reader);

    // The entries of the directory reached by walking `path` from the root (case-sensitive; an
    // empty path lists the root). directoryNotFound names the element that is missing.
    std::vector<UDFEntry> listDirectory(const std::vector<std::string>& path);
    std::vector<UDFEntry> readDirectory(std::int64_t icbBlock, int partRef);
    // The file's byte ranges on the image, in file order; unrecorded extents come back zero-fill,
    // data embedded in the file entry as the range inside that sector.
    std::vector<DiscExtent> fileExtents(std::int64_t icbBlock, int partRef);

    // Tolerant forms for walking a disc's layout, where a missing or damaged directory or file
    // counts as absent: an empty list, or nullopt.
    std::vector<UDFEntry> listDirectoryOrEmpty(const std::vector<std::string>& path);
    std::optional<std::vector<DiscExtent>> fileExtentsIfReadable(const UDFEntry& entry);

    std::int64_t resolveSector(std::int64_t block, int partRef) const;

    const std::map<int, std::int64_t>& physPartStart() const { return physPartStart_; }
    const std::vector<PartMap>& partMaps() const { return partMaps_; }
    const std::vector<MetaRun>& metaExtents() const { return metaExtents_; }
    std::int64_t rootBlock() const { return rootBlock_; }
    int rootPartRef() const { return rootPartRef_; }

    // UTF-16 big-endian bytes (an odd last byte dropped) as UTF-8.
    static std::string decodeUTF16BigEndian(std::span<const std::uint8_t> bytes);

private:
    using Sector = std::vector<std::uint8_t>;
    struct FileData {
        std::vector<AllocExt> extents;
        std::optional<DiscExtent> embedded;  // data inside the file entry (descriptor type 3)
    };

    Sector readSector(std::int64_t sector);
    void readVolumeStructure();
    FileData allocationExtents(std::int64_t fileEntrySector, int partRef, bool isMetadataFile);
    void walkAllocationDescriptors(const platform::ByteCursor& sector, std::size_t start, std::size_t length,
                                   int adType, int fileRef, bool isMetadataFile, int depth,
                                   std::vector<AllocExt>& out);

    IOReader& reader_;
    std::map<int, std::int64_t> physPartStart_;
    std::vector<PartMap> partMaps_;
    std::vector<MetaRun> metaExtents_;
    std::int64_t fsdBlock_ = 0;
    int fsdPartRef_ = 0;
    std::int64_t rootBlock_ = 0;
    int rootPartRef_ = 0;
};

}  // namespace halvex
