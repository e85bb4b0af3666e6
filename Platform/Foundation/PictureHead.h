#pragma once
// The kind and size a picture file declares in its head, read before any decoder sees it: PNG's
// IHDR, GIF's logical screen and first frame, WebP's VP8/VP8L/VP8X chunk, JPEG's first frame
// header. Only the head is read, never the picture data. Any thread.
#include <cstdint>
#include <optional>

#include "Platform/Foundation/Data.h"

namespace platform {

struct PictureHead {
    const char* mimeType;  // "image/png", "image/gif", "image/webp" or "image/jpeg"
    std::uint32_t width;
    std::uint32_t height;
};

// A still picture's head; none for any other file, an animated WebP, or a head cut short. A GIF
// counts as large as its first frame reaches when that frame reaches past the logical screen.
std::optional<PictureHead> pictureHead(const Data& bytes);

// A JPEG's first frame header (a marker may follow 0xFF fill bytes, as decoders read it); none for
// any other file or a head that holds none.
std::optional<PictureHead> jpegHead(const Data& bytes);

// An animated WebP's canvas, from its extended header ("VP8X" with the animation flag); none for
// any other file, a still WebP among them.
std::optional<PictureHead> animatedWebPHead(const Data& bytes);

}  // namespace platform
