// UDF structures the packaging tools here do not write (metadata partition, runs, embedded data,
// unrecorded extents, long continuation chains), built descriptor by descriptor.
#include <gtest/gtest.h>

#include <cstdio>

#include "DiscTestSupport.h"
#include "HalvexEngine/disc/DiscError.h"
#include "HalvexEngine/disc/DiscRecognition.h"
#include "HalvexEngine/disc/DiscTrace.h"
#include "HalvexEngine/disc/UDFReader.h"
#include "HalvexEngine/io/DataIOReader.h"
#include "tests/support/disc/UDFImageWriter.h"

namespace halvex {
namespace {

using varnu::testing::UDFImageWriter;
using AD = UDFImageWriter::AD;
using FID = UDFImageWriter::FID;

// Block b of partition 0 is sector 300 + b, so block 7 is sector 307 and the file data from block
// 100 on starts at sector 400.
constexpr std::size_t partitionStart = 300;

// Metadata blocks: 0-3 -> sectors 310-313 (first run), 4-11 -> 350-357 (second run).
std::vector<std::uint8_t> metadataVolume() {
    UDFImageWriter w(460);
    // Bytes depend on both sector and offset, so a read from the wrong place differs from the
    // expected one and from a zero fill: sector 400 starts with 401 mod 256 = 145. The
    // continuation descriptors written further down replace the pattern in sectors 430-446.
    for (std::size_t s = 400; s < 460; ++s) {
        for (std::size_t i = 0; i < 2048; ++i) w.sector(s)[i] = static_cast<unsigned char>(s + i * 3 + 1);
    }
    // The sequence covers sectors 32-47, so the logical volume descriptor at 40 still lies inside
    // it.
    w.anchor(32, 16);
    w.partitionDescriptor(32, 0, partitionStart);
    // An early logical volume descriptor, a terminator, then the one that counts: the whole
    // announced sequence is read and the last descriptor wins.
    w.logicalVolumeDescriptor(33, 99, 0, {{1, "", 0, 0}});
    w.tag(34, 8);
    // Map 0 is the physical partition and map 1 the metadata partition, so partRef 1 below means a
    // metadata block. The file set is at block 0 of partRef 1; the descriptor at 33 names block 99
    // of partRef 0 instead, which tells the two apart.
    w.logicalVolumeDescriptor(40, 0, 1, {{1, "", 0, 0}, {2, "*UDF Metadata Partition", 0, 0}});
    // The metadata file's own entry has to lie in the physical partition: no metadata block can be
    // resolved before these two extents are known.
    w.fileEntry(partitionStart + 0, 0, {{4 * 2048, 0, 10}, {8 * 2048, 0, 50}});
    w.fileSetDescriptor(310, 1, 1);

    // The nameless first entry is the parent directory, which listings leave out: 62 entries here
    // list as 61, with BDMV at index 0 and F59 at index 60.
    std::vector<FID> root = {{"", true, false, 1, 1, 0}, {"BDMV", true, true, 2, 1, 0}};
    for (int i = 0; i < 60; ++i) {
        char name[16];  // any int
        std::snprintf(name, sizeof name, "F%02d", i);
        root.push_back({name, false, false, 9, 1, 0});
    }
    const auto rootData = UDFImageWriter::directoryData(root);
    // The copies below split the data at 2048 bytes, so it must be longer than one sector to reach
    // the second run.
    EXPECT_GT(rootData.size(), 2048u);
    std::copy(rootData.begin(), rootData.begin() + 2048, w.sector(313));
    std::copy(rootData.begin() + 2048, rootData.end(), w.sector(350));
    // One extent from metadata block 3, the last of the first run (sector 313). Its second sector
    // is block 4, which is sector 350 and not 314.
    w.fileEntry(311, 1, {{static_cast<std::uint32_t>(rootData.size()), 0, 3, 1}});

    // The directory's data sits inside the file entry at metadata block 2. Its children are at
    // blocks 5, 6, 7 and 9, which are sectors 351, 352, 353 and 355; nothing is written at 355, so
    // "broken" has no file entry.
    w.embeddedFileEntry(312, UDFImageWriter::directoryData({{"", true, false, 1, 1, 0},
                                                            {"frag.m2ts", false, false, 5, 1, 0},
                                                            {"deep.bin", false, false, 6, 1, 0},
                                                            {"STREAM", true, false, 7, 1, 4},
                                                            {"broken", false, false, 9, 1, 0}}));
    // frag.m2ts: two recorded extents and one allocated but not recorded.
    w.fileEntry(351, 1, {{3000, 0, 100, 0}, {2048, 0, 120, 0}, {4096, 1, 0, 0}});
    // deep.bin: one extent, then a chain of 17 allocation extent descriptors.
    w.fileEntry(352, 1, {{2048, 0, 101, 0}, {2048, 3, 130, 0}});
    // Descriptor k, at sector 429 + k, holds one data extent at block 101 + k and a type 3 link to
    // the next descriptor. The last one links on as well, so the chain has no end of its own
    // within the levels a reader follows.
    for (std::uint32_t k = 1; k <= 17; ++k) {
        w.allocationExtentDescriptor(partitionStart + 130 + k - 1, 1, {{2048, 0, 101 + k, 0}, {2048, 3, 130 + k, 0}});
    }
    const auto streamData = UDFImageWriter::directoryData({{"", true, false, 1, 1, 0}, {"00001.m2ts", false, false, 5, 1, 0}});
    std::copy(streamData.begin(), streamData.end(), w.sector(354));
    // Short allocation descriptors carry no partition reference, so block 8 counts in the
    // partition of the file entry itself: metadata block 8 is sector 354.
    w.fileEntry(353, 0, {{static_cast<std::uint32_t>(streamData.size()), 0, 8}});
    auto& bytes = w.bytes();
    // Callers get their own copy, which they can damage without touching another test's volume.
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

TEST(UDFSyntheticTest, ReadsThroughAMetadataPartitionWithTwoRuns) {
    DataIOReader image(metadataVolume());
    UDFReader udf(image);
    ASSERT_EQ(udf.partMaps().size(), 2u);
    EXPECT_TRUE(udf.partMaps()[1].isMetadata);
    ASSERT_EQ(udf.metaExtents().size(), 2u);
    EXPECT_EQ(udf.metaExtents()[0].start, 310);
    EXPECT_EQ(udf.metaExtents()[1].blocks, 8);
    // The first run holds blocks 0-3, so block 5 is the second one of the run at 350.
    EXPECT_EQ(udf.resolveSector(5, 1), 351);
    EXPECT_EQ(udf.resolveSector(7, 0), 307);

    const auto root = udf.listDirectory({});  // its data crosses from the first run into the second
    ASSERT_EQ(root.size(), 61u);
    EXPECT_EQ(root[0], (UDFEntry{"BDMV", true, 2, 1}));
    EXPECT_EQ(root[60].name, "F59");

    const auto bdmv = udf.listDirectory({"BDMV"});  // embedded in its file entry
    ASSERT_EQ(bdmv.size(), 4u);
    EXPECT_EQ(bdmv[2].name, "STREAM");
    const auto stream = udf.listDirectory({"BDMV", "STREAM"});
    ASSERT_EQ(stream.size(), 1u);
    EXPECT_EQ(stream[0].name, "00001.m2ts");
}

TEST(UDFSyntheticTest, TracesTheVolumeLayoutBeforeReadingTheMetadataFile) {
    const std::vector<std::string> layout = {
        "[udf] vds loc=32 len=32768 sectors=16",
        "[udf] physPartStart=[0: 300]",
        "[udf] partMaps=[phys(0), meta(phys=0,fileBlk=0)]",
        "[udf] metaExtents=[]",
        "[udf] fsd block=0 partRef=1",
    };
    disctest::LogCapture logs;
    // The flag is global and must be on before the reader is constructed, since the constructor
    // writes these lines.
    discTraceEnabled = true;
    DataIOReader image(metadataVolume());
    UDFReader udf(image);
    auto lines = logs.linesStartingWith("[udf] ");
    std::vector<std::string> expected = layout;
    expected.insert(expected.end(), {
        "[udf] FE @300: tag=261 adType=0 lEA=0 lAD=16 exts=[(blk:10,len:8192,ref:-), (blk:50,len:16384,ref:-)]",
        "[udf] fsd resolved sector=310 tag=256",
        "[udf] root block=1 partRef=1",
    });
    EXPECT_EQ(lines, expected);

    // A metadata file entry that is not one fails the volume, after its layout was traced.
    auto broken = metadataVolume();
    // The tag identifier is the first 16-bit field of the sector; clearing both bytes turns 261
    // into 0.
    broken[300 * 2048] = broken[300 * 2048 + 1] = 0;
    DataIOReader brokenImage(broken);
    disctest::LogCapture brokenLogs;
    try {
        UDFReader failing(brokenImage);
        ADD_FAILURE();
    } catch (const DiscError& error) {
        EXPECT_EQ(error.description(), "Disc: malformed structure (not a file entry @300: tag 0)");
    }
    // Switched off before the check so that tracing does not carry over into later tests.
    discTraceEnabled = false;
    EXPECT_EQ(brokenLogs.linesStartingWith("[udf] "), layout);
}

TEST(UDFSyntheticTest, TheAnchorCountsOnlyAtSector256) {
    // Anchors at N-256 and at the last sector of a large image, and at the last sector of an
    // image too short to reach sector 256: none of them is a UDF volume.
    UDFImageWriter large(600);
    // Tag 2 marks an anchor. Sector 256 stays empty, so only a reader that also tries the other
    // places would take this image for a volume.
    large.tag(600 - 256, 2);
    large.tag(599, 2);
    UDFImageWriter small(200);
    small.tag(199, 2);
    for (auto* writer : {&large, &small}) {
        DataIOReader image(writer->bytes());
        try {
            UDFReader udf(image);
            ADD_FAILURE();
        } catch (const DiscError& error) {
            EXPECT_EQ(error, DiscError::notUDF());
        }
    }
}

TEST(UDFSyntheticTest, UnrecordedExtentsReadAsZeros) {
    auto bytes = metadataVolume();
    auto image = std::make_shared<DataIOReader>(bytes);
    UDFReader udf(*image);
    const auto extents = udf.fileExtents(5, 1);
    ASSERT_EQ(extents.size(), 3u);
    // Extents are byte offsets into the image with byte lengths: block 100 is sector 400, and the
    // length stays 3000 instead of being rounded up to whole sectors.
    EXPECT_EQ(extents[0], (DiscExtent{400 * 2048, 3000}));
    EXPECT_EQ(extents[1], (DiscExtent{420 * 2048, 2048}));
    EXPECT_TRUE(extents[2].isZeroFill());
    const auto data = DiscRecognition::readFile(image, extents);
    ASSERT_EQ(data.size(), 3000u + 2048u + 4096u);
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + 3000, bytes.begin() + 400 * 2048));
    // The zeros begin at 3000 + 2048 = 5048, where the unrecorded extent follows the two recorded
    // ones.
    EXPECT_TRUE(std::all_of(data.begin() + 5048, data.end(), [](std::uint8_t b) { return b == 0; }));
}

TEST(UDFSyntheticTest, ContinuationChainsStopAfterSixteenLevels) {
    DataIOReader image(metadataVolume());
    UDFReader udf(image);
    const auto extents = udf.fileExtents(6, 1);
    // One extent from the file entry and one from each of the 16 descriptors followed: blocks 101
    // to 117. The 17th descriptor, with block 118, is not used.
    ASSERT_EQ(extents.size(), 17u);
    EXPECT_EQ(extents.back(), (DiscExtent{(partitionStart + 117) * 2048, 2048}));
}

TEST(UDFSyntheticTest, BrokenReferencesAreMalformed) {
    DataIOReader image(metadataVolume());
    UDFReader udf(image);
    // Each call breaks one step of the lookup. Block 9 resolves to sector 355, where no entry
    // exists; the two runs hold 4 + 8 = 12 blocks, so 11 is the last valid one; and the volume has
    // only maps 0 and 1.
    const std::vector<std::pair<std::function<void()>, std::string>> cases = {
        {[&] { udf.fileExtents(9, 1); }, "not a file entry @355: tag 0"},
        {[&] { udf.resolveSector(12, 1); }, "metadata block 12 out of range"},
        {[&] { udf.resolveSector(0, 2); }, "partRef 2"},
    };
    for (const auto& [call, detail] : cases) {
        try {
            call();
            ADD_FAILURE() << detail;
        } catch (const DiscError& error) {
            EXPECT_EQ(error, DiscError::malformed(detail));
        }
    }
}

TEST(UDFSyntheticTest, VolumeStructureFailures) {
    auto noLVD = metadataVolume();
    // Both descriptors have to lose their tag, because either one would still count as a logical
    // volume descriptor.
    for (std::size_t s : {33u, 40u}) noLVD[s * 2048] = 0;
    DataIOReader noLVDImage(noLVD);
    try {
        UDFReader udf(noLVDImage);
        ADD_FAILURE();
    } catch (const DiscError& error) {
        EXPECT_EQ(error, DiscError::malformed("no LVD"));
    }
    auto noFSD = metadataVolume();
    // The file set tag is 256, or 0x0100: its low byte is already zero, so the high byte is the
    // one to clear.
    noFSD[310 * 2048 + 1] = 0;
    DataIOReader noFSDImage(noFSD);
    try {
        UDFReader udf(noFSDImage);
        ADD_FAILURE();
    } catch (const DiscError& error) {
        EXPECT_EQ(error, DiscError::malformed("no FSD"));
    }
    // An image cut before its file set descriptor: the unreadable descriptor counts as missing.
    auto cut = metadataVolume();
    // Keeps sectors 0-309, so the volume descriptors and the metadata file entry at 300 can still
    // be read and only the step after them fails. The trace then shows tag -1.
    cut.resize(310 * 2048);
    DataIOReader cutImage(cut);
    disctest::LogCapture logs;
    discTraceEnabled = true;
    try {
        UDFReader udf(cutImage);
        ADD_FAILURE();
    } catch (const DiscError& error) {
        EXPECT_EQ(error, DiscError::malformed("no FSD"));
    }
    discTraceEnabled = false;
    EXPECT_EQ(logs.linesStartingWith("[udf] fsd resolved sector="),
              (std::vector<std::string>{"[udf] fsd resolved sector=310 tag=-1"}));
    // A sequence length below two sectors reads one sector: here only the partition descriptor.
    for (std::uint32_t length : {3000u, 0u}) {
        auto oneSector = metadataVolume();
        // The announced length is a little-endian 32-bit value at byte 16 of the anchor: 3000 is
        // stored as B8 0B 00 00.
        for (int i = 0; i < 4; ++i) oneSector[256 * 2048 + 16 + i] = static_cast<std::uint8_t>(length >> (8 * i));
        DataIOReader oneSectorImage(oneSector);
        disctest::LogCapture sequenceLogs;
        discTraceEnabled = true;
        try {
            UDFReader udf(oneSectorImage);
            ADD_FAILURE() << length;
        } catch (const DiscError& error) {
            EXPECT_EQ(error, DiscError::malformed("no LVD")) << length;
        }
        discTraceEnabled = false;
        // The failure comes before the layout is traced, so no line is written at all.
        EXPECT_TRUE(sequenceLogs.linesStartingWith("[udf] ").empty());
    }
    // A damaged anchor announcing a huge sequence reads a bounded number of sectors.
    auto huge = metadataVolume();
    // Byte 19 is the top byte of the length: 0x00008000 becomes 0x7F008000, about a million
    // sectors in an image of 460.
    huge[256 * 2048 + 19] = 0x7F;
    DataIOReader hugeImage(huge);
    EXPECT_THROW(UDFReader udf(hugeImage), DiscError);
}

}  // namespace
}  // namespace halvex
