#pragma once
// Builds small UDF volumes in memory, descriptor by descriptor as ECMA-167 / UDF 2.50 lay them out,
// for the structures the packaging tools here cannot make: a metadata partition, directory data
// crossing two metadata runs, data embedded in a file entry, unrecorded extents and long
// allocation-descriptor continuation chains. Tag checksums are not filled in. Test support only.
#include <cstdint>
#include <string>
#include <vector>

namespace varnu::testing {

class UDFImageWriter {
public:
    explicit UDFImageWriter(std::size_t sectors);

    std::vector<unsigned char>& bytes() { return bytes_; }
    unsigned char* sector(std::size_t n) { return bytes_.data() + n * 2048; }

    void tag(std::size_t sector, unsigned identifier);
    void le16(std::size_t offset, unsigned value);
    void le32(std::size_t offset, std::uint32_t value);

    // Anchor at 256 pointing at a main sequence of `sequenceSectors` from `sequenceStart`.
    void anchor(std::size_t sequenceStart, std::size_t sequenceSectors);
    void partitionDescriptor(std::size_t sector, unsigned number, std::uint32_t start);
    struct Map {
        int type = 1;                   // 1 physical, 2 with the identifier below
        std::string identifier;         // "*UDF Metadata Partition", "*UDF Sparable Partition", ...
        unsigned partitionNumber = 0;
        std::uint32_t metadataFileBlock = 0;
    };
    void logicalVolumeDescriptor(std::size_t sector, std::uint32_t fsdBlock, unsigned fsdPartRef,
                                 const std::vector<Map>& maps);
    void fileSetDescriptor(std::size_t sector, std::uint32_t rootBlock, unsigned rootPartRef);

    struct AD {
        std::uint32_t length = 0;
        int type = 0;                   // 0 recorded, 1 allocated only, 2 not allocated, 3 continuation
        std::uint32_t block = 0;
        unsigned partRef = 0;           // long descriptors only
    };
    // A file entry with short (adType 0) or long (adType 1) descriptors.
    void fileEntry(std::size_t sector, int adType, const std::vector<AD>& descriptors);
    // A file entry whose data (`data`) is embedded in it (adType 3).
    void embeddedFileEntry(std::size_t sector, const std::vector<unsigned char>& data);
    void allocationExtentDescriptor(std::size_t sector, int adType, const std::vector<AD>& descriptors);

    struct FID {
        std::string name;               // empty: parent entry
        bool isDir = false;
        bool utf16 = false;
        std::uint32_t icbBlock = 0;
        unsigned icbPartRef = 0;
        unsigned implementationUseLength = 0;
    };
    // File identifier descriptors, each padded to a multiple of 4 bytes.
    static std::vector<unsigned char> directoryData(const std::vector<FID>& entries);

private:
    void writeADs(unsigned char* at, int adType, const std::vector<AD>& descriptors);
    std::vector<unsigned char> bytes_;
};

}  // namespace varnu::testing
