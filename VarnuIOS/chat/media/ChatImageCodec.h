#pragma once
// The one small layer between chat media and FFmpeg's image decoders: it turns the bytes of a PNG
// (also animated), JPEG, GIF or WebP picture into RGBA frames scaled to fit a longest side, and
// encodes a frame as PNG for the window. Limits come first: bytes over the cap are refused unread,
// the container is chosen by its signature (no probing of other formats), a PNG whose chunks declare
// more bytes than the file holds is refused before FFmpeg sees it (its readers allocate what a
// chunk declares), and every decoder is told the pixel cap, so a picture that declares more pixels
// is refused at its header, before any pixel is decoded or allocated. Pure functions; any thread (callers keep them off the main one).
#include <cstddef>
#include <cstdint>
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
};

struct ChatImageFrames {
    std::size_t sourceFrameCount = 0;           // frames the file holds (before the frame cap)
    std::vector<ChatImage> frames;              // the first frames (at most maximumFrames) that decoded
    std::vector<std::optional<double>> gifDelays;  // per frame: the GIF's own delay in seconds; none for other formats
};

// Decodes the first frames; `maximumPixelSizeFor(sourceFrameCount)` gives the longest side frames
// are scaled down to (never up). A frame that does not decode is skipped. None when the bytes are
// over the cap, of no known container, declare too many pixels, or hold no decodable frame.
std::optional<ChatImageFrames> decodeChatImage(const platform::Data& bytes, int (*maximumPixelSizeFor)(std::size_t sourceFrameCount),
                                               const ChatImageLimits& limits = {});

// The frame as a PNG file; empty when encoding fails.
platform::Data encodeChatImagePNG(const ChatImage& image);

}  // namespace varnu
