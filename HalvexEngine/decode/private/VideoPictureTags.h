#pragma once
// What both video decoders attach to their pictures: the colour tags for FFmpeg's colour values and
// the pixel aspect ratio, with the plausibility rule for aspect candidates. Private to the decode
// area; header-only, no FFmpeg headers (values are FFmpeg's enumeration numbers).
#include <cstdint>
#include <optional>
#include <string_view>

#include "Platform/Media/CVPixelBuffer.h"

namespace halvex::videopicture {

// AVCOL_PRI_BT709 1, BT2020 9, SMPTE432 (P3 D65) 12.
inline std::optional<std::string_view> primariesTag(int primaries) {
    switch (primaries) {
        case 1: return platform::kCVImageBufferColorPrimaries_ITU_R_709_2;
        case 9: return platform::kCVImageBufferColorPrimaries_ITU_R_2020;
        case 12: return platform::kCVImageBufferColorPrimaries_P3_D65;
        default: return std::nullopt;
    }
}
// AVCOL_TRC_BT709 1, SMPTE2084 16, ARIB_STD_B67 18.
inline std::optional<std::string_view> transferTag(int transfer) {
    switch (transfer) {
        case 1: return platform::kCVImageBufferTransferFunction_ITU_R_709_2;
        case 16: return platform::kCVImageBufferTransferFunction_SMPTE_ST_2084_PQ;
        case 18: return platform::kCVImageBufferTransferFunction_ITU_R_2100_HLG;
        default: return std::nullopt;
    }
}
// AVCOL_SPC_BT709 1, BT2020_NCL 9, BT2020_CL 10.
inline std::optional<std::string_view> matrixTag(int colorSpace) {
    switch (colorSpace) {
        case 1: return platform::kCVImageBufferYCbCrMatrix_ITU_R_709_2;
        case 9:
        case 10: return platform::kCVImageBufferYCbCrMatrix_ITU_R_2020;
        default: return std::nullopt;
    }
}

// A timestamp times a time-base numerator, saturated instead of overflowing (a hostile container
// can declare any time base).
inline std::int64_t scaledTimestamp(std::int64_t timestamp, std::int64_t numerator) {
    std::int64_t product = 0;
    if (!__builtin_mul_overflow(timestamp, numerator, &product)) return product;
    return (timestamp < 0) != (numerator < 0) ? INT64_MIN : INT64_MAX;
}

// Terms in 1...256 and unequal (square pixels need no tag).
inline bool wellFormedAspect(int num, int den) {
    return num >= 1 && num <= 256 && den >= 1 && den <= 256 && num != den;
}
// The display aspect the candidate gives the picture; meaningful with a known size only.
inline double displayAspect(int num, int den, int width, int height) {
    return static_cast<double>(width) * num / (static_cast<double>(height) * den);
}
// Well formed and, with a known size, a display aspect within 1/3...3.
inline bool plausibleAspect(int num, int den, int width, int height) {
    if (!wellFormedAspect(num, den)) return false;
    if (width < 1 || height < 1) return true;
    const double aspect = displayAspect(num, den, width, height);
    return aspect >= 1.0 / 3.0 && aspect <= 3.0;
}

inline void attachPixelAspect(platform::CVPixelBuffer& buffer, int num, int den) {
    platform::MediaDictionary spacing;
    spacing.set(platform::kCVImageBufferPixelAspectRatioHorizontalSpacingKey, num);
    spacing.set(platform::kCVImageBufferPixelAspectRatioVerticalSpacingKey, den);
    buffer.setAttachment(platform::kCVImageBufferPixelAspectRatioKey, std::move(spacing),
                         platform::kCVAttachmentMode_ShouldPropagate);
}

}  // namespace halvex::videopicture
