/*
 * Packs one picture's HDR10+ metadata into bytes, most significant bit first. serialiseT35 drives
 * a BitWriter through the header, the extra windows, the target display, the light statistics, the
 * mastering display and the tone mapping, while scaled() turns each rational into an integer that
 * fits its field. The order and widths of the put calls are the format itself, so no call can be
 * moved or resized alone. A count outside its accepted range gives nullopt, and the bytes written
 * so far are dropped.
 */
#pragma once
// Serialises libavutil's HDR10+ dynamic metadata (SMPTE ST 2094-40) back into the ITU-T T.35
// user-data bytes a picture carried: country code 0xB5, provider 0x003C, oriented code 0x0001,
// application identifier 4, then the metadata. FFmpeg 5.1 has no such helper. Private to the decode
// area (it includes an FFmpeg header: .cpp files only).
#include <cstdint>
#include <optional>
#include <vector>

extern "C" {
#include <libavutil/hdr_dynamic_metadata.h>
}

namespace halvex::hdr10plus {

class BitWriter {
public:
    // Appends the low `bits` bits of value, highest first, opening a zero byte whenever the last
    // one is full. On an empty writer put(5, 3) yields 0xA0. Bits above the width are dropped
    // silently, so callers range-check or clamp where a value could be too large.
    void put(std::uint64_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            if (used_ % 8 == 0) bytes_.push_back(0);
            if ((value >> i) & 1) bytes_.back() |= static_cast<std::uint8_t>(0x80 >> (used_ % 8));
            ++used_;
        }
    }
    // Bits not yet written in the last byte are zero, which pads the payload to whole bytes.
    std::vector<std::uint8_t> bytes() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t used_ = 0;
};

// A value of `ratio` in units of 1/`den`, clamped to what `bits` hold.
inline std::uint64_t scaled(AVRational ratio, std::int64_t den, int bits) {
    if (ratio.den == 0) return 0;
    const double value = static_cast<double>(ratio.num) * static_cast<double>(den) / ratio.den;
    const double top = static_cast<double>((std::uint64_t{1} << bits) - 1);
    // Must come before the cast, because converting a negative double to an unsigned integer can
    // be undefined.
    if (!(value > 0)) return 0;
    // Adding one half before truncation rounds to nearest. With den 15 and 4 bits, 1/4 is 3.75 and
    // becomes 4, while 2/1 is 30 and is clamped to 15.
    return static_cast<std::uint64_t>(value > top ? top : value + 0.5);
}

inline std::optional<std::vector<std::uint8_t>> serialiseT35(const AVDynamicHDRPlus& s) {
    // The count goes into 2 bits and indexes an array of three windows.
    if (s.num_windows < 1 || s.num_windows > 3) return std::nullopt;
    BitWriter w;
    w.put(0xB5, 8);
    w.put(0x003C, 16);
    w.put(0x0001, 16);
    w.put(4, 8);  // application_identifier
    w.put(s.application_version, 8);
    w.put(s.num_windows, 2);
    // Starts at 1 because the first window has no geometry in this layout; a single-window picture
    // writes nothing here.
    for (int i = 1; i < s.num_windows; ++i) {
        const AVHDRPlusColorTransformParams& p = s.params[i];
        w.put(scaled(p.window_upper_left_corner_x, 1, 16), 16);
        w.put(scaled(p.window_upper_left_corner_y, 1, 16), 16);
        w.put(scaled(p.window_lower_right_corner_x, 1, 16), 16);
        w.put(scaled(p.window_lower_right_corner_y, 1, 16), 16);
        w.put(p.center_of_ellipse_x, 16);
        w.put(p.center_of_ellipse_y, 16);
        w.put(p.rotation_angle, 8);
        w.put(p.semimajor_axis_internal_ellipse, 16);
        w.put(p.semimajor_axis_external_ellipse, 16);
        w.put(p.semiminor_axis_external_ellipse, 16);
        w.put(p.overlap_process_option, 1);
    }
    w.put(scaled(s.targeted_system_display_maximum_luminance, 1, 27), 27);
    w.put(s.targeted_system_display_actual_peak_luminance_flag, 1);
    if (s.targeted_system_display_actual_peak_luminance_flag) {
        const int rows = s.num_rows_targeted_system_display_actual_peak_luminance;
        const int cols = s.num_cols_targeted_system_display_actual_peak_luminance;
        // Guards both the 5-bit fields and the loops below, which index a 25 by 25 array.
        if (rows < 2 || rows > 25 || cols < 2 || cols > 25) return std::nullopt;
        w.put(static_cast<std::uint64_t>(rows), 5);
        w.put(static_cast<std::uint64_t>(cols), 5);
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < cols; ++c)
                w.put(scaled(s.targeted_system_display_actual_peak_luminance[r][c], 15, 4), 4);
        }
    }
    for (int i = 0; i < s.num_windows; ++i) {
        const AVHDRPlusColorTransformParams& p = s.params[i];
        // In units of 1/100000 a ratio of 1 becomes 100000, which fits the 17-bit maximum of
        // 131071.
        for (int c = 0; c < 3; ++c) w.put(scaled(p.maxscl[c], 100000, 17), 17);
        w.put(scaled(p.average_maxrgb, 100000, 17), 17);
        // 15 is the limit of both the 4-bit count and the array read below.
        if (p.num_distribution_maxrgb_percentiles > 15) return std::nullopt;
        w.put(p.num_distribution_maxrgb_percentiles, 4);
        for (int k = 0; k < p.num_distribution_maxrgb_percentiles; ++k) {
            w.put(p.distribution_maxrgb[k].percentage, 7);
            w.put(scaled(p.distribution_maxrgb[k].percentile, 100000, 17), 17);
        }
        w.put(scaled(p.fraction_bright_pixels, 1000, 10), 10);
    }
    w.put(s.mastering_display_actual_peak_luminance_flag, 1);
    if (s.mastering_display_actual_peak_luminance_flag) {
        const int rows = s.num_rows_mastering_display_actual_peak_luminance;
        const int cols = s.num_cols_mastering_display_actual_peak_luminance;
        if (rows < 2 || rows > 25 || cols < 2 || cols > 25) return std::nullopt;
        w.put(static_cast<std::uint64_t>(rows), 5);
        w.put(static_cast<std::uint64_t>(cols), 5);
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < cols; ++c) w.put(scaled(s.mastering_display_actual_peak_luminance[r][c], 15, 4), 4);
        }
    }
    for (int i = 0; i < s.num_windows; ++i) {
        const AVHDRPlusColorTransformParams& p = s.params[i];
        w.put(p.tone_mapping_flag, 1);
        if (p.tone_mapping_flag) {
            w.put(scaled(p.knee_point_x, 4095, 12), 12);
            w.put(scaled(p.knee_point_y, 4095, 12), 12);
            if (p.num_bezier_curve_anchors > 15) return std::nullopt;
            w.put(p.num_bezier_curve_anchors, 4);
            for (int k = 0; k < p.num_bezier_curve_anchors; ++k) w.put(scaled(p.bezier_curve_anchors[k], 1023, 10), 10);
        }
        w.put(p.color_saturation_mapping_flag, 1);
        // The weight is in eighths: 1.0 becomes 8, and anything above 7.875 is clamped to 63.
        if (p.color_saturation_mapping_flag) w.put(scaled(p.color_saturation_weight, 8, 6), 6);
    }
    return w.bytes();
}

}  // namespace halvex::hdr10plus
