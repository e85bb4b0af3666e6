/*
 * Builds and keeps an FFmpeg filter graph that deinterlaces decoded frames, on VideoToolbox where
 * possible and otherwise with a software filter. Preparing for a frame reuses the current graph
 * while size and pixel format stay the same; a change tears it down and builds another. A failed
 * hardware build is remembered by the instance, which then stays with software. A process-wide
 * warm-up runs one trial hardware build on a background thread, and callers can await its outcome.
 */
#include "HalvexEngine/decode/DeinterlaceFilter.h"

#include <chrono>
#include <cstdio>
#include <string>

#include "HalvexEngine/ffmpeg/VideoFilterGraph.h"
#include "HalvexEngine/log/EngineLogEmitter.h"
#include "Platform/Concurrency/Blocking.h"
#include "Platform/FFmpeg/FFmpegHandles.h"
#include "Platform/Foundation/FixedDigits.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/hwcontext.h>
#include <libavutil/pixdesc.h>
}

namespace halvex {

namespace {

constexpr EngineLogEmitter log{EngineLog::Category::swPlayback};

std::string formatMilliseconds(double ms) { return platform::fixedDigits(ms, 1); }

}  // namespace

std::string_view DeinterlaceFilter::rawValue(Engine engine) {
    return engine == Engine::hardware ? "hardware" : "software";
}

// The device reference is dropped here and not in close(), so a rebuild after a format change
// reuses the device instead of creating it again.
DeinterlaceFilter::~DeinterlaceFilter() {
    close();
    av_buffer_unref(&hwDeviceRef_);
}

// Freeing the graph also frees the filters in it, so the source and sink pointers are merely
// cleared. avfilter_graph_free nulls graph_, which makes the next prepare() build anew.
// hwDisabled_ survives on purpose of the fallback: closing does not bring hardware back.
void DeinterlaceFilter::close() {
    avfilter_graph_free(&graph_);
    srcCtx_ = nullptr;
    sinkCtx_ = nullptr;
    width_ = 0;
    height_ = 0;
    engine_.reset();
    outputTimeBase_ = {};
    pixFmt_ = -1;
}

// True means a graph is ready for frames of this shape, whichever engine runs it; callers that
// care must ask engine(). False leaves no graph behind, so a later call tries again.
bool DeinterlaceFilter::prepare(const AVFrame& frame, const AVRational& timeBase) {
    if (graph_ && frame.width == width_ && frame.height == height_ && frame.format == pixFmt_) return true;
    close();
    if (config.mode == DeinterlaceMode::autoMode && !hwDisabled_) {
        if (build(frame, timeBase, Engine::hardware)) return true;
        // Latched after one failure, so later size or format changes go straight to software
        // instead of repeating a hardware attempt.
        hwDisabled_ = true;
        log("[Deinterlace] hardware graph unavailable; falling back to software");
    }
    return build(frame, timeBase, Engine::software);
}

// Works on a local graph that frees itself on every early return. The members are assigned only
// once configuration has succeeded, so a failed build leaves them as close() reset them.
bool DeinterlaceFilter::build(const AVFrame& frame, const AVRational& timeBase, Engine engine) {
    const bool hardware = engine == Engine::hardware;
    const char* softwareFilter = nullptr;
    if (hardware) {
        if (!avfilter_get_by_name("yadif_videotoolbox")) {
            if (!loggedUnavailable_) {
                loggedUnavailable_ = true;
                log("[Deinterlace] no yadif_videotoolbox in the linked FFmpeg build (needs FFmpegBuild >= 2.1)");
            }
            return false;
        }
        // Created on the first hardware build and kept across rebuilds.
        if (!hwDeviceRef_) {
            const int ret = av_hwdevice_ctx_create(&hwDeviceRef_, AV_HWDEVICE_TYPE_VIDEOTOOLBOX, nullptr, nullptr, 0);
            if (ret < 0 || !hwDeviceRef_) {
                av_buffer_unref(&hwDeviceRef_);
                log("[Deinterlace] videotoolbox hwdevice create failed ret=" + std::to_string(ret));
                return false;
            }
        }
    } else {
        softwareFilter = avfilter_get_by_name("bwdif") ? "bwdif" : (avfilter_get_by_name("yadif") ? "yadif" : nullptr);
        if (!softwareFilter) {
            // With no graph to reuse, prepare() comes back here on each call; the flag keeps the
            // message from repeating.
            if (!loggedUnavailable_) {
                loggedUnavailable_ = true;
                log("[Deinterlace] no bwdif/yadif in the linked FFmpeg build; rendering interlaced frames as-is");
            }
            return false;
        }
    }
    const auto started = std::chrono::steady_clock::now();
    platform::ffmpeg::FilterGraph graph(avfilter_graph_alloc());
    if (!graph) return false;
    const VideoFilterEnds ends = makeVideoFilterEnds(*graph, frame, timeBase.num, timeBase.den);
    if (!ends) {
        log("[Deinterlace] create_filter failed src=" + std::to_string(ends.sourceResult) +
            " sink=" + std::to_string(ends.sinkResult) + " args=" + ends.arguments);
        return false;
    }
    AVFilterContext* source = ends.source;
    AVFilterContext* sink = ends.sink;

    std::string chain;
    if (!hardware) {
        // The software engine emits one picture per frame whatever the field rate asks.
        chain = std::string(softwareFilter) + "=mode=send_frame:parity=auto:deint=interlaced";
        // Both software filters accept the same options, so one chain string serves either. With
        // deint=interlaced, frames not flagged as interlaced are passed on without deinterlacing.
        if (const int parsed = parseVideoFilterChain(*graph, ends, chain); parsed < 0) {
            log("[Deinterlace] parse_ptr failed ret=" + std::to_string(parsed) + " chain=" + chain);
            return false;
        }
    } else {
        const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame.format));
        // Chosen by the bit depth of the first component: a 10-bit yuv420p10 frame is uploaded as
        // p010le, an 8-bit yuv420p one as nv12. A format without a descriptor also gets nv12.
        const char* upload = descriptor && descriptor->comp[0].depth >= 9 ? "p010le" : "nv12";
        const std::string deinterlacer = std::string("mode=") +
                                         (config.fieldRate == DeinterlaceFieldRate::field ? "send_field"
                                                                                          : "send_frame") +
                                         ":parity=auto:deint=interlaced";
        // In the hardware case this string serves only the log. The graph itself is assembled by
        // hand below, so a change to the filters or their options must be made in both places.
        chain = std::string("format=") + upload + ",hwupload,yadif_videotoolbox=" + deinterlacer;
        AVFilterContext* format = nullptr;
        const int formatResult = avfilter_graph_create_filter(&format, avfilter_get_by_name("format"), "fmt",
                                                              (std::string("pix_fmts=") + upload).c_str(), nullptr,
                                                              graph.get());
        // Allocated without being initialised, unlike the format filter above, because the device
        // has to be attached before avfilter_init_str runs.
        AVFilterContext* up = avfilter_graph_alloc_filter(graph.get(), avfilter_get_by_name("hwupload"), "up");
        AVFilterContext* deint = avfilter_graph_alloc_filter(graph.get(), avfilter_get_by_name("yadif_videotoolbox"),
                                                             "deint");
        if (formatResult < 0 || !format || !up || !deint) {
            log("[Deinterlace] hw filter alloc failed fmt=" + std::to_string(formatResult));
            return false;
        }
        // Each filter gets a reference of its own, which it releases when the graph is freed.
        // hwDeviceRef_ therefore stays valid for the next build.
        up->hw_device_ctx = av_buffer_ref(hwDeviceRef_);
        deint->hw_device_ctx = av_buffer_ref(hwDeviceRef_);
        const int upResult = avfilter_init_str(up, nullptr);
        const int deintResult = avfilter_init_str(deint, deinterlacer.c_str());
        if (upResult < 0 || deintResult < 0) {
            log("[Deinterlace] hw filter init failed hwupload=" + std::to_string(upResult) +
                " yadif_vt=" + std::to_string(deintResult));
            return false;
        }
        // The format filter sits ahead of the upload to fix the layout of the frames in system
        // memory; past hwupload they are hardware frames.
        if (avfilter_link(source, 0, format, 0) < 0 || avfilter_link(format, 0, up, 0) < 0 ||
            avfilter_link(up, 0, deint, 0) < 0 || avfilter_link(deint, 0, sink, 0) < 0) {
            log("[Deinterlace] hw graph link failed");
            return false;
        }
    }
    // Format negotiation happens here, so a chain that linked without error can still be rejected.
    if (const int configured = avfilter_graph_config(graph.get(), nullptr); configured < 0) {
        log("[Deinterlace] graph_config failed ret=" + std::to_string(configured) + " chain=" + chain);
        return false;
    }
    // Ownership passes to the raw member, which close() frees. The source and sink pointers belong
    // to this graph and live exactly as long as it does.
    graph_ = graph.release();
    srcCtx_ = source;
    sinkCtx_ = sink;
    engine_ = engine;
    // Known only after configuration, and it can differ from the input: yadif doubles the
    // denominator, so 1/30 going in can come out as 1/60. Output timestamps must be read in this
    // time base.
    const AVRational output = av_buffersink_get_time_base(sink);
    outputTimeBase_ = {output.num, output.den};
    // These three values are the key prepare() compares with the next frame.
    width_ = frame.width;
    height_ = frame.height;
    pixFmt_ = frame.format;
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    log("[Deinterlace] engaged [" + std::string(rawValue(engine)) + "]: " + std::to_string(width_) + "x" +
        std::to_string(height_) + " pixFmt=" + std::to_string(pixFmt_) + " (" + chain + ") outTB=" +
        std::to_string(output.num) + "/" + std::to_string(output.den) + " built in " + formatMilliseconds(ms) + "ms");
    return true;
}

std::string_view DeinterlaceHardwareWarmup::rawValue(Outcome outcome) {
    return outcome == Outcome::ready ? "ready" : "unavailable";
}

// The first call constructs the instance and thereby starts the warm-up; later calls return the
// same one, and initialisation of the static is thread-safe.
DeinterlaceHardwareWarmup& DeinterlaceHardwareWarmup::shared() {
    static DeinterlaceHardwareWarmup* instance = new DeinterlaceHardwareWarmup();  // lives for the process
    return *instance;
}

DeinterlaceHardwareWarmup::DeinterlaceHardwareWarmup() {
    // Shared with the queued job, which may finish after the constructor has returned. The future
    // is taken before the job is queued, so task_ is already valid when the result arrives.
    auto promise = std::make_shared<std::promise<Outcome>>();
    task_ = promise->get_future().share();
    platform::blockingPool().enqueue([promise] { promise->set_value(run()); });
}

DeinterlaceHardwareWarmup::Outcome DeinterlaceHardwareWarmup::run() {
    log("[Deinterlace] hardware warm-up started");
    const auto started = std::chrono::steady_clock::now();
    Outcome outcome = Outcome::unavailable;
    if (avfilter_get_by_name("yadif_videotoolbox")) {
        // A small 8-bit frame flagged as interlaced is enough to describe the input. It is never
        // pushed through the graph; only the build is exercised.
        platform::ffmpeg::Frame frame(av_frame_alloc());
        if (frame) {
            frame->width = 64;
            frame->height = 64;
            frame->format = AV_PIX_FMT_YUV420P;
            frame->pts = 0;
            frame->interlaced_frame = 1;
            frame->sample_aspect_ratio = AVRational{1, 1};
            if (av_frame_get_buffer(frame.get(), 0) >= 0) {
                DeinterlaceFilter probe;
                // Hardware is tried only in autoMode, so the probe has to ask for it.
                probe.config = DeinterlaceConfig{DeinterlaceMode::autoMode, DeinterlaceFieldRate::field};
                // prepare() also succeeds after falling back to software, so the engine has to be
                // checked before reporting ready.
                if (probe.prepare(*frame, AVRational{1, 30}) && probe.engine() == DeinterlaceFilter::Engine::hardware) {
                    outcome = Outcome::ready;
                }
                probe.close();
            }
        }
    }
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f",
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    log("[Deinterlace] hardware warm-up " + std::string(rawValue(outcome)) + " after " + seconds + "s");
    return outcome;
}

platform::Task<std::optional<DeinterlaceHardwareWarmup::Outcome>> DeinterlaceHardwareWarmup::awaitOutcome(
    bool softwareOnly) {
    // Returns at once with no value, which callers can tell apart from a warm-up that ended as
    // unavailable.
    if (softwareOnly) co_return std::nullopt;
    // This copy lives in the coroutine frame, so the reference captured below stays valid while
    // the coroutine is suspended. Being a shared future, it serves any number of waiters, and
    // get() blocks on a pool thread rather than the caller's.
    std::shared_future<Outcome> task = task_;
    // The lambda captures by reference: g++ 12 mishandles a temporary owning capture inside co_await.
    const Outcome outcome = co_await platform::blocking([&task] { return task.get(); });
    co_return outcome;
}

}  // namespace halvex
