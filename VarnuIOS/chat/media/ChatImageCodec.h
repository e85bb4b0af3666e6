#pragma once
// The one small layer between chat media and the image decoders: it turns the bytes of a PNG
// (also animated), JPEG, GIF or WebP (also animated) picture into RGBA frames scaled to fit a
// longest side with each frame's own delay, and encodes a frame as PNG or JPEG. FFmpeg decodes
// every format but animated WebP, which FFmpeg 5.1 does not read: libwebp's animation decoder does.
// Limits come first: bytes over the cap are refused unread, the container is chosen by its
// signature (no probing of other formats), a PNG whose chunks declare more bytes than the file
// holds is refused before FFmpeg sees it (its readers allocate what a chunk declares), every
// decoder is told the pixel cap, so a picture that declares more pixels is refused at its header
// (an animated WebP at its canvas), before any pixel is decoded or allocated. Pure functions; any
// thread (callers keep them off the main one).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "Platform/Foundation/Data.h"

namespace varnu {

// One decoded picture: 4 bytes per pixel (red, green, blue, alpha; straight alpha), rows packed.
struct ChatImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

struct ChatImageLimits {
    std::size_t maximumBytes = 4 * 1024 * 1024;
    std::int64_t maximumFramePixels = 40'000'000;  // what one frame may declare (width × height)
    std::size_t maximumFrames = 60;
    // What the frames decoded may hold together: each frame of an animation is its whole canvas
    // once decoded, so one on a huge canvas shows its first frames only (the budget holds 60 frames
    // of 2560 × 1040, and always one frame).
    std::int64_t maximumDecodedPixels = 160'000'000;
};

struct ChatImageFrames {
    std::size_t sourceFrameCount = 0;  // frames the file holds (before the frame cap)
    std::vector<ChatImage> frames;     // the first frames (maximumFrames and the pixel budget) that decoded
    // Per frame: how long it shows, in seconds, as the animation says (a GIF's delay, an animated
    // PNG's or WebP's frame duration); none for a still or an animation that gives none.
    std::vector<std::optional<double>> delays;
};

// Decodes the first frames; `maximumPixelSizeFor(sourceFrameCount)` gives the longest side frames
// are scaled down to (never up). A frame that does not decode is skipped. None when the bytes are
// over the cap, of no known container, declare too many pixels, or hold no decodable frame.
std::optional<ChatImageFrames> decodeChatImage(
    const platform::Data& bytes, const std::function<int(std::size_t sourceFrameCount)>& maximumPixelSizeFor,
    const ChatImageLimits& limits = {});

// The first frame alone, scaled to fit `maximumSide` (never enlarged), its stored orientation
// applied: what a picked photo or a wallpaper is made from. None as decodeChatImage.
std::optional<ChatImage> decodeChatImageThumbnail(const platform::Data& bytes, int maximumSide,
                                                  const ChatImageLimits& limits);

// A still PNG decoded straight down to `width` × `height` (at most its own size), a row at a time:
// each pixel is the average of the source pixels that fall on it (their colours weighted by their
// alpha), and what is held at once is one source row and the result, however large the source (an
// interlaced one, whose seven passes each cover the whole picture, keeps the sums of every result
// row: 40 bytes a result pixel). A poster of the largest size costs megabytes here, where a whole
// decode holds it all (400 MB). None when the bytes are no still PNG, declare more than the
// limits' pixels, or do not decode to their last row.
std::optional<ChatImage> decodeChatPNGShrunk(const platform::Data& bytes, int width, int height,
                                             const ChatImageLimits& limits);
// A still WebP decoded straight down to `width` × `height` (at most its own size) by libwebp's
// scaling decode: a lossy one is read a few rows at a time into the result (a lossless one is
// still decoded whole inside libwebp). None when the bytes are no still WebP within the limits or
// do not decode to their end.
std::optional<ChatImage> decodeChatWebPShrunk(const platform::Data& bytes, int width, int height,
                                              const ChatImageLimits& limits);
// A GIF's first frame decoded straight down to `width` × `height` (at most its canvas, which is its
// screen or the frame's extent where that reaches past it): the frame's rows, as giflib decodes
// them, are added into the result's bins one at a time (all the result's bins at once for an
// interlaced frame), so no canvas is ever held, only one row of the frame's indexes.
// `sourceFrameCount` is 2 when another frame follows (only the records up to it are read). None
// when the bytes are no GIF, declare more than the limits' pixels (known from the frame's
// descriptor, before any decode), or their codes fail or end before the frame's last row.
std::optional<ChatImageFrames> decodeChatGIFShrunk(const platform::Data& bytes, int width, int height,
                                                   const ChatImageLimits& limits);
// Whether decodeChatPNGShrunk reads the bytes: a PNG with no animation chunk before its image data
// (its chunks' heads alone are looked at).
bool isRowByRowPNG(const platform::Data& bytes);

// The frame as a PNG file; empty when encoding fails. `fast` trades size for speed (frames of an
// animation, encoded sixty at a time).
platform::Data encodeChatImagePNG(const ChatImage& image, bool fast = false);
// The frame as a baseline JPEG of `quality` (0 to 1, as the platform's JPEG quality); alpha is
// dropped. Empty when encoding fails.
platform::Data encodeChatImageJPEG(const ChatImage& image, double quality);

}  // namespace varnu
