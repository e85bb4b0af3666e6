#pragma once
// The 80 mascot pictures of the floating menu's toggle, looked up by name as the app's bundled
// images are ("FloatingIcon_<theme>_L<n>_R<m>", n and m from 0 to 3). The app's own artwork: one
// drawing per theme (drawn as SVG in the source) with three badge places on each side, the lit
// ones coloured (chat on the left, games on the right), rasterised once per name into a 152-pixel
// PNG (the 76-point frame at twice the points) through gdk-pixbuf's SVG loader. Thread-safe; a
// picture is made on first use and kept for the process.
#include <memory>
#include <string>
#include <string_view>

#include "Platform/UI/Bitmap.h"

namespace varnu {

// The picture of `name`, or null for a name of no picture (or when the SVG loader is missing).
std::shared_ptr<const platform::ui::Bitmap> navigationMascotPicture(std::string_view name);
// The drawing behind a picture name, as SVG text; empty for a name of no picture.
std::string navigationMascotSVG(std::string_view name);

}  // namespace varnu
