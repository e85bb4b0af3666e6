/*
 * Checks how a DVD's main title is found from its file names and what is read from its IFO tables.
 * The selector tests group VOB files into title sets; the IFO tests decode times, the longest
 * program chain, its chapters, the stream languages and the title table. They share titleSetIFO,
 * which builds a small title set with known offsets. The last two tests cut or corrupt those bytes
 * and pass by running to the end, without checking results.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "HalvexEngine/disc/DVDIFO.h"
#include "HalvexEngine/disc/DVDTitleSelector.h"

namespace halvex {
namespace {

TEST(DVDTitleSelectorTest, ParsesVOBNames) {
    // Case is ignored and repeated underscores count as one, but an additional part or a
    // non-number rejects the name. Part 0 parses here; titleSets is what leaves it out.
    const std::vector<std::pair<std::string, std::optional<std::pair<int, int>>>> cases = {
        {"VTS_01_1.VOB", std::pair{1, 1}}, {"vts_03_1.vob", std::pair{3, 1}}, {"VTS_01_0.VOB", std::pair{1, 0}},
        {"VTS_3.VOB", std::nullopt}, {"VTS_01_X.VOB", std::nullopt}, {"VTS_01_1_2.VOB", std::nullopt},
        {"VTS_01_1.IFO", std::nullopt}, {"VIDEO_TS.VOB", std::nullopt}, {"VTS__01__2.VOB", std::pair{1, 2}}};
    for (const auto& [name, expected] : cases) EXPECT_EQ(DVDTitleSelector::parseVOBName(name), expected) << name;
}

TEST(DVDTitleSelectorTest, OrdersSetsBySizeAndPartsByNumber) {
    // Set 2 has 900,000 bytes against 800,000 for parts 1 and 2 of set 1, so it comes first
    // although its number is higher.
    const std::vector<DiscFile> files = {{"VTS_01_0.VOB", 1, 1000}, {"VTS_01_2.VOB", 3, 300000},
                                         {"VTS_01_1.VOB", 2, 500000}, {"VTS_02_1.VOB", 4, 900000},
                                         {"VIDEO_TS.IFO", 5, 10}};
    const auto sets = DVDTitleSelector::titleSets(files);
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(sets[0].first, 2);
    EXPECT_EQ(sets[1].first, 1);
    ASSERT_EQ(sets[1].second.size(), 2u);
    EXPECT_EQ(sets[1].second[0].name, "VTS_01_1.VOB");
    EXPECT_EQ(sets[1].second[1].name, "VTS_01_2.VOB");

    // Equal sizes fall back to the lower set number.
    const auto equal = DVDTitleSelector::titleSets({{"VTS_05_1.VOB", 1, 10}, {"VTS_04_1.VOB", 2, 10}});
    EXPECT_EQ(equal[0].first, 4);
    EXPECT_TRUE(DVDTitleSelector::titleSets({{"VTS_01_0.VOB", 1, 10}}).empty());
}

TEST(DVDIFOTest, PlaybackTimesCountFramesAtTheirRate) {
    // The digits are binary-coded decimal: 1 h 23 min 45 s is 5025 s. In the last byte the top two
    // bits, 01, mean 25 frames per second and the rest is 15 frames, adding 0.6 s.
    const std::vector<std::uint8_t> pal = {0x01, 0x23, 0x45, 0x55};
    EXPECT_DOUBLE_EQ(dvdPlaybackTime(pal, 0), 5025.6);
    // Top bits 00 name no frame rate, so the 15 frames are ignored.
    const std::vector<std::uint8_t> none = {0x01, 0x23, 0x45, 0x15};
    EXPECT_DOUBLE_EQ(dvdPlaybackTime(none, 0), 5025.0);
    const std::vector<std::uint8_t> ntsc = {0x00, 0x00, 0x01, 0xC0 | 0x15};
    EXPECT_NEAR(dvdPlaybackTime(ntsc, 0), 1 + 15 / (30000.0 / 1001.0), 1e-9);
}

// Builds a two-sector title set IFO with one program chain at byte 2064. Multi-byte fields are
// big-endian, so small values go in the last byte. The argument is the first byte of the first
// audio control entry: the top bit marks the stream as available and the low bits give its number.
std::vector<std::uint8_t> titleSetIFO(std::uint8_t audioControl) {
    std::vector<std::uint8_t> ifo(4096, 0);
    std::memcpy(ifo.data(), "DVDVIDEO-VTS", 12);
    ifo[207] = 1;  // PGCIT at sector 1
    ifo[2049] = 1;  // one program chain
    ifo[2063] = 16;  // its offset from the table
    const std::size_t pgc = 2048 + 16;
    ifo[pgc + 2] = 4;  // programs
    ifo[pgc + 3] = 5;  // cells
    ifo[pgc + 4] = 0x00, ifo[pgc + 5] = 0x00, ifo[pgc + 6] = 0x50, ifo[pgc + 7] = 0x40;  // 50 s
    ifo[pgc + 12] = audioControl;
    // One subpicture entry with the top bit set and stream numbers 0, 1, 2 and 0, which is why a
    // single language later appears under 0x20, 0x21 and 0x22.
    ifo[pgc + 28] = 0x80, ifo[pgc + 29] = 0x01, ifo[pgc + 30] = 0x02, ifo[pgc + 31] = 0x00;
    ifo[pgc + 231] = 236;  // program map
    ifo[pgc + 233] = 240;  // cell playback table
    // First cell of each program. Cell 3 starts after two 10 s cells, at 20 * 45000 = 900000
    // ticks; the repeated 3 and cell 9, beyond the five cells, give no chapter.
    const std::uint8_t entryCells[4] = {1, 3, 3, 9};
    std::memcpy(&ifo[pgc + 236], entryCells, 4);
    for (int c = 0; c < 5; ++c) {
        const std::size_t cell = pgc + 240 + 24 * c;
        ifo[cell + 6] = 0x10;  // 10 s
        ifo[cell + 7] = 0x40;
    }
    ifo[515] = 1;
    ifo[516] = 0x04;  // AC-3, language present
    ifo[518] = 'e', ifo[519] = 'n';
    ifo[597] = 1;
    ifo[598] = 0x01;
    ifo[600] = 'd', ifo[601] = 'e';
    return ifo;
}

TEST(DVDIFOTest, ReadsTheMainProgramChainChaptersAndLanguages) {
    const auto ifo = titleSetIFO(0x81);
    const auto chain = longestProgramChainOffset(ifo);
    ASSERT_EQ(chain, std::optional<std::size_t>(2064));
    EXPECT_DOUBLE_EQ(dvdPlaybackTime(ifo, *chain + 4), 50.0);
    EXPECT_EQ(dvdChapterStartTicks(ifo, *chain), (std::vector<std::uint64_t>{0, 900000}));
    EXPECT_EQ(dvdStreamLanguages(ifo),
              (std::map<int, std::string>{{0x81, "en"}, {0x20, "de"}, {0x21, "de"}, {0x22, "de"}}));
    const auto unavailable = dvdStreamLanguages(titleSetIFO(0x01));
    EXPECT_FALSE(unavailable.count(0x81));
    // Without the availability bit the stream is not listed under its position either.
    EXPECT_FALSE(unavailable.count(0x80));
    auto foreign = ifo;
    foreign[0] = 'X';
    EXPECT_FALSE(longestProgramChainOffset(foreign));
    EXPECT_TRUE(dvdStreamLanguages(foreign).empty());
}

TEST(DVDIFOTest, ReadsTheVideoManagerTitleTable) {
    std::vector<std::uint8_t> vmg(4096, 0);
    std::memcpy(vmg.data(), "DVDVIDEO-VMG", 12);
    vmg[199] = 1;
    vmg[2049] = 3;  // three entries, the second with title set 0
    // Bytes 6, 7 and 2-3 of an entry become the first three fields of a title, so the third row
    // gives 1, 3 and 5.
    const std::uint8_t entries[3][12] = {{0, 1, 0, 2, 0, 0, 2, 1}, {0, 1, 0, 1, 0, 0, 0, 1}, {0, 2, 0, 5, 0, 0, 1, 3}};
    for (int i = 0; i < 3; ++i) std::memcpy(&vmg[2056 + 12 * i], entries[i], 12);
    const auto titles = parseVMGTitleTable(vmg);
    ASSERT_TRUE(titles);
    EXPECT_EQ(*titles, (std::vector<DVDIFOTitle>{{2, 1, 2, 1}, {1, 3, 5, 2}}));
    vmg.resize(2060);  // the table header fits, no whole entry does
    EXPECT_FALSE(parseVMGTitleTable(vmg));
    EXPECT_FALSE(parseVMGTitleTable(std::vector<std::uint8_t>(100, 0)));
}

TEST(DVDIFOTest, TruncatedIFOsNeverCrash) {
    const auto ifo = titleSetIFO(0x81);
    // Steps of 7 do not line up with the fields, so cuts also fall inside them; the first cut
    // leaves no bytes at all.
    for (std::size_t cut = 0; cut <= ifo.size(); cut += 7) {
        const std::span<const std::uint8_t> part(ifo.data(), cut);
        if (auto chain = longestProgramChainOffset(part)) (void)dvdChapterStartTicks(part, *chain);
        (void)dvdStreamLanguages(part);
        (void)parseVMGTitleTable(part);
    }
}

TEST(DVDIFOTest, CorruptedIFOsNeverReadOutsideTheirBytes) {
    const auto original = titleSetIFO(0x81);
    // A fixed seed makes each run repeat the same rounds, so a failure can be reproduced.
    std::uint32_t seed = 3;
    for (int round = 0; round < 3000; ++round) {
        auto ifo = original;
        // The fields the readers follow: the PGCIT pointer, the chain's header and tables, the
        // stream attributes.
        static const std::size_t hot[] = {204, 205, 206, 207, 515, 597, 2049, 2060, 2061, 2062, 2063};
        for (int k = 0; k < 3; ++k) {
            seed = seed * 1664525u + 1013904223u;
            // The first change hits a pointer or count the readers follow, the other two the
            // sector holding the chain and its tables.
            const std::size_t at = k == 0 ? hot[seed % std::size(hot)] : 2048 + seed % 512;
            ifo[at] = static_cast<std::uint8_t>(seed >> 24);
        }
        if (round % 4 == 0) ifo.resize(seed % (ifo.size() + 1));
        // Asks for the spare capacity to be dropped, so that a read past the end also leaves the
        // allocation.
        ifo.shrink_to_fit();
        if (auto chain = longestProgramChainOffset(ifo)) (void)dvdChapterStartTicks(ifo, *chain);
        (void)dvdStreamLanguages(ifo);
        auto vmg = ifo;
        // The new signature lets the bytes get past the title table's signature check; the minimum
        // keeps the copy inside a shortened buffer.
        std::memcpy(vmg.data(), "DVDVIDEO-VMG", std::min<std::size_t>(12, vmg.size()));
        (void)parseVMGTitleTable(vmg);
    }
}

}  // namespace
}  // namespace halvex
