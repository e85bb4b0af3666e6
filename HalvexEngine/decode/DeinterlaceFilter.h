#pragma once
// Turns interlaced pictures decoded in software into progressive ones with a libavfilter graph.
// Two engines: the hardware one (yadif_videotoolbox on VideoToolbox surfaces after format and
// hwupload) and the software one (bwdif, or yadif when bwdif is missing). FFmpeg builds here have
// no yadif_videotoolbox, so mode `auto` logs that once and falls back to the software engine, as it
// does on any build without the filter.
//
// Owned by SoftwareVideoDecoder and used only under its lock. The owner prepares the filter for each
// interlaced picture, then feeds the prepared graph itself through sourceContext() and sinkContext().
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string_view>

#include "HalvexEngine/model/LoadOptionEnums.h"
#include "Platform/Concurrency/Task.h"

struct AVBufferRef;
struct AVFilterContext;
struct AVFilterGraph;
struct AVFrame;
struct AVRational;

namespace halvex {

struct DeinterlaceConfig {
    DeinterlaceMode mode = DeinterlaceMode::autoMode;
    DeinterlaceFieldRate fieldRate = DeinterlaceFieldRate::field;
    bool operator==(const DeinterlaceConfig&) const = default;
};

class DeinterlaceFilter {
public:
    enum class Engine { hardware, software };
    static std::string_view rawValue(Engine engine);  // "hardware", "software"

    DeinterlaceFilter() = default;
    ~DeinterlaceFilter();
    DeinterlaceFilter(const DeinterlaceFilter&) = delete;
    DeinterlaceFilter& operator=(const DeinterlaceFilter&) = delete;

    DeinterlaceConfig config;

    // Whether a graph is ready for `frame` (size and format) with `timeBase`: the current one, or
    // one built now (hardware first in mode auto unless it failed before, then software).
    bool prepare(const AVFrame& frame, const AVRational& timeBase);
    // Drops the graph; keeps the configuration, the hardware verdict and the log guard.
    void close();

    std::optional<Engine> engine() const { return engine_; }
    // A time base (FFmpeg's AVRational) without FFmpeg's header.
    struct TimeBaseParts {
        int num = 0;
        int den = 1;
    };
    // The sink's time base once a graph exists (0/1 before).
    TimeBaseParts outputTimeBase() const { return outputTimeBase_; }
    AVFilterContext* sourceContext() const { return srcCtx_; }
    AVFilterContext* sinkContext() const { return sinkCtx_; }
    bool hasGraph() const { return graph_ != nullptr; }
    bool hardwareDisabled() const { return hwDisabled_; }

private:
    bool build(const AVFrame& frame, const AVRational& timeBase, Engine engine);

    std::optional<Engine> engine_;
    TimeBaseParts outputTimeBase_;
    AVFilterGraph* graph_ = nullptr;  // owned
    AVFilterContext* srcCtx_ = nullptr;
    AVFilterContext* sinkCtx_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    int pixFmt_ = -1;
    bool loggedUnavailable_ = false;
    bool hwDisabled_ = false;
    AVBufferRef* hwDeviceRef_ = nullptr;  // owned
};

// Builds and discards one hardware graph once per process, so the first session that needs one
// does not pay for the device; the software load path waits for its outcome in mode auto.
class DeinterlaceHardwareWarmup {
public:
    enum class Outcome { ready, unavailable };
    static std::string_view rawValue(Outcome outcome);  // "ready", "unavailable"

    // The process-wide instance; its work starts at creation on the blocking pool.
    static DeinterlaceHardwareWarmup& shared();
    // Nothing at once for `softwareOnly`; otherwise the outcome, once the warm-up finished.
    platform::Task<std::optional<Outcome>> awaitOutcome(bool softwareOnly);
    // The warm-up itself (what the shared instance runs).
    static Outcome run();

private:
    DeinterlaceHardwareWarmup();
    std::shared_future<Outcome> task_;
};

}  // namespace halvex
