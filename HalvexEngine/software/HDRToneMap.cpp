/*
 * Runs one picture through a filter graph that lives for a single call: allocate, create the ends,
 * parse the chain, configure, push the frame, pull the result. Each step needs the one before it,
 * and a failure at any of them returns no frame while the handles free what was built.
 */
#include "HalvexEngine/software/HDRToneMap.h"

#include <algorithm>
#include <string>

#include "HalvexEngine/ffmpeg/VideoFilterGraph.h"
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

// The order matters: tone mapping works on linear light, so the first zscale linearises and the
// second applies the BT.709 transfer afterwards. Width 320 turns a 1920x1080 picture into 320x180.
std::string HDRToneMap::chain(int width) {
    return "zscale=w=" + std::to_string(width) +
           ":h=-2:t=linear:npl=100,tonemap=tonemap=hable:desat=0,zscale=p=bt709:t=bt709:m=bt709:r=tv,"
           "format=pix_fmts=rgba";
}

platform::ffmpeg::Frame HDRToneMap::toneMapFrame(const AVFrame& frame, int width, int timeBaseNum, int timeBaseDen) {
    platform::ffmpeg::FilterGraph graph(avfilter_graph_alloc());
    if (!graph) return nullptr;
    // zscale reads the colour space and range (and the transfer and primaries) from each frame itself.
    const VideoFilterEnds ends = makeVideoFilterEnds(*graph, frame, timeBaseNum, timeBaseDen);
    if (!ends) {
        log("[HDRToneMap] create_filter failed src=" + std::to_string(ends.sourceResult) +
            " sink=" + std::to_string(ends.sinkResult) + " args=" + ends.arguments);
        return nullptr;
    }
    const std::string filters = chain(width);
    if (const int parsed = parseVideoFilterChain(*graph, ends, filters); parsed < 0) {
        log("[HDRToneMap] parse_ptr failed ret=" + std::to_string(parsed) + " chain=" + filters);
        return nullptr;
    }
    if (const int configured = avfilter_graph_config(graph.get(), nullptr); configured < 0) {
        log("[HDRToneMap] graph_config failed ret=" + std::to_string(configured));
        return nullptr;
    }
    // With KEEP_REF the source takes a reference of its own and leaves the caller's frame intact,
    // which is what permits the const_cast.
    if (const int added = av_buffersrc_add_frame_flags(ends.source, const_cast<AVFrame*>(&frame),
                                                       AV_BUFFERSRC_FLAG_KEEP_REF);
        added < 0) {
        log("[HDRToneMap] add_frame failed ret=" + std::to_string(added));
        return nullptr;
    }
    platform::ffmpeg::Frame result(av_frame_alloc());
    if (!result) return nullptr;
    if (const int taken = av_buffersink_get_frame(ends.sink, result.get()); taken < 0) {
        log("[HDRToneMap] get_frame failed ret=" + std::to_string(taken));
        return nullptr;
    }
    // The frame holds its own buffer references, so it outlives the graph freed on return.
    return result;
}

}  // namespace halvex
