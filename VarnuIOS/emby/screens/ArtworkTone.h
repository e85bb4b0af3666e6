#pragma once
// The tone of a picture: the dark, muted colour a page takes from its artwork (the detail page's
// background in dark appearance). The picture is drawn stretched over 24 × 24 pixels; every pixel
// that is mostly opaque and neither near black nor near white votes for a bucket of its colour
// (seven steps per component); the fullest bucket's average colour keeps its hue with its
// saturation scaled by 0.7 (at most 0.6) and its brightness by 0.25 (between 0.08 and 0.2). A
// picture without pixels, or whose pixels all abstain, gives the fixed tone sRGB (7, 17, 29).
// Pure; any thread.
#include "Platform/UI/Color.h"

namespace varnu {

struct PosterImage;

// The fixed tone: sRGB (7, 17, 29), opaque.
const platform::ui::Color& fallbackArtworkTone();

platform::ui::Color accentColor(const PosterImage& image);

}  // namespace varnu
