#pragma once
// The engine's public class. Its operations are split over extension files by area
// (HalvexEngine+Disc.cpp, ...); this header declares what has landed of it.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "HalvexEngine/disc/DiscInspection.h"
#include "HalvexEngine/io/MediaSource.h"
#include "HalvexEngine/io/SourcePrewarmReport.h"
#include "HalvexEngine/model/AtmosDetectionOptions.h"
#include "HalvexEngine/model/HDR10PlusDetectionOptions.h"
#include "HalvexEngine/model/LoadOptions.h"
#include "HalvexEngine/model/ProbeCancellation.h"
#include "HalvexEngine/model/ProbeDetail.h"
#include "HalvexEngine/model/ProbeLimits.h"
#include "HalvexEngine/model/SoftwareDecodeProbeResult.h"
#include "HalvexEngine/model/SourceProbe.h"
#include "HalvexEngine/model/TrackInfo.h"
#include "HalvexEngine/model/VideoFormat.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/URL.h"

struct AVStream;

namespace halvex {

class Demuxer;

class HalvexEngine {
public:
    // A diagnostic walk of a local disc image file (a file URL) with the engine's own disc readers
    // and recognition: what each step found. Changes and caches nothing; never throws (every failure
    // shows in the report); runs on the caller's thread. `verbose` turns the UDF trace lines on for
    // the walk.
    static DiscInspection inspectDisc(const platform::URL& url, bool verbose = false);

    // Switches the process-wide large-allocation and VM-region censuses on or off. On: the memory
    // probe lines carry both censuses, and with thresholdMB >= 1 and pollHz > 0 a trigger polls the
    // allocator's bytes in use pollHz times a second and writes a census line whenever they rose by
    // the threshold above their peak (at most captureCap lines; 0 or below: no cap). Off: the trigger
    // stops and the VM census forgets its baseline. Any thread; never fails.
    static void setLargeAllocationCensusEnabled(bool enabled, int triggerThresholdMB = 0, double triggerPollHz = 0,
                                                int triggerCaptureCap = 0);

    // ---- loading paths
    // Probing and prewarming before any engine exists. Probes are synchronous (they block the calling
    // thread while they read), share nothing with an engine instance and may run several at once.
    // With limits or a cancellation a probe is controlled: bytes, packets and time are charged to
    // one guard, and a cancellation aborts its blocking reads at once.
    static constexpr std::int64_t defaultPrewarmByteBudget = 8388608;  // 8 MiB
    // Keeps the source's head (and an MP4's trailing index) for the next open of the same URL with
    // the same headers. Never throws: a source that cannot be warmed reports why.
    static platform::Task<SourcePrewarmReport> prewarm(platform::URL url,
                                                       std::map<std::string, std::string> httpHeaders = {},
                                                       std::optional<std::int64_t> byteBudget = std::nullopt);
    static bool isPrewarmed(const platform::URL& url);
    static void discardPrewarmedSources();

    // Throw ProbeError, platform::CancellationError, DemuxerError or the byte source's errors. Only
    // `options.httpHeaders` is read.
    static SourceProbe probe(const platform::URL& url, const LoadOptions& options = {},
                             std::optional<ProbeLimits> limits = std::nullopt,
                             std::shared_ptr<ProbeCancellation> cancellation = nullptr);
    static SourceProbe probe(const MediaSource& source, const LoadOptions& options = {},
                             std::optional<ProbeLimits> limits = std::nullopt,
                             std::shared_ptr<ProbeCancellation> cancellation = nullptr);
    static SourceProbe probeDetectingAtmos(const platform::URL& url, const LoadOptions& options = {},
                                           const AtmosDetectionOptions& atmosDetection = {},
                                           std::optional<ProbeLimits> limits = std::nullopt,
                                           std::shared_ptr<ProbeCancellation> cancellation = nullptr);
    static SourceProbe probeDetectingAtmos(const MediaSource& source, const LoadOptions& options = {},
                                           const AtmosDetectionOptions& atmosDetection = {},
                                           std::optional<ProbeLimits> limits = std::nullopt,
                                           std::shared_ptr<ProbeCancellation> cancellation = nullptr);
    static SourceProbe probe(const platform::URL& url, const LoadOptions& options, ProbeDetail detecting,
                             const AtmosDetectionOptions& atmosDetection = {},
                             const HDR10PlusDetectionOptions& hdr10PlusDetection = {},
                             std::optional<ProbeLimits> limits = std::nullopt,
                             std::shared_ptr<ProbeCancellation> cancellation = nullptr);
    static SourceProbe probe(const MediaSource& source, const LoadOptions& options, ProbeDetail detecting,
                             const AtmosDetectionOptions& atmosDetection = {},
                             const HDR10PlusDetectionOptions& hdr10PlusDetection = {},
                             std::optional<ProbeLimits> limits = std::nullopt,
                             std::shared_ptr<ProbeCancellation> cancellation = nullptr);

    // Whether the engine's own software decoder decodes the source's video, fed at most `maxPackets`
    // packets. Throws when the source cannot be opened or has no video stream (noVideoStream);
    // decoder and read failures are reported in the result.
    static SoftwareDecodeProbeResult swDecodeProbe(const platform::URL& url, int maxPackets,
                                                   const LoadOptions& options = {});
    static SoftwareDecodeProbeResult swDecodeProbe(std::vector<std::uint8_t> data,
                                                   const std::optional<std::string>& formatHint, int maxPackets,
                                                   const LoadOptions& options = {});

    // Stream inspection: pure, stateless, any thread (the demuxer must stay open meanwhile).
    struct DolbyVisionRecord {
        std::uint8_t profile = 0;
        std::uint8_t baseLayerCompatibilityID = 0;
        bool operator==(const DolbyVisionRecord&) const = default;
    };
    static SourceProbe probeVideoStream(const Demuxer& demuxer, const platform::URL& url);
    static VideoFormat videoFormat(const AVStream& stream);
    static std::optional<DolbyVisionRecord> dolbyVisionConfiguration(const AVStream& stream);
    static VideoFormat clampDolbyVisionFormat(VideoFormat format, const AVStream& stream, bool displayDolbyVision,
                                              bool displayHDR10, bool displayHLG);
    static std::optional<double> frameRate(const AVStream& stream);
    static std::optional<std::int32_t> stereo3DType(const AVStream& stream);
    // Same language: equal after lower-casing and trimming blanks, or one language group holds both
    // (no prefix or region matching: pt-br matches por, not pt).
    static bool languageCodesMatch(const std::optional<std::string>& first, std::string_view second);
    static std::optional<std::int32_t> resolveAudioStreamIndex(const std::vector<TrackInfo>& tracks,
                                                               std::optional<std::int32_t> requested,
                                                               const std::vector<std::string>& preferredLanguages);
    static std::optional<std::int32_t> preferredSubtitleTrack(const std::vector<TrackInfo>& tracks,
                                                              const std::vector<std::string>& languages);
    static bool isStreamCopyAudioCodec(std::int32_t codecID);
    static bool isClosedCaptionCodecName(std::string_view name);
    static bool isBitmapSubtitleCodecName(std::string_view name);
    static std::optional<std::string> videoDecoderLabel(std::int32_t codecID, bool software);
    static std::optional<std::string> audioDecoderLabel(std::int32_t streamIndex, const std::vector<TrackInfo>& tracks);
};

}  // namespace halvex
