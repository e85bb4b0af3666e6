/*
 * Turns downloaded bytes into a Bitmap by checking the byte count, then the header, then the sides
 * and pixel count, so the bytes are copied only once every check has passed.
 */
#include "Platform/UI/BitmapDecoding.h"

#include <cstdint>

#include "Platform/Foundation/PictureHead.h"

namespace platform::ui {
namespace {

bool withinBounds(const PictureHead& h, const BitmapBounds& bounds) {
    // Widening before the multiplication keeps 65536 × 65536 at 4294967296; in 32 bits it would
    // wrap to 0 and pass the limit.
    return h.width >= 1 && h.height >= 1 && h.width <= bounds.maximumSide && h.height <= bounds.maximumSide &&
           std::uint64_t{h.width} * h.height <= bounds.maximumPixels;
}

}  // namespace

std::shared_ptr<const Bitmap> decodeBitmap(const Data& bytes, const BitmapBounds& bounds) {
    if (bytes.size() > bounds.maximumBytes) return nullptr;
    const auto found = pictureHead(bytes);
    if (!found || !withinBounds(*found, bounds)) return nullptr;
    auto bitmap = std::make_shared<Bitmap>();
    bitmap->mimeType = found->mimeType;
    bitmap->pixelWidth = static_cast<int>(found->width);
    bitmap->pixelHeight = static_cast<int>(found->height);
    bitmap->bytes.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());  // one copy, not a byte loop
    return bitmap;
}

}  // namespace platform::ui
