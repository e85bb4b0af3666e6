#pragma once
// The window's forms of subtitle bitmaps. The engine hands bitmap cues (PGS, DVB, VobSub) over as
// premultiplied 8-bit RGBA; the page shows encoded pictures served by content hash.
//
// - subtitlePicture(): the bitmap as an 8-bit PNG with straight alpha, encoded once per bitmap
//   while it stays among the most recently asked (a cue's bitmap is shown on every redraw of the
//   overlay, so it keeps one address and is never encoded again while on screen).
// - ExtendedRangeBitmap: a bitmap brightened by a gain in extended-range sRGB (components may exceed
//   1), half-float RGBA; its `picture` is what the page shows: a 16-bit PNG tagged (cICP) as PQ
//   with BT.709 primaries, standard white at 203 cd/m², so a browser on an HDR screen shows it above
//   standard white and one on an SDR screen tone-maps it.
//
// Pure functions and immutable values; any thread.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Media/CGImage.h"
#include "Platform/UI/Bitmap.h"

namespace varnu {

// The bitmap as a PNG picture for an Image node; null for an empty bitmap.
std::shared_ptr<const platform::ui::Bitmap> subtitlePicture(const std::shared_ptr<const platform::CGImage>& image);

// How many encoded subtitle pictures subtitlePicture() keeps for reuse.
inline constexpr std::size_t subtitlePictureMemoCount = 32;

// IEEE 754 half-precision conversions (round to nearest even; infinities and NaN kept).
std::uint16_t halfFromFloat(float value);
float floatFromHalf(std::uint16_t half);

// A bitmap in extended-range sRGB (the sRGB curve extended past 1), straight alpha, half floats in
// the order red, green, blue, alpha, rows packed.
struct ExtendedRangeBitmap {
    std::size_t width = 0, height = 0;
    std::vector<std::uint16_t> rgba;
    std::shared_ptr<const platform::ui::Bitmap> picture;  // the page's form (see above)

    // The component `channel` (0 red ... 3 alpha) of the pixel at (x, y).
    float component(std::size_t x, std::size_t y, int channel) const {
        return floatFromHalf(rgba[(y * width + x) * 4 + static_cast<std::size_t>(channel)]);
    }
};

// The PQ-tagged 16-bit PNG of an extended-range bitmap (its `picture`); empty when it has no pixels.
std::string encodeExtendedRangePNG(const ExtendedRangeBitmap& bitmap);

}  // namespace varnu
