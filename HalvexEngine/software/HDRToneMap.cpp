#include "HalvexEngine/software/HDRToneMap.h"

#include <algorithm>
#include <string>

#include "HalvexEngine/software/private/SoftwareHostText.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
}

namespace halvex {

using software_text::log;

std::string HDRToneMap::chain(int width) {
    return "zscale=w=" + std::to_string(width) +
           ":h=-2:t=linear:npl=100,tonemap=tonemap=hable:desat=0,zscale=p=bt709:t=bt709:m=bt709:r=tv,"
           "format=pix_fmts=rgba";
}

platform::ffmpeg::Frame HDRToneMap::toneMapFrame(const AVFrame& frame, int width, int timeBaseNum, int timeBaseDen) {
    platform::ffmpeg::FilterGraph graph(avfilter_graph_alloc());
    const AVFilter* bufferFilter = avfilter_get_by_name("buffer");
    const AVFilter* sinkFilter = avfilter_get_by_name("buffersink");
    if (!graph || !bufferFilter || !sinkFilter) return nullptr;
    const std::string arguments = "video_size=" + std::to_string(frame.width) + "x" + std::to_string(frame.height) +
                                  ":pix_fmt=" + std::to_string(frame.format) +
                                  ":time_base=" + std::to_string(timeBaseNum) + "/" + std::to_string(timeBaseDen) +
                                  ":pixel_aspect=" + std::to_string(std::max(frame.sample_aspect_ratio.num, 1)) + "/" +
                                  std::to_string(std::max(frame.sample_aspect_ratio.den, 1));
    // FFmpeg 5.1's buffer source has no colorspace or range options: zscale reads both (and the
    // transfer and primaries) from the frame itself.
    AVFilterContext* source = nullptr;
    AVFilterContext* sink = nullptr;
    const int sourceResult = avfilter_graph_create_filter(&source, bufferFilter, "in", arguments.c_str(), nullptr,
                                                          graph.get());
    const int sinkResult = avfilter_graph_create_filter(&sink, sinkFilter, "out", nullptr, nullptr, graph.get());
    if (sourceResult < 0 || sinkResult < 0 || !source || !sink) {
        log("[HDRToneMap] create_filter failed src=" + std::to_string(sourceResult) +
            " sink=" + std::to_string(sinkResult) + " args=" + arguments);
        return nullptr;
    }
    const std::string filters = chain(width);
    AVFilterInOut* outputs = avfilter_inout_alloc();
    AVFilterInOut* inputs = avfilter_inout_alloc();
    if (!outputs || !inputs) {
        avfilter_inout_free(&outputs);
        avfilter_inout_free(&inputs);
        return nullptr;
    }
    outputs->name = av_strdup("in");
    outputs->filter_ctx = source;
    outputs->pad_idx = 0;
    inputs->name = av_strdup("out");
    inputs->filter_ctx = sink;
    inputs->pad_idx = 0;
    const int parsed = avfilter_graph_parse_ptr(graph.get(), filters.c_str(), &inputs, &outputs, nullptr);
    avfilter_inout_free(&inputs);
    avfilter_inout_free(&outputs);
    if (parsed < 0) {
        log("[HDRToneMap] parse_ptr failed ret=" + std::to_string(parsed) + " chain=" + filters);
        return nullptr;
    }
    if (const int configured = avfilter_graph_config(graph.get(), nullptr); configured < 0) {
        log("[HDRToneMap] graph_config failed ret=" + std::to_string(configured));
        return nullptr;
    }
    if (const int added = av_buffersrc_add_frame_flags(source, const_cast<AVFrame*>(&frame),
                                                       AV_BUFFERSRC_FLAG_KEEP_REF);
        added < 0) {
        log("[HDRToneMap] add_frame failed ret=" + std::to_string(added));
        return nullptr;
    }
    platform::ffmpeg::Frame result(av_frame_alloc());
    if (!result) return nullptr;
    if (const int taken = av_buffersink_get_frame(sink, result.get()); taken < 0) {
        log("[HDRToneMap] get_frame failed ret=" + std::to_string(taken));
        return nullptr;
    }
    return result;
}

}  // namespace halvex
