#pragma once
// Turns one decoded PQ or HLG picture into an 8-bit BT.709 RGBA picture for stills: an FFmpeg
// filter graph linearises it (zscale, nominal peak 100 cd/m²), tone-maps with the Hable curve
// (tonemap, no desaturation), converts to BT.709 limited-range primaries, transfer and matrix and
// packs RGBA, scaled to the requested width with the height following the picture's pixel ratio
// (rounded to an even number). The graph is built and freed per picture. Any failure gives no
// picture (logged "[HDRToneMap] ..."), so the caller falls back to its next conversion.
//
// Stateless; any thread. The input frame stays the caller's; the result is the caller's.
#include <string>

#include "Platform/FFmpeg/FFmpegHandles.h"

struct AVFrame;

namespace halvex {

class HDRToneMap {
public:
    HDRToneMap() = delete;

    // The filter chain between the graph's source and sink for an output width.
    static std::string chain(int width);
    // An RGBA frame `width` pixels wide; none when the graph cannot be built or run.
    static platform::ffmpeg::Frame toneMapFrame(const AVFrame& frame, int width, int timeBaseNum, int timeBaseDen);
};

}  // namespace halvex
