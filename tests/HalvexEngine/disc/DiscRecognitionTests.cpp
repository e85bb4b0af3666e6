/*
 * Runs recognition over DVD and Blu-ray fixture images and compares titles, clip timeline, log
 * lines and the joined stream with the files the images were built from. The later tests cover the
 * result cache, which outlives a single test, so those that look into it work under keys of their
 * own. Reads are counted to tell a cache hit from a fresh look at the image. Images come either
 * from memory or, where file identity matters, from a real file on disk.
 */
#include "HalvexEngine/disc/DiscRecognition.h"

#include <gtest/gtest.h>

#include "DiscTestSupport.h"
#include "HalvexEngine/disc/ConcatIOReader.h"
#include "HalvexEngine/disc/DiscError.h"
#include "HalvexEngine/disc/ISO9660Reader.h"
#include "HalvexEngine/io/FileIOReader.h"
#include "tests/support/core/TestEnvironment.h"
#include "tests/support/disc/DiscFixtures.h"

namespace halvex {
namespace {

using namespace disctest;

// Drains the reader from its current position in 64 KiB steps. A negative result ends the loop
// just like end of stream, so a read error shows up as a length mismatch in the caller's
// comparison.
std::vector<std::uint8_t> readAll(IOReader& reader) {
    std::vector<std::uint8_t> out;
    std::vector<std::uint8_t> buffer(1 << 16);
    while (true) {
        const auto n = reader.read(buffer.data(), static_cast<std::int32_t>(buffer.size()));
        if (n <= 0) break;
        out.insert(out.end(), buffer.begin(), buffer.begin() + n);
    }
    return out;
}

// The counter separates calls within one process and the process id separates test processes, so
// an entry cached by another test can't turn an expected miss into a hit.
std::string uniqueKey(const std::string& base) {
    static int counter = 0;
    return base + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

TEST(DiscRecognitionTest, RecognisesADVDAndPlaysItsLargestTitleSet) {
    const auto path = varnu::testing::dvdImage();
    auto image = FileIOReader::open(path);
    ASSERT_TRUE(image);
    const auto key = uniqueKey("dvd");
    auto result = DiscRecognition::recognize(image, std::nullopt, key);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->formatHint, "mpeg");
    ASSERT_EQ(result->titles.size(), 2u);
    EXPECT_EQ(result->selectedTitleIndex, 0);
    EXPECT_TRUE(result->clipTimeline.empty());
    const auto& longest = result->titles[0];
    // Titles are ordered longest first, not by set number: set 2 runs about 3 s and comes before
    // set 1 with about 2 s. An index into titles is therefore not a title set number.
    EXPECT_EQ(longest.dvdVTSN, 2);
    EXPECT_EQ(result->titles[1].dvdVTSN, 1);
    EXPECT_FALSE(longest.bdClipIDs);
    EXPECT_NEAR(double(longest.durationTicks) / 45000.0, 3.0, 0.3);
    EXPECT_NEAR(double(result->titles[1].durationTicks) / 45000.0, 2.0, 0.3);
    ASSERT_EQ(longest.chapters.size(), 3u);
    EXPECT_EQ(longest.chapters[0].startTicks, 0u);
    EXPECT_NEAR(double(longest.chapters[1].startTicks) / 45000.0, 1.0, 0.5);
    EXPECT_EQ(longest.streamLanguages.at(0x80), "de");
    EXPECT_EQ(result->titles[1].streamLanguages.at(0x80), "en");

    // The stream is set 2's VOB parts, byte for byte.
    const auto tree = path.parent_path() / "dvd" / "VIDEO_TS";
    std::vector<std::uint8_t> expected;
    // Parts count from 1 because part 0 of a title set holds its menu, which is not part of the
    // title's stream. The first gap in the numbering ends the set.
    for (int part = 1; part <= 9; ++part) {
        const auto vob = tree / ("VTS_02_" + std::to_string(part) + ".VOB");
        if (!std::filesystem::exists(vob)) break;
        const auto bytes = imageBytes(vob);
        expected.insert(expected.end(), bytes.begin(), bytes.end());
    }
    // Asking for the size must leave the position at 0, or the full read on the next line would
    // come up short.
    EXPECT_EQ(result->reader->seek(0, IOReader::seekSize), static_cast<std::int64_t>(expected.size()));
    EXPECT_EQ(readAll(*result->reader), expected);

    const auto order = DiscRecognition::cacheOrder();
    // A request without a chosen title is cached twice: under -1 for the request as made and under
    // 0 for the title it resolved to. A later explicit request for title 0 then hits as well.
    EXPECT_NE(std::find(order.begin(), order.end(), key + "#-1"), order.end());
    EXPECT_NE(std::find(order.begin(), order.end(), key + "#0"), order.end());

    // The index counts in the longest-first list, so 1 selects title set 1, the shorter one. The
    // new key keeps the result above from being involved.
    auto second = DiscRecognition::recognize(image, 1, uniqueKey("dvd"));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->selectedTitleIndex, 1);
    const auto set1 = imageBytes(tree / "VTS_01_1.VOB");
    EXPECT_EQ(readAll(*second->reader), set1);
}

// The DVD image with every entry of VIDEO_TS.IFO's title table pointing at title set `vtsn`.
std::vector<std::uint8_t> dvdWithTitleTableNaming(std::uint8_t vtsn) {
    auto bytes = imageBytes(varnu::testing::dvdImage());
    DataIOReader reader(bytes);
    ISO9660Reader iso(reader);
    for (const auto& file : iso.files("VIDEO_TS")) {
        if (file.name != "VIDEO_TS.IFO") continue;
        // The directory gives a start sector, and 2048 bytes per sector turns it into an offset
        // into the image.
        const std::size_t ifo = static_cast<std::size_t>(file.startSector * 2048);
        // Bytes 196 to 199 of the IFO hold the table's position as a big-endian sector count from
        // the start of the IFO, not of the image.
        const std::size_t table = ifo + 2048 * ((bytes[ifo + 196] << 24) | (bytes[ifo + 197] << 16) |
                                                (bytes[ifo + 198] << 8) | bytes[ifo + 199]);
        const int count = (bytes[table] << 8) | bytes[table + 1];
        // Entries follow an 8-byte header at 12 bytes each, with the title set number in byte 6.
        // The second entry's number is thus at table + 8 + 12 + 6, or table + 26.
        for (int i = 0; i < count; ++i) bytes[table + 8 + 12 * i + 6] = vtsn;
    }
    return bytes;
}

TEST(DiscRecognitionTest, TheVideoManagerTitleTableFiltersTitleSets) {
    auto onlySet1 = DiscRecognition::recognize(std::make_shared<DataIOReader>(dvdWithTitleTableNaming(1)), std::nullopt,
                                               std::nullopt);
    ASSERT_TRUE(onlySet1);
    // Set 2 is the longer one, yet it is dropped because no table entry names it.
    ASSERT_EQ(onlySet1->titles.size(), 1u);
    EXPECT_EQ(onlySet1->titles[0].dvdVTSN, 1);
    // Set 9 is not on the disc, so filtering by the table would leave no title at all. In that
    // case the table is ignored and both sets stay.
    auto absentSet = DiscRecognition::recognize(std::make_shared<DataIOReader>(dvdWithTitleTableNaming(9)), std::nullopt,
                                                std::nullopt);
    ASSERT_TRUE(absentSet);
    EXPECT_EQ(absentSet->titles.size(), 2u);
}

TEST(DiscRecognitionTest, RecognisesABluRayThroughUDFAndBuildsTheClipTimeline) {
    const auto path = varnu::testing::bluRayImage();
    auto image = memoryReader(path);
    // Has to be in place before recognition runs, since the lines checked at the end are written
    // during that call.
    LogCapture logs;
    auto result = DiscRecognition::recognize(image, std::nullopt, std::nullopt);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->formatHint, "mpegts");
    ASSERT_EQ(result->titles.size(), 2u);  // the looping, the short and the broken playlists are left out
    const auto& main = result->titles[0];
    // 30 s in all: 900000 ticks for the first clip and 450000 for the second.
    EXPECT_EQ(main.durationTicks, 1350000u);
    EXPECT_EQ(main.bdClipIDs, (std::vector<std::string>{"00001", "00002"}));
    EXPECT_EQ(main.bdClipSubtractTicks, (std::vector<std::int64_t>{0, 900000}));
    EXPECT_EQ(main.bdClipCumulativeBeforeTicks, (std::vector<std::uint64_t>{0, 900000}));
    ASSERT_EQ(main.chapters.size(), 2u);
    EXPECT_EQ(main.chapters[1].startTicks, 945000u);
    EXPECT_EQ(main.streamLanguages, (std::map<int, std::string>{{0x1100, "eng"}, {0x1200, "fra"}}));
    EXPECT_EQ(result->titles[1].durationTicks, 675000u);

    const auto stream = path.parent_path() / "bd" / "BDMV" / "STREAM";
    auto expected = imageBytes(stream / "00001.m2ts");
    const auto second = imageBytes(stream / "00002.m2ts");
    ASSERT_EQ(result->clipTimeline.size(), 2u);
    EXPECT_EQ(result->clipTimeline[0], (ClipSpan{0, 0, 0}));
    // The second clip begins where the first file's bytes end in the joined stream. Both times are
    // 900000 ticks / 45000 = 20 s, matching the subtract and cumulative values checked above.
    EXPECT_EQ(result->clipTimeline[1], (ClipSpan{static_cast<std::int64_t>(expected.size()), 20, 20}));
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(readAll(*result->reader), expected);

    const auto disc = logs.linesStartingWith("[disc] ");
    ASSERT_GE(disc.size(), 4u);
    EXPECT_EQ(disc[0], "[disc] UDF anchor present; attempting Blu-ray BDMV");
    EXPECT_EQ(disc[2], "[disc] HV#105 clip[1] id=00002 subTicks=900000 predictedSec=20.000 cumBeforeSec=20.000 byteStart=" +
                           std::to_string(result->clipTimeline[1].concatByteStart));
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    // The extent count after the prefix is left open because it depends on how the image was laid
    // out.
    EXPECT_EQ(disc.back().rfind("[disc] Blu-ray recognized: 2 title(s), selected 0 clips=[00001, 00002] m2ts-extents=", 0), 0u);
}

TEST(DiscRecognitionTest, NonDiscsAndIncompleteDiscsGiveNothing) {
    LogCapture logs;
    // This image is a readable ISO 9660 volume and even has a VIDEO_TS directory, but without a
    // playable title set that is not enough.
    EXPECT_FALSE(DiscRecognition::recognize(memoryReader(varnu::testing::menuOnlyISOImage()), std::nullopt, std::nullopt));
    // 600000 bytes reach past sector 256 (byte 524288), where a UDF anchor would be, so this image
    // is refused for its content and not for being too short.
    EXPECT_FALSE(DiscRecognition::recognize(std::make_shared<DataIOReader>(std::vector<std::uint8_t>(600000, 7)),
                                            std::nullopt, std::nullopt));
    EXPECT_FALSE(DiscRecognition::recognize(memoryReader(varnu::testing::lowercaseBDMVImage()), std::nullopt, std::nullopt));
    // The log line shows that the UDF volume was read and that the exact-case directory name was
    // the reason for refusal, not an earlier failure.
    EXPECT_FALSE(logs.linesStartingWith("[disc] no BDMV directory in UDF root (entries: bdmv); not a Blu-ray").empty());

    // A clip that the playlist names but the disc lacks is skipped instead of failing the whole
    // disc. The stream then consists of 00002.m2ts alone.
    auto missing = DiscRecognition::recognize(memoryReader(varnu::testing::missingClipBluRayImage()), std::nullopt, std::nullopt);
    ASSERT_TRUE(missing);
    EXPECT_TRUE(missing->clipTimeline.empty());  // one resolved clip: nothing to fold
    const auto only = imageBytes(varnu::testing::missingClipBluRayImage().parent_path() / "bd" / "BDMV" / "STREAM" / "00002.m2ts");
    EXPECT_EQ(readAll(*missing->reader), only);
}

TEST(DiscRecognitionTest, CacheHitsReadNothingAndMissOnAChangedImage) {
    const auto bytes = imageBytes(varnu::testing::bluRayImage());
    const auto key = uniqueKey("bd");
    // The image has two titles, so 7 is out of range and falls back to title 0. The result is
    // stored under the index asked for and the one used.
    ASSERT_TRUE(DiscRecognition::recognize(std::make_shared<DataIOReader>(bytes), 7, key));
    const auto order = DiscRecognition::cacheOrder();
    // Only the last two entries are compared because earlier tests may have left theirs in the
    // cache. The most recently used entry stands at the end, which puts the resolved index after
    // the requested one.
    EXPECT_EQ(std::vector<std::string>(order.end() - 2, order.end()), (std::vector<std::string>{key + "#7", key + "#0"}));

    auto counting = std::make_shared<CountingReader>(std::make_shared<DataIOReader>(bytes));
    auto hit = DiscRecognition::recognize(counting, 0, key);
    ASSERT_TRUE(hit);
    // Only reads are counted. Seeks are forwarded uncounted, so a hit may still ask for the
    // image's size.
    EXPECT_EQ(counting->reads, 0);
    // A hit has to hand out a stream that stands at its beginning.
    EXPECT_EQ(hit->reader->seek(0, IOReader::seekCur), 0);
    EXPECT_EQ(hit->clipTimeline.size(), 2u);

    // Same key, different image: the size differs, so the image is read again.
    auto other = imageBytes(varnu::testing::dvdImage());
    auto changed = std::make_shared<CountingReader>(std::make_shared<DataIOReader>(other));
    auto fresh = DiscRecognition::recognize(changed, 0, key);
    ASSERT_TRUE(fresh);
    EXPECT_GT(changed->reads, 0);
    EXPECT_EQ(fresh->formatHint, "mpeg");

    // The cached entry for this key now describes the DVD under index 0. Asking for title 1 of the
    // Blu-ray image must yield that title and make its entry the most recent.
    auto withOne = DiscRecognition::recognize(std::make_shared<DataIOReader>(bytes), 1, key);
    ASSERT_TRUE(withOne);
    EXPECT_EQ(withOne->selectedTitleIndex, 1);
    EXPECT_EQ(DiscRecognition::cacheOrder().back(), key + "#1");
}

TEST(DiscRecognitionTest, AnImageReplacedUnderTheSameNameWithTheSameSizeIsReadAgain) {
    // A DVD and a Blu-ray image padded to one size: only the file's identity tells them apart.
    auto dvd = imageBytes(varnu::testing::dvdImage());
    auto bd = imageBytes(varnu::testing::bluRayImage());
    const auto size = std::max(dvd.size(), bd.size());
    // Padding at the end leaves both file systems readable, and equal sizes take away the size
    // difference that the previous test relied on.
    dvd.resize(size, 0);
    bd.resize(size, 0);
    varnu::testing::ScratchDirectory scratch("disc-cache");
    const auto path = scratch / "movie.iso";
    const auto key = "file://" + path.string();
    // Opens the path anew on each call, so the identity is that of the file standing there now,
    // while the key stays the same throughout. The inner file is closed directly because closing
    // the counting reader does nothing.
    auto recognizeFile = [&](int* reads = nullptr) {
        auto file = FileIOReader::open(path);
        auto counting = std::make_shared<CountingReader>(file);
        auto result = DiscRecognition::recognize(counting, std::nullopt, key);
        if (reads) *reads = counting->reads;
        file->close();
        return result ? result->formatHint : std::string("none");
    };

    varnu::testing::writeFile(path, dvd);
    EXPECT_EQ(recognizeFile(), "mpeg");
    // Starts at -1 so that a count which was never written can't pass for the zero reads of a hit.
    int reads = -1;
    EXPECT_EQ(recognizeFile(&reads), "mpeg");
    EXPECT_EQ(reads, 0);  // the same file: a cache hit

    // Another file renamed over it (a new inode).
    varnu::testing::writeFile(scratch / "movie.iso.part", bd);
    std::filesystem::rename(scratch / "movie.iso.part", path);
    EXPECT_EQ(recognizeFile(&reads), "mpegts");
    EXPECT_GT(reads, 0);

    // Rewritten in place (the same inode, a later modification time; set explicitly because two
    // writes within one tick of the file system's clock can carry the same time).
    const auto inode = FileIOReader::open(path)->fileIdentity()->inode;
    const auto before = std::filesystem::last_write_time(path);
    varnu::testing::writeFile(path, dvd);
    std::filesystem::last_write_time(path, before + std::chrono::seconds(1));
    EXPECT_EQ(FileIOReader::open(path)->fileIdentity()->inode, inode);
    EXPECT_EQ(recognizeFile(&reads), "mpeg");
    EXPECT_GT(reads, 0);
}

TEST(DiscRecognitionTest, CacheEvictsTheLeastRecentlyUsedOfSixKeys) {
    const auto bytes = imageBytes(varnu::testing::bluRayImage());
    // All entries of this test share a fresh base. Whatever other tests cached is older and is
    // evicted before them.
    const auto base = uniqueKey("evict");
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(DiscRecognition::recognize(std::make_shared<DataIOReader>(bytes), 0, base + std::to_string(i)));
    }
    auto order = DiscRecognition::cacheOrder();
    // Only an upper bound holds here, since how full the cache is depends on which tests ran
    // before.
    EXPECT_LE(order.size(), DiscRecognition::cacheCapacity);
    // Touch the first key, then add five more: the second and third are evicted, the first survives.
    auto counting = std::make_shared<CountingReader>(std::make_shared<DataIOReader>(bytes));
    ASSERT_TRUE(DiscRecognition::recognize(counting, 0, base + "0"));
    // Zero reads prove that key 0 was still cached, so the call only moved it to the recent end.
    EXPECT_EQ(counting->reads, 0);
    // After the touch the order is 1, 2, 0. Adding 3 to 7 makes eight keys, and with room for six
    // the two oldest, 1 and 2, fall out while 0 stays.
    for (int i = 3; i < 8; ++i) {
        ASSERT_TRUE(DiscRecognition::recognize(std::make_shared<DataIOReader>(bytes), 0, base + std::to_string(i)));
    }
    order = DiscRecognition::cacheOrder();
    EXPECT_EQ(order.size(), DiscRecognition::cacheCapacity);
    auto has = [&](const std::string& k) { return std::find(order.begin(), order.end(), k + "#0") != order.end(); };
    EXPECT_TRUE(has(base + "0"));
    EXPECT_FALSE(has(base + "1"));
    EXPECT_FALSE(has(base + "2"));
    EXPECT_TRUE(has(base + "7"));
}

}  // namespace
}  // namespace halvex
