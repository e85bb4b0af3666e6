// The interlace probe on real streams: interlaced H.264 (top field first), progressive streams long
// and short, a packet budget too small to decide, and streams that cannot be probed.
#include <gtest/gtest.h>

#include "HalvexEngine/decode/Demuxer.h"
#include "HalvexEngine/decode/InterlaceProbe.h"
#include "tests/support/media/MediaFixtures.h"

namespace halvex {
namespace {

using varnu::testing::MediaFixtures;

std::unique_ptr<Demuxer> opened(const std::filesystem::path& path) {
    auto demuxer = std::make_unique<Demuxer>();
    demuxer->open(platform::URL::fileURL(path), {}, DemuxerOpenProfile{});
    return demuxer;
}

// The same run arguments are used throughout except where a bound is under test, so each change of
// verdict comes from the stream or from the one argument that differs.
TEST(InterlaceProbe, TellsInterlacedFromProgressiveContentWithinItsBounds) {
    auto interlaced = opened(MediaFixtures::interlacedH264());
    const auto verdict = InterlaceProbe::run(*interlaced, interlaced->bestVideoStreamIndex(), 40, 12, 600, 3.0);
    ASSERT_TRUE(std::holds_alternative<InterlaceProbe::Interlaced>(verdict));
    // One interlaced frame settles the question, so the probe stops long before the 40 frames a
    // progressive verdict takes here.
    EXPECT_EQ(std::get<InterlaceProbe::Interlaced>(verdict).afterFrames, 1);

    auto progressive = opened(MediaFixtures::mp4MoovAtStart());  // 100 pictures
    const auto many = InterlaceProbe::run(*progressive, progressive->bestVideoStreamIndex(), 40, 12, 600, 3.0);
    ASSERT_TRUE(std::holds_alternative<InterlaceProbe::Progressive>(many));
    EXPECT_GE(std::get<InterlaceProbe::Progressive>(many).framesDecoded, 40);
    // Rewound afterwards, the demuxer reads from the start again.
    EXPECT_TRUE(progressive->seek(0.0));

    // The stream ends at 30 pictures, short of the 40 asked for, and still counts as progressive.
    // The verdict carries the real number of frames.
    auto shortStream = opened(MediaFixtures::h264TransportStream());  // 30 pictures
    EXPECT_EQ(InterlaceProbe::run(*shortStream, 0, 40, 12, 600, 3.0),
              InterlaceProbe::Verdict(InterlaceProbe::Progressive{30}));

    // The same 30-picture file, now with 5 in place of 600: five frames come out, too few for a
    // verdict.
    auto budget = opened(MediaFixtures::h264TransportStream());
    EXPECT_EQ(InterlaceProbe::run(*budget, 0, 40, 12, 5, 3.0),
              InterlaceProbe::Verdict(InterlaceProbe::Inconclusive{"only 5 frame(s) decoded"}));
    // With 0 in place of 40 nothing is decoded, so this result does not depend on where the run
    // before it left the demuxer.
    EXPECT_EQ(InterlaceProbe::run(*budget, 0, 0, 12, 5, 3.0),
              InterlaceProbe::Verdict(InterlaceProbe::Inconclusive{"only 0 frame(s) decoded"}));
}

TEST(InterlaceProbe, StreamsThatCannotBeProbedAreInconclusive) {
    auto demuxer = opened(MediaFixtures::h264TransportStream());
    // A negative index, the one right after the video stream, and one far out of range must all
    // end in the same verdict.
    for (int index : {-1, 1, 99}) {
        EXPECT_EQ(InterlaceProbe::run(*demuxer, index, 40, 12, 600, 3.0),
                  InterlaceProbe::Verdict(InterlaceProbe::Inconclusive{"no video stream"}));
    }
    // A demuxer that was never opened has no streams to look up and must give the same answer
    // instead of failing.
    Demuxer closed;
    EXPECT_EQ(InterlaceProbe::run(closed, 0, 40, 12, 600, 3.0),
              InterlaceProbe::Verdict(InterlaceProbe::Inconclusive{"no video stream"}));
}

}  // namespace
}  // namespace halvex
