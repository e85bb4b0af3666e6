/*
 * Makes the source and sink of a filter graph from a sample frame, then links a textual filter
 * chain between them. The ends come first, and their contexts are handed to the parser, so parsing
 * needs ends that test true.
 */
#include "HalvexEngine/ffmpeg/VideoFilterGraph.h"

#include <algorithm>

#include "Platform/FFmpeg/FFmpegHandles.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

namespace halvex {

namespace {

bool takesOption(const AVFilter& filter, const char* name) {
    // av_opt_find expects an object whose first member is its class pointer. The address of this
    // local stands in for one, so the option table is searched without creating a filter.
    const AVClass* options = filter.priv_class;
    return options && av_opt_find(&options, name, nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ);
}

}  // namespace

VideoFilterEnds makeVideoFilterEnds(AVFilterGraph& graph, const AVFrame& frame, int timeBaseNum, int timeBaseDen) {
    VideoFilterEnds ends;
    const AVFilter* bufferFilter = avfilter_get_by_name("buffer");
    const AVFilter* sinkFilter = avfilter_get_by_name("buffersink");
    if (!bufferFilter || !sinkFilter) {
        // Both results are set because the zero they start with would read as success.
        ends.sourceResult = ends.sinkResult = AVERROR_FILTER_NOT_FOUND;
        return ends;
    }
    // A 1920x1080 frame of format 0 with time base 1/90000 and aspect 0/1 gives
    // "video_size=1920x1080:pix_fmt=0:time_base=1/90000:pixel_aspect=1/1".
    ends.arguments = "video_size=" + std::to_string(frame.width) + "x" + std::to_string(frame.height) +
                     ":pix_fmt=" + std::to_string(frame.format) + ":time_base=" + std::to_string(timeBaseNum) + "/" +
                     std::to_string(timeBaseDen) +
                     ":pixel_aspect=" + std::to_string(std::max(frame.sample_aspect_ratio.num, 1)) + "/" +
                     std::to_string(std::max(frame.sample_aspect_ratio.den, 1));
    if (frame.colorspace != AVCOL_SPC_UNSPECIFIED && takesOption(*bufferFilter, "colorspace"))
        ends.arguments += ":colorspace=" + std::to_string(frame.colorspace);
    if (frame.color_range != AVCOL_RANGE_UNSPECIFIED && takesOption(*bufferFilter, "range"))
        ends.arguments += ":range=" + std::to_string(frame.color_range);
    ends.sourceResult = avfilter_graph_create_filter(&ends.source, bufferFilter, "in", ends.arguments.c_str(), nullptr,
                                                     &graph);
    ends.sinkResult = avfilter_graph_create_filter(&ends.sink, sinkFilter, "out", nullptr, nullptr, &graph);
    return ends;
}

int parseVideoFilterChain(AVFilterGraph& graph, const VideoFilterEnds& ends, const std::string& chain) {
    platform::ffmpeg::FilterInOut outputs(avfilter_inout_alloc());
    platform::ffmpeg::FilterInOut inputs(avfilter_inout_alloc());
    if (!outputs || !inputs) return AVERROR(ENOMEM);
    // The names are seen from outside the chain: the source's output feeds the chain's open input
    // "in". They are av_strdup copies because freeing the list entry frees its name too.
    outputs->name = av_strdup("in");
    outputs->filter_ctx = ends.source;
    outputs->pad_idx = 0;
    inputs->name = av_strdup("out");
    inputs->filter_ctx = ends.sink;
    inputs->pad_idx = 0;
    // The parser rewrites both pointers to whatever stays unlinked, so the handles give up
    // ownership first; otherwise they would free entries already consumed.
    AVFilterInOut* inputsRaw = inputs.release();
    AVFilterInOut* outputsRaw = outputs.release();
    const int parsed = avfilter_graph_parse_ptr(&graph, chain.c_str(), &inputsRaw, &outputsRaw, nullptr);
    avfilter_inout_free(&inputsRaw);
    avfilter_inout_free(&outputsRaw);
    return parsed;
}

}  // namespace halvex
