/*
 * Answers routing questions about a video stream from plain integers and optionals, keeping no
 * state beyond one constant set. Each predicate branches on the codec first; the two Dolby Vision
 * ones then look at the profile and return false when there is none. colourTest is their fallback
 * where the profile alone does not settle whether the base layer can be shown.
 */
#include "HalvexEngine/decode/VideoRoutePredicates.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixfmt.h>
#include <libavutil/stereo3d.h>
}

namespace halvex {

const std::set<int>& interlacedFieldOrders() {
    static const std::set<int> orders{AV_FIELD_TT, AV_FIELD_BB, AV_FIELD_TB, AV_FIELD_BT};
    return orders;
}

bool requiresSoftwareRoute(int codecID, int fieldOrder, bool av1HardwareDecode, bool spsInterlaced,
                           std::optional<int> stereo3DType) {
    switch (codecID) {
        case AV_CODEC_ID_NONE:
        case AV_CODEC_ID_HEVC: return false;
        case AV_CODEC_ID_H264:
            // VideoToolbox cannot decode only the base view of a frame-sequential track.
            if (stereo3DType && *stereo3DType == AV_STEREO3D_FRAMESEQUENCE) return true;
            if (interlacedFieldOrders().count(fieldOrder)) return true;
            // The SPS counts only when the field order is unknown: a stream reported as
            // progressive returns false even with spsInterlaced set.
            return fieldOrder == AV_FIELD_UNKNOWN && spsInterlaced;
        case AV_CODEC_ID_AV1: return !av1HardwareDecode;
        default: return true;
    }
}

namespace {

// Both halves must match, so PQ with a BT.709 matrix fails.
bool colourTest(int transfer, int colorSpace) {
    const bool hdrTransfer = transfer == AVCOL_TRC_SMPTE2084 || transfer == AVCOL_TRC_ARIB_STD_B67;
    const bool wideSpace = colorSpace == AVCOL_SPC_BT2020_NCL || colorSpace == AVCOL_SPC_BT2020_CL;
    return hdrTransfer && wideSpace;
}

}  // namespace

bool dolbyVisionBaseLayerPresentable(int codecID, std::optional<int> dvProfile, std::optional<int> compatibilityID,
                                     int transfer, int colorSpace) {
    if (!dvProfile) return false;
    if (codecID == AV_CODEC_ID_HEVC) {
        if (*dvProfile == 7 || *dvProfile == 8) return true;
        if (*dvProfile == 5) return colourTest(transfer, colorSpace);
        return false;
    }
    if (codecID == AV_CODEC_ID_AV1) {
        if (*dvProfile != 10) return false;
        // A non-zero id decides without looking at colour; id 0 and a missing id both go on to the
        // colour test.
        if (compatibilityID && *compatibilityID != 0) return true;
        return colourTest(transfer, colorSpace);
    }
    return false;
}

bool dolbyVisionRequiresHardware(int codecID, std::optional<int> dvProfile, std::optional<int> compatibilityID,
                                 bool playsBaseLayerOnly) {
    if (playsBaseLayerOnly || !dvProfile) return false;
    if (codecID == AV_CODEC_ID_HEVC) return *dvProfile == 5;
    // A missing id is not taken as 0: profile 10 without one returns false.
    if (codecID == AV_CODEC_ID_AV1) return *dvProfile == 10 && compatibilityID && *compatibilityID == 0;
    return false;
}

}  // namespace halvex
