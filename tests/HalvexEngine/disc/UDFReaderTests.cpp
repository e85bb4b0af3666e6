/*
 * Checks the UDF reader on fixture images: listing directories by path, resolving a file entry to
 * extents and from there to its bytes, and refusing images that aren't UDF. One test also turns on
 * the global trace flag and inspects the lines logged while a volume is opened. Failed lookups are
 * caught by hand, since the error's value matters and not just its type.
 */
#include "HalvexEngine/disc/UDFReader.h"

#include <gtest/gtest.h>

#include "DiscTestSupport.h"
#include "HalvexEngine/disc/ConcatIOReader.h"
#include "HalvexEngine/disc/DiscError.h"
#include "HalvexEngine/disc/DiscRecognition.h"
#include "HalvexEngine/disc/DiscTrace.h"
#include "tests/support/disc/DiscFixtures.h"

namespace halvex {
namespace {

using namespace disctest;

// Puts the kind of entry in front of the name, so one comparison covers names, order and whether
// each is a directory.
std::vector<std::string> names(const std::vector<UDFEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back((e.isDir ? "[d] " : "[f] ") + e.name);
    return out;
}

TEST(UDFReaderTest, ListsBDMVAndResolvesStreamFilesToTheirBytes) {
    const auto path = varnu::testing::bluRayImage();
    auto reader = memoryReader(path);
    UDFReader udf(*reader);
    // An empty path stands for the root directory.
    EXPECT_EQ(names(udf.listDirectory({})), (std::vector<std::string>{"[d] BDMV"}));
    const auto playlists = names(udf.listDirectory({"BDMV", "PLAYLIST"}));
    EXPECT_EQ(playlists, (std::vector<std::string>{"[f] 00000.mpls", "[f] 00001.mpls", "[f] 00002.mpls",
                                                   "[f] 00003.mpls", "[f] 00004.mpls"}));
    const auto streams = udf.listDirectory({"BDMV", "STREAM"});
    ASSERT_EQ(streams.size(), 2u);
    for (const auto& entry : streams) {
        // An entry carries only the block and partition reference of its ICB. The extents found
        // through them say where the content lies, and joining them in order must give the
        // authored file.
        const auto extents = udf.fileExtents(entry.icbBlock, entry.icbPartRef);
        ASSERT_FALSE(extents.empty());
        const auto original = imageBytes(path.parent_path() / "bd" / "BDMV" / "STREAM" / entry.name);
        const auto read = DiscRecognition::readFile(reader, extents);
        EXPECT_EQ(read, original) << entry.name;
    }
    try {
        udf.listDirectory({"bdmv"});
        ADD_FAILURE();
    } catch (const DiscError& error) {
        EXPECT_EQ(error, DiscError::directoryNotFound("bdmv"));
    }
}

TEST(UDFReaderTest, PathLookupIsCaseSensitive) {
    auto reader = memoryReader(varnu::testing::lowercaseBDMVImage());
    UDFReader udf(*reader);
    EXPECT_EQ(names(udf.listDirectory({})), (std::vector<std::string>{"[d] bdmv"}));
    try {
        udf.listDirectory({"BDMV", "STREAM"});
        ADD_FAILURE();
    } catch (const DiscError& error) {
        // The error names the path component that was not found, here the first one, and not the
        // whole path.
        EXPECT_EQ(error.description(), "Disc: directory not found (BDMV)");
    }
}

TEST(UDFReaderTest, VirtualPartitionMapIsNotTakenForAMetadataPartitionAndTracesWhenAsked) {
    // mkudffs writes BD-R volumes with a physical map and a virtual (VAT) type 2 map.
    auto reader = memoryReader(varnu::testing::udf250Image());
    LogCapture logs;
    // The flag is global and has to be on before the reader is built, because the volume is read
    // and traced in the constructor. It goes off again right after, so the listing further down
    // adds no lines.
    discTraceEnabled = true;
    // The optional lets construction happen inside the assertion while the reader stays usable
    // after it.
    std::optional<UDFReader> udf;
    ASSERT_NO_THROW(udf.emplace(*reader));
    discTraceEnabled = false;
    const auto& maps = udf->partMaps();
    ASSERT_EQ(maps.size(), 2u);
    EXPECT_FALSE(maps[1].isMetadata);
    EXPECT_TRUE(udf->metaExtents().empty());
    EXPECT_NO_THROW(udf->listDirectory({}));
    const auto trace = logs.linesStartingWith("[udf] ");
    ASSERT_GE(trace.size(), 7u);
    EXPECT_EQ(trace[0].rfind("[udf] vds loc=96 len=32768 sectors=16", 0), 0u) << trace[0];
    // The trace shows both maps as physical; the virtual one gets no label of its own.
    EXPECT_EQ(trace[2], "[udf] partMaps=[phys(0), phys(0)]");
    EXPECT_TRUE(std::any_of(trace.begin(), trace.end(), [](const std::string& l) { return l.rfind("[udf] root block=", 0) == 0; }));
    // Without the flag nothing is traced.
    LogCapture quiet;
    // A new reader is needed here, since opening the volume is what writes most of the lines
    // checked above.
    UDFReader again(*reader);
    again.listDirectory({});
    EXPECT_TRUE(quiet.linesStartingWith("[udf] ").empty());
}

TEST(UDFReaderTest, ImagesWithoutAnAnchorAreNotUDF) {
    for (const auto& image : {varnu::testing::menuOnlyISOImage()}) {
        auto reader = memoryReader(image);
        try {
            UDFReader udf(*reader);
            ADD_FAILURE();
        } catch (const DiscError& error) {
            EXPECT_EQ(error, DiscError::notUDF());
        }
    }
    // 4096 bytes are just two sectors, far short of an anchor at sector 256. Running out of data
    // must surface as a disc error too.
    DataIOReader tiny(std::vector<std::uint8_t>(4096, 0));
    EXPECT_THROW(UDFReader udf(tiny), DiscError);
}

TEST(UDFReaderTest, DecodesUTF16BigEndianNames) {
    // Three complete two-byte units and a lone 0x4E, which is dropped. The unit 0x00E9 turns into
    // the two UTF-8 bytes C3 A9.
    const std::vector<std::uint8_t> bytes = {0x00, 'B', 0x00, 'D', 0x00, 0xE9, 0x4E};
    EXPECT_EQ(UDFReader::decodeUTF16BigEndian(bytes), "BD\xC3\xA9");
}

}  // namespace
}  // namespace halvex
