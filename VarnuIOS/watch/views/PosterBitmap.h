#pragma once
// The window's form of a decoded poster: the cache keeps posters as RGBA rows, the window shows
// encoded pictures (served to the page by content hash). posterBitmap() takes the file the server
// sent when the cache kept it (JPEG, PNG or WebP shown as received), else encodes the poster as PNG
// once; it hands the same picture back while it stays among the most recently asked (so the page
// keeps one address per poster and nothing is encoded again as cards come and go). Thread-safe;
// the encoding is CPU work for the shared pool, not for the main executor.
#include <cstddef>
#include <memory>

#include "Platform/Foundation/Data.h"
#include "Platform/UI/Bitmap.h"

namespace varnu {

struct PosterImage;

// The poster's RGBA rows as a PNG file (8-bit RGBA, no interlace); empty for an image without
// pixels or whose rows are shorter than its width.
platform::Data encodePosterPNG(const PosterImage& image);

// The poster as a picture for an Image node; null for an image that cannot be encoded.
std::shared_ptr<const platform::ui::Bitmap> posterBitmap(const std::shared_ptr<const PosterImage>& image);

// The picture posterBitmap() made of the poster lately, without encoding anything; null when it
// holds none (a view seeds its first frame with it).
std::shared_ptr<const platform::ui::Bitmap> encodedPosterBitmap(const std::shared_ptr<const PosterImage>& image);

// How many encoded posters posterBitmap() keeps for reuse.
inline constexpr std::size_t posterBitmapMemoCount = 64;

}  // namespace varnu
