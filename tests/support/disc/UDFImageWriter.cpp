/*
 * Fills a zeroed in-memory disc image sector by sector: each descriptor method stamps a tag, then
 * sets a few fields at fixed offsets in the same 2048-byte sector. Whatever is not written stays
 * zero. Offsets index the shared byte vector directly, so the sector count given at construction
 * must cover the highest sector used, at least 257 once the anchor is written. No descriptor reads
 * another, so they can be written in any order, and the caller keeps block numbers and partition
 * references consistent. Directory data is built apart from the image and returned for the caller
 * to place.
 */
#include "tests/support/disc/UDFImageWriter.h"

#include <cstring>

namespace varnu::testing {

UDFImageWriter::UDFImageWriter(std::size_t sectors) : bytes_(sectors * 2048, 0) {}

// Keeps the low 16 bits, low byte first: 0x12345 is stored as 45 23.
void UDFImageWriter::le16(std::size_t offset, unsigned value) {
    bytes_[offset] = static_cast<unsigned char>(value);
    bytes_[offset + 1] = static_cast<unsigned char>(value >> 8);
}

void UDFImageWriter::le32(std::size_t offset, std::uint32_t value) {
    le16(offset, value & 0xFFFF);
    le16(offset + 2, value >> 16);
}

void UDFImageWriter::tag(std::size_t sector, unsigned identifier) {
    le16(sector * 2048, identifier);
    le16(sector * 2048 + 2, 3);  // descriptor version
    le32(sector * 2048 + 12, static_cast<std::uint32_t>(sector));  // tag location
}

// The extent length is in bytes but its start is a sector number: 16 sectors from 32 are stored as
// 32768 and 32.
void UDFImageWriter::anchor(std::size_t sequenceStart, std::size_t sequenceSectors) {
    tag(256, 2);
    le32(256 * 2048 + 16, static_cast<std::uint32_t>(sequenceSectors * 2048));
    le32(256 * 2048 + 20, static_cast<std::uint32_t>(sequenceStart));
}

void UDFImageWriter::partitionDescriptor(std::size_t s, unsigned number, std::uint32_t start) {
    tag(s, 5);
    le16(s * 2048 + 22, number);
    le32(s * 2048 + 188, start);
}

void UDFImageWriter::logicalVolumeDescriptor(std::size_t s, std::uint32_t fsdBlock, unsigned fsdPartRef,
                                             const std::vector<Map>& maps) {
    tag(s, 6);
    const std::size_t base = s * 2048;
    le32(base + 212, 2048);  // logical block size
    le32(base + 248, 2048);  // FSD extent length
    le32(base + 252, fsdBlock);
    le16(base + 256, fsdPartRef);
    le32(base + 268, static_cast<std::uint32_t>(maps.size()));
    // Maps are packed from offset 440 without gaps, 6 or 64 bytes each. A type 1 map followed by a
    // type 2 map puts the second at 446 and gives a table length of 70, which is known only after
    // the loop.
    std::size_t at = base + 440;
    std::uint32_t tableLength = 0;
    for (const auto& map : maps) {
        if (map.type == 1) {
            bytes_[at] = 1;
            bytes_[at + 1] = 6;
            le16(at + 2, 1);
            le16(at + 4, map.partitionNumber);
            at += 6;
            tableLength += 6;
        } else {
            bytes_[at] = 2;
            bytes_[at + 1] = 64;
            // The field holds 23 characters with no terminator. "*UDF Metadata Partition" fills it
            // exactly, a longer name is cut and a shorter one leaves zeros.
            std::memcpy(&bytes_[at + 5], map.identifier.data(), std::min<std::size_t>(map.identifier.size(), 23));
            le16(at + 36, 1);
            le16(at + 38, map.partitionNumber);
            le32(at + 40, map.metadataFileBlock);
            le32(at + 44, 0xFFFFFFFF);
            at += 64;
            tableLength += 64;
        }
    }
    le32(base + 264, tableLength);
}

void UDFImageWriter::fileSetDescriptor(std::size_t s, std::uint32_t rootBlock, unsigned rootPartRef) {
    tag(s, 256);
    le32(s * 2048 + 400, 2048);
    le32(s * 2048 + 404, rootBlock);
    le16(s * 2048 + 408, rootPartRef);
}

// The pointer must lie inside bytes_, because it is turned back into an offset for the
// little-endian writers.
void UDFImageWriter::writeADs(unsigned char* at, int adType, const std::vector<AD>& descriptors) {
    const std::size_t size = adType == 1 ? 16 : 8;
    for (std::size_t i = 0; i < descriptors.size(); ++i) {
        const auto& d = descriptors[i];
        const std::size_t offset = static_cast<std::size_t>(at - bytes_.data()) + i * size;
        // The type takes the top two bits and the length the lower 30: type 1 with 2048 bytes
        // becomes 0x40000800.
        le32(offset, (d.length & 0x3FFFFFFF) | (static_cast<std::uint32_t>(d.type) << 30));
        le32(offset + 4, d.block);
        if (adType == 1) le16(offset + 8, d.partRef);
    }
}

void UDFImageWriter::fileEntry(std::size_t s, int adType, const std::vector<AD>& descriptors) {
    tag(s, 261);
    const std::size_t base = s * 2048;
    bytes_[base + 34] = static_cast<unsigned char>(adType);
    // With no extended attributes the descriptors begin right at 176. That leaves 1872 bytes in
    // the sector, enough for 234 short or 117 long ones.
    le32(base + 168, 0);
    le32(base + 172, static_cast<std::uint32_t>(descriptors.size() * (adType == 1 ? 16 : 8)));
    writeADs(sector(s) + 176, adType, descriptors);
}

void UDFImageWriter::embeddedFileEntry(std::size_t s, const std::vector<unsigned char>& data) {
    tag(s, 261);
    const std::size_t base = s * 2048;
    bytes_[base + 34] = 3;
    le32(base + 168, 0);
    le32(base + 172, static_cast<std::uint32_t>(data.size()));
    // Data longer than 1872 bytes would run into the next sector.
    std::memcpy(sector(s) + 176, data.data(), data.size());
}

void UDFImageWriter::allocationExtentDescriptor(std::size_t s, int adType, const std::vector<AD>& descriptors) {
    tag(s, 258);
    le32(s * 2048 + 20, static_cast<std::uint32_t>(descriptors.size() * (adType == 1 ? 16 : 8)));
    writeADs(sector(s) + 24, adType, descriptors);
}

std::vector<unsigned char> UDFImageWriter::directoryData(const std::vector<FID>& entries) {
    std::vector<unsigned char> out;
    for (const auto& e : entries) {
        std::vector<unsigned char> id;
        if (!e.name.empty()) {
            // The first byte tells the character width, 8 or 16 bits. Wide names get a zero high
            // byte before each character, so they reach no further than code 0xFF.
            id.push_back(e.utf16 ? 16 : 8);
            for (unsigned char c : e.name) {
                if (e.utf16) id.push_back(0);
                id.push_back(c);
            }
        }
        const std::size_t length = 38 + e.implementationUseLength + id.size();
        // Rounds up to a multiple of 4: a parent entry of 38 bytes takes 40, and an 8-bit "abc" of
        // 38 + 4 = 42 takes 44.
        std::vector<unsigned char> fid((length + 3) / 4 * 4, 0);
        fid[0] = 1;  // tag 257 little-endian
        fid[1] = 1;
        fid[16] = 1;
        fid[18] = static_cast<unsigned char>((e.isDir ? 0x02 : 0) | (e.name.empty() ? 0x08 : 0));
        // Counts the width byte too and is a single byte, so a name can have at most 254 narrow or
        // 127 wide characters.
        fid[19] = static_cast<unsigned char>(id.size());
        fid[20] = 0;
        fid[21] = 8;  // ICB extent length 2048
        for (int i = 0; i < 4; ++i) fid[24 + i] = static_cast<unsigned char>(e.icbBlock >> (8 * i));
        fid[28] = static_cast<unsigned char>(e.icbPartRef);
        fid[36] = static_cast<unsigned char>(e.implementationUseLength);
        if (!id.empty()) std::memcpy(fid.data() + 38 + e.implementationUseLength, id.data(), id.size());
        out.insert(out.end(), fid.begin(), fid.end());
    }
    return out;
}

}  // namespace varnu::testing
