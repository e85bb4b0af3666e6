/*
 * Verifies how subtitle tracks become rows of a playlist and how a row is found again. Bitmap
 * tracks yield OCR candidates, rows get display names that differ within a playlist, and a row is
 * matched to a player option by language and occurrence. Order matters throughout: lookups take
 * the first hit, and numbering follows list position.
 */
#include "HalvexEngine/subtitles/NativeSubtitleRows.h"

#include <gtest/gtest.h>

namespace halvex {
namespace native_subtitle_rows_tests {
namespace {

TrackInfo track(long id, std::string codec, std::optional<std::string> language, bool external = false,
                bool forced = false) {
    TrackInfo t;
    t.id = id;
    t.codec = std::move(codec);
    t.language = std::move(language);
    t.isExternal = external;
    t.isForced = forced;
    return t;
}

TEST(NativeSubtitleRowsTest, EntryIndexTakesTheFirstRowNamingTheID) {
    std::vector<NativeSubtitleTrackEntry> rows(3);
    rows[0].sourceStreamIndex = 2;
    rows[1].externalID = 100000;
    rows[2].sourceStreamIndex = 100000;
    // Row 1 holds 100000 as its external ID and row 2 as its stream index. Either field can match,
    // so position alone decides in favour of row 1.
    EXPECT_EQ(NativeSubtitleRows::nativeSubtitleEntryIndex(100000, rows), 1u);
    EXPECT_EQ(NativeSubtitleRows::nativeSubtitleEntryIndex(2, rows), 0u);
    EXPECT_FALSE(NativeSubtitleRows::nativeSubtitleEntryIndex(3, rows));
}

TEST(NativeSubtitleRowsTest, OCRRowsForBitmapTracksOnlyAndNeverLive) {
    const std::vector<TrackInfo> tracks = {
        track(3, "hdmv_pgs_subtitle", "en", false, true), track(4, "subrip", "en"),
        track(100000, "hdmv_pgs_subtitle", "fr", true), track(5, "DVB_SUBTITLE", std::nullopt),
        track(6, "dvb_teletext", "de"), track(7, "dvd_subtitle", "ja")};
    // Codec names are compared without regard to case, so "DVB_SUBTITLE" qualifies, while the text
    // track and teletext are passed over. The survivors keep their input order.
    const auto rows = NativeSubtitleRows::ocrCandidateTracks(tracks, false);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0], (NativeSubtitleTrackEntry{3, std::nullopt, "en", true, true}));
    // An external track's ID goes into the external field and leaves the stream index empty;
    // embedded tracks do the reverse. Mixing them up would send later lookups to the wrong kind of
    // source.
    EXPECT_EQ(rows[1], (NativeSubtitleTrackEntry{std::nullopt, 100000, "fr", false, true}));
    EXPECT_EQ(rows[2].sourceStreamIndex, 5);
    EXPECT_EQ(rows[3].sourceStreamIndex, 7);
    EXPECT_TRUE(NativeSubtitleRows::ocrCandidateTracks(tracks, true).empty());
}

TEST(NativeSubtitleRowsTest, RenditionNamesAreUniqueWithinAPlaylist) {
    std::vector<NativeSubtitleTrackEntry> rows(6);
    rows[0].language = "en";
    rows[2].language = "en";
    rows[2].isForced = true;
    rows[4].language = "en";
    rows[5].language = "qaa";
    const auto infos = NativeSubtitleRows::nativeSubtitleRenditionInfos(rows, "en_US");
    std::vector<std::string> names;
    for (const auto& info : infos) names.push_back(info.name);
    // Repeated languages are numbered from the second occurrence on, and the forced row counts in
    // the same sequence. Rows with no language, or one without a display name such as "qaa", use
    // their one-based position, so the sixth row is "Subtitle 6".
    EXPECT_EQ(names, (std::vector<std::string>{"English", "Subtitle 2", "English 2", "Subtitle 4", "English 3",
                                               "Subtitle 6"}));
    EXPECT_TRUE(infos[2].isForced);
    EXPECT_EQ(infos[0].language, "en");
    EXPECT_FALSE(infos[1].language);
    EXPECT_EQ(NativeSubtitleRows::nativeSubtitleRenditionInfos({rows[0]}, "de_DE")[0].name, "Englisch");
}

TEST(NativeSubtitleRowsTest, LegibleOptionByLanguageOccurrence) {
    const std::vector<std::optional<std::string>> tags = {"en-US", std::nullopt, "en", "fr", "", "eng-GB"};
    // The second argument is a zero-based occurrence among matching tags, while the result indexes
    // the full list. For "en" the matches sit at 0, 2 and 5; absent and empty tags are stepped
    // over but still take up a position.
    EXPECT_EQ(NativeSubtitleRows::legibleOptionIndex("en", 0, tags), 0u);
    EXPECT_EQ(NativeSubtitleRows::legibleOptionIndex("en", 1, tags), 2u);
    // Names and older codes match as well: "english" finds "eng-GB" here, and "fre" finds "fr"
    // below.
    EXPECT_EQ(NativeSubtitleRows::legibleOptionIndex("english", 2, tags), 5u);
    // Asking for a fourth of three matches gives nothing and does not fall back to an earlier
    // option.
    EXPECT_FALSE(NativeSubtitleRows::legibleOptionIndex("en", 3, tags));
    EXPECT_EQ(NativeSubtitleRows::legibleOptionIndex("fre", 0, tags), 3u);
    EXPECT_FALSE(NativeSubtitleRows::legibleOptionIndex(std::nullopt, 0, tags));
    EXPECT_FALSE(NativeSubtitleRows::legibleOptionIndex("en", -1, tags));
}

}  // namespace
}  // namespace native_subtitle_rows_tests
}  // namespace halvex
