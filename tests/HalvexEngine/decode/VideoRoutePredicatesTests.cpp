// The route rules of the load dispatch: which video needs the software route, when a Dolby Vision
// base layer is presentable alone, and when Dolby Vision needs the hardware route.
#include <gtest/gtest.h>

#include "HalvexEngine/decode/VideoRoutePredicates.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixfmt.h>
#include <libavutil/stereo3d.h>
}

namespace halvex {
namespace {

// Checks three route decisions, which are plain functions of codec, field order, Dolby Vision
// profile and colour values, against tables of cases. No media is opened and no state is kept
// between cases, so rows can be added or moved freely. Each row names its case, and that name is
// printed when the row fails.
TEST(VideoRoutePredicates, SoftwareRouteByCodecFieldOrderAndStereoLayout) {
    struct Case {
        const char* name;
        int codec;
        // A known field order decides by itself for H.264. The SPS flag counts only when the order
        // is unknown, which is why a progressive stream with that flag set stays off the software
        // route.
        int fieldOrder;
        bool av1Hardware;
        bool spsInterlaced;
        // Being stereo is not enough to need software: frame-sequential H.264 does, while
        // side-by-side does not. An empty value means that no layout is known.
        std::optional<int> stereo;
        bool software;
    };
    const std::vector<Case> cases{
        {"h264 progressive", AV_CODEC_ID_H264, AV_FIELD_PROGRESSIVE, false, false, std::nullopt, false},
        {"h264 top field first", AV_CODEC_ID_H264, AV_FIELD_TT, false, false, std::nullopt, true},
        {"h264 bottom first, top coded", AV_CODEC_ID_H264, AV_FIELD_BT, false, false, std::nullopt, true},
        {"h264 unknown order, fields by sps", AV_CODEC_ID_H264, AV_FIELD_UNKNOWN, false, true, std::nullopt, true},
        {"h264 progressive, sps ignored", AV_CODEC_ID_H264, AV_FIELD_PROGRESSIVE, false, true, std::nullopt, false},
        {"h264 frame-sequential 3d", AV_CODEC_ID_H264, AV_FIELD_PROGRESSIVE, false, false, AV_STEREO3D_FRAMESEQUENCE,
         true},
        {"h264 side-by-side 3d", AV_CODEC_ID_H264, AV_FIELD_PROGRESSIVE, false, false, AV_STEREO3D_SIDEBYSIDE, false},
        {"hevc interlaced", AV_CODEC_ID_HEVC, AV_FIELD_TT, false, true, std::nullopt, false},
        {"no codec", AV_CODEC_ID_NONE, AV_FIELD_TT, false, false, std::nullopt, false},
        {"av1 without hardware", AV_CODEC_ID_AV1, AV_FIELD_PROGRESSIVE, false, false, std::nullopt, true},
        {"av1 with hardware", AV_CODEC_ID_AV1, AV_FIELD_PROGRESSIVE, true, false, std::nullopt, false},
        {"mpeg-2", AV_CODEC_ID_MPEG2VIDEO, AV_FIELD_PROGRESSIVE, true, false, std::nullopt, true},
        {"vc-1", AV_CODEC_ID_VC1, AV_FIELD_PROGRESSIVE, true, false, std::nullopt, true},
    };
    for (const auto& c : cases) {
        // Hardware support matters for AV1 alone in this table: MPEG-2 and VC-1 take the software
        // route even with the flag set, and interlaced HEVC does not take it.
        EXPECT_EQ(requiresSoftwareRoute(c.codec, c.fieldOrder, c.av1Hardware, c.spsInterlaced, c.stereo), c.software)
            << c.name;
    }
    // Progressive and unknown are not in the set, so an unknown order by itself does not count as
    // interlaced.
    EXPECT_EQ(interlacedFieldOrders(), (std::set<int>{AV_FIELD_TT, AV_FIELD_BB, AV_FIELD_TB, AV_FIELD_BT}));
}

TEST(VideoRoutePredicates, DolbyVisionBaseLayersAndHardwareNeeds) {
    constexpr int pq = AVCOL_TRC_SMPTE2084, hlg = AVCOL_TRC_ARIB_STD_B67, sdr = AVCOL_TRC_BT709;
    constexpr int bt2020 = AVCOL_SPC_BT2020_NCL, bt709 = AVCOL_SPC_BT709;
    struct Case {
        const char* name;
        int codec;
        std::optional<int> profile;
        // An empty value is not the same as 0. AV1 profile 10 with compatibility 0 needs hardware,
        // but without any value it does not.
        std::optional<int> compatibility;
        int transfer;
        int space;
        // For HEVC profile 5 and AV1 profile 10 with compatibility 0, this depends on the colour
        // values: PQ or HLG with a BT.2020 matrix is presentable, an unspecified or SDR transfer
        // is not. HEVC profiles 7 and 8 pass even with BT.709 values.
        bool presentable;
        bool requiresHardware;  // when not playing the base layer alone
    };
    const std::vector<Case> cases{
        {"hevc p8", AV_CODEC_ID_HEVC, 8, 1, sdr, bt709, true, false},
        {"hevc p7", AV_CODEC_ID_HEVC, 7, 6, sdr, bt709, true, false},
        {"hevc p5 pq bt2020", AV_CODEC_ID_HEVC, 5, 0, pq, bt2020, true, true},
        {"hevc p5 unspecified", AV_CODEC_ID_HEVC, 5, 0, AVCOL_TRC_UNSPECIFIED, bt2020, false, true},
        {"hevc p4", AV_CODEC_ID_HEVC, 4, 2, pq, bt2020, false, false},
        {"hevc no profile", AV_CODEC_ID_HEVC, std::nullopt, std::nullopt, pq, bt2020, false, false},
        {"av1 p10 compat 1", AV_CODEC_ID_AV1, 10, 1, sdr, bt709, true, false},
        {"av1 p10 compat 0 hlg", AV_CODEC_ID_AV1, 10, 0, hlg, AVCOL_SPC_BT2020_CL, true, true},
        {"av1 p10 compat 0 sdr", AV_CODEC_ID_AV1, 10, 0, sdr, bt709, false, true},
        {"av1 p10 no compat", AV_CODEC_ID_AV1, 10, std::nullopt, pq, bt2020, true, false},
        {"av1 p8", AV_CODEC_ID_AV1, 8, 1, pq, bt2020, false, false},
        {"h264 p9", AV_CODEC_ID_H264, 9, 2, sdr, bt709, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dolbyVisionBaseLayerPresentable(c.codec, c.profile, c.compatibility, c.transfer, c.space),
                  c.presentable)
            << c.name;
        // The two answers are independent: HEVC profile 5 in PQ is presentable alone and still
        // needs hardware when the base layer is not played alone.
        EXPECT_EQ(dolbyVisionRequiresHardware(c.codec, c.profile, c.compatibility, false), c.requiresHardware)
            << c.name;
        // Once the base layer is played alone, the need for hardware is gone in every row,
        // whatever the profile.
        EXPECT_FALSE(dolbyVisionRequiresHardware(c.codec, c.profile, c.compatibility, true)) << c.name;
    }
}

}  // namespace
}  // namespace halvex
