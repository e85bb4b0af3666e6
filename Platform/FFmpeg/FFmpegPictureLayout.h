#pragma once
// Which of the platform's 4:2:0 plane layouts a decoded FFmpeg picture has, by its pixel format:
// the one mapping the software decoder and the decompression session share when they repack a
// picture into a pixel buffer.
#include <optional>

#include "Platform/Media/PixelRepack.h"

namespace platform::ffmpeg {

// `pixelFormat` is an AVPixelFormat; none for a format that is not one of the layouts.
std::optional<Planar420Layout> planar420Layout(int pixelFormat);

}  // namespace platform::ffmpeg
