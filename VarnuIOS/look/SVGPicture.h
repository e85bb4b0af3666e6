#pragma once
// A picture drawn as SVG by the app itself (never one that came from outside), rasterised once by
// gdk-pixbuf's SVG loader (librsvg) into a PNG of the given pixel size for an Image node. Null when
// the loader is missing or the drawing does not parse. Thread-safe; no caching (callers keep what
// they draw often).
#include <memory>
#include <string_view>

#include "Platform/UI/Bitmap.h"

namespace varnu {

std::shared_ptr<const platform::ui::Bitmap> rasterizedSVG(std::string_view svg, int pixelWidth, int pixelHeight);

}  // namespace varnu
