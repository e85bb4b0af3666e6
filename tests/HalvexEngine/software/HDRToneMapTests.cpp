// The HDR tone map on ffmpeg-made HEVC Main 10 SMPTE colour bars tagged PQ (HDR10) and HLG: the
// still matches, pixel for pixel, what the ffmpeg tool makes of the same first picture with the
// same filter chain, has the requested width and the picture's shape, and shows the bars' known
// colours (grey neutral, yellow without blue, cyan without red, and so on, black at the bottom).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "HalvexEngine/software/HDRToneMap.h"
#include "tests/support/core/Process.h"
#include "tests/support/media/MediaFixtures.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
}

namespace halvex {
namespace {

using varnu::testing::MediaFixtures;

// Checks HDRToneMap by running real pictures through it. One SMPTE bars picture per transfer is
// encoded to a file, decoded back to a 10-bit frame with its time base, and tone mapped to RGBA.
// That result is held first against the ffmpeg tool's raw output byte by byte, then against the
// colours the bars must show. A last test needs no file: it passes a hand-made frame with no pixel
// format and expects no picture back.
std::filesystem::path bars(const std::string& name, const std::string& transfer) {
    return MediaFixtures::make(name, {"-f",
                                      "lavfi",
                                      "-i",
                                      "smptebars=size=640x480:rate=1",
                                      "-frames:v",
                                      "1",
                                      "-c:v",
                                      "libx265",
                                      "-pix_fmt",
                                      "yuv420p10le",
                                      "-x265-params",
                                      "log-level=error",
                                      "-color_primaries",
                                      "bt2020",
                                      "-color_trc",
                                      transfer,
                                      "-colorspace",
                                      "bt2020nc",
                                      "-color_range",
                                      "tv"});
}

// The frame's timestamps count in units of its stream's time base, so the two travel together; the
// tone map takes both.
struct Decoded {
    platform::ffmpeg::Frame frame;
    AVRational timeBase{1, 1};
};

// Feeds the best video stream's packets to its decoder until one picture comes out. Failures here
// are recorded with EXPECT because gtest's ASSERT macros return without a value, which a function
// returning Decoded can't do.
Decoded firstPicture(const std::filesystem::path& file) {
    AVFormatContext* rawContext = nullptr;
    EXPECT_EQ(avformat_open_input(&rawContext, file.c_str(), nullptr, nullptr), 0);
    platform::ffmpeg::InputFormatContext context(rawContext);
    avformat_find_stream_info(context.get(), nullptr);
    const int index = av_find_best_stream(context.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    AVStream* stream = context->streams[index];
    platform::ffmpeg::CodecContext codec(avcodec_alloc_context3(avcodec_find_decoder(stream->codecpar->codec_id)));
    avcodec_parameters_to_context(codec.get(), stream->codecpar);
    EXPECT_EQ(avcodec_open2(codec.get(), nullptr, nullptr), 0);
    Decoded decoded{platform::ffmpeg::Frame(av_frame_alloc()), stream->time_base};
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(context.get(), packet) >= 0) {
        if (packet->stream_index == index) avcodec_send_packet(codec.get(), packet);
        // Each successful read hands over a new packet reference, so it is dropped for skipped
        // streams too.
        av_packet_unref(packet);
        // A decoder may take packets for a while before it gives a picture; any non-zero result
        // here just means reading on.
        if (avcodec_receive_frame(codec.get(), decoded.frame.get()) == 0) break;
    }
    // The file holds a single picture, so it can end while the decoder still keeps it. A width of
    // 0, as av_frame_alloc leaves it, shows that nothing came out; the null packet then starts
    // draining and the held picture follows.
    if (decoded.frame->width == 0) {
        avcodec_send_packet(codec.get(), nullptr);
        avcodec_receive_frame(codec.get(), decoded.frame.get());
    }
    av_packet_free(&packet);
    return decoded;
}

struct RGB {
    int r, g, b;
};

TEST(HDRToneMapTest, PQAndHLGBarsMatchTheFFmpegToolAndKeepTheirColours) {
    for (const auto& [name, transfer] :
         {std::pair{"tonemap-bars-pq.mkv", "smpte2084"}, std::pair{"tonemap-bars-hlg.mkv", "arib-std-b67"}}) {
        SCOPED_TRACE(name);
        const auto file = bars(name, transfer);
        Decoded decoded = firstPicture(file);
        ASSERT_EQ(decoded.frame->format, AV_PIX_FMT_YUV420P10LE);
        // Half of the source's 640, so 480 lines must become 240.
        const int width = 320;
        platform::ffmpeg::Frame rgba = HDRToneMap::toneMapFrame(*decoded.frame, width, decoded.timeBase.num,
                                                                decoded.timeBase.den);
        ASSERT_TRUE(rgba);
        ASSERT_EQ(rgba->format, AV_PIX_FMT_RGBA);
        EXPECT_EQ(rgba->width, 320);
        EXPECT_EQ(rgba->height, 240);

        // The peer: the ffmpeg tool, same picture, same chain.
        const auto peer = MediaFixtures::directory() / (std::string(name) + ".rgba");
        // The tool gets the chain from HDRToneMap itself, so a wrong chain could still match here;
        // the colour checks further down don't depend on the tool. Without -y, ffmpeg would not
        // replace a file left by an earlier run.
        const auto result = varnu::testing::runProcess({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", file.string(),
                                                        "-frames:v", "1", "-vf", HDRToneMap::chain(width), "-f",
                                                        "rawvideo", "-pix_fmt", "rgba", peer.string()});
        ASSERT_EQ(result.exitCode, 0);
        std::ifstream in(peer, std::ios::binary);
        const std::string expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The loops below index without bounds checks and rely on this size: 320 x 240 x 4 =
        // 307200 bytes.
        ASSERT_EQ(expected.size(), static_cast<std::size_t>(320 * 240 * 4));
        int worst = 0;
        for (int y = 0; y < 240; ++y) {
            // x counts bytes, not pixels: 1280 a row, alpha included.
            for (int x = 0; x < 320 * 4; ++x) {
                // Rows of the frame may be padded, so they step by linesize; the raw file's rows
                // are packed at 1280 bytes.
                const int ours = rgba->data[0][y * rgba->linesize[0] + x];
                // Plain char may be signed, which would turn a byte of 200 into -56.
                const int theirs = static_cast<std::uint8_t>(expected[y * 320 * 4 + x]);
                worst = std::max(worst, std::abs(ours - theirs));
            }
        }
        EXPECT_EQ(worst, 0);

        const auto at = [&](int x, int y) {
            const std::uint8_t* p = rgba->data[0] + y * rgba->linesize[0] + x * 4;
            return RGB{p[0], p[1], p[2]};
        };
        // The seven top bars, centres at (2k + 1) / 14 of the width, a third of the way down.
        const int row = 80;
        // Multiplying before dividing keeps the centres exact to a pixel: bar 0 is at 320 / 14 =
        // 22, bar 3 at 2240 / 14 = 160, bar 6 at 4160 / 14 = 297.
        const auto bar = [&](int k) { return at((2 * k + 1) * 320 / 14, row); };
        const RGB grey = bar(0), yellow = bar(1), cyan = bar(2), green = bar(3), magenta = bar(4), red = bar(5),
                  blue = bar(6);
        EXPECT_NEAR(grey.r, grey.g, 3);
        EXPECT_NEAR(grey.g, grey.b, 3);
        // A black picture would pass the two neutrality checks above; this one rules it out.
        EXPECT_GT(grey.g, 60);
        // The colours are compared as ratios between channels, so the same checks serve PQ and HLG
        // whatever brightness each ends up with.
        EXPECT_LT(yellow.b, yellow.r / 2);
        EXPECT_LT(cyan.r, cyan.g / 2);
        EXPECT_GT(green.g, 2 * std::max(green.r, green.b));
        EXPECT_LT(magenta.g, magenta.r / 2);
        EXPECT_GT(red.r, 2 * std::max(red.g, red.b));
        EXPECT_GT(blue.b, 2 * std::max(blue.r, blue.g));
        // The bottom left of the bars is a dark blue-grey patch, the bottom right black-ish.
        const RGB bottom = at(310, 230);
        EXPECT_LT(std::max({bottom.r, bottom.g, bottom.b}), 40);
    }
}

// The size is valid, so the missing format is what gets refused; the failure must come back as an
// empty frame.
TEST(HDRToneMapTest, AFrameTheGraphCannotTakeGivesNoPicture) {
    platform::ffmpeg::Frame empty(av_frame_alloc());
    empty->width = 64;
    empty->height = 48;
    empty->format = AV_PIX_FMT_NONE;  // the graph's source refuses a picture with no format
    EXPECT_FALSE(HDRToneMap::toneMapFrame(*empty, 32, 1, 25));
}

}  // namespace
}  // namespace halvex
