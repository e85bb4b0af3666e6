/*
 * Encodes subtitle bitmaps as PNG along two separate paths. The 8-bit path divides the alpha back
 * out of the colours and remembers its results in a shared memo. The 16-bit path reads half floats
 * through component(), then takes each colour from extended sRGB to linear light, to cd/m² and to
 * a PQ code, while alpha skips the curve.
 */
#include "VarnuIOS/player/SubtitlePictures.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <string_view>
#include <utility>

#include "Platform/UI/BitmapEncoding.h"

namespace varnu {

namespace {

std::string encodeSubtitlePNG(const platform::CGImage& image) {
    const std::size_t width = image.width(), height = image.height();
    std::string raw;
    raw.reserve((width * 4 + 1) * height);
    const auto& pixels = image.pixels();
    for (std::size_t y = 0; y < height; ++y) {
        // Every PNG row starts with a filter type byte, and 0 means unfiltered. It is the + 1 in
        // the reserved size.
        raw.push_back('\0');
        // Source rows are stepped by their own stride, which may be wider than width * 4; the
        // output rows are packed.
        const std::uint8_t* row = pixels.data() + y * image.bytesPerRow();
        for (std::size_t x = 0; x < width; ++x) {
            const std::uint8_t* p = row + x * 4;
            const unsigned alpha = p[3];
            // The engine's bitmaps are premultiplied; PNG keeps straight alpha.
            for (int c = 0; c < 3; ++c) {
                // Adding alpha / 2 rounds to nearest: 64 at alpha 128 gives (16320 + 64) / 128 =
                // 128. The limit of 255 covers a colour larger than its alpha, and alpha 0 is
                // handled apart to avoid dividing by zero.
                const unsigned value = alpha == 0 ? 0 : std::min(255u, (p[c] * 255u + alpha / 2) / alpha);
                raw.push_back(static_cast<char>(value));
            }
            raw.push_back(static_cast<char>(alpha));
        }
    }
    return platform::ui::encodedRGBAPNG(width, height, 8, raw);
}

platform::ui::RecentBitmaps& recentSubtitlePictures() {
    static platform::ui::RecentBitmaps recent(subtitlePictureMemoCount);
    return recent;
}

// The sRGB curve extended to any sign and past 1 (as the extended sRGB space is), to linear light.
double subtitleLinearFromSRGB(double value) {
    // The curve runs on the magnitude and the sign is put back after, because std::pow of a
    // negative base with exponent 2.4 is NaN.
    const double magnitude = std::abs(value);
    const double linear = magnitude <= 0.04045 ? magnitude / 12.92 : std::pow((magnitude + 0.055) / 1.055, 2.4);
    return value < 0 ? -linear : linear;
}

// SMPTE ST 2084 of an absolute luminance in cd/m².
double subtitlePQFromNits(double nits) {
    constexpr double m1 = 2610.0 / 16384, m2 = 2523.0 / 4096 * 128, c1 = 3424.0 / 4096, c2 = 2413.0 / 4096 * 32,
                     c3 = 2392.0 / 4096 * 32;
    // PQ ends at 10000 cd/m², so brighter light is held at code 1.
    const double y = std::clamp(nits / 10000.0, 0.0, 1.0);
    const double p = std::pow(y, m1);
    return std::pow((c1 + c2 * p) / (1 + c3 * p), m2);
}

// Linear 1.0 is scaled to this luminance, which PQ encodes as about 0.58, leaving the codes above
// it for brightened cues.
constexpr double kSubtitleStandardWhiteNits = 203;  // ITU-R BT.2408 reference white

}  // namespace

std::shared_ptr<const platform::ui::Bitmap> subtitlePicture(const std::shared_ptr<const platform::CGImage>& image) {
    if (!image) return nullptr;
    if (auto held = recentSubtitlePictures().find(image)) return held;
    auto bytes = encodeSubtitlePNG(*image);
    // A failed encoding is not remembered, so the next call tries again.
    if (bytes.empty()) return nullptr;
    auto picture = std::make_shared<const platform::ui::Bitmap>(
        platform::ui::Bitmap{"image/png", std::move(bytes), static_cast<int>(image->width()),
                             static_cast<int>(image->height())});
    return recentSubtitlePictures().keep(image, std::move(picture));
}

std::uint16_t halfFromFloat(float value) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    const std::uint32_t sign = (bits >> 16) & 0x8000u;
    const std::uint32_t exponent = (bits >> 23) & 0xFFu;
    std::uint32_t mantissa = bits & 0x7FFFFFu;
    // A NaN sets a mantissa bit explicitly, since shifting its payload down could leave zero,
    // which would read as infinity.
    if (exponent == 0xFF) return static_cast<std::uint16_t>(sign | 0x7C00u | (mantissa ? 0x200u : 0));
    // Moves the exponent from bias 127 to bias 15: 1.0 has 127, becomes 15 and ends as 0x3C00.
    const int unbiased = static_cast<int>(exponent) - 127 + 15;
    if (unbiased >= 31) return static_cast<std::uint16_t>(sign | 0x7C00u);  // too large: infinity
    if (unbiased <= 0) {
        if (unbiased < -10) return static_cast<std::uint16_t>(sign);  // below the smallest subnormal
        mantissa |= 0x800000u;
        // The implicit leading 1 was made explicit above, so the shift, from 14 to 24, yields
        // units of 2^-24. For 2^-24 itself the shift is 23 and the result is 1. Rounding 0x3FF up
        // gives 0x400, the smallest normal half.
        const int shift = 14 - unbiased;
        std::uint32_t half = mantissa >> shift;
        const std::uint32_t rest = mantissa & ((1u << shift) - 1), halfway = 1u << (shift - 1);
        if (rest > halfway || (rest == halfway && (half & 1u))) ++half;
        return static_cast<std::uint16_t>(sign | half);
    }
    std::uint32_t half = (static_cast<std::uint32_t>(unbiased) << 10) | (mantissa >> 13);
    const std::uint32_t rest = mantissa & 0x1FFFu;
    // A tie goes to the even neighbour. 65520 lies halfway above the largest half, 0x7BFF, which
    // is odd, so it becomes 0x7C00, infinity.
    if (rest > 0x1000u || (rest == 0x1000u && (half & 1u))) ++half;  // may carry into the exponent: correct
    return static_cast<std::uint16_t>(sign | half);
}

float floatFromHalf(std::uint16_t half) {
    const std::uint32_t sign = static_cast<std::uint32_t>(half & 0x8000u) << 16;
    const std::uint32_t exponent = (half >> 10) & 0x1Fu;
    std::uint32_t mantissa = half & 0x3FFu;
    if (exponent == 0) {
        if (mantissa == 0) return std::bit_cast<float>(sign);
        // Subnormal: value = mantissa × 2^-24.
        const float magnitude = static_cast<float>(mantissa) * 0x1p-24f;
        return sign ? -magnitude : magnitude;
    }
    if (exponent == 31) return std::bit_cast<float>(sign | 0x7F800000u | (mantissa << 13));
    return std::bit_cast<float>(sign | ((exponent + 127 - 15) << 23) | (mantissa << 13));
}

std::string encodeExtendedRangePNG(const ExtendedRangeBitmap& bitmap) {
    // component() indexes without a check, so a buffer too short for the stated size is turned
    // away here.
    if (bitmap.width == 0 || bitmap.height == 0 || bitmap.rgba.size() < bitmap.width * bitmap.height * 4) return {};
    std::string raw;
    raw.reserve((bitmap.width * 8 + 1) * bitmap.height);
    auto push16 = [&raw](double unit) {
        // PNG stores 16-bit samples with the high byte first, hence the order of the two pushes.
        const auto value = static_cast<std::uint16_t>(std::lround(std::clamp(unit, 0.0, 1.0) * 65535));
        raw.push_back(static_cast<char>(value >> 8));
        raw.push_back(static_cast<char>(value & 0xFF));
    };
    for (std::size_t y = 0; y < bitmap.height; ++y) {
        raw.push_back('\0');
        for (std::size_t x = 0; x < bitmap.width; ++x) {
            for (int c = 0; c < 3; ++c) {
                const double linear = subtitleLinearFromSRGB(bitmap.component(x, y, c));
                // Negative linear values, which extended sRGB permits, are cut to 0 before the PQ
                // step.
                push16(subtitlePQFromNits(std::max(linear, 0.0) * kSubtitleStandardWhiteNits));
            }
            push16(bitmap.component(x, y, 3));
        }
    }
    // cICP: BT.709 primaries (1), PQ transfer (16), RGB (0), full range (1).
    return platform::ui::encodedRGBAPNG(bitmap.width, bitmap.height, 16, raw, std::string_view("\x01\x10\x00\x01", 4));
}

}  // namespace varnu
