/*
 * Sorts FFmpeg pixel formats into plane layouts, with no result for the rest.
 */
#include "Platform/FFmpeg/FFmpegPictureLayout.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace platform::ffmpeg {

std::optional<Planar420Layout> planar420Layout(int pixelFormat) {
    switch (pixelFormat) {
        case AV_PIX_FMT_YUV420P:
        // Both formats share one plane arrangement; they differ in colour range, which the result
        // doesn't carry.
        case AV_PIX_FMT_YUVJ420P: return Planar420Layout::yuv420p8;
        case AV_PIX_FMT_YUV420P10LE: return Planar420Layout::yuv420p10le;
        case AV_PIX_FMT_NV12: return Planar420Layout::nv12;
        case AV_PIX_FMT_P010LE: return Planar420Layout::p010le;
        default: return std::nullopt;
    }
}

}  // namespace platform::ffmpeg
