/*
 * Covers the way from playlist bytes to an ordered title list: parsing, chapter and clip
 * arithmetic, the loop test, and filtering and sorting. Parser input is written from a spec by the
 * fixture writer and then cut or corrupted, while the title tests build parsed playlists directly.
 * Times are in ticks of 1/45000 s.
 */
#include "HalvexEngine/disc/MPLSParser.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "HalvexEngine/disc/BluRayTitles.h"
#include "HalvexEngine/disc/DiscLanguageCode.h"
#include "tests/support/disc/BluRayFixtureWriter.h"

namespace halvex {
namespace {

using namespace varnu::testing;

// Writes the spec out as playlist bytes and parses them again, so expectations can be stated in
// terms of the spec.
std::optional<MPLSPlaylist> parse(const MPLSSpec& spec) {
    const auto bytes = writeMPLS(spec);
    return MPLSParser::parse(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

TEST(MPLSParserTest, ReadsClipsTimesChaptersAndLanguages) {
    MPLSSpec spec;
    // Durations are out time minus in time: 900000 for the first item and 2250000 - 1800000 =
    // 450000 for the second, 1350000 together.
    spec.items = {fixturePlayItem("00001", 0, 900000), fixturePlayItem("00002", 1800000, 2250000)};
    // None of these languages reach the result: 0x1100 keeps the "eng" of the first item, and the
    // other two ids don't appear at all.
    spec.items[1].audio = {{1, 0x1100, 0x81, "deu"}, {1, 0x1101, 0x81, "und"}, {1, 0x1102, 0x81, "e1g"}};
    // A mark becomes cumulative time plus its distance from the item's in time: 900000 + (1845000
    // - 1800000) = 945000. The one at 1700000 lies before the in time and is held at 900000. The
    // mark for item 5, which doesn't exist, and the one of type 2 are dropped, and the repeated
    // mark at 0 counts once.
    spec.marks = {{1, 1, 1845000}, {1, 1, 1700000}, {1, 5, 100}, {2, 0, 45000}, {1, 0, 0}, {1, 0, 0}};
    const auto p = parse(spec);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->clipIDs, (std::vector<std::string>{"00001", "00002"}));
    EXPECT_EQ(p->durationTicks, 1350000u);
    EXPECT_EQ(p->inTimes, (std::vector<std::uint64_t>{0, 1800000}));
    EXPECT_EQ(p->cumulativeBefore, (std::vector<std::uint64_t>{0, 900000}));
    EXPECT_EQ(p->chapterStartTicks, (std::vector<std::uint64_t>{0, 900000, 945000}));
    EXPECT_EQ(p->streamLanguages, (std::map<int, std::string>{{0x1100, "eng"}, {0x1200, "fra"}}));
    // Subtract is in time minus cumulative time, for the second clip 1800000 - 900000 = 900000.
    EXPECT_EQ(bluRayClipSubtractTicks(p->clipIDs, p->inTimes, p->cumulativeBefore),
              (std::vector<std::int64_t>{0, 900000}));
    // One clip id against two times: lists of unequal length give no result rather than a partial
    // one.
    EXPECT_FALSE(bluRayClipSubtractTicks({"a"}, {0, 1}, {0, 1}));
}

TEST(MPLSParserTest, FindsTheStreamTableAfterAnAngleBlock) {
    MPLSSpec spec;
    spec.items = {fixturePlayItem("00001", 0, 900000)};
    // Extra angles put a block of varying size in front of the stream table. The language is only
    // found if that block is stepped over by its real size.
    spec.items[0].angles = 3;
    const auto p = parse(spec);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->streamLanguages.at(0x1200), "fra");
}

TEST(MPLSParserTest, RefusesDamagedPlaylists) {
    MPLSSpec spec;
    spec.items = {fixturePlayItem("00001", 0, 900000), fixturePlayItem("00002", 0, 900000)};
    auto bytes = writeMPLS(spec);
    std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
    // Shows that the undamaged bytes parse, so the refusals below come from the edits.
    EXPECT_TRUE(MPLSParser::parse(data));
    auto wrongMagic = data;
    wrongMagic[0] = 'X';
    EXPECT_FALSE(MPLSParser::parse(wrongMagic));
    auto longItem = data;
    // Bytes 8 to 11 hold the big-endian offset of the playlist section, and the first item's
    // length field lies 10 bytes into it.
    const std::size_t firstItem = (longItem[8] << 24 | longItem[9] << 16 | longItem[10] << 8 | longItem[11]) + 10;
    longItem[firstItem] = 0xFF;  // announces a length past the end of the file
    EXPECT_FALSE(MPLSParser::parse(longItem));
    MPLSSpec empty;
    EXPECT_FALSE(parse(empty));
    // Tries every shorter prefix. A cut may be tolerated once all items are complete, but a
    // playlist with only one of its two clips must not come back.
    for (std::size_t cut = 0; cut < data.size(); ++cut) {
        auto p = MPLSParser::parse(std::span(data).first(cut));
        if (p) {
            EXPECT_EQ(p->clipIDs.size(), 2u);
        }
    }
}

TEST(MPLSParserTest, CorruptedPlaylistsNeverReadOutsideTheirBytes) {
    MPLSSpec spec;
    spec.items = {fixturePlayItem("00001", 0, 900000), fixturePlayItem("00002", 1800000, 2250000)};
    spec.items[0].angles = 2;
    spec.marks = {{1, 1, 1845000}, {1, 0, 0}};
    const auto bytes = writeMPLS(spec);
    const std::vector<std::uint8_t> original(bytes.begin(), bytes.end());
    // A fixed seed produces the same 4000 damaged inputs on every run, so a failure can be
    // repeated.
    std::uint32_t seed = 5;
    for (int round = 0; round < 4000; ++round) {
        // Exactly sized copies, so a sanitizer build sees any read past the end.
        auto data = original;
        // Changes one to four bytes per round; the low part of the generator picks the place and
        // the top byte the new value.
        for (int k = 0; k <= round % 4; ++k) {
            seed = seed * 1664525u + 1013904223u;
            data[seed % data.size()] = static_cast<std::uint8_t>(seed >> 24);
        }
        // Every third round also cuts the data to a length from 0 up to its full size.
        if (round % 3 == 0) data.resize(seed % (data.size() + 1));
        data.shrink_to_fit();
        // Damaged data may still parse. What must hold then is that there is one in time per clip
        // and that chapters are in ascending order.
        if (auto p = MPLSParser::parse(data)) {
            EXPECT_EQ(p->clipIDs.size(), p->inTimes.size());
            EXPECT_TRUE(std::is_sorted(p->chapterStartTicks.begin(), p->chapterStartTicks.end()));
        }
    }
}

TEST(BluRayTitlesTest, LoopTestFollowsTheClipCounts) {
    // Three plays of "A" make a loop among five clips but not among six, where they are only half.
    // Two plays of one clip are not a loop, even when there is nothing else in the list.
    const std::vector<std::pair<std::vector<std::string>, bool>> cases = {
        {{"A", "A", "A", "B", "C"}, true}, {{"A", "A", "A", "B", "C", "D"}, false},
        {{"A", "A"}, false}, {{"A"}, false}, {{}, false}, {{"A", "A", "A"}, true}};
    for (const auto& [clips, looping] : cases) EXPECT_EQ(isLoopingPlaylist(clips), looping) << clips.size();
}

MPLSPlaylist playlist(std::vector<std::string> clips, std::uint64_t ticks) {
    MPLSPlaylist p;
    p.clipIDs = std::move(clips);
    p.durationTicks = ticks;
    // The time lists need one entry per clip, because lists of unequal length give no subtract
    // values.
    for (std::size_t i = 0; i < p.clipIDs.size(); ++i) {
        p.inTimes.push_back(0);
        p.cumulativeBefore.push_back(i * 1000);
    }
    return p;
}

TEST(BluRayTitlesTest, DropsShortAndLoopingPlaylistsAndSortsLongestFirst) {
    // "A" is one tick short of 10 s and is dropped. "C" is the longest by far but plays one clip
    // three times, so it is dropped as a loop.
    const std::vector<MPLSPlaylist> playlists = {
        playlist({"A"}, 449999), playlist({"B"}, 900000), playlist({"C", "C", "C"}, 9000000),
        playlist({"D"}, 2000000), playlist({"E"}, 900000)};
    const auto titles = bluRayTitles(playlists);
    ASSERT_EQ(titles.size(), 3u);
    EXPECT_EQ((*titles[0].bdClipIDs)[0], "D");
    EXPECT_EQ((*titles[1].bdClipIDs)[0], "B");  // equal lengths keep listing order
    EXPECT_EQ((*titles[2].bdClipIDs)[0], "E");
    // Ids are given out after filtering and sorting, so they are positions in the result and not
    // in the input.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(titles[i].id, i);
    EXPECT_FALSE(titles[0].dvdVTSN);
    EXPECT_EQ(titles[0].bdClipSubtractTicks, (std::vector<std::int64_t>{0}));

    // If every playlist is short, the length filter would leave nothing, so they are all kept and
    // still sorted longest first.
    const auto shortOnly = bluRayTitles({playlist({"A"}, 100), playlist({"B"}, 200)});
    ASSERT_EQ(shortOnly.size(), 2u);
    EXPECT_EQ(shortOnly[0].durationTicks, 200u);
    EXPECT_TRUE(bluRayTitles({}).empty());
}

TEST(BluRayTitlesTest, LongestPlaylistPrefersNonLoopingOnes) {
    EXPECT_FALSE(longestPlaylist({}));
    // A loop loses to a non-looping playlist of any length here, 900 against 10 ticks, and between
    // equals the first one listed wins.
    EXPECT_EQ(longestPlaylist({playlist({"A", "A", "A"}, 900), playlist({"B"}, 10), playlist({"C"}, 10)})->clipIDs[0], "B");
    // With nothing but loops to choose from, the longest loop is taken.
    EXPECT_EQ(longestPlaylist({playlist({"A", "A", "A"}, 900), playlist({"B", "B", "B"}, 1000)})->clipIDs[0], "B");
}

TEST(DiscLanguageCodeTest, AcceptsLettersOnly) {
    // Offset 0 gives "Eng", returned in lower case. Offset 3 gives "und", which counts as no
    // language, offset 6 has a digit, and at offset 7 only two of the three bytes are left.
    const std::vector<std::uint8_t> data = {'E', 'n', 'g', 'u', 'n', 'd', 'e', '1', 'x'};
    EXPECT_EQ(discLanguageCode(data, 0, 3), "eng");
    EXPECT_FALSE(discLanguageCode(data, 3, 3));
    EXPECT_FALSE(discLanguageCode(data, 6, 3));
    EXPECT_FALSE(discLanguageCode(data, 7, 3));
    EXPECT_EQ(discLanguageCode(data, 0, 2), "en");
}

}  // namespace
}  // namespace halvex
