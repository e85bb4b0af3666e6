// The type-level probe and prewarm interface: what a host may ask before it builds or loads an
// engine. A probe opens the source with its own demuxer (shared with nothing), describes it and,
// on request, reads a bounded run of packets for HDR10+ metadata and E-AC-3 Atmos. Prewarming
// keeps the head (and an MP4's trailing index) of an HTTP source in the process-wide store.
#include <algorithm>
#include <cctype>
#include <climits>

#include "HalvexEngine/HalvexEngine.h"
#include "HalvexEngine/decode/AtmosConfirmation.h"
#include "HalvexEngine/decode/Demuxer.h"
#include "HalvexEngine/io/FileIOReader.h"
#include "HalvexEngine/io/ProbeHTTPReader.h"
#include "HalvexEngine/io/ProbeIOReader.h"
#include "HalvexEngine/io/SourcePrewarmStore.h"
#include "HalvexEngine/model/ProbeControl.h"
#include "HalvexEngine/remux/repair/DemuxerPacketSource.h"
#include "HalvexEngine/remux/repair/HDR10PlusScan.h"
#include "Platform/Concurrency/SystemClock.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace halvex {
namespace {

// Compared with libavformat's codec_id in detectAtmos, which ends without a scan for an audio
// stream of another codec.
constexpr std::int32_t kCodecEAC3 = 86056;
// The profile the scan must have read last before detectAtmos marks a track. A confirmed scan with
// another last profile leaves the track as it was.
constexpr std::int32_t kEAC3AtmosProfile = 30;

// Turns the caller's limits into an open profile. The demuxer's default probesize is the ceiling,
// so limits can only make the opening read smaller: maxInputBytes of 10 becomes 32, and a value
// above the default becomes the default. std::clamp needs that default to be at least 32.
DemuxerOpenProfile probeProfile(const ProbeLimits& limits) {
    DemuxerOpenProfile profile;
    profile.probesize = std::clamp<std::int64_t>(limits.maxInputBytes, 32, DemuxerOpenProfile{}.probesize);
    profile.readerLabel = "probe";
    profile.auditsRecordlessDolbyVision = false;
    return profile;
}

std::string lowered(std::string text) {
    // The cast to unsigned char is required: std::tolower has undefined behaviour for a negative
    // char, which a non-ASCII byte can be.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Releases the guard and closes what the probe opened, on every way out.
struct ProbeResources {
    // Null when the caller gave neither limits nor a cancellation handle, so each use tests it
    // first.
    std::shared_ptr<ProbeControl> control;
    std::shared_ptr<Demuxer> demuxer;
    std::shared_ptr<IOReader> ownReader;  // a reader this probe made for a URL

    // The demuxer goes first because it may still read through ownReader. Both pointers are reset,
    // so a second call does nothing; that happens when the final begin() in probe throws after a
    // successful close. A host's custom reader is not stored here and is not closed here.
    void close() {
        if (demuxer) demuxer->close();
        if (ownReader) ownReader->close();
        demuxer.reset();
        ownReader.reset();
    }
};

// Opens the source by one of three routes: the host's custom reader, the demuxer's own URL
// dispatch when there is no control, or a reader made here and wrapped so the control can stop it.
// Each route assigns probeURL before it opens anything, because the caller dereferences it once
// this returns.
void openSource(ProbeResources& probe, const MediaSource& source, const LoadOptions& options,
                const std::optional<ProbeLimits>& limits, std::optional<platform::URL>& probeURL) {
    Demuxer& demuxer = *probe.demuxer;
    const std::shared_ptr<ProbeControl>& control = probe.control;
    const DemuxerOpenProfile profile = limits ? probeProfile(*limits) : DemuxerOpenProfile{};
    // Wraps a reader so that its reads pass through the control, and registers a callback that
    // cancels the inner reader. The callback holds it weakly, so the control does not prolong the
    // reader's life, and a late interruption finds nothing to cancel. The weak pointer must be
    // taken before inner is moved into the wrapper.
    auto guardReader = [&](std::shared_ptr<IOReader> inner) -> std::shared_ptr<IOReader> {
        std::weak_ptr<IOReader> weakInner = inner;
        control->setInterruption([weakInner] {
            if (auto reader = weakInner.lock()) reader->cancel();
        });
        return std::make_shared<ProbeIOReader>(std::move(inner), control);
    };

    if (const auto* custom = source.asCustom()) {
        // A custom source has no URL of its own, so the result is described under this fixed one.
        probeURL = platform::URL::parse(SourceProbe::customSourceURL);
        std::shared_ptr<IOReader> reader = control ? guardReader(custom->reader) : custom->reader;
        demuxer.open(std::move(reader), custom->formatHint, profile);
        return;
    }
    const platform::URL& url = *source.asURL();
    probeURL = url;
    if (!control) {
        // The demuxer's own dispatch: http(s) by the network path, a local disc image through
        // recognition (cached under the URL), anything else handed to libavformat.
        demuxer.open(url, options.httpHeaders, profile);
        return;
    }
    std::shared_ptr<IOReader> inner;
    std::shared_ptr<ProbeHTTPReader> http;
    if (url.isFileURL()) {
        inner = FileIOReader::open(url);
        if (!inner) throw DemuxerError::openFailed(-1);
    } else {
        const std::string scheme = lowered(url.scheme().value_or(""));
        // A guarded probe reads only files and http(s), as only those get a reader made here. An
        // "ftp" URL with limits throws unsupportedURL, while the same URL without limits or a
        // cancellation handle is left to the demuxer. The scheme is lowered first, so "HTTP"
        // passes.
        if (scheme != "http" && scheme != "https") throw ProbeError(ProbeError::Code::unsupportedURL);
        http = std::make_shared<ProbeHTTPReader>(url, options.httpHeaders, control);
        inner = http;
    }
    // Stored before the checks and the network open below, so that a throw from any of them still
    // lets ProbeResources close the reader.
    probe.ownReader = inner;
    std::shared_ptr<IOReader> wrapped = guardReader(inner);
    // Catches a cancellation that came in before the interruption was registered, while no
    // connection has been opened yet.
    control->check();
    if (http) {
        // Opened only after the interruption is registered, so that a cancellation has a reader to
        // act on. The second check reports a stop that came during the open before the demuxer
        // starts.
        http->open();
        control->check();
    }
    demuxer.open(std::move(wrapped), std::nullopt, profile);
}

// Reads packets from the probe's own demuxer, which moves its reading position; detectAtmos seeks
// for that reason.
void detectHDR10Plus(ProbeResources& probe, SourceProbe& result, const HDR10PlusDetectionOptions& options) {
    const int video = probe.demuxer->bestVideoStreamIndex();
    DemuxerPacketSource packets(probe.demuxer);
    const HDR10PlusScanResult scan = scanForHDR10Plus(packets, video, options);
    // Comes before the outcome is looked at: a scan cut short by a cancellation or a limit must
    // fail the probe, not pass as "no metadata found".
    if (probe.control) probe.control->check();
    if (scan.outcome != HDR10PlusScanOutcome::found) return;
    result.carriesHDR10PlusMetadata = true;
    // Only plain HDR10 is promoted. Any other format keeps its value and gains just the flag
    // above.
    if (result.videoFormat == VideoFormat::hdr10) result.videoFormat = VideoFormat::hdr10Plus;
}

// Confirms Atmos on one audio stream, the caller's track or else the best one. An unsuitable
// stream or an unconfirmed scan is no error: the method returns and the result stays as it was.
void detectAtmos(ProbeResources& probe, SourceProbe& result, const AtmosDetectionOptions& options) {
    Demuxer& demuxer = *probe.demuxer;
    std::int32_t stream = demuxer.bestAudioStreamIndex();
    if (options.targetTrackID) {
        const std::int64_t target = *options.targetTrackID;
        // Track IDs are 64-bit and stream indexes 32-bit. A plain cast could turn 4294967297 into
        // stream 1, so a value out of range becomes -1, which finds no stream below.
        stream = target >= INT32_MIN && target <= INT32_MAX ? static_cast<std::int32_t>(target) : -1;
    }
    const AVStream* audio = stream >= 0 ? demuxer.stream(stream) : nullptr;
    if (!audio || audio->codecpar->codec_id != kCodecEAC3) return;
    auto track = std::find_if(result.audioTracks.begin(), result.audioTracks.end(),
                              [&](const TrackInfo& t) { return t.id == stream; });
    // The track is already marked, so the seek and the packet reads are spared.
    if (track != result.audioTracks.end() && track->isAtmos) return;
    if (probe.control) probe.control->check();
    // Opening and the HDR10+ scan may already have consumed packets, so the position is moved back
    // before this scan counts its own packets and bytes.
    demuxer.seek(-1, 0.0, 5.0);
    if (probe.control) probe.control->check();
    const JOCScanResult scan = confirmEAC3JOC(demuxer, stream, options.maxPackets, options.maxBytes,
                                              options.timeBudget);
    if (probe.control) probe.control->check();
    if (!scan.confirmsAtmos() || scan.lastProfile != kEAC3AtmosProfile) return;
    for (TrackInfo& each : result.audioTracks) {
        if (each.id == stream) each.isAtmos = true;
    }
}

}  // namespace

// Only an absent budget selects the default; an explicit 0 is passed on as 0.
platform::Task<SourcePrewarmReport> HalvexEngine::prewarm(platform::URL url,
                                                          std::map<std::string, std::string> httpHeaders,
                                                          std::optional<std::int64_t> byteBudget) {
    return SourcePrewarmStore::shared().warm(std::move(url), std::move(httpHeaders),
                                             byteBudget.value_or(defaultPrewarmByteBudget));
}

bool HalvexEngine::isPrewarmed(const platform::URL& url) {
    return SourcePrewarmStore::shared().containsWarmSource(url);
}

void HalvexEngine::discardPrewarmedSources() { SourcePrewarmStore::shared().removeAll(); }

// The shorter overloads add default detection options and end in the last overload below, which
// does the work. Behaviour shared by all probes belongs there.
SourceProbe HalvexEngine::probe(const platform::URL& url, const LoadOptions& options, std::optional<ProbeLimits> limits,
                                std::shared_ptr<ProbeCancellation> cancellation) {
    return probe(MediaSource::url(url), options, ProbeDetail{}, AtmosDetectionOptions{}, HDR10PlusDetectionOptions{},
                 std::move(limits), std::move(cancellation));
}

SourceProbe HalvexEngine::probe(const MediaSource& source, const LoadOptions& options,
                                std::optional<ProbeLimits> limits, std::shared_ptr<ProbeCancellation> cancellation) {
    return probe(source, options, ProbeDetail{}, AtmosDetectionOptions{}, HDR10PlusDetectionOptions{},
                 std::move(limits), std::move(cancellation));
}

SourceProbe HalvexEngine::probeDetectingAtmos(const platform::URL& url, const LoadOptions& options,
                                              const AtmosDetectionOptions& atmosDetection,
                                              std::optional<ProbeLimits> limits,
                                              std::shared_ptr<ProbeCancellation> cancellation) {
    return probe(MediaSource::url(url), options, ProbeDetail::atmos(), atmosDetection, HDR10PlusDetectionOptions{},
                 std::move(limits), std::move(cancellation));
}

SourceProbe HalvexEngine::probeDetectingAtmos(const MediaSource& source, const LoadOptions& options,
                                              const AtmosDetectionOptions& atmosDetection,
                                              std::optional<ProbeLimits> limits,
                                              std::shared_ptr<ProbeCancellation> cancellation) {
    return probe(source, options, ProbeDetail::atmos(), atmosDetection, HDR10PlusDetectionOptions{}, std::move(limits),
                 std::move(cancellation));
}

SourceProbe HalvexEngine::probe(const platform::URL& url, const LoadOptions& options, ProbeDetail detecting,
                                const AtmosDetectionOptions& atmosDetection,
                                const HDR10PlusDetectionOptions& hdr10PlusDetection, std::optional<ProbeLimits> limits,
                                std::shared_ptr<ProbeCancellation> cancellation) {
    return probe(MediaSource::url(url), options, detecting, atmosDetection, hdr10PlusDetection, std::move(limits),
                 std::move(cancellation));
}

// Runs the whole probe before it returns: guard, open, describe, optional scans, close. Failures
// leave as exceptions, after the resources are closed.
SourceProbe HalvexEngine::probe(const MediaSource& source, const LoadOptions& options, ProbeDetail detecting,
                                const AtmosDetectionOptions& atmosDetection,
                                const HDR10PlusDetectionOptions& hdr10PlusDetection, std::optional<ProbeLimits> limits,
                                std::shared_ptr<ProbeCancellation> cancellation) {
    // Inside this body the local name hides the probe overloads.
    ProbeResources probe;
    if (limits || cancellation) {
        // Invalid limits throw here, before anything is opened.
        probe.control = ProbeControl::make(limits, cancellation, platform::systemClock());
    }
    try {
        probe.demuxer = std::make_shared<Demuxer>();
        if (probe.control) {
            // Must precede openSource, so that the demuxer knows the control while it opens.
            probe.demuxer->setProbeControl(probe.control);
            probe.control->check();  // a handle cancelled before the call: nothing is read
        }
        std::optional<platform::URL> probeURL;
        openSource(probe, source, options, limits, probeURL);
        if (probe.control) probe.control->check();
        SourceProbe result = probeVideoStream(*probe.demuxer, *probeURL);
        // HDR10+ runs first, from wherever opening left the demuxer; the Atmos scan then
        // repositions it for itself.
        if (detecting.contains(ProbeDetail::hdr10Plus())) detectHDR10Plus(probe, result, hdr10PlusDetection);
        if (detecting.contains(ProbeDetail::atmos())) detectAtmos(probe, result, atmosDetection);
        probe.close();
        if (probe.control) {
            probe.control->begin();  // a cancellation or a deadline passed meanwhile still fails the probe
            probe.control->finish();
        }
        return result;
    } catch (...) {
        std::exception_ptr reason;
        if (probe.control) {
            try {
                // A stopped read often surfaces as an ordinary open or read error. Asking the
                // control again finds the real cause, so a cancelled probe reports the
                // cancellation and not the demuxer's failure.
                probe.control->check();
            } catch (...) {
                reason = std::current_exception();
            }
        }
        probe.close();
        if (probe.control) probe.control->finish();
        if (reason) std::rethrow_exception(reason);
        // The inner handler has ended by now, so this rethrows the error that first entered the
        // outer catch.
        throw;
    }
}

}  // namespace halvex
