/*
 * Checks the ISO 9660 reader in two ways: against whole fixture images, whose listed files must
 * match the authored ones byte for byte, and against hand-made directory records for the edge
 * cases of the record walk. Damaged volumes are made by patching single fields of the volume
 * descriptor, which starts at byte 32768 (sector 16). Each patch works on its own copy, so the
 * cases don't affect each other.
 */
#include "HalvexEngine/disc/ISO9660Reader.h"

#include <gtest/gtest.h>

#include "DiscTestSupport.h"
#include "HalvexEngine/disc/DiscError.h"
#include "tests/support/disc/DiscFixtures.h"

namespace halvex {
namespace {

using namespace disctest;

// Hands the thrown error back by value so that a test can compare its kind and text. If nothing is
// thrown it records a failure and returns a placeholder that no test expects; exceptions of other
// types pass through.
DiscError errorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const DiscError& error) {
        return error;
    }
    ADD_FAILURE() << "no DiscError thrown";
    return DiscError::malformed("none");
}

TEST(ISO9660ReaderTest, ListsTheVideoTSFilesOfADVDImage) {
    const auto path = varnu::testing::dvdImage();
    auto reader = memoryReader(path);
    ISO9660Reader iso(*reader);
    EXPECT_EQ(iso.sectorSize(), 2048);
    const auto files = iso.files("VIDEO_TS");
    std::vector<std::string> names;
    for (const auto& f : files) names.push_back(f.name);
    // A subset check: the image may list further files, which the loop below compares as well.
    for (const char* expected : {"VIDEO_TS.IFO", "VIDEO_TS.BUP", "VTS_01_0.IFO", "VTS_01_1.VOB", "VTS_02_1.VOB"}) {
        EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
    }
    // Each listed file's bytes are exactly the authored file.
    const auto tree = path.parent_path() / "dvd" / "VIDEO_TS";
    const auto& bytes = reader->data();
    for (const auto& f : files) {
        const auto original = imageBytes(tree / f.name);
        // The length has to match first, because the comparison below takes its byte count from
        // the authored file.
        ASSERT_EQ(f.length, static_cast<std::int64_t>(original.size())) << f.name;
        EXPECT_TRUE(std::equal(original.begin(), original.end(), bytes.begin() + f.startSector * 2048)) << f.name;
    }
    EXPECT_EQ(errorOf([&] { iso.files("video_ts"); }).description(), "Disc: directory not found (video_ts)");
}

TEST(ISO9660ReaderTest, DirectoriesSpanningBlocksListEveryFileWithoutVersions) {
    auto reader = memoryReader(varnu::testing::menuOnlyISOImage());
    ISO9660Reader iso(*reader);
    const auto files = iso.files("DATA");
    // Sixty records of at least 44 bytes each (33 plus an 11-character name) need 2640 bytes or
    // more, so the directory can't fit in one 2048-byte block.
    ASSERT_EQ(files.size(), 60u);
    EXPECT_EQ(files[0].name, "FILE_00.BIN");
    EXPECT_EQ(files[59].name, "FILE_59.BIN");
    EXPECT_EQ(files[59].length, 159);
    EXPECT_EQ(iso.files("VIDEO_TS").size(), 2u);  // no ".", "..", nor subdirectories
}

TEST(ISO9660ReaderTest, RefusesWhatIsNotAVolume) {
    auto bytes = imageBytes(varnu::testing::menuOnlyISOImage());
    auto cut = bytes;
    // Ends 32 bytes into the volume descriptor, so it begins but can't be read whole.
    cut.resize(32800);
    DataIOReader shortImage(cut);
    EXPECT_EQ(errorOf([&] { ISO9660Reader iso(shortImage); }), DiscError::notISO9660());

    auto noRoot = bytes;
    // The root directory record starts at byte 156 of the descriptor and its length field 10 bytes
    // later. The eight bytes cover both the little-endian and the big-endian copy.
    std::fill(noRoot.begin() + 32768 + 166, noRoot.begin() + 32768 + 174, 0);
    DataIOReader emptyRoot(noRoot);
    EXPECT_EQ(errorOf([&] { ISO9660Reader iso(emptyRoot); }), DiscError::malformed("empty root directory"));

    auto huge = bytes;
    huge[32768 + 166 + 3] = 0x40;  // root length 1 GiB
    DataIOReader hugeRoot(huge);
    // The constructor accepts the oversized root; the refusal comes only when a directory is
    // listed.
    ISO9660Reader iso(hugeRoot);
    EXPECT_EQ(errorOf([&] { iso.files("DATA"); }), DiscError::malformed("directory too large"));

    auto zeroBlock = bytes;
    // Bytes 128 and 129 hold the logical block size. A zero there falls back to 2048, as a block
    // size of 0 could not address anything.
    zeroBlock[32768 + 128] = 0;
    zeroBlock[32768 + 129] = 0;
    DataIOReader zeroReader(zeroBlock);
    EXPECT_EQ(ISO9660Reader(zeroReader).sectorSize(), 2048);
}

// Builds one directory record: 33 fixed bytes plus the identifier, padded to an even size, so
// "SUB" takes 36 bytes and "B" 34. A nonzero length argument is written in place of the true size
// to fake a damaged record.
std::vector<std::uint8_t> record(const std::string& id, bool dir, std::uint8_t length = 0) {
    std::vector<std::uint8_t> r(33 + id.size() + ((33 + id.size()) % 2), 0);
    r[0] = length ? length : static_cast<std::uint8_t>(r.size());
    r[2] = 7;
    r[10] = 99;
    r[25] = dir ? 2 : 0;
    r[32] = static_cast<std::uint8_t>(id.size());
    std::copy(id.begin(), id.end(), r.begin() + 33);
    return r;
}

TEST(ISO9660ReaderTest, ParsesRecordsAcrossZeroFillAndStopsAtShortOnes) {
    std::vector<std::uint8_t> data;
    // The one-byte identifiers 0 and 1 stand for the directory itself and its parent. Both are
    // left out of the result, and the ";1" version suffix is cut off.
    for (auto& r : {record(std::string(1, '\0'), true), record(std::string(1, '\1'), true), record("A.VOB;1", false)}) {
        data.insert(data.end(), r.begin(), r.end());
    }
    // A record doesn't cross a block boundary, so the rest of a block is zero. A length byte of 0
    // must send the walk on to the next block, not end it.
    data.resize(2048, 0);
    // "B" claims 20 bytes, fewer than the 33 fixed ones, so the walk stops there and the intact
    // "C" after it is not listed.
    for (auto& r : {record("SUB", true), record("B", false, 20), record("C", false)}) data.insert(data.end(), r.begin(), r.end());
    const auto records = ISO9660Reader::parseDirectoryRecords(data);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0], (ISO9660Reader::Record{"A.VOB", false, 7, 99}));
    EXPECT_EQ(records[1].name, "SUB");
    EXPECT_TRUE(records[1].isDir);
}

TEST(ISO9660ReaderTest, AnIdentifierLongerThanItsRecordEndsTheWalk) {
    // "B" claims a 20-byte identifier in a 34-byte record: its name would be read from the bytes of
    // the record after it.
    auto broken = record("B", false);
    broken[32] = 20;
    std::vector<std::uint8_t> data;
    for (auto& r : {record("A.VOB;1", false), broken, record("C.VOB;1", false)}) data.insert(data.end(), r.begin(), r.end());
    const auto records = ISO9660Reader::parseDirectoryRecords(data);
    // The walk doesn't resume after the broken record, so the sound "C.VOB" is lost too.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].name, "A.VOB");
}

}  // namespace
}  // namespace halvex
