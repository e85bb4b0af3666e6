#pragma once
// One bitmap subtitle event of a 720 x 576 canvas encoded by FFmpeg's own encoder, for the suites
// that decode such events from packets or from a file.
#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <vector>

#include "Platform/FFmpeg/FFmpegHandles.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mem.h>
}

namespace halvex::testing {

// A rectangle of `width` x `height` at (100, 450) in four colours (clear, white, black, grey), white
// where `white(x, y)` holds within it and clear elsewhere, encoded by the encoder for `codec`; shown
// for `endMs` from `pts` (AV_TIME_BASE units).
inline std::vector<std::uint8_t> encodedBitmapSubtitle(AVCodecID codec, int width, int height,
                                                       const std::function<bool(int x, int y)>& white,
                                                       std::uint32_t endMs, std::int64_t pts) {
    const AVCodec* encoder = avcodec_find_encoder(codec);
    if (!encoder) throw std::runtime_error("no encoder");
    platform::ffmpeg::CodecContext context(avcodec_alloc_context3(encoder));
    context->width = 720;
    context->height = 576;
    context->time_base = AVRational{1, 90000};
    if (avcodec_open2(context.get(), encoder, nullptr) < 0) throw std::runtime_error("encoder open");
    AVSubtitle subtitle{};
    subtitle.num_rects = 1;
    subtitle.rects = static_cast<AVSubtitleRect**>(av_mallocz(sizeof(AVSubtitleRect*)));
    AVSubtitleRect* rect = subtitle.rects[0] = static_cast<AVSubtitleRect*>(av_mallocz(sizeof(AVSubtitleRect)));
    rect->type = SUBTITLE_BITMAP;
    rect->x = 100;
    rect->y = 450;
    rect->w = width;
    rect->h = height;
    rect->nb_colors = 4;
    rect->linesize[0] = rect->w;
    rect->data[0] = static_cast<std::uint8_t*>(av_mallocz(static_cast<std::size_t>(rect->w * rect->h)));
    rect->data[1] = static_cast<std::uint8_t*>(av_mallocz(AVPALETTE_SIZE));
    const std::uint32_t palette[4] = {0x00000000, 0xFFFFFFFF, 0xFF000000, 0xFF808080};
    std::memcpy(rect->data[1], palette, sizeof palette);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (white(x, y)) rect->data[0][y * rect->w + x] = 1;
    subtitle.end_display_time = endMs;
    subtitle.pts = pts;
    std::vector<std::uint8_t> out(1 << 20);
    const int size = avcodec_encode_subtitle(context.get(), out.data(), static_cast<int>(out.size()), &subtitle);
    avsubtitle_free(&subtitle);
    if (size <= 0) throw std::runtime_error("encode");
    out.resize(static_cast<std::size_t>(size));
    return out;
}

}  // namespace halvex::testing
