#pragma once
// Decides whether downloaded bytes are a picture the window can show (PNG, JPEG, GIF or a still
// WebP with a readable size) within the caller's bounds, and wraps them for an Image node. Only
// the container's header is read, through a checked cursor: nothing is decoded for bytes that fail,
// and the browser that draws the page decodes the rest. Pure; any thread.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "Platform/Foundation/Data.h"
#include "Platform/UI/Bitmap.h"

namespace platform::ui {

struct BitmapBounds {
    std::size_t maximumBytes = 0;
    std::uint32_t maximumSide = 0;    // pixels, each side
    std::uint64_t maximumPixels = 0;  // width × height
};

// The picture, or null when the bytes are no picture of a known format (an animated WebP counts
// as none) or pass a bound.
std::shared_ptr<const Bitmap> decodeBitmap(const Data& bytes, const BitmapBounds& bounds);

}  // namespace platform::ui
