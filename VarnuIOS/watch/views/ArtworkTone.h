#pragma once
// The tone of a picture: the dark, muted colour a page takes from its artwork (the detail page's
// background in dark appearance). The picture is drawn stretched over 24 × 24 pixels; every pixel
// that is mostly opaque and neither near black nor near white votes for a bucket of its colour
// (seven steps per component); the fullest bucket's average colour keeps its hue with its
// saturation scaled by 0.7 (at most 0.6) and its brightness by 0.25 (between 0.08 and 0.2). A
// picture without pixels, or whose pixels all abstain, gives the fixed tone sRGB (7, 17, 29).
//
// The backdrop of a picture: a small blurred copy laid behind content. The picture is scaled so
// that its long side is 96 pixels (each pixel the average of the picture's pixels under it), its
// edge pixels extended outwards so the borders neither darken nor fade, blurred with a Gaussian of
// 5 pixels' standard deviation, and cut back to the scaled size.
//
// Pure; any thread.
#include <memory>

#include "Platform/UI/Color.h"

namespace varnu {

struct PosterImage;

// The fixed tone: sRGB (7, 17, 29), opaque.
const platform::ui::Color& fallbackArtworkTone();

platform::ui::Color accentColor(const PosterImage& image);

// The blurred backdrop (RGBA, at most 96 pixels on its long side); null for a picture without
// pixels.
std::shared_ptr<PosterImage> blurredBackdrop(const PosterImage& image);

}  // namespace varnu
