#pragma once
// The avatar editor's photo: the source check of a picked file (at most 5 MiB; JPEG, PNG, a still
// WebP or a still HEIC/HEIF, one frame; 1 to 8192 pixels a side and at most 25,000,000 pixels; read
// from the container's header before anything is decoded, then decoded once; a HEIF photo is shown
// as a PNG of its pixels, since the window cannot draw HEIF), the crop geometry of the
// 240-point viewport (the shorter side fills it at zoom 1, zoom 1 to 3, the offset kept so the
// square stays covered) and the 512 × 512 PNG drawn from it (the whole square; the circle is only
// the display's mask). Pure; any thread (the decode and the render belong off the main executor).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Foundation/Data.h"
#include "Platform/UI/Bitmap.h"

namespace varnu {

// A checked and decoded photo: the file as picked (for the window to show) and its upright pixels.
struct AvatarPhoto {
    std::shared_ptr<const platform::ui::Bitmap> picture;  // the picked bytes (a HEIF's as PNG), as an Image shows them
    int width = 0, height = 0;                            // upright pixels (the file's orientation applied)
    std::vector<std::uint8_t> rgba;                       // width × height × 4, rows packed
};

struct AvatarCropOffset {
    double width = 0, height = 0;
    bool operator==(const AvatarCropOffset&) const = default;
};

struct AvatarCrop {
    static constexpr double viewport = 240;   // points: the square and its inscribed circle
    static constexpr int outputPixels = 512;  // the saved picture's side
    static constexpr double minimumZoom = 1, maximumZoom = 3;

    // The photo's bytes checked and decoded, or none (the editor's "请选择 5 MB 以内…" line).
    static std::optional<AvatarPhoto> validatedPhoto(const platform::Data& bytes);
    // s = max(240 / W, 240 / H) × zoom.
    static double scale(double width, double height, double zoom);
    // The offset kept within ±(s·W − 240) / 2 and ±(s·H − 240) / 2.
    static AvatarCropOffset clamped(AvatarCropOffset offset, double width, double height, double zoom);
    // The 512 × 512 PNG of the square the member saw, or none when it cannot be made.
    static std::optional<platform::Data> renderPNG(const AvatarPhoto& photo, double zoom, AvatarCropOffset offset);
};

}  // namespace varnu
