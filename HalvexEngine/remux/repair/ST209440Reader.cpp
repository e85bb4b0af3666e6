/*
 * Decides whether a T.35 payload is a well-formed HDR10+ message with all its bits accounted for.
 * isHDR10PlusT35 checks size and prefix, then parse reads the body into FFmpeg's AVDynamicHDRPlus,
 * isValid checks the ranges, and bitCount works out the length those fields imply, which must
 * match what parse consumed. The order of reads in parse is the bitstream layout, so it cannot be
 * rearranged, and a field added or resized there needs the same change in bitCount.
 */
#include "HalvexEngine/remux/repair/ST209440Reader.h"

#include <cstring>

#include "HalvexEngine/remux/repair/RBSPBitReader.h"

namespace halvex::st2094_40 {
namespace {

constexpr int kMaxscl = 100000;        // maxSCL, average maxRGB and percentiles: units of 1/100000
constexpr int kBrightFraction = 1000;  // fraction of bright pixels: units of 1/1000
constexpr int kPeakLuminance = 15;     // actual peak luminance matrices: units of 1/15
constexpr int kKneePoint = 4095;
constexpr int kBezierAnchor = 1023;
constexpr int kSaturationWeight = 8;

// The fraction is left unreduced, so units() gets the coded number back. The widest field passed
// here has 17 bits, which fits an int.
AVRational fraction(std::uint64_t units, int perOne) { return AVRational{static_cast<int>(units), perOne}; }

// How many `1 / perOne` units the rational holds, when it holds a whole number of them.
std::optional<std::int64_t> units(AVRational value, std::int64_t perOne) {
    // Refusing a zero denominator here keeps the remainder and division below defined.
    if (value.den == 0 || value.num < 0 || value.den < 0) return std::nullopt;
    // Widened first because 131071 * 100000 overflows 32 bits. With perOne 15, 1/3 gives 15 / 3 =
    // 5 units, while 1/2 leaves a remainder and has no count.
    const std::int64_t scaled = static_cast<std::int64_t>(value.num) * perOne;
    if (scaled % value.den != 0) return std::nullopt;
    return scaled / value.den;
}

// A value that is not a whole number of units counts as out of range, just like one above the
// maximum.
bool within(AVRational value, std::int64_t perOne, std::int64_t maximumUnits) {
    const auto count = units(value, perOne);
    return count && *count <= maximumUnits;
}

// A cleared flag makes the matrix valid without a look at its size or cells. Otherwise the size is
// checked before the loops, which keeps the indices inside the 25 by 25 array.
bool validMatrix(std::uint8_t flag, std::uint8_t rows, std::uint8_t cols, const AVRational (&matrix)[25][25]) {
    if (flag > 1) return false;
    if (!flag) return true;
    if (rows < 2 || rows > 25 || cols < 2 || cols > 25) return false;
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j)
            if (!within(matrix[i][j], kPeakLuminance, kPeakLuminance)) return false;
    return true;
}

// When the flag bit is 0, rows, cols and the cells are left as the caller had them, since the
// stream carries nothing more for this matrix.
void readMatrix(RBSPBitReader& reader, std::uint8_t& flag, std::uint8_t& rows, std::uint8_t& cols,
                AVRational (&matrix)[25][25]) {
    flag = static_cast<std::uint8_t>(reader.readBits(1));
    if (!flag) return;
    rows = static_cast<std::uint8_t>(reader.readBits(5));
    cols = static_cast<std::uint8_t>(reader.readBits(5));
    // Rows and columns above 25 cannot be stored; the reader stops and validation refuses them.
    if (rows > 25 || cols > 25) {
        // If neither dimension is 0, this asks for at least 26 * 1 * 4 = 104 bits, more than the
        // 64 readBits accepts, so the reader fails and parse returns nothing. If one is 0, nothing
        // is skipped, parsing goes on and validMatrix refuses the size.
        reader.skipBits(static_cast<unsigned>(rows) * cols * 4);
        return;
    }
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j) matrix[i][j] = fraction(reader.readBits(4), kPeakLuminance);
}

}  // namespace

// Gives nothing when the bits run out or the window count is 0. Ranges are left to isValid, so a
// returned result may still hold values outside them.
std::optional<Parsed> parse(std::span<const std::uint8_t> afterPrefix) {
    Parsed parsed;
    AVDynamicHDRPlus& m = parsed.metadata;
    // The span begins behind the prefix, so the country code comes from the constant and is not
    // read.
    m.itu_t_t35_country_code = t35Prefix[0];
    RBSPBitReader reader(afterPrefix);
    m.application_version = static_cast<std::uint8_t>(reader.readBits(8));
    m.num_windows = static_cast<std::uint8_t>(reader.readBits(2));
    // Two bits hold at most 3, so the loops below index params no higher than 2.
    if (reader.failed() || m.num_windows < 1) return std::nullopt;
    // Starts at 1 because the stream carries no geometry for window 0.
    for (int w = 1; w < m.num_windows; ++w) {
        AVHDRPlusColorTransformParams& p = m.params[w];
        p.window_upper_left_corner_x = AVRational{static_cast<int>(reader.readBits(16)), 1};
        p.window_upper_left_corner_y = AVRational{static_cast<int>(reader.readBits(16)), 1};
        p.window_lower_right_corner_x = AVRational{static_cast<int>(reader.readBits(16)), 1};
        p.window_lower_right_corner_y = AVRational{static_cast<int>(reader.readBits(16)), 1};
        p.center_of_ellipse_x = static_cast<std::uint16_t>(reader.readBits(16));
        p.center_of_ellipse_y = static_cast<std::uint16_t>(reader.readBits(16));
        p.rotation_angle = static_cast<std::uint8_t>(reader.readBits(8));
        p.semimajor_axis_internal_ellipse = static_cast<std::uint16_t>(reader.readBits(16));
        p.semimajor_axis_external_ellipse = static_cast<std::uint16_t>(reader.readBits(16));
        p.semiminor_axis_external_ellipse = static_cast<std::uint16_t>(reader.readBits(16));
        p.overlap_process_option = static_cast<AVHDRPlusOverlapProcessOption>(reader.readBits(1));
    }
    m.targeted_system_display_maximum_luminance = AVRational{static_cast<int>(reader.readBits(27)), 1};
    readMatrix(reader, m.targeted_system_display_actual_peak_luminance_flag,
               m.num_rows_targeted_system_display_actual_peak_luminance,
               m.num_cols_targeted_system_display_actual_peak_luminance, m.targeted_system_display_actual_peak_luminance);
    for (int w = 0; w < m.num_windows; ++w) {
        AVHDRPlusColorTransformParams& p = m.params[w];
        for (auto& value : p.maxscl) value = fraction(reader.readBits(17), kMaxscl);
        p.average_maxrgb = fraction(reader.readBits(17), kMaxscl);
        p.num_distribution_maxrgb_percentiles = static_cast<std::uint8_t>(reader.readBits(4));
        // The four-bit count is at most 15, which is the size of FFmpeg's array; the Bezier
        // anchors below are bounded the same way.
        for (int i = 0; i < p.num_distribution_maxrgb_percentiles; ++i) {
            p.distribution_maxrgb[i].percentage = static_cast<std::uint8_t>(reader.readBits(7));
            p.distribution_maxrgb[i].percentile = fraction(reader.readBits(17), kMaxscl);
        }
        p.fraction_bright_pixels = fraction(reader.readBits(10), kBrightFraction);
    }
    readMatrix(reader, m.mastering_display_actual_peak_luminance_flag,
               m.num_rows_mastering_display_actual_peak_luminance, m.num_cols_mastering_display_actual_peak_luminance,
               m.mastering_display_actual_peak_luminance);
    // A second pass over the windows, because the mastering display matrix sits between their
    // luminance fields and their tone mapping fields.
    for (int w = 0; w < m.num_windows; ++w) {
        AVHDRPlusColorTransformParams& p = m.params[w];
        p.tone_mapping_flag = static_cast<std::uint8_t>(reader.readBits(1));
        if (p.tone_mapping_flag) {
            p.knee_point_x = fraction(reader.readBits(12), kKneePoint);
            p.knee_point_y = fraction(reader.readBits(12), kKneePoint);
            p.num_bezier_curve_anchors = static_cast<std::uint8_t>(reader.readBits(4));
            for (int i = 0; i < p.num_bezier_curve_anchors; ++i)
                p.bezier_curve_anchors[i] = fraction(reader.readBits(10), kBezierAnchor);
        }
        p.color_saturation_mapping_flag = static_cast<std::uint8_t>(reader.readBits(1));
        if (p.color_saturation_mapping_flag) p.color_saturation_weight = fraction(reader.readBits(6), kSaturationWeight);
    }
    // One check at the end is enough: after a failure each read returns 0, so later flags and
    // counts are 0 and the loops stay short.
    if (reader.failed()) return std::nullopt;
    parsed.bits = reader.bitPosition();
    return parsed;
}

// Takes any filled structure, not just one from parse, so it also tests limits that parse's field
// widths already guarantee. The window count is checked first because the loop below indexes
// params with it.
bool isValid(const AVDynamicHDRPlus& m) {
    if (m.application_version > 1 || m.num_windows < 1 || m.num_windows > 3) return false;
    if (!within(m.targeted_system_display_maximum_luminance, 1, (std::int64_t{1} << 27) - 1)) return false;
    if (!validMatrix(m.targeted_system_display_actual_peak_luminance_flag,
                     m.num_rows_targeted_system_display_actual_peak_luminance,
                     m.num_cols_targeted_system_display_actual_peak_luminance, m.targeted_system_display_actual_peak_luminance))
        return false;
    if (!validMatrix(m.mastering_display_actual_peak_luminance_flag, m.num_rows_mastering_display_actual_peak_luminance,
                     m.num_cols_mastering_display_actual_peak_luminance, m.mastering_display_actual_peak_luminance))
        return false;
    for (int w = 0; w < m.num_windows; ++w) {
        const AVHDRPlusColorTransformParams& p = m.params[w];
        // Window 0 is exempt, since its geometry is not in the stream and parse does not set it.
        if (w > 0) {
            for (const AVRational& corner : {p.window_upper_left_corner_x, p.window_upper_left_corner_y,
                                             p.window_lower_right_corner_x, p.window_lower_right_corner_y}) {
                if (!within(corner, 1, 65535)) return false;
            }
            if (p.rotation_angle > 180) return false;
            // The inner axis may equal the outer one but not exceed it, and neither it nor the
            // minor axis may be 0.
            if (p.semimajor_axis_internal_ellipse == 0 ||
                p.semimajor_axis_internal_ellipse > p.semimajor_axis_external_ellipse ||
                p.semiminor_axis_external_ellipse == 0)
                return false;
            if (p.overlap_process_option != AV_HDR_PLUS_OVERLAP_PROCESS_WEIGHTED_AVERAGING &&
                p.overlap_process_option != AV_HDR_PLUS_OVERLAP_PROCESS_LAYERING)
                return false;
        }
        // The limit is what 17 bits can hold, 131071 units or 1.31071, so values above 1.0 pass
        // here. The percentiles below stop at 100000 units, exactly 1.0.
        for (const AVRational& value : p.maxscl)
            if (!within(value, kMaxscl, (1 << 17) - 1)) return false;
        if (!within(p.average_maxrgb, kMaxscl, (1 << 17) - 1)) return false;
        if (p.num_distribution_maxrgb_percentiles > 15) return false;
        for (int i = 0; i < p.num_distribution_maxrgb_percentiles; ++i) {
            if (p.distribution_maxrgb[i].percentage > 100) return false;
            if (!within(p.distribution_maxrgb[i].percentile, kMaxscl, kMaxscl)) return false;
        }
        if (!within(p.fraction_bright_pixels, kBrightFraction, (1 << 10) - 1)) return false;
        if (p.tone_mapping_flag > 1 || p.color_saturation_mapping_flag > 1) return false;
        // Knee point and anchors are in the stream only when the flag is set, so they are not
        // examined otherwise.
        if (p.tone_mapping_flag) {
            if (!within(p.knee_point_x, kKneePoint, kKneePoint) || !within(p.knee_point_y, kKneePoint, kKneePoint))
                return false;
            if (p.num_bezier_curve_anchors > 15) return false;
            for (int i = 0; i < p.num_bezier_curve_anchors; ++i)
                if (!within(p.bezier_curve_anchors[i], kBezierAnchor, kBezierAnchor)) return false;
        }
        // 63 is the six-bit maximum, a weight of 63 / 8 = 7.875.
        if (p.color_saturation_mapping_flag && !within(p.color_saturation_weight, kSaturationWeight, 63)) return false;
    }
    return true;
}

// Adds up the field widths in the order parse reads them. One window with no percentiles and all
// flags clear takes 10 + 28 + 82 + 1 + 2 = 123 bits; nine percentiles add 9 * 24 = 216.
std::size_t bitCount(const AVDynamicHDRPlus& m) {
    std::size_t bits = 8 + 2;
    // Capped so that the loops stay within the three entries of params even for a structure that
    // isValid has not seen.
    const int windows = m.num_windows > 3 ? 3 : m.num_windows;
    // Each window after the first adds 64 + 32 + 8 + 48 + 1 = 153 bits of geometry.
    if (windows > 1) bits += static_cast<std::size_t>(windows - 1) * (16 * 4 + 16 * 2 + 8 + 16 * 3 + 1);
    bits += 27 + 1;
    if (m.targeted_system_display_actual_peak_luminance_flag)
        bits += 10 + std::size_t{m.num_rows_targeted_system_display_actual_peak_luminance} *
                         m.num_cols_targeted_system_display_actual_peak_luminance * 4;
    for (int w = 0; w < windows; ++w)
        bits += 17 * 4 + 4 + std::size_t{m.params[w].num_distribution_maxrgb_percentiles} * (7 + 17) + 10;
    bits += 1;
    if (m.mastering_display_actual_peak_luminance_flag)
        bits += 10 + std::size_t{m.num_rows_mastering_display_actual_peak_luminance} *
                         m.num_cols_mastering_display_actual_peak_luminance * 4;
    for (int w = 0; w < windows; ++w) {
        const AVHDRPlusColorTransformParams& p = m.params[w];
        bits += 1;
        if (p.tone_mapping_flag) bits += 12 + 12 + 4 + std::size_t{p.num_bezier_curve_anchors} * 10;
        bits += 1;
        if (p.color_saturation_mapping_flag) bits += 6;
    }
    return bits;
}

bool isHDR10PlusT35(std::span<const std::uint8_t> payload) {
    if (payload.size() < minimumT35Bytes || payload.size() > maximumT35Bytes) return false;
    if (std::memcmp(payload.data(), t35Prefix, sizeof t35Prefix) != 0) return false;
    const auto body = payload.subspan(sizeof t35Prefix);
    const auto parsed = parse(body);
    if (!parsed || !isValid(parsed->metadata)) return false;
    const std::size_t bits = bitCount(parsed->metadata);
    // The body must be exactly the bits rounded up to whole bytes: 123 bits need 16 bytes, and a
    // 17th makes the payload invalid.
    if (bits != parsed->bits || body.size() != (bits + 7) / 8) return false;
    const unsigned padding = static_cast<unsigned>(body.size() * 8 - bits);
    // The unused low bits of the last byte must be zero. For 123 bits in 16 bytes the padding is
    // 5, so the mask is 31.
    return padding == 0 || (body.back() & ((1u << padding) - 1)) == 0;
}

}  // namespace halvex::st2094_40
