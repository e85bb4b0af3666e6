// The session's start: source open and video preparation, the segment plan, the cache, the video
// configuration, then (after the audio route) the provider, the server, the initial seek, the
// producer's start and the choice of the URL to play.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "HalvexEngine/decode/Demuxer.h"
#include "HalvexEngine/decode/FormatNames.h"
#include "HalvexEngine/ingest/TimeSeekableIOReader.h"
#include "HalvexEngine/io/AVIOReaderError.h"
#include "HalvexEngine/model/EngineTestHooks.h"
#include "HalvexEngine/model/PlaybackErrorKind.h"
#include "HalvexEngine/remux/produce/RemuxSourceOpening.h"
#include "HalvexEngine/remux/produce/SegmentCache.h"
#include "HalvexEngine/remux/repair/DemuxerPacketSource.h"
#include "HalvexEngine/remux/repair/KeyframeKind.h"
#include "HalvexEngine/remux/repair/RemuxDemuxer.h"
#include "HalvexEngine/remux/serve/HLSLocalServer.h"
#include "HalvexEngine/remux/serve/VideoSegmentProvider.h"
#include "HalvexEngine/remux/session/HLSVideoEngineError.h"
#include "HalvexEngine/remux/session/VTProbe.h"
#include "HalvexEngine/remux/session/private/HLSVideoEngineState.h"
#include "HalvexEngine/remux/session/private/SessionPacketSources.h"
#include "Platform/Foundation/SHA256.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace halvex {

using session::format;
using session::log;

HLSVideoEngine::State& sessionState(HLSVideoEngine& session) { return *session.state_; }

namespace {

std::string hexHead(const AVCodecParameters& parameters) {
    if (!parameters.extradata || parameters.extradata_size <= 0) return "none";
    return platform::lowercaseHexString(
        {parameters.extradata, static_cast<std::size_t>(std::min(parameters.extradata_size, 8))});
}

std::vector<std::int64_t> indexedKeyframes(const AVStream& stream) {
    std::vector<std::int64_t> keyframes;
    auto* indexed = const_cast<AVStream*>(&stream);
    const int count = avformat_index_get_entries_count(indexed);
    keyframes.reserve(static_cast<std::size_t>(std::max(count, 0)));
    for (int i = 0; i < count; ++i) {
        const AVIndexEntry* entry = avformat_index_get_entry(indexed, i);
        if (entry && (entry->flags & AVINDEX_KEYFRAME) && entry->timestamp != AV_NOPTS_VALUE) {
            keyframes.push_back(entry->timestamp);
        }
    }
    std::sort(keyframes.begin(), keyframes.end());
    return keyframes;
}

// The MPEG transport and program stream demuxers index what their seeks' searches read, every
// packet marked a keyframe: such an index tells neither where the keyframes are nor all of them.
bool indexListsSeekProbes(const std::string& formatName) {
    return formatNameListContains(formatName, "mpegts") || formatNameListContains(formatName, "mpegtsraw") ||
           formatNameListContains(formatName, "mpeg");
}

// The earliest start of the container's streams in seconds (libavformat's start of the whole
// file); 0 when no stream has one.
double containerStartSeconds(const RemuxDemuxer& demuxer) {
    std::optional<double> earliest;
    for (int i = 0; i < demuxer.streamCount(); ++i) {
        const AVStream* stream = demuxer.stream(i);
        if (!stream || stream->start_time == AV_NOPTS_VALUE || stream->time_base.num < 1 || stream->time_base.den < 1) {
            continue;
        }
        const double start = stream->start_time * av_q2d(stream->time_base);
        if (!earliest || start < *earliest) earliest = start;
    }
    return earliest.value_or(0);
}

std::string spacingText(const HLSVideoEngine::IRAPSpacing& spacing) {
    using Kind = HLSVideoEngine::IRAPSpacing::Kind;
    switch (spacing.kind) {
        case Kind::measured: return format("measured IRAP spacing %.3fs", spacing.seconds);
        case Kind::exceedsBudget: return format("IRAP spacing exceeds the %.0fs scan budget", spacing.seconds);
        case Kind::singleIRAP: return "source holds one IRAP, no second to space against";
        case Kind::noneFound: return "IRAP spacing unknown (no keyframe scanned)";
    }
    return "";
}

// The next keyframe of the video stream from the demuxer's position on whose presentation time is
// after `after`, or none within a bounded read (the end, a read error, only other packets).
PacketHandle nextVideoKeyframe(RemuxDemuxer& demuxer, const AVStream& video, std::optional<std::int64_t> after) {
    constexpr int kPacketLimit = 2000;
    for (int read = 0; read < kPacketLimit; ++read) {
        PacketHandle packet;
        try {
            packet = demuxer.nextRepairedPacket();
        } catch (const std::exception&) {
            return {};
        }
        if (!packet) return {};
        if (packet->stream_index != video.index || !(packet->flags & AV_PKT_FLAG_KEY)) continue;
        if (!packet->data || packet->size < 1) continue;
        if (after && (packet->pts == AV_NOPTS_VALUE || packet->pts <= *after)) continue;
        return packet;
    }
    return {};
}

// What the plan's cuts open with. The source's first keyframe is an IDR even in an open GOP, and
// an encoder may force IDRs among its recovery points, so the first cut alone does not tell.
//   1. The encoder's own word first: x264 and x265 write their settings into their first picture,
//      read at the source's start (bytes the open has just read and the producer reads next). Closed
//      GOPs there make every cut an IDR, with no read at a cut.
//   2. Otherwise the keyframes of the first three cuts are read, until one settles it: a recovery
//      point makes the cuts recovery points (a decoder starting there must skip what it cannot
//      decode), else a CRA makes them CRAs (HEVC has nothing worse, so its first CRA ends the
//      reads). Each cut is a seek into the film, which the start waits for (a new request to a
//      remote origin), and an origin that stops sending part way must not hold it on bytes deep
//      into the film: only cuts near the start are read.
// IDRs when the plan has one segment, the codec is neither H.264 nor HEVC, or nothing can be read.
KeyframeKind cutKeyframeKind(RemuxDemuxer& demuxer, const AVStream& video,
                             const std::vector<HLSVideoEngine::Segment>& plan, VideoNALFraming framing) {
    const AVCodecID codec = video.codecpar->codec_id;
    if (plan.size() < 2 || (codec != AV_CODEC_ID_H264 && codec != AV_CODEC_ID_HEVC)) return KeyframeKind::idr;
    const bool hevc = codec == AV_CODEC_ID_HEVC;
    if (demuxer.seek(0.0)) {
        if (const auto first = nextVideoKeyframe(demuxer, video, std::nullopt)) {
            const auto statement = encoderGOPStatement({first->data, static_cast<std::size_t>(first->size)}, framing,
                                                       hevc);
            if (statement == EncoderGOPStatement::closed) {
                log("[HLSVideoEngine] cuts open on IDRs: the encoder's settings say closed GOPs");
                return KeyframeKind::idr;
            }
        }
    }
    constexpr std::size_t kSampledCuts = 3;
    KeyframeKind kind = KeyframeKind::idr;
    for (std::size_t at = 1; at < plan.size() && at <= kSampledCuts; ++at) {
        if (!demuxer.seek(video.index, plan[at].startPts)) continue;
        const auto packet = nextVideoKeyframe(demuxer, video, plan[at - 1].startPts);
        if (!packet) continue;
        const KeyframeKind seen = keyframeKind({packet->data, static_cast<std::size_t>(packet->size)}, framing, hevc);
        if (seen == KeyframeKind::recoveryPoint) return seen;
        if (seen == KeyframeKind::cleanRandomAccess) {
            if (hevc) return seen;
            kind = seen;
        }
    }
    return kind;
}

// The reader behind the session's demuxer when it is positioned by time, not by byte.
const TimeSeekableIOReader* timeSeekingReader(RemuxDemuxer& demuxer) {
    auto* source = dynamic_cast<DemuxerPacketSource*>(&demuxer);
    return source ? source->demuxer().timeSeekableReader() : nullptr;
}

// A quarter of the free space of the temporary volume, capped at 2 GiB for ordinary windows.
std::pair<std::int64_t, std::optional<std::int64_t>> retentionBudget(std::int64_t forwardWindowSegments) {
    constexpr std::int64_t twoGiB = 2147483648;
    std::error_code error;
    const auto space = std::filesystem::space(std::filesystem::temp_directory_path(error), error);
    if (error) return {twoGiB, std::nullopt};
    const auto available = static_cast<std::int64_t>(space.available);
    std::int64_t budget = std::max<std::int64_t>(available / 4, 0);
    if (forwardWindowSegments < 151) budget = std::min(budget, twoGiB);
    return {budget, available};
}

// The VOD plan: the segments a source read segment by segment declares, else the container's index
// (after a prewarm seek that makes it load), else a uniform stride from a bounded scan of the
// keyframe spacing. `presentationAxis`: the plan's timestamps are
// presentation times (a Matroska index lists its keyframes' presentation times, the video stream's
// start time is one), so the producer compares them with its packets' presentation times; an
// index of decode times (MP4's sample table, a generic index) keeps the decode axis.
void planVOD(HLSVideoEngine::State& s, RemuxDemuxer& demuxer, const AVStream& video, double duration,
             std::vector<HLSVideoEngine::Segment>& plan, bool& keyframeAligned, std::int64_t& anchor,
             bool& presentationAxis) {
    using E = HLSVideoEngine;
    const int videoIndex = video.index;
    const TimeBase timeBase{video.time_base.num, video.time_base.den};
    // The segment plan: the container's index loads at the first seek (Matroska reads its Cues
    // there), so a seek to the middle comes first. A source read segment by segment and positioned by
    // time (the HLS VOD ingest) has no index to load: there that seek would only fetch a segment from
    // the middle, and the plan's seek back to 0 the first one again.
    const TimeSeekableIOReader* segmented = timeSeekingReader(demuxer);
    const auto prewarmStarted = std::chrono::steady_clock::now();
    const double prewarmTarget = duration * 0.5;
    const bool prewarmed = !segmented && !s.config.sequentialOrigin && demuxer.seek(prewarmTarget);
    const double prewarmMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - prewarmStarted).count();
    if (segmented) {
        log("[HLSVideoEngine] cue prewarm: skipped for a segmented source (no index to load, every reposition "
            "refetches a segment)",
            EngineLog::Category::engine);
    } else if (s.config.sequentialOrigin) {
        log("[HLSVideoEngine] cue prewarm: skipped for a forward-only source (the seek would be a linear read, and "
            "the prefix it consumes is the producer's only pass)",
            EngineLog::Category::engine);
    } else if (prewarmed) {
        log("[HLSVideoEngine] cue prewarm: seek to " + format("%.1f", prewarmTarget) + "s took " +
                format("%.1f", prewarmMs) + "ms",
            EngineLog::Category::engine);
    } else {
        log("[HLSVideoEngine] cue prewarm: capped at " + format("%.1f", prewarmMs) +
                "ms (no usable Cues index, index points past EOF or is absent); building plan from whatever "
                "keyframes were scanned",
            EngineLog::Category::engine);
    }
    const bool seekProbeIndex = indexListsSeekProbes(demuxer.formatName());
    const auto keyframes = seekProbeIndex ? std::vector<std::int64_t>{} : indexedKeyframes(video);
    // The media starts at the anchor (what comes before the first keyframe is not served) and ends
    // where the source ends: the plan spans that, not the whole duration.
    const double sourceStart = containerStartSeconds(demuxer);
    const auto span = [&](std::int64_t anchorPts) {
        const double skipped = anchorPts * timeBase.tickSeconds() - sourceStart;
        return skipped > 0 && skipped < duration ? duration - skipped : duration;
    };
    presentationAxis = keyframes.empty() || isMatroskaFamily(demuxer.formatName());
    const std::int64_t streamAnchor = !keyframes.empty() ? keyframes.front()
                                                         : (video.start_time != AV_NOPTS_VALUE
                                                                ? std::max<std::int64_t>(video.start_time, 0)
                                                                : 0);
    // A source read segment by segment says where its segments start, and each opens on a keyframe:
    // the plan takes those starts (each cut half a segment, at most 0.5 s, before its start so the
    // keyframe on the boundary opens the entry; the listed start stays the declared one), and a
    // restart at an entry fetches from the segment before it.
    if (segmented) {
        plan = E::sourceDeclaredPlan(segmented->resolvedSegmentStarts(), timeBase, streamAnchor, duration);
        if (!plan.empty()) {
            anchor = streamAnchor;
            double shortest = plan.front().durationSeconds;
            for (const auto& segment : plan) shortest = std::min(shortest, segment.durationSeconds);
            log("[HLSVideoEngine] segment plan: source-declared boundaries, " +
                std::to_string(HLSVideoEngine::coalescingShortSegments(plan, 1.0).size()) + " segments [anchorPts=" +
                std::to_string(anchor) + " shortestSegment=" + format("%.3f", shortest) + "s]");
            return;
        }
    }
    if (E::keyframeIndexUsable(keyframes, timeBase, duration, E::planMaxGapSeconds, E::planMinSpanSeconds)) {
        plan = E::keyframeAlignedPlan(keyframes, timeBase, span(keyframes.front()));
        keyframeAligned = !plan.empty();
    }
    if (keyframeAligned) {
        anchor = keyframes.front();
        // Short segments are merged into their neighbours at install: the count is the plan's as listed.
        log("[HLSVideoEngine] segment plan: keyframe-aligned, " + std::to_string(keyframes.size()) + " IRAPs \u2192 " +
            std::to_string(HLSVideoEngine::coalescingShortSegments(plan, 1.0).size()) + " segments [firstKeyframePts=" +
            std::to_string(anchor) + " (" + format("%.3f", anchor * timeBase.tickSeconds()) +
            "s) videoStream.start_time=" + std::to_string(video.start_time == AV_NOPTS_VALUE ? 0 : video.start_time) +
            " format.start_time=" + std::to_string(std::llround(sourceStart * 1e6)) +
            "us plan[0].startSeconds=" + format("%.3f", plan.front().startSeconds) + "]");
    } else {
        anchor = streamAnchor;
        std::string reason;
        if (seekProbeIndex) {
            reason = "the " + demuxer.formatName() + " index lists seek probes, not keyframes";
        } else if (keyframes.size() < 2) {
            reason = std::to_string(keyframes.size()) + " IRAPs in index, need >=2";
        } else {
            double gap = 0;
            for (std::size_t i = 1; i < keyframes.size(); ++i) {
                gap = std::max(gap, (keyframes[i] - keyframes[i - 1]) * timeBase.tickSeconds());
            }
            reason = "index unusable (" + std::to_string(keyframes.size()) + " IRAPs, coverage=" +
                     format("%.1f", (keyframes.back() - keyframes.front()) * timeBase.tickSeconds()) +
                     "s, largestGap=" + format("%.1f", gap) + "s)";
        }
        double stride = 4.0;
        std::string spacing =
            "spacing scan skipped (sequential origin: the scan would consume the non-replayable prefix)";
        if (!s.config.sequentialOrigin) {
            session::DemuxerScanSource scanSource(demuxer);
            const auto measured = E::measureIRAPSpacing(scanSource, videoIndex, timeBase,
                                                        std::max(anchor * timeBase.tickSeconds(), 0.0));
            stride = E::uniformStride(measured);
            spacing = spacingText(measured);
        }
        plan = E::uniformStridePlan(timeBase, anchor, span(anchor), stride);
        log("[HLSVideoEngine] segment plan: uniform stride fallback (" + reason +
            ", anchorPts=" + std::to_string(anchor) + ", " + spacing + " \u2192 stride=" + format("%.3f", stride) +
            "s, " + std::to_string(HLSVideoEngine::coalescingShortSegments(plan, 1.0).size()) + " segments)");
    }
}

// The provider hooks of a VOD session: placement and delivery for the axis, and the repositioning
// of the producer (restart, unrecoverable gap, restart activity, the running producer's base and end).
void installVODProviderHooks(const std::weak_ptr<HLSVideoEngine>& weak, VideoSegmentProvider::Configuration& config) {
    config.segmentPlacedHandler = [weak](std::int64_t index) {
        if (auto session = weak.lock()) sessionState(*session).placementAxis.measurePlacement(index);
    };
    config.segmentServedHandler = [weak](std::int64_t index, bool succeeded) {
        if (auto session = weak.lock()) sessionState(*session).placementAxis.recordSegmentDelivery(index, succeeded);
    };
    config.restartHandler = [weak](std::int64_t index) {
        if (auto session = weak.lock()) session->restartProducer(index, false);
    };
    config.unrecoverableGapHandler = [weak](std::int64_t) {
        if (auto session = weak.lock()) {
            session->failSession(-5, "Source segment could not be produced", PlaybackErrorKind::vodSourceFailed());
        }
    };
    // Each read takes the running producer under the session's restart lock.
    auto underRestartLock = [weak](auto read) {
        return [weak, read] {
            auto session = weak.lock();
            using Result = decltype(read(std::declval<HLSVideoEngine::State&>()));
            if (!session) return Result{};
            auto& state = sessionState(*session);
            std::lock_guard guard(state.restartLock);
            return read(state);
        };
    };
    config.restartActivity = underRestartLock([](HLSVideoEngine::State& s) { return s.restartCoalescer.inFlight; });
    config.activeProducerBase = underRestartLock([](HLSVideoEngine::State& s) -> std::optional<std::int64_t> {
        if (!s.producer) return std::nullopt;
        return s.producer->baseIndex();
    });
    config.producerFinished = underRestartLock(
        [](HLSVideoEngine::State& s) { return s.producer && s.producer->didFinish(); });
}

}  // namespace

platform::URL HLSVideoEngine::start() {
    {
        std::lock_guard guard(state_->restartLock);
        if (state_->started) throw HLSVideoEngineError::alreadyStarted();
        state_->started = true;
    }
    openSourceAndPlan();
    openLiveCompanionAudio();
    attachNativeSubtitleStoresAtStart();
    auto producer = routeAudioAndMakeProducer();
    return serve(std::move(producer));
}

void HLSVideoEngine::openSourceAndPlan() {
    auto& s = *state_;
    // A. The demuxer and its video stream.
    std::shared_ptr<RemuxDemuxer> demuxer;
    {
        std::lock_guard guard(s.restartLock);
        demuxer = std::move(s.preopenedDemuxer);
        s.preopenedDemuxer.reset();
    }
    if (!demuxer) {
        PacketSourceOpenRequest request;
        request.url = s.config.url;
        request.httpHeaders = s.config.sourceHTTPHeaders;
        request.profile = s.openProfile;
        request.isLive = s.config.isLiveSession;
        try {
            demuxer = RemuxSourceOpening::open(request);
        } catch (const AVIOReaderError& error) {
            // The loading code reacts to these by their type: refusals, TLS, playlists on the wrong path.
            using Kind = AVIOReaderError::Kind;
            const auto kind = error.kind();
            if (kind == Kind::httpStatus || kind == Kind::transportSecurityFailed ||
                kind == Kind::hlsPlaylistOnRawLivePath || kind == Kind::hlsPlaylistOnVODPath) {
                throw;
            }
            throw HLSVideoEngineError::openFailed(error.localizedDescription());
        } catch (const platform::Error& error) {
            throw HLSVideoEngineError::openFailed(error.localizedDescription());
        } catch (const std::exception& error) {
            throw HLSVideoEngineError::openFailed(error.what());
        }
        if (!demuxer) throw HLSVideoEngineError::openFailed("no demuxer for the source");
    }
    {
        std::lock_guard guard(s.restartLock);
        s.demuxer = demuxer;
    }
    // The host hears the source's network (its reconnects and its giving up) and tells the source
    // whether the member wants the film to play.
    demuxer->setSourceHooks(s.config.onNetworkPhaseChanged, s.config.playIntentProvider);
    const int videoIndex = demuxer->bestVideoStreamIndex();
    const AVStream* video = videoIndex >= 0 ? demuxer->stream(videoIndex) : nullptr;
    if (!video || !video->codecpar) throw HLSVideoEngineError::noVideoStream();
    const AVCodecParameters& parameters = *video->codecpar;
    log("[HLSVideoEngine] video codecpar: codec=" + std::to_string(parameters.codec_id) + " " +
        std::to_string(parameters.width) + "x" + std::to_string(parameters.height) +
        " profile=" + std::to_string(parameters.profile) + " level=" + std::to_string(parameters.level) +
        " fieldOrder=" + std::to_string(parameters.field_order) +
        " extradata=" + std::to_string(std::max(parameters.extradata_size, 0)) + "B head=" + hexHead(parameters));

    const bool accepted = parameters.codec_id == AV_CODEC_ID_H264 || parameters.codec_id == AV_CODEC_ID_HEVC ||
                          (parameters.codec_id == AV_CODEC_ID_AV1 && VTProbe::av1HardwareDecodeSupported());
    if (!accepted) throw HLSVideoEngineError::unsupportedCodec(static_cast<std::uint32_t>(parameters.codec_id));

    // Timing fields.
    const TimeBase timeBase{video->time_base.num, video->time_base.den};
    s.videoStreamIndex = videoIndex;
    if (timeBase.isValid()) s.sourceVideoTbSeconds = timeBase.tickSeconds();
    const double streamStart = video->start_time != AV_NOPTS_VALUE && timeBase.isValid()
                                   ? video->start_time * timeBase.tickSeconds()
                                   : 0;
    s.sourceStartSeconds = std::max(streamStart, 0.0);
    const double duration = s.config.declaredDurationSeconds.value_or(demuxer->durationSeconds());
    const bool live = s.config.isLiveSession;
    if (!live && !(duration > 0)) throw HLSVideoEngineError::zeroDuration();

    std::vector<Segment> plan;
    bool keyframeAligned = false;
    bool presentationAxis = false;
    std::int64_t anchor = 0;
    if (live) {
        log("[HLSVideoEngine] LIVE session: skipping duration guard / prewarm / plan (dem.duration=" +
            format("%.1f", std::isfinite(duration) ? duration : 0.0) + "s, producer cuts segments forward)");
    } else {
        planVOD(s, *demuxer, *video, duration, plan, keyframeAligned, anchor, presentationAxis);
    }

    // B. Codec route and configuration record.
    CodecRouteSettings settings;
    settings.dvModeAvailable = s.config.dvModeAvailable;
    settings.keepDvh1TagWithoutDV = s.config.keepDvh1TagWithoutDV;
    settings.forceDolbyVisionOnNonDVDisplay = s.config.forceDolbyVisionOnNonDVDisplay;
    settings.dolbyVisionHandling = s.config.dolbyVisionHandling;
    settings.dolbyVisionRPUProfile = s.config.dolbyVisionRPUProfile;
    const CodecRoute route = CodecRouteBuilder(settings).makeCodecRoute(*video);

    std::optional<std::vector<std::uint8_t>> extradataOverride;
    std::optional<VideoNALFraming> framingOverride;
    {
        session::DemuxerProbeSource probeSource(*demuxer);
        auto reconciled = reconcileConfigRecordFraming(probeSource, videoIndex, parameters, live);
        extradataOverride = std::move(reconciled.replacement);
        framingOverride = reconciled.framing;
        const int oldSize = std::max(parameters.extradata_size, 0);
        if (!extradataOverride) {
            if (auto rebuilt = hvcCFromInBandParameterSets(probeSource, videoIndex, parameters, !live)) {
                log("[HLSVideoEngine] rebuilt hvcC with in-band parameter sets: " + std::to_string(oldSize) +
                    " B \u2192 " + std::to_string(rebuilt->size()) + " B");
                extradataOverride = std::move(rebuilt);
            } else if (parameters.codec_id == AV_CODEC_ID_HEVC && oldSize > 0) {
                if (auto canonical = canonicalHvcC({parameters.extradata, static_cast<std::size_t>(oldSize)})) {
                    log("[HLSVideoEngine] canonicalized hvcC (stripped non-parameter-set NAL arrays): " +
                        std::to_string(oldSize) + " B \u2192 " + std::to_string(canonical->size()) + " B (HV#187)");
                    extradataOverride = std::move(canonical);
                }
            }
        }
    }
    // A cut at a CRA keeps its leading pictures, whose references lie in the segment before: played
    // through they decode, and a decoder starting at the CRA drops them. A cut at an H.264 recovery
    // point keeps them too, but only a decoder that skips what it cannot decode may start there,
    // which the session says to its player (segmentsStartAtRecoveryPoints). A forward-only source
    // is not read for it: the reads would consume the prefix that is the producer's only pass, and
    // no player seeks into such a source, so every segment is met from the one before.
    KeyframeKind cuts = KeyframeKind::idr;
    if (!live && !s.config.sequentialOrigin) {
        const bool hevc = parameters.codec_id == AV_CODEC_ID_HEVC;
        const VideoNALFraming framing = framingOverride.value_or(VideoNALFraming::fromExtradata(
            hevc, std::span<const std::uint8_t>(parameters.extradata,
                                                static_cast<std::size_t>(std::max(parameters.extradata_size, 0)))));
        cuts = cutKeyframeKind(*demuxer, *video, plan, framing);
        if (cuts != KeyframeKind::idr) {
            log(std::string("[HLSVideoEngine] segments open on ") +
                (cuts == KeyframeKind::cleanRandomAccess ? "CRA pictures"
                                                         : "H.264 recovery points (not every cut an IDR)") +
                ": their leading pictures stay, in order, and need the segment before; the segments are not "
                "listed as independent");
        }
    }
    // The plan's scans moved the read position; a live source reads on from where it stands.
    if (!live) demuxer->seek(0.0);
    // The open and the plan read the source's ends: an origin found shorter than it said fails here.
    if (const auto defect = demuxer->sourceDefect()) throw HLSVideoEngineError::openFailed(*defect);

    // Retention budget and the segment cache.
    const auto [budget, available] = retentionBudget(s.forwardWindowSegments);
    s.retentionBudgetBytes = budget;
    std::weak_ptr<HLSVideoEngine> weak = weak_from_this();
    auto cache = std::make_shared<SegmentCache>(
        s.forwardWindowSegments, 20, budget, s.config.segmentRoot, [weak] { requestResidentRangesPublish(weak); },
        s.clock);
    {
        std::lock_guard guard(s.restartLock);
        s.cache = cache;
    }
    log("[HLSVideoEngine] segment retention budget: " + std::to_string(budget / 1048576) + " MiB (volumeAvailable=" +
        (available ? std::to_string(*available / 1048576) + " MiB" : std::string("unknown")) +
        ", forwardWindow=" + std::to_string(s.forwardWindowSegments) + " seg" +
        (s.forwardWindowSegments >= 151 ? ", opt-in prefetch: default cap relaxed" : "") + ")");

    // C. The video configuration every producer of the session uses.
    auto copy = session::copyCodecParameters(parameters);
    if (!copy) throw HLSVideoEngineError::openFailed("codecpar copy failed");
    HLSSegmentProducer::StreamConfig videoConfig;
    videoConfig.codecpar = copy.get();
    videoConfig.timeBase = timeBase;
    videoConfig.codecTagOverride = route.codecTagOverride;
    videoConfig.doviConfig = route.doviConfig;
    videoConfig.convertP7ToProfile81 = route.convertP7ToProfile81;
    if (route.codecTagOverride == std::optional<std::string>("dvh1")) {
        MP4SegmentMuxer::ColorOverride color;
        color.primaries = 9;
        color.trc = 16;
        color.space = 9;
        color.range = parameters.color_range >= 2 ? parameters.color_range : 1;
        videoConfig.colorOverride = color;
    }
    videoConfig.extradataOverride = std::move(extradataOverride);
    videoConfig.nalFramingOverride = framingOverride;
    videoConfig.doviRecord = CodecRouteBuilder::doviRecord(*video);

    const AVRational rate = video->avg_frame_rate;
    s.videoFallbackDurationPts = rate.num > 0 && rate.den > 0 && timeBase.isValid()
                                     ? std::max<std::int64_t>((static_cast<std::int64_t>(timeBase.den) * rate.den) /
                                                                  (static_cast<std::int64_t>(rate.num) * timeBase.num),
                                                              1)
                                     : 40;

    const auto installed = coalescingShortSegments(plan, 1.0);
    std::lock_guard guard(s.restartLock);
    s.ownedCodecParams.push_back(std::move(copy));
    s.savedVideoConfig = std::move(videoConfig);
    s.segmentPlan = installed;
    s.planBoundariesClaimRandomAccess = keyframeAligned;
    s.cutKeyframeKind = cuts;
    s.planBoundaryAxis = presentationAxis ? PlanBoundaryAxis::presentation : PlanBoundaryAxis::decode;
    s.firstKeyframePts = anchor;
    s.firstKeyframeSeconds = timeBase.isValid() ? anchor * timeBase.tickSeconds() : 0;
    s.codecRoute = route;
    s.sourceBitrate = demuxer->containerBitRate();
    if (!live && s.config.initialStartSeconds && *s.config.initialStartSeconds > 0) {
        if (s.config.sequentialOrigin) {
            log("[HLSVideoEngine] sequential origin ignores startPosition=" +
                format("%.2f", *s.config.initialStartSeconds) +
                "s: only byte 0 is addressable, producing from the beginning");
        } else {
            std::vector<double> durations;
            for (const auto& segment : installed) durations.push_back(segment.durationSeconds);
            s.initialProducerBaseIndex = halvex::segmentIndex(*s.config.initialStartSeconds, durations);
            log("[HLSVideoEngine] initial producer anchored at idx=" + std::to_string(s.initialProducerBaseIndex) +
                " (startPosition=" + format("%.2f", *s.config.initialStartSeconds) + "s)");
        }
    }
    {
        std::lock_guard shift(s.shiftLock);
        s.playlistShiftSeconds = s.firstKeyframeSeconds;
    }
}

platform::URL HLSVideoEngine::serve(std::shared_ptr<HLSSegmentProducer> producer) {
    auto& s = *state_;
    std::weak_ptr<HLSVideoEngine> weak = weak_from_this();
    std::shared_ptr<RemuxDemuxer> demuxer;
    std::vector<Segment> plan;
    std::string codecs;
    std::optional<std::string> audioLanguage;
    {
        std::lock_guard guard(s.restartLock);
        s.producer = producer;
        demuxer = s.demuxer;
        plan = s.segmentPlan;
        codecs = s.codecRoute.primaryCodecs;
        if (s.savedAudioConfig) audioLanguage = s.savedAudioConfig->language;
    }
    if (auto audioCodecs = s.audioCodecsString; !audioCodecs.empty()) codecs += "," + audioCodecs;
    const AVStream* video = demuxer->stream(s.videoStreamIndex);
    const AVRational rate = video->avg_frame_rate.num > 0 ? video->avg_frame_rate : video->r_frame_rate;
    const std::optional<double> frameRate = rate.num > 0 && rate.den > 0 ? std::optional<double>(av_q2d(rate))
                                                                         : std::nullopt;

    VideoSegmentProvider::Configuration config;
    config.cache = s.cache;
    config.segments = plan;
    const bool live = s.config.isLiveSession;
    config.isLive = live;
    config.sequentialAppendPlaylist = s.config.sequentialOrigin && !live;
    config.liveWindowSizing = LiveWindowSizing{s.liveCutTargetSeconds, s.config.dvrWindowSeconds,
                                               s.retentionBudgetBytes};
    config.allowsBoundedDegradedStart = s.config.liveJoinProfile == LiveJoinProfile::fastZap;
    config.blockingReloadOverride = s.config.blockingReloadOverride;
    config.liveCadencePolicy = s.liveCadencePolicy;
    config.consumerBufferedSecondsProvider = s.config.consumerBufferedSecondsProvider;
    config.firstRestartIndex = s.initialProducerBaseIndex;
    config.codecsString = codecs;
    {
        std::lock_guard guard(s.restartLock);
        config.segmentsIndependent = s.cutKeyframeKind == KeyframeKind::idr;
    }
    config.supplementalCodecsString = s.codecRoute.supplementalCodecs;
    config.resolution = VideoResolution{video->codecpar->width, video->codecpar->height};
    config.videoRange = s.codecRoute.videoRange;
    config.frameRate = frameRate;
    config.sourceBitrate = s.sourceBitrate;
    config.audioLanguage = audioLanguage;
    {
        std::lock_guard guard(s.restartLock);
        config.nativeSubStores = s.nativeSubtitleCueStoresForSession;
        config.nativeSubLanguages = s.nativeSubtitleLanguagesForSession;
        config.nativeSubRenditionInfos = s.nativeSubtitleRenditionInfosForSession;
        config.nativeSubtitleDefaultOrdinal = s.nativeSubtitleDefaultOrdinal;
        config.nativeSubtitleWholeProgram = s.nativeSubtitleWholeProgram;
    }
    {
        // A tap that keeps ASS markup fills the stores with raw event lines: the WebVTT served from
        // them must carry only each event's visible text.
        std::lock_guard guard(s.subtitleTapLock);
        config.stripASSMarkupInVTT = s.preserveASSMarkupForSubtitleTap;
    }
    // The served WebVTT maps the stores' source times through the playlist shift alone: the
    // playlist spans the whole source on a resumed load too, so adding the start position
    // (subtitleStreamStartSeconds) would move every cue that much early.
    config.currentShiftSeconds = [weak] {
        auto session = weak.lock();
        return session ? session->playlistShiftSeconds() : 0.0;
    };
    // A live session never repositions its producer from the provider, and places nothing.
    if (!live) installVODProviderHooks(weak, config);
    auto provider = std::make_shared<VideoSegmentProvider>(config);
    {
        std::lock_guard guard(s.restartLock);
        s.provider = provider;
    }
    log("[HLSVideoEngine] prepared: codec=" + codecs +
            (s.codecRoute.supplementalCodecs ? " supplemental=" + *s.codecRoute.supplementalCodecs : "") +
            " resolution=" + std::to_string(video->codecpar->width) + "x" + std::to_string(video->codecpar->height) +
            " fps=" + (frameRate ? format("%.3f", *frameRate) : std::string("nil")) + " range=" +
            std::string(halvex::rawValue(s.codecRoute.videoRange)) + " segments=" + std::to_string(plan.size()) +
            " duration=" + format("%.1f", plan.empty() ? 0.0 : plan.back().startSeconds + plan.back().durationSeconds) +
            "s",
        EngineLog::Category::engine);

    auto server = std::make_shared<HLSLocalServer>(provider);
    {
        std::lock_guard guard(s.restartLock);
        s.server = server;
    }
    server->start();

    // Position the demuxer at the first producer's segment, then start the pump.
    const auto base = s.initialProducerBaseIndex;
    if (base >= 1 && base < static_cast<std::int64_t>(plan.size())) {
        const auto startPts = plan[static_cast<std::size_t>(base)].startPts;
        if (!demuxer->seek(s.videoStreamIndex, startPts)) demuxer->seek(startPts * s.sourceVideoTbSeconds);
    }
    producer->start();

    const bool renditions = audioLanguage.has_value() || !config.nativeSubStores.empty();
    const bool effectiveDvMode = s.config.dvModeAvailable || s.config.keepDvh1TagWithoutDV;
    const bool hdrDisplay = s.config.displaySupportsHDR || s.config.panelIsInHDRMode;
    bool useMaster = false;
    if (EngineTestHooks::forceMasterPlaylist()) {
        useMaster = true;
    } else if (s.codecRoute.videoRange == HLSVideoRange::sdr) {
        useMaster = renditions || (effectiveDvMode && hdrDisplay);
    } else {
        useMaster = frameRate.has_value() && hdrDisplay;
    }
    const auto url = useMaster ? server->playlistURL() : server->mediaPlaylistURL();
    if (!url) {
        stop();
        throw HLSVideoEngineError::openFailed("server URL not ready");
    }
    {
        std::lock_guard guard(s.restartLock);
        s.servingMasterPlaylist = useMaster;
        s.servedSourceIsHDR = s.codecRoute.videoRange != HLSVideoRange::sdr;
        s.servedDolbyVisionConversion = s.codecRoute.convertP7ToProfile81
                                            ? std::optional(DolbyVisionConversion::profile7ToProfile81)
                                            : std::nullopt;
    }
    log("[HLSVideoEngine] serving on " + url->absoluteString() + " (dvModeAvailable=" +
            (s.config.dvModeAvailable ? "true" : "false") + " effectiveDvMode=" + (effectiveDvMode ? "true" : "false") +
            " panelIsHDR=" + (s.config.panelIsInHDRMode ? "true" : "false") +
            " displaySupportsHDR=" + (s.config.displaySupportsHDR ? "true" : "false") +
            " matchContent=" + (s.config.matchContentEnabled ? "true" : "false") +
            " sourceIsHDR=" + (s.codecRoute.videoRange != HLSVideoRange::sdr || effectiveDvMode ? "true" : "false") +
            " useMaster=" + (useMaster ? "true" : "false") +
            " videoRange=" + std::string(halvex::rawValue(s.codecRoute.videoRange)) +
            " audioLang=" + audioLanguage.value_or("none") + ")",
        EngineLog::Category::engine);
    return *url;
}

}  // namespace halvex
