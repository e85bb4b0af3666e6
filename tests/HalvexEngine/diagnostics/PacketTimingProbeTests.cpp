// The packet timing probe on ffmpeg-made files: the report's lines for each profile, the packet
// summary, histograms and samples, the end of input, and the errors before and after the open.
#include <gtest/gtest.h>

#include <string>

#include "HalvexEngine/diagnostics/PacketTimingProbe.h"
#include "tests/support/media/MediaFixtures.h"

namespace {

using halvex::PacketTimingProbe;
using varnu::testing::MediaFixtures;

platform::URL fileURL(const std::filesystem::path& path) { return platform::URL::fileURL(path); }

TEST(PacketTimingProbeTest, ReportsTheVideoPacketsOfEachProfile) {
    // 4 s of 25 fps H.264 with a keyframe every second, in MP4 (the mux gives every packet 512 ticks of 1/12800).
    const auto source = fileURL(MediaFixtures::mp4MoovAtStart());
    // The packets do not depend on the profile, so each one must give the same numbers and differ
    // only in the name on the first line.
    for (const char* profile : {"playback", "restartReopen", "stillExtraction"}) {
        const auto report = PacketTimingProbe::run(source, 0, 30, profile, 3);
        EXPECT_EQ(report.rfind(std::string("[PktDump] profile=") + profile + " open=", 0), 0u) << report;
        EXPECT_NE(report.find(
                      "ms\n[PktDump] stream[0] tb=1/12800 avg_frame_rate=25/1 r_frame_rate=25/1 codecpar.video_delay="),
                  std::string::npos)
            << report;
        // A start of 0 means no seek, and so no seek line.
        EXPECT_EQ(report.find("[PktDump] seek to"), std::string::npos);
        // The limit of 30 packets takes in the keyframes at frames 0 and 25, hence two.
        EXPECT_NE(report.find("[PktDump] video packets=30 keyframes=2 NOPTS_dts=0 NOPTS_pts=0 nonMonotonicDts=0\n"),
                  std::string::npos)
            << report;
        // 12800 / 25 is 512 ticks a frame. Thirty packets have 29 steps between them, but 30
        // durations.
        EXPECT_NE(report.find("[PktDump] dts-delta histogram (delta x count): 512x29\n"), std::string::npos) << report;
        EXPECT_NE(report.find("[PktDump] duration histogram (dur x count): 512x30\n"), std::string::npos) << report;
        // Three samples were asked for: the first is a keyframe, marked K, the third is not, and a
        // fourth must not appear.
        EXPECT_NE(report.find("\n  #001 K dts="), std::string::npos) << report;
        EXPECT_NE(report.find("\n  #003 . dts="), std::string::npos) << report;
        EXPECT_EQ(report.find("  #004"), std::string::npos) << report;
    }
}

TEST(PacketTimingProbeTest, SeeksReadsToTheEndAndReportsNothingForZeroPackets) {
    const auto source = fileURL(MediaFixtures::mp4MoovAtStart());
    // Four seconds at 25 fps are about 100 packets, so the limit of 5000 cannot be reached and the
    // read has to stop at the end of the input.
    const auto seeking = PacketTimingProbe::run(source, 2.0, 5000, "playback", 0);
    EXPECT_NE(seeking.find("\n[PktDump] seek to 2.00s took "), std::string::npos) << seeking;
    EXPECT_NE(seeking.find("[PktDump] EOF after "), std::string::npos) << seeking;

    const auto nothing = PacketTimingProbe::run(source, 0, 0, "playback", 5);
    // Five samples were asked for, but with no packets there are none to show. The summary and
    // both histogram headings are still written, with nothing after them.
    EXPECT_NE(nothing.find("[PktDump] video packets=0 keyframes=0 NOPTS_dts=0 NOPTS_pts=0 nonMonotonicDts=0\n"
                           "[PktDump] dts-delta histogram (delta x count): \n"
                           "[PktDump] duration histogram (dur x count): \n\n"),
              std::string::npos)
        << nothing;
}

TEST(PacketTimingProbeTest, RefusesUnknownProfilesAndSourcesWithoutVideo) {
    try {
        // The path does not exist either, so getting unknownProfile shows that the name is checked
        // before the source is opened.
        PacketTimingProbe::run(fileURL("/nonexistent"), 0, 1, "pump", 0);
        FAIL();
    } catch (const PacketTimingProbe::ProbeError& error) {
        EXPECT_EQ(error.kind(), PacketTimingProbe::ProbeError::Kind::unknownProfile);
        EXPECT_EQ(error.description(), "unknown profile 'pump' (expected playback | restartReopen | stillExtraction)");
    }
    try {
        PacketTimingProbe::run(fileURL(MediaFixtures::audioOnly()), 0, 1, "playback", 0);
        FAIL();
    } catch (const PacketTimingProbe::ProbeError& error) {
        // This source does open; the error comes from finding no video stream in it.
        EXPECT_EQ(std::string(error.what()), "source has no video stream");
    }
    // With a known profile the missing file is what fails. Which type is thrown is left open here.
    EXPECT_ANY_THROW(PacketTimingProbe::run(fileURL("/nonexistent/film.mkv"), 0, 1, "playback", 0));
}

}  // namespace
