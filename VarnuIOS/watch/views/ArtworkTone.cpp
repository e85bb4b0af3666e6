/*
 * Reduces a decoded RGBA picture to two things: a single dark colour, or a small blurred copy.
 * Both entry points check the buffer with hasPixels before reading it and then work in doubles
 * from 0 to 1 with colour multiplied by alpha. The tone goes from votes in colour buckets through
 * HSB, where it is muted, and back to sRGB. The backdrop goes from an averaging downscale through
 * two blur passes to bytes with the alpha divided out again. Nothing is kept between calls except
 * the constant fallback colour.
 */
#include "VarnuIOS/watch/views/ArtworkTone.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "VarnuIOS/emby/library/EmbyPosterImageCache.h"

namespace varnu {

using platform::ui::Color;

namespace {

// Cells along each axis of the sampling grid, so at most 576 pixels vote however large the picture
// is.
constexpr int side = 24;

// The votes for one coarse colour: the sums divided by count give the average, which is finer than
// the bucket's own step.
struct Bucket {
    int count = 0;
    double red = 0, green = 0, blue = 0;
};

// All three run from 0 to 1; hue is a fraction of the full turn, and a grey keeps hue 0.
struct HSB {
    double hue = 0, saturation = 0, brightness = 0;
};

// Hue is found in sixths of the turn, offset by which component is highest, then divided by 6. For
// (0.2, 0.4, 0.4) green is tested before blue, so the hue is (2 + 0.2 / 0.2) / 6 = 0.5, with
// saturation 0.5 and brightness 0.4.
HSB hsbOf(double r, double g, double b) {
    const double high = std::max({r, g, b});
    const double low = std::min({r, g, b});
    const double delta = high - low;
    HSB out;
    out.brightness = high;
    out.saturation = high > 0 ? delta / high : 0;
    if (delta > 0) {
        double hue;
        if (high == r) hue = (g - b) / delta;
        else if (high == g) hue = 2 + (b - r) / delta;
        else hue = 4 + (r - g) / delta;
        hue /= 6;
        // Negative when red is highest and blue exceeds green: (1, 0, 0.5) gives -0.083, which
        // wraps to 0.917.
        if (hue < 0) hue += 1;
        out.hue = hue;
    }
    return out;
}

// The inverse of hsbOf. The remainder by 6 sends a hue of exactly 1 to sector 0, the same red as
// hue 0. Hue 0.5, saturation 0.35 and brightness 0.1 fall in sector 3 with f = 0 and give (0.065,
// 0.1, 0.1).
Color colorOf(const HSB& hsb) {
    const double h = hsb.hue * 6;
    const int sector = static_cast<int>(std::floor(h)) % 6;
    const double f = h - std::floor(h);
    const double v = hsb.brightness, s = hsb.saturation;
    const double p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
    switch (sector) {
        case 0: return Color::srgb(v, t, p);
        case 1: return Color::srgb(q, v, p);
        case 2: return Color::srgb(p, v, t);
        case 3: return Color::srgb(p, q, v);
        case 4: return Color::srgb(t, p, v);
        default: return Color::srgb(v, p, q);
    }
}

// The dimensions are tested first because a height of 0 would make the cast of height - 1 a huge
// number. The last row needs only its pixels, not the padding up to bytesPerRow.
bool hasPixels(const PosterImage& image) {
    return image.width > 0 && image.height > 0 && image.bytesPerRow >= static_cast<std::size_t>(image.width) * 4 &&
           image.pixels.size() >= image.bytesPerRow * static_cast<std::size_t>(image.height - 1) +
                                      static_cast<std::size_t>(image.width) * 4;
}

constexpr int backdropSide = 96;
// Measured in pixels of the scaled copy, so the blur looks equally strong whatever the size of the
// source picture.
constexpr double backdropSigma = 5;

// One pass of the blur along rows (or, transposed, columns) of a plane of four-channel doubles,
// the edge samples repeated beyond the border.
void blurPass(const std::vector<double>& from, std::vector<double>& to, int width, int height, bool alongRows,
              const std::vector<double>& kernel) {
    // The kernel must have an odd length, with its middle weight at index radius. The two planes
    // must be different buffers, since later samples still read the unblurred neighbours.
    const int radius = static_cast<int>(kernel.size() / 2);
    const int length = alongRows ? width : height;
    const int lines = alongRows ? height : width;
    for (int line = 0; line < lines; ++line) {
        for (int at = 0; at < length; ++at) {
            double sum[4] = {0, 0, 0, 0};
            for (int k = -radius; k <= radius; ++k) {
                const int source = std::clamp(at + k, 0, length - 1);
                const int x = alongRows ? source : line, y = alongRows ? line : source;
                const double weight = kernel[static_cast<std::size_t>(k + radius)];
                const double* pixel = &from[(static_cast<std::size_t>(y) * width + x) * 4];
                for (int c = 0; c < 4; ++c) sum[c] += pixel[c] * weight;
            }
            const int x = alongRows ? at : line, y = alongRows ? line : at;
            double* out = &to[(static_cast<std::size_t>(y) * width + x) * 4];
            for (int c = 0; c < 4; ++c) out[c] = sum[c];
        }
    }
}

}  // namespace

// A 1000 × 1500 picture has scale 0.064 and becomes 64 × 96. A very thin one, such as 2000 × 5,
// would round to height 0, so each side is held at 1 or more.
std::shared_ptr<PosterImage> blurredBackdrop(const PosterImage& image) {
    if (!hasPixels(image)) return nullptr;
    const double scale = static_cast<double>(backdropSide) / std::max(image.width, image.height);
    const int width = std::max(1, static_cast<int>(std::lround(image.width * scale)));
    const int height = std::max(1, static_cast<int>(std::lround(image.height * scale)));
    // Scaled: each pixel the average of the source pixels it covers (the nearest one when the
    // picture is smaller than the backdrop). Colours are averaged premultiplied, so transparent
    // pixels lend no colour.
    std::vector<double> plane(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        const int y0 = y * image.height / height;
        // At least one source row is covered even when scaling up: at 48 rows to 96, y = 0 would
        // otherwise span 0 to 0 and the average would divide by zero.
        const int y1 = std::max(y0 + 1, (y + 1) * image.height / height);
        for (int x = 0; x < width; ++x) {
            const int x0 = x * image.width / width;
            const int x1 = std::max(x0 + 1, (x + 1) * image.width / width);
            double sum[4] = {0, 0, 0, 0};
            for (int sy = y0; sy < y1; ++sy) {
                const std::uint8_t* row = image.pixels.data() + static_cast<std::size_t>(sy) * image.bytesPerRow;
                for (int sx = x0; sx < x1; ++sx) {
                    const std::uint8_t* p = row + static_cast<std::size_t>(sx) * 4;
                    const double alpha = p[3] / 255.0;
                    for (int c = 0; c < 3; ++c) sum[c] += p[c] / 255.0 * alpha;
                    sum[3] += alpha;
                }
            }
            // Transparent pixels count too, so a cell that is half opaque and half transparent
            // gets alpha 0.5.
            const double count = static_cast<double>((y1 - y0) * (x1 - x0));
            double* out = &plane[(static_cast<std::size_t>(y) * width + x) * 4];
            for (int c = 0; c < 4; ++c) out[c] = sum[c] / count;
        }
    }
    // Three standard deviations to each side: a radius of 15 and 31 weights.
    const int radius = static_cast<int>(std::ceil(backdropSigma * 3));
    std::vector<double> kernel(static_cast<std::size_t>(radius * 2 + 1));
    double total = 0;
    for (int k = -radius; k <= radius; ++k) {
        total += kernel[static_cast<std::size_t>(k + radius)] = std::exp(-(k * k) /
                                                                         (2 * backdropSigma * backdropSigma));
    }
    // Weights that sum to 1 leave a flat area at its own brightness and alpha.
    for (auto& weight : kernel) weight /= total;
    std::vector<double> across(plane.size());
    // A Gaussian splits into a pass along rows and one along columns, costing 31 + 31 samples per
    // pixel instead of 31 × 31. The second pass writes back into plane, which is read below.
    blurPass(plane, across, width, height, true, kernel);
    blurPass(across, plane, width, height, false, kernel);

    auto backdrop = std::make_shared<PosterImage>();
    backdrop->width = width;
    backdrop->height = height;
    backdrop->bytesPerRow = static_cast<std::size_t>(width) * 4;
    backdrop->pixels.resize(backdrop->bytesPerRow * static_cast<std::size_t>(height));
    auto byte = [](double value) { return static_cast<std::uint8_t>(std::lround(std::clamp(value, 0.0, 1.0) * 255)); };
    // Divides the alpha out again: a premultiplied 0.25 at alpha 0.5 becomes 0.5, stored as 128. A
    // fully transparent pixel becomes black, which avoids dividing by zero.
    for (std::size_t i = 0; i < plane.size(); i += 4) {
        const double alpha = plane[i + 3];
        for (int c = 0; c < 3; ++c)
            backdrop->pixels[i + static_cast<std::size_t>(c)] = byte(
                alpha > 0 ? plane[i + static_cast<std::size_t>(c)] / alpha : 0);
        backdrop->pixels[i + 3] = byte(alpha);
    }
    return backdrop;
}

const Color& fallbackArtworkTone() {
    static const Color tone = Color::srgb(7 / 255.0, 17 / 255.0, 29 / 255.0);
    return tone;
}

Color accentColor(const PosterImage& image) {
    if (!hasPixels(image)) return fallbackArtworkTone();
    // Eight values for each of three components, so a key is a three-digit octal number.
    std::array<Bucket, 512> buckets{};
    int best = -1;
    for (int y = 0; y < side; ++y) {
        // Each of the 24 × 24 cells samples the picture's pixel under its centre (the picture
        // stretched over the grid, its aspect ratio not kept).
        const auto row = static_cast<std::size_t>((y * 2 + 1) * image.height / (side * 2));
        for (int x = 0; x < side; ++x) {
            const auto column = static_cast<std::size_t>((x * 2 + 1) * image.width / (side * 2));
            const std::uint8_t* pixel = image.pixels.data() + row * image.bytesPerRow + column * 4;
            const int alpha = pixel[3];
            if (alpha < 101) continue;
            // Components as a premultiplied bitmap holds them.
            const double r = pixel[0] * alpha / 255 / 255.0;
            // The first division is between integers and drops the fraction: 200 at alpha 128
            // gives 100, then about 0.39.
            const double g = pixel[1] * alpha / 255 / 255.0;
            const double b = pixel[2] * alpha / 255 / 255.0;
            const double high = std::max({r, g, b});
            // Only the brightest component is tested, so a full-strength pure red abstains just as
            // white does.
            if (!(high > 0.09 && high < 0.96)) continue;
            // For (0.5, 0.3, 0.1) the steps are 3, 2 and 0, and the key is 3 * 64 + 2 * 8 + 0 =
            // 208.
            const int key = static_cast<int>(r * 7) * 64 + static_cast<int>(g * 7) * 8 + static_cast<int>(b * 7);
            Bucket& bucket = buckets[static_cast<std::size_t>(key)];
            ++bucket.count;
            bucket.red += r;
            bucket.green += g;
            bucket.blue += b;
            // Strictly greater, so on a tie the bucket that reached the count first stays the
            // winner.
            if (best < 0 || bucket.count > buckets[static_cast<std::size_t>(best)].count) best = key;
        }
    }
    if (best < 0) return fallbackArtworkTone();
    const Bucket& winner = buckets[static_cast<std::size_t>(best)];
    // A winner has at least one vote, so the divisions are defined.
    HSB hsb = hsbOf(winner.red / winner.count, winner.green / winner.count, winner.blue / winner.count);
    hsb.saturation = std::min(hsb.saturation * 0.7, 0.6);
    // The limits take hold for averages darker than 0.32, which all get 0.08, and brighter than
    // 0.8, which all get 0.2.
    hsb.brightness = std::min(std::max(hsb.brightness * 0.25, 0.08), 0.2);
    return colorOf(hsb);
}

}  // namespace varnu
