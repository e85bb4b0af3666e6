/*
 * Derives a dark accent colour from a poster. accentColor() samples the picture on a small grid,
 * sorts the usable samples into coarse colour buckets and averages the fullest one. That average
 * goes through hsbOf(), is muted and darkened, and returns through colorOf(). A picture with an
 * inconsistent layout or no usable sample gives the fallback tone.
 */
#include "VarnuIOS/emby/screens/ArtworkTone.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "VarnuIOS/emby/library/EmbyPosterImageCache.h"

namespace varnu {

using platform::ui::Color;

namespace {

constexpr int side = 24;

// Holds sums, not averages; they are divided by the count only for the winning bucket.
struct Bucket {
    int count = 0;
    double red = 0, green = 0, blue = 0;
};

struct HSB {
    double hue = 0, saturation = 0, brightness = 0;
};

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
        // Reds leaning to blue come out negative and wrap round: (1, 0.2, 0.4) gives about -0.04,
        // stored as 0.96. Greys skip this block and keep hue 0.
        if (hue < 0) hue += 1;
        out.hue = hue;
    }
    return out;
}

Color colorOf(const HSB& hsb) {
    const double h = hsb.hue * 6;
    // The remainder maps a hue of exactly 1 back to the red sector.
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

}  // namespace

const Color& fallbackArtworkTone() {
    static const Color tone = Color::srgb(7 / 255.0, 17 / 255.0, 29 / 255.0);
    return tone;
}

Color accentColor(const PosterImage& image) {
    // The last row needs only its pixels, not the padding up to bytesPerRow, hence height - 1 full
    // rows plus one row of pixels.
    if (image.width <= 0 || image.height <= 0 || image.bytesPerRow < static_cast<std::size_t>(image.width) * 4 ||
        image.pixels.size() < image.bytesPerRow * static_cast<std::size_t>(image.height - 1) +
                                  static_cast<std::size_t>(image.width) * 4) {
        return fallbackArtworkTone();
    }
    std::array<Bucket, 512> buckets{};
    int best = -1;
    for (int y = 0; y < side; ++y) {
        // Each of the 24 × 24 cells samples the picture's pixel under its centre (the picture
        // stretched over the grid, its aspect ratio not kept).
        const auto row = static_cast<std::size_t>((y * 2 + 1) * image.height / (side * 2));
        for (int x = 0; x < side; ++x) {
            // For a width of 480 the columns run from 10 to 470, so the index stays inside the
            // row.
            const auto column = static_cast<std::size_t>((x * 2 + 1) * image.width / (side * 2));
            const std::uint8_t* pixel = image.pixels.data() + row * image.bytesPerRow + column * 4;
            const int alpha = pixel[3];
            if (alpha < 101) continue;
            // Components as a premultiplied bitmap holds them.
            const double r = pixel[0] * alpha / 255 / 255.0;
            const double g = pixel[1] * alpha / 255 / 255.0;
            const double b = pixel[2] * alpha / 255 / 255.0;
            const double high = std::max({r, g, b});
            // Judged by the strongest component, so near-black and near-white samples drop out,
            // and so does a fully bright pure colour.
            if (!(high > 0.09 && high < 0.96)) continue;
            // Three bits per component: (0.5, 0.3, 0.1) gives 3, 2 and 0, so key 208. Components
            // stay below 0.96, which keeps the key within the 512 buckets.
            const int key = static_cast<int>(r * 7) * 64 + static_cast<int>(g * 7) * 8 + static_cast<int>(b * 7);
            Bucket& bucket = buckets[static_cast<std::size_t>(key)];
            ++bucket.count;
            bucket.red += r;
            bucket.green += g;
            bucket.blue += b;
            // On a tie the bucket that reached the count first stays the best.
            if (best < 0 || bucket.count > buckets[static_cast<std::size_t>(best)].count) best = key;
        }
    }
    if (best < 0) return fallbackArtworkTone();
    const Bucket& winner = buckets[static_cast<std::size_t>(best)];
    HSB hsb = hsbOf(winner.red / winner.count, winner.green / winner.count, winner.blue / winner.count);
    hsb.saturation = std::min(hsb.saturation * 0.7, 0.6);
    // Brightness 0.8 becomes 0.2, while 0.2 would become 0.05 and is raised to 0.08.
    hsb.brightness = std::min(std::max(hsb.brightness * 0.25, 0.08), 0.2);
    return colorOf(hsb);
}

}  // namespace varnu
