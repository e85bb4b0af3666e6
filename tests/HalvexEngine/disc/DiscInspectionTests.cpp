/*
 * Checks the report that the disc inspection builds for whole images, from a missing file to
 * complete DVD and Blu-ray discs. Each test inspects a fixture image through one helper and
 * compares the verdict with the facts gathered on the way: signatures, directory entries,
 * playlists, clips and titles. Log captures show which lines depend on the verbose flag.
 */
#include "HalvexEngine/disc/DiscInspection.h"

#include <gtest/gtest.h>

#include "DiscTestSupport.h"
#include "HalvexEngine/disc/DiscTrace.h"
#include "tests/support/core/TestEnvironment.h"
#include "tests/support/disc/DiscFixtures.h"

namespace halvex {
namespace {

using namespace disctest;

DiscInspection inspect(const std::filesystem::path& path, bool verbose = false) {
    return DiscInspection::inspect(platform::URL::fileURL(path), verbose);
}

TEST(DiscInspectionTest, UnreadableFileGivesTheEmptyReport) {
    varnu::testing::ScratchDirectory scratch("inspect");
    // A file that cannot be opened gives a default report, not an exception.
    EXPECT_EQ(inspect(scratch / "missing.iso"), DiscInspection{});
    EXPECT_EQ(rawValue(DiscInspection::Kind::udfNoBDMV), "udfNoBDMV");
    EXPECT_EQ(discInspectionKindFromRawValue("bluRay"), DiscInspection::Kind::bluRay);
    // The lookup is case-sensitive and answers an unknown name with no value.
    EXPECT_FALSE(discInspectionKindFromRawValue("BluRay"));
}

TEST(DiscInspectionTest, DVDImageIsDVDVideoAndLeavesBluRayFieldsEmpty) {
    const auto report = inspect(varnu::testing::dvdImage());
    EXPECT_EQ(report.kind, DiscInspection::Kind::dvdVideo);
    EXPECT_TRUE(report.iso9660Signature);
    EXPECT_TRUE(report.udfAnchor);
    // The image carries a UDF anchor too, yet the fields of the Blu-ray steps stay empty.
    EXPECT_TRUE(report.rootEntries.empty());
    EXPECT_TRUE(report.playlistFiles.empty());
    EXPECT_NE(std::find(report.dvdVOBFiles.begin(), report.dvdVOBFiles.end(), "VTS_01_1.VOB"), report.dvdVOBFiles.end());
    EXPECT_TRUE(report.wrapRecognized);
    EXPECT_EQ(report.wrapFormatHint, "mpeg");
    ASSERT_EQ(report.titles.size(), 2u);
    EXPECT_EQ(report.titles[0].streamLanguages.at(0x80), "de");
}

TEST(DiscInspectionTest, BluRayImageReportsEveryStepAndTracesWhenVerbose) {
    LogCapture logs;
    const auto report = inspect(varnu::testing::bluRayImage(), true);
    // The trace switch is global, so it must be off again once the verbose inspection returns.
    EXPECT_FALSE(discTraceEnabled.load());
    EXPECT_EQ(report.kind, DiscInspection::Kind::bluRay);
    EXPECT_TRUE(report.bdmvPresent);
    EXPECT_EQ(report.rootEntries, (std::vector<std::string>{"[d] BDMV"}));
    EXPECT_EQ(report.playlistFiles.size(), 5u);
    // One fewer than the five playlist files: a playlist without a usable summary is listed by
    // name but not here.
    ASSERT_EQ(report.parsedPlaylists.size(), 4u);
    EXPECT_EQ(report.parsedPlaylists[0], (DiscInspection::PlaylistSummary{"00000.mpls", 2, 30.0}));
    EXPECT_EQ(report.selectedTitleClipIDs, (std::vector<std::string>{"00001", "00002"}));
    EXPECT_EQ(report.streamFiles, (std::vector<std::string>{"00001.m2ts", "00002.m2ts"}));
    // A lower bound, as a clip may be stored in several extents.
    EXPECT_GE(report.resolvedM2TSExtentCount, 2);
    const auto stream = varnu::testing::bluRayImage().parent_path() / "bd" / "BDMV" / "STREAM";
    // The expected size comes from the source clips next to the image, so it holds when the
    // fixtures are built again.
    EXPECT_EQ(report.resolvedM2TSBytes, static_cast<std::int64_t>(std::filesystem::file_size(stream / "00001.m2ts") +
                                                                  std::filesystem::file_size(stream / "00002.m2ts")));
    EXPECT_TRUE(report.wrapRecognized);
    EXPECT_EQ(report.wrapFormatHint, "mpegts");
    ASSERT_EQ(report.titles.size(), 2u);
    EXPECT_EQ(report.titles[0].chapterStartsSeconds, (std::vector<double>{0, 21}));
    EXPECT_FALSE(logs.linesStartingWith("[udf] readDirectory block=").empty());
    EXPECT_FALSE(logs.linesStartingWith("[disc] Blu-ray recognized").empty());

    LogCapture quiet;
    inspect(varnu::testing::bluRayImage(), false);
    // The UDF lines appear only with tracing on, while the disc lines are logged either way.
    EXPECT_TRUE(quiet.linesStartingWith("[udf] ").empty());
    EXPECT_FALSE(quiet.linesStartingWith("[disc] ").empty());
}

TEST(DiscInspectionTest, VerdictsForIncompleteImages) {
    const auto menu = inspect(varnu::testing::menuOnlyISOImage());
    EXPECT_EQ(menu.kind, DiscInspection::Kind::iso9660NoTitle);
    // Part 0 is the sole VOB, so no title can be chosen, but the names found are still reported.
    EXPECT_EQ(menu.dvdVOBFiles, (std::vector<std::string>{"VIDEO_TS.IFO", "VTS_01_0.VOB"}));
    EXPECT_FALSE(menu.wrapRecognized);

    const auto lower = inspect(varnu::testing::lowercaseBDMVImage());
    // The directory name is matched by case, so bdmv is listed without counting as BDMV.
    EXPECT_EQ(lower.kind, DiscInspection::Kind::udfNoBDMV);
    EXPECT_EQ(lower.rootEntries, (std::vector<std::string>{"[d] bdmv"}));

    const auto missing = inspect(varnu::testing::missingClipBluRayImage());
    EXPECT_EQ(missing.kind, DiscInspection::Kind::bluRay);
    // The playlist's missing clip does not change the verdict; it is simply absent from the stream
    // files.
    EXPECT_EQ(missing.streamFiles, (std::vector<std::string>{"00002.m2ts"}));

    const auto empty250 = inspect(varnu::testing::udf250Image());
    EXPECT_EQ(empty250.kind, DiscInspection::Kind::udfNoBDMV);
    EXPECT_TRUE(empty250.udfAnchor);
    // A plain UDF image: the anchor alone is enough to reach the UDF verdict.
    EXPECT_FALSE(empty250.iso9660Signature);
}

}  // namespace
}  // namespace halvex
