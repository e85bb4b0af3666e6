// The Dolby Vision still converter on synthetic profile-5 pictures (no encoder makes them here):
// metadata built with libavutil's own structure, identity reshaping, an identity Y'CbCr matrix and
// an identity LMS matrix, so that neutral input stays neutral. Black stays black, a grey ramp stays
// grey and rises, the size follows the width limit and the aspect, the source range defaults to
// 1000 cd/m², highlights are desaturated to a largest channel of exactly 1, and pictures that do not
// qualify give nothing. With HALVEX_DV_DUMP set, the metadata applied is logged.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "HalvexEngine/log/EngineLog.h"
#include "HalvexEngine/software/DolbyVisionStillConverter.h"
#include "Platform/FFmpeg/FFmpegHandles.h"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/dovi_meta.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
}

namespace halvex {
namespace {

namespace DV = DolbyVisionStillConverter;

// A 16 x 16 picture whose luma column x is `luma(x)` and whose chroma is `chroma`, with metadata.
platform::ffmpeg::Frame picture(const std::function<int(int)>& luma, int chroma, bool withMetadata = true,
                                int maxPQ = 3079) {
    platform::ffmpeg::Frame frame(av_frame_alloc());
    frame->width = 16;
    frame->height = 16;
    frame->format = AV_PIX_FMT_YUV420P10LE;
    EXPECT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
    for (int y = 0; y < 16; ++y) {
        auto* row = reinterpret_cast<std::uint16_t*>(frame->data[0] + y * frame->linesize[0]);
        for (int x = 0; x < 16; ++x) row[x] = static_cast<std::uint16_t>(luma(x));
    }
    for (int plane = 1; plane < 3; ++plane) {
        for (int y = 0; y < 8; ++y) {
            auto* row = reinterpret_cast<std::uint16_t*>(frame->data[plane] + y * frame->linesize[plane]);
            for (int x = 0; x < 8; ++x) row[x] = static_cast<std::uint16_t>(chroma);
        }
    }
    if (!withMetadata) return frame;
    std::size_t size = 0;
    AVDOVIMetadata* metadata = av_dovi_metadata_alloc(&size);
    AVDOVIRpuDataHeader* header = av_dovi_get_header(metadata);
    header->bl_bit_depth = 10;
    header->coef_log2_denom = 0;
    AVDOVIDataMapping* mapping = av_dovi_get_mapping(metadata);
    for (auto& curve : mapping->curves) {
        curve.num_pivots = 2;
        curve.pivots[0] = 0;
        curve.pivots[1] = 1023;
        curve.mapping_idc[0] = AV_DOVI_MAPPING_POLYNOMIAL;
        curve.poly_order[0] = 1;
        curve.poly_coef[0][0] = 0;
        curve.poly_coef[0][1] = 1;
    }
    AVDOVIColorMetadata* color = av_dovi_get_color(metadata);
    for (int k = 0; k < 9; ++k) {
        color->ycc_to_rgb_matrix[k] = AVRational{k % 4 == 0 ? 1 : 0, 1};
        color->rgb_to_lms_matrix[k] = AVRational{k % 4 == 0 ? 1 : 0, 1};
    }
    for (auto& offset : color->ycc_to_rgb_offset) offset = AVRational{0, 1};
    color->source_min_pq = 0;
    color->source_max_pq = static_cast<std::uint16_t>(maxPQ);
    AVBufferRef* buffer = av_buffer_create(reinterpret_cast<std::uint8_t*>(metadata), size, av_buffer_default_free,
                                           nullptr, 0);
    EXPECT_TRUE(av_frame_new_side_data_from_buf(frame.get(), AV_FRAME_DATA_DOVI_METADATA, buffer));
    return frame;
}

std::array<int, 3> pixel(const platform::CGImage& image, int x, int y) {
    const std::uint8_t* p = image.pixels().data() + y * image.bytesPerRow() + x * 4;
    return {p[0], p[1], p[2]};
}

TEST(DolbyVisionStillTest, NeutralStaysNeutralBlackStaysBlackAndTheRampRises) {
    // With identity matrices the three components are I, Ct and Cp themselves: neutral means all
    // three equal, and a code of 0 everywhere is black.
    auto frame = picture([](int x) { return x * 60; }, 0);
    auto black = DV::convert(*frame, 0, {1, 1});
    ASSERT_TRUE(black);
    EXPECT_EQ(pixel(*black, 0, 0), (std::array<int, 3>{0, 0, 0}));

    int previous = -1;
    for (const int level : {0, 200, 400, 500, 600, 700, 900}) {
        auto grey = picture([&](int) { return level; }, level);
        auto image = DV::convert(*grey, 0, {1, 1});
        ASSERT_TRUE(image);
        const auto rgb = pixel(*image, 3, 3);
        EXPECT_NEAR(rgb[0], rgb[1], 1) << level;
        EXPECT_NEAR(rgb[1], rgb[2], 1) << level;
        EXPECT_GE(rgb[1], previous) << level;
        previous = rgb[1];
    }
    EXPECT_GT(previous, 200);

    // Size: width limit and display aspect; 0 or larger than the picture gives the full width.
    EXPECT_EQ(DV::convert(*frame, 8, {1, 1})->width(), 8u);
    EXPECT_EQ(DV::convert(*frame, 8, {1, 1})->height(), 8u);
    EXPECT_EQ(DV::convert(*frame, 8, {2, 1})->height(), 4u);
    EXPECT_EQ(DV::convert(*frame, 0, {1, 1})->width(), 16u);
    EXPECT_EQ(DV::convert(*frame, 64, {1, 1})->width(), 16u);
}

TEST(DolbyVisionStillTest, ToneCurveRangeAndHighlightsAndRefusals) {
    const auto fallback = DV::ToneCurve::make(0, 0);
    EXPECT_NEAR(fallback.srcRange, 0.751827096247041, 1e-12);
    EXPECT_NEAR(DV::ToneCurve::make(2000, 1000).srcRange + 2000 / 4095.0, 0.751827096247041, 1e-12);
    EXPECT_NEAR(DV::ToneCurve::make(0, 4095).srcRange, 1.0, 1e-12);
    EXPECT_NEAR(DV::pqEOTF(DV::pqInverseEOTF(0.01)), 0.01, 1e-9);  // 100 cd/m²
    EXPECT_NEAR(DV::pqInverseEOTF(0.01), 0.508078421517399, 1e-6);

    // A saturated bright red: the largest channel ends at exactly 255.
    auto red = picture([](int) { return 1000; }, 200);
    const auto image = DV::convert(*red, 0, {1, 1});
    ASSERT_TRUE(image);
    const auto rgb = pixel(*image, 5, 5);
    EXPECT_EQ(std::max({rgb[0], rgb[1], rgb[2]}), 255);

    EXPECT_FALSE(DV::convert(*picture([](int) { return 500; }, 500, false), 0, {1, 1}));
    auto eightBit = picture([](int) { return 500; }, 500);
    eightBit->format = AV_PIX_FMT_YUV420P;
    EXPECT_FALSE(DV::convert(*eightBit, 0, {1, 1}));
}

TEST(DolbyVisionStillTest, TheDumpLogsTheMetadataItApplies) {
    std::vector<std::string> lines;
    EngineLog::setHandler([&](const std::string& line) { lines.push_back(line); });
    auto frame = picture([](int x) { return x * 60; }, 512);
    ASSERT_TRUE(DV::convert(*frame, 0, {1, 1}));
    EXPECT_TRUE(lines.empty());
    ::setenv("HALVEX_DV_DUMP", "", 1);
    ASSERT_TRUE(DV::convert(*frame, 0, {1, 1}));
    ::unsetenv("HALVEX_DV_DUMP");
    EngineLog::setHandler({});
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_NE(lines[0].find("[DVStill] srcPQ min=0 max=3079 coefDenom=1 reshape=false"), std::string::npos);
    EXPECT_NE(lines[1].find("[DVStill] offset=[0.0, 0.0, 0.0] ycc2rgb=[1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0]"),
              std::string::npos);
    EXPECT_NE(lines[2].find("[DVStill] curve[I] pivots=[\"0.0000\", \"1.0000\"] mmr=[false] "
                            "poly=[[\"0.00000\", \"1.00000\", \"0.00000\"]] identity=true"),
              std::string::npos)
        << lines[2];
    EXPECT_NE(lines[3].find("[DVStill] curve[Ct] "), std::string::npos);
    EXPECT_NE(lines[4].find("[DVStill] curve[Cp] "), std::string::npos);
}

}  // namespace
}  // namespace halvex
