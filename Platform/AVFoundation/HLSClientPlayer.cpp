#include "Platform/AVFoundation/HLSClientPlayer.h"
#include "Platform/AVFoundation/ProgressiveAudioPlayer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <sstream>
#include <thread>

#include "Platform/AVFoundation/AVFoundationEnvironment.h"
#include "Platform/AVFoundation/HLSPlaylist.h"
#include "Platform/AVFoundation/private/HLSHTTP.h"
#include "Platform/AVFoundation/private/HLSPipeline.h"
#include "Platform/Dispatch/ClockedWait.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Network/URLError.h"

namespace platform {
namespace {

using hls::LoadCancelled;
using hls::LoadFailed;
using hls::LoadFailure;

constexpr double kClientPlayerInfinity = std::numeric_limits<double>::infinity();

LoadFailure playlistFailure(const std::string& reason, const std::string& uri, Clock& clock) {
    LoadFailure f;
    f.retryable = false;
    // In the app's language, as the phone words the player's errors; the reason stays under it.
    f.error = NSError(std::string(AVFoundationErrorDomain), AVErrorFileFormatNotRecognized, "无法使用播放列表。",
                      std::make_shared<const NSError>(std::string(CoreMediaErrorDomain),
                                                      CoreMediaErrorPlaylistMalformed, reason));
    f.event.date = clock.now();
    f.event.uri = uri;
    f.event.errorStatusCode = CoreMediaErrorPlaylistMalformed;
    f.event.errorDomain = std::string(CoreMediaErrorDomain);
    f.event.errorComment = reason;
    return f;
}

FourCharCode fourCCOfCodec(const std::string& entry) {
    const std::string family = hls::codecFamily(entry);
    if (family.size() == 4) {
        char text[5] = {family[0], family[1], family[2], family[3], 0};
        return fourCharCode(text);
    }
    return 0;
}

bool isVideoCodec(const std::string& entry) {
    static const char* families[] = {"avc1", "avc3", "hvc1", "hev1", "dvh1", "dvhe", "av01", "vp09", "mp4v"};
    const std::string family = hls::codecFamily(entry);
    return std::any_of(std::begin(families), std::end(families), [&](const char* f) { return family == f; });
}

AVAssetVariant assetVariant(const hls::Variant& v) {
    AVAssetVariant out;
    out.peakBitRate = static_cast<double>(v.bandwidth);
    if (v.averageBandwidth) out.averageBitRate = static_cast<double>(*v.averageBandwidth);
    AVAssetVariant::VideoAttributes video;
    AVAssetVariant::AudioAttributes audio;
    for (const auto& codec : v.codecs) {
        if (isVideoCodec(codec)) {
            video.codecTypes.push_back(fourCCOfCodec(codec));
        } else if (auto id = fourCCOfCodec(codec)) {
            audio.formatIDs.push_back(id);
        }
    }
    if (!video.codecTypes.empty() || v.resolution) {
        if (v.resolution)
            video.presentationSize = CGSize{static_cast<double>(v.resolution->first),
                                            static_cast<double>(v.resolution->second)};
        video.nominalFrameRate = v.frameRate;
        video.videoRange = v.videoRange;
        out.videoAttributes = std::move(video);
    }
    if (!audio.formatIDs.empty()) out.audioAttributes = std::move(audio);
    return out;
}

AVMediaSelectionOption optionOf(const hls::Rendition& r) {
    AVMediaSelectionOption o;
    o.identifier = r.type + "/" + r.groupID + "/" + r.name;
    o.displayName = r.name;
    o.extendedLanguageTag = r.language;
    o.mediaType = std::string(r.type == "AUDIO"       ? AVMediaTypeAudio
                              : r.type == "SUBTITLES" ? AVMediaTypeSubtitle
                                                      : AVMediaTypeClosedCaption);
    o.characteristics.push_back(
        std::string(r.type == "AUDIO" ? AVMediaCharacteristicAudible : AVMediaCharacteristicLegible));
    if (r.forced) o.characteristics.push_back(std::string(AVMediaCharacteristicContainsOnlyForcedSubtitles));
    if (r.characteristics) {
        std::stringstream list(*r.characteristics);
        std::string item;
        while (std::getline(list, item, ',')) {
            if (!item.empty()) o.characteristics.push_back(item);
        }
    }
    o.commonMetadata.push_back(AVMetadataItem{AVMetadataIdentifierHLSName, MediaValue(r.name), r.language});
    o.uri = r.uri;
    return o;
}

// What the loader learns of a presentation before any media is read.
struct Presentation {
    std::vector<AVAssetVariant> variants;
    std::optional<hls::Variant> variant;  // none when the asset is a media playlist
    std::string mainURL;
    hls::MediaPlaylist main;
    std::optional<hls::Rendition> audioRendition;  // with its own playlist
    std::optional<hls::MediaPlaylist> audio;
    std::vector<hls::Rendition> renditions;  // of the chosen variant's groups
    std::vector<AVMediaSelectionGroup> groups;
    AVMediaSelection selection;
};

hls::MediaPlaylist fetchMediaPlaylist(hls::HTTPAccess& http, const std::string& url, Clock& clock) {
    auto body = http.fetch(url, hls::kMaximumPlaylistBytes);
    auto parsed = hls::parsePlaylist(body.bytes, body.finalURL);
    if (auto* error = std::get_if<hls::ParseError>(&parsed))
        throw LoadFailed(playlistFailure(error->reason, url, clock));
    if (!std::holds_alternative<hls::MediaPlaylist>(parsed)) {
        throw LoadFailed(playlistFailure("a master playlist where a media playlist was expected", url, clock));
    }
    return std::get<hls::MediaPlaylist>(std::move(parsed));
}

// Picks the variant to play: every declared codec decodable, the highest bandwidth within the
// peak bit rate (the lowest when none fits).
std::optional<hls::Variant> chooseVariant(const hls::MasterPlaylist& master, double peakBitRate) {
    std::vector<const hls::Variant*> usable;
    for (const auto& v : master.variants) {
        if (std::all_of(v.codecs.begin(), v.codecs.end(), [](const std::string& c) { return hls::decodesCodec(c); })) {
            usable.push_back(&v);
        }
    }
    if (usable.empty()) return std::nullopt;
    const hls::Variant* best = nullptr;
    for (const auto* v : usable) {
        if (peakBitRate > 0 && static_cast<double>(v->bandwidth) > peakBitRate) continue;
        if (!best || v->bandwidth > best->bandwidth) best = v;
    }
    if (!best) {
        for (const auto* v : usable) {
            if (!best || v->bandwidth < best->bandwidth) best = v;
        }
    }
    return *best;
}

Presentation loadPresentation(hls::HTTPAccess& http, const URL& assetURL, double peakBitRate, Clock& clock,
                              std::optional<std::string> audioOptionIdentifier = std::nullopt) {
    Presentation p;
    auto body = http.fetch(assetURL.absoluteString(), hls::kMaximumPlaylistBytes);
    auto parsed = hls::parsePlaylist(body.bytes, body.finalURL);
    if (auto* error = std::get_if<hls::ParseError>(&parsed)) {
        throw LoadFailed(playlistFailure(error->reason, assetURL.absoluteString(), clock));
    }
    if (auto* media = std::get_if<hls::MediaPlaylist>(&parsed)) {
        p.mainURL = assetURL.absoluteString();
        p.main = std::move(*media);
        return p;
    }
    const auto& master = std::get<hls::MasterPlaylist>(parsed);
    for (const auto& v : master.variants) p.variants.push_back(assetVariant(v));
    p.variant = chooseVariant(master, peakBitRate);
    if (!p.variant) {
        LoadFailure f;
        f.retryable = false;
        f.error = NSError(std::string(AVFoundationErrorDomain), AVErrorDecodeFailed, "此节目的任何版本都无法解码。");
        f.event.date = clock.now();
        f.event.uri = assetURL.absoluteString();
        f.event.errorStatusCode = AVErrorDecodeFailed;
        f.event.errorDomain = std::string(AVFoundationErrorDomain);
        f.event.errorComment = "no variant with decodable codecs";
        throw LoadFailed(std::move(f));
    }
    p.mainURL = p.variant->uri;

    AVMediaSelectionGroup audible{std::string(AVMediaCharacteristicAudible), {}, std::nullopt, false};
    AVMediaSelectionGroup legible{std::string(AVMediaCharacteristicLegible), {}, std::nullopt, true};
    std::optional<hls::Rendition> chosenAudio;
    for (const auto& r : master.renditions) {
        if (r.type == "AUDIO" && p.variant->audioGroup && r.groupID == *p.variant->audioGroup) {
            auto option = optionOf(r);
            audible.options.push_back(option);
            if (r.isDefault && !audible.defaultOption) audible.defaultOption = option;
            p.renditions.push_back(r);
        } else if (r.type == "SUBTITLES" && p.variant->subtitlesGroup && r.groupID == *p.variant->subtitlesGroup) {
            auto option = optionOf(r);
            legible.options.push_back(option);
            if (r.isDefault && !legible.defaultOption) legible.defaultOption = option;
            p.renditions.push_back(r);
        }
    }
    if (!audible.defaultOption && !audible.options.empty()) audible.defaultOption = audible.options.front();
    // The rendition to play: the one asked for, else the default.
    std::optional<AVMediaSelectionOption> audioChoice = audible.defaultOption;
    if (audioOptionIdentifier) {
        if (const auto* wanted = audible.option(*audioOptionIdentifier)) audioChoice = *wanted;
    }
    if (audioChoice) {
        for (const auto& r : p.renditions) {
            if (r.type == "AUDIO" && optionOf(r).identifier == audioChoice->identifier) chosenAudio = r;
        }
    }
    if (!audible.options.empty()) {
        p.selection.select(audible, audioChoice);
        p.groups.push_back(audible);
    }
    if (!legible.options.empty()) {
        p.selection.select(legible, legible.defaultOption);
        p.groups.push_back(legible);
    }

    p.main = fetchMediaPlaylist(http, p.mainURL, clock);
    if (chosenAudio && chosenAudio->uri && *chosenAudio->uri != p.mainURL) {
        p.audioRendition = chosenAudio;
        p.audio = fetchMediaPlaylist(http, *chosenAudio->uri, clock);
    }
    return p;
}

CMTime durationOf(const hls::MediaPlaylist& playlist) {
    if (playlist.isLive()) return kCMTimeIndefinite;
    return CMTimeMakeWithSeconds(playlist.totalDuration, 90000);
}

}  // namespace

struct HLSClientPlayer::Impl : public std::enable_shared_from_this<Impl>,
                               public hls::PipelineListener,
                               public VideoSink::Listener,
                               public AudioSink::Listener {
    Impl(AVPlaybackContext c, HLSClientPlayerOptions o, DispatchQueue& queue)
        : control(queue),
          context(std::move(c)),
          options(o),
          clock(*context.clock),
          http(std::make_shared<hls::HTTPAccess>(context.asset->url(), context.asset->httpHeaderFields(), clock,
                                                 options.stallTimeout)),
          offsets(std::make_shared<hls::TimelineOffsets>()),
          forwardBuffer(context.preferredForwardBufferDuration > 0 ? context.preferredForwardBufferDuration
                                                                   : options.defaultForwardBufferSeconds) {}

    // The control queue belongs to the HLSClientPlayer and outlives this object's use (a job may
    // hold the last reference to it, so it never owns the queue it runs on).
    DispatchQueue& control;
    AVPlaybackContext context;
    const HLSClientPlayerOptions options;
    Clock& clock;
    std::shared_ptr<hls::HTTPAccess> http;
    std::shared_ptr<hls::TimelineOffsets> offsets;

    // ---- control state: touched only on the control queue ----
    enum class Phase { paused, waiting, playing };
    bool loaded = false;
    // Legible selections asked for before the presentation was loaded, in order.
    std::vector<std::pair<AVMediaSelectionGroup, std::optional<AVMediaSelectionOption>>> selectionsBeforeLoad;
    bool ready = false;
    bool failed = false;
    // The rate the player asks for: written at once by the player's thread, so a pause stops the
    // timeline before the control queue gets to it.
    std::atomic<float> rate{0};
    // Rate changes and the control queue's reports of the status, one at a time. A report decided
    // on the rate before a change is dropped (the change's own evaluation says what holds): one
    // decided before a pause and published after it said "playing" while the timeline stood, and a
    // rate asked for then (2) ran only once the control queue came to the change, the status saying
    // "playing" all along. Recursive: a status observer may change the rate on the reporting thread.
    std::recursive_mutex statusLock;
    std::uint64_t rateChanges = 0;  // guarded by statusLock
    std::atomic<bool> immediate{false};
    // When the pictures a start waits for were decoded (while it waited for them to be ready).
    std::optional<Clock::Duration> picturesDecodedAt;
    Phase phase = Phase::paused;
    bool stalledSincePlaying = false;
    std::atomic<bool> outputLost{false};  // the video sink's surface went away
    bool endReported = false;
    std::uint64_t generation = 0;
    double pipelineStart = 0;
    bool hasLanded = false;
    struct PendingSeek {
        std::uint64_t generation = 0;
        double target = 0;
        std::function<void(bool)> completion;
    };
    std::optional<PendingSeek> pendingSeek;
    std::optional<double> pendingStart;
    std::optional<NSError> pendingFailure;  // the media could not go on; reported when the buffer is used up
    double forwardBuffer;
    bool videoEnabled = true;
    bool audioEnabled = true;
    std::shared_ptr<hls::SegmentList> mainList;
    std::shared_ptr<hls::SegmentList> audioList;
    Presentation presentation;
    CMTimeRanges lastLoaded;
    std::optional<std::tuple<bool, bool, bool>> lastBuffer;
    std::vector<std::shared_ptr<AVAssetTrack>> tracks;
    std::int64_t stalls = 0;
    bool tickScheduled = false;

    // ---- shared with other threads ----
    std::atomic<bool> stopped{false};
    mutable std::mutex pipelineLock;
    std::shared_ptr<hls::Pipeline> pipeline;     // written on the control queue, read for wakes and readings
    std::atomic<std::int64_t> droppedBefore{0};  // drops of pipelines already stopped
    std::thread loader;
    std::mutex loaderLock;
    std::condition_variable loaderWake;
    std::shared_ptr<void> timebaseObservation;

    void post(std::function<void(Impl&)> job) {
        std::weak_ptr<Impl> weak = weak_from_this();
        control.async([weak, job = std::move(job)] {
            auto self = weak.lock();
            if (self && !self->stopped) job(*self);
        });
    }

    std::shared_ptr<hls::Pipeline> currentPipeline() const {
        std::lock_guard guard(pipelineLock);
        return pipeline;
    }

    // Sink and timeline events wake waiting decoders.
    void videoSinkReadyForMoreMediaData() override { wakePipeline(); }
    // The surface went away (the page showing the pictures closed): the timeline waits, stalled,
    // until the sink says it has a surface again. Its readiness is no such word: one it decided on
    // while it still had the surface can reach this after the loss (and a flush's comes with no
    // surface at all), and a timeline started on it would run on with no page showing it.
    void videoSinkFailed(const NSError&) override {
        outputLost = true;
        post([](Impl& self) { self.evaluate(); });
    }
    void videoSinkRestored() override {
        if (outputLost.exchange(false)) post([](Impl& self) { self.evaluate(); });
    }
    void audioSinkReadyForMoreMediaData() override { wakePipeline(); }
    void audioSinkFlushedAutomatically(CMTime) override {
        // The output lost what it held: play on from where the timeline stands.
        post([](Impl& self) {
            if (self.loaded && !self.failed) self.restartAt(self.context.timebase->seconds(), std::nullopt);
        });
    }
    void wakePipeline() {
        if (auto p = currentPipeline()) p->wake();
    }

    // ---- pipeline events (any thread) ----
    void streamsOpened(std::uint64_t gen, const std::vector<std::shared_ptr<AVAssetTrack>>& opened,
                       CGSize size) override {
        post([gen, opened, size](Impl& self) { self.onStreamsOpened(gen, opened, size); });
    }
    void loadFailure(std::uint64_t gen, const LoadFailure& failure, bool fatal) override {
        post([gen, failure, fatal](Impl& self) {
            if (gen != self.generation) return;
            self.context.reporter.appendErrorLogEvent(failure.event);
            if (!fatal) return;
            // What was read before the failure still plays; the failure stands once it has.
            if (!self.ready) {
                self.fail(failure.error);
            } else if (!self.pendingFailure) {
                self.pendingFailure = failure.error;
                self.evaluate();
            }
        });
    }
    void landed(std::uint64_t gen) override {
        post([gen](Impl& self) {
            if (gen != self.generation) return;
            self.hasLanded = true;
            if (self.pendingSeek && self.pendingSeek->generation == gen) {
                auto completion = std::move(self.pendingSeek->completion);
                self.pendingSeek.reset();
                if (completion) completion(true);
            }
            self.evaluate();
        });
    }
    void pipelineChanged(std::uint64_t gen) override {
        post([gen](Impl& self) {
            if (gen == self.generation) self.evaluate();
        });
    }

    // ---- control (control queue) ----
    void onStreamsOpened(std::uint64_t gen, const std::vector<std::shared_ptr<AVAssetTrack>>& opened, CGSize size) {
        if (gen != generation) return;
        const bool changed = opened.size() != tracks.size() ||
                             !std::equal(opened.begin(), opened.end(), tracks.begin(),
                                         [](const auto& a, const auto& b) {
                                             return a->mediaType() == b->mediaType() &&
                                                    a->formatDescriptions().size() == b->formatDescriptions().size() &&
                                                    (a->formatDescriptions().empty() ||
                                                     *a->formatDescriptions().front() ==
                                                         *b->formatDescriptions().front());
                                         });
        if (changed) {
            tracks = opened;
            context.reporter.setTracks(tracks);
            if (size.width > 0 && size.height > 0) context.reporter.setPresentationSize(size);
        }
        if (!ready) {
            ready = true;
            AVAssetProperties properties;
            properties.isPlayable = true;
            properties.duration = durationOf(mainList->snapshot());
            properties.variants = presentation.variants;
            properties.mediaSelectionGroups = presentation.groups;
            context.reporter.provideAssetProperties(properties);
            context.reporter.readyToPlay();
        }
        evaluate();
    }

    void fail(const NSError& error) {
        if (failed) return;
        failed = true;
        context.timebase->setRate(0);
        stopPipeline();
        reportStatus(AVPlayerTimeControlStatus::paused, rateChangesSoFar());
        if (ready) context.reporter.failedToPlayToEnd(error);
        context.reporter.failed(error);
        if (pendingSeek) {
            auto completion = std::move(pendingSeek->completion);
            pendingSeek.reset();
            if (completion) completion(false);
        }
    }

    std::uint64_t rateChangesSoFar() {
        std::lock_guard guard(statusLock);
        return rateChanges;
    }

    // The reporter writes only what differs from the player's own value (the player changes its
    // status itself on play and pause), so this may be said on every evaluation. `decidedOn`: the
    // rate changes there were when the status was decided (read before the rate was).
    void reportStatus(AVPlayerTimeControlStatus status, std::uint64_t decidedOn) {
        std::lock_guard guard(statusLock);
        if (decidedOn != rateChanges) return;
        const bool waitingToMinimize = status == AVPlayerTimeControlStatus::waitingToPlayAtSpecifiedRate;
        context.reporter.setTimeControlStatus(status, waitingToMinimize ? std::optional<std::string>(std::string(
                                                                              AVPlayerWaitingToMinimizeStallsReason))
                                                                        : std::nullopt);
    }

    // On the thread that changed the rate, statusLock held: the player wrote its status before the
    // change reached here, and a report decided before it may have been published since. Where the
    // status shown is not what now holds (paused; playing while the timeline runs at the new rate;
    // otherwise waiting for the control queue to start it), it is written as the player writes it.
    void restateStatus() {
        const auto shown = context.reporter.timeControlStatus();
        if (!shown) return;
        const AVPlayerTimeControlStatus holds = rate == 0 ? AVPlayerTimeControlStatus::paused
                                                : context.timebase->rate() != 0
                                                    ? AVPlayerTimeControlStatus::playing
                                                    : AVPlayerTimeControlStatus::waitingToPlayAtSpecifiedRate;
        if (*shown != holds) context.reporter.setTimeControlStatus(holds, std::nullopt);
    }

    void stopPipeline() {
        std::shared_ptr<hls::Pipeline> old;
        {
            std::lock_guard guard(pipelineLock);
            old = std::move(pipeline);
        }
        if (old) {
            old->stop();
            droppedBefore += old->reading().droppedFrames;
        }
    }

    // Starts reading and decoding from `target`: the timeline stands there until enough is buffered.
    void restartAt(double target, std::optional<PendingSeek> seek) {
        stopPipeline();
        pendingFailure.reset();
        ++generation;
        hasLanded = false;
        endReported = endReported && target >= presentationEnd() - 0.05;
        pipelineStart = target;
        picturesDecodedAt.reset();
        context.timebase->setRateAndTime(0, CMTimeMakeWithSeconds(target, 90000));
        context.videoOutput->flush(false);
        context.audioOutput->flush();
        if (phase == Phase::playing) phase = Phase::waiting;
        if (seek) {
            seek->generation = generation;
            pendingSeek = std::move(seek);
        }
        hls::PipelineConfig config;
        config.generation = generation;
        config.http = http;
        config.main = mainList;
        config.audio = audioEnabled ? audioList : nullptr;
        config.offsets = offsets;
        config.startTime = target;
        config.skipBefore = target;
        config.wantVideo = videoEnabled;
        config.wantAudio = audioEnabled;
        config.clock = &clock;
        config.timebase = context.timebase;
        config.videoSink = context.videoOutput;
        config.audioSink = context.audioOutput;
        config.decoderThreads = options.decoderThreads;
        config.forwardBufferSeconds = forwardBuffer;
        config.maximumQueuedBytes = options.maximumQueuedBytes;
        config.segmentRetries = options.segmentRetries;
        config.listener = this;
        auto fresh = std::make_shared<hls::Pipeline>(std::move(config));
        {
            std::lock_guard guard(pipelineLock);
            pipeline = fresh;
        }
        fresh->start();
        lastLoaded.clear();
        context.reporter.setLoadedTimeRanges({});
        const std::uint64_t decidedOn = rateChangesSoFar();
        if (rate != 0) reportStatus(AVPlayerTimeControlStatus::waitingToPlayAtSpecifiedRate, decidedOn);
        scheduleTick();
    }

    double presentationEnd() const {
        if (!mainList) return kClientPlayerInfinity;
        const auto playlist = mainList->snapshot();
        return playlist.isLive() ? kClientPlayerInfinity : playlist.totalDuration;
    }

    void scheduleTick() {
        if (tickScheduled || stopped) return;
        tickScheduled = true;
        std::weak_ptr<Impl> weak = weak_from_this();
        control.asyncAfter(options.tickInterval, [weak] {
            auto self = weak.lock();
            if (!self || self->stopped) return;
            self->tickScheduled = false;
            self->evaluate();
            if (self->loaded && !self->failed) self->scheduleTick();
        });
    }

    // Decides the timeline's rate and publishes the buffer, from what the pipeline has.
    void evaluate() {
        const std::uint64_t decidedOn = rateChangesSoFar();
        auto p = currentPipeline();
        if (failed || !p) return;
        const hls::PipelineReading r = p->reading();
        const double now = context.timebase->seconds();
        const double end = presentationEnd();

        // Loaded range: from where this run began to how far every kind is demuxed.
        const double loadedEnd = std::min(r.feedsFinished ? end : r.bufferedEnd, end);
        CMTimeRanges loaded;
        if (std::isfinite(loadedEnd) && loadedEnd > pipelineStart) {
            loaded.push_back(CMTimeRangeFromTimeToTime(CMTimeMakeWithSeconds(pipelineStart, 90000),
                                                       CMTimeMakeWithSeconds(loadedEnd, 90000)));
        }
        const bool loadedChanged = loaded.size() != lastLoaded.size() ||
                                   (!loaded.empty() && std::fabs(CMTimeRangeEndSeconds(loaded[0]) -
                                                                 CMTimeRangeEndSeconds(lastLoaded[0])) > 0.05);
        if (loadedChanged) {
            lastLoaded = loaded;
            context.reporter.setLoadedTimeRanges(loaded);
        }

        // A failure of the media stands once the playhead has used up what came before it.
        if (pendingFailure && r.bufferedEnd - now <= 0.05) {
            // The timeline stops where it was seen, within what was there.
            const double at = std::isfinite(r.bufferedEnd) ? std::max(std::min(now, r.bufferedEnd), pipelineStart)
                                                           : now;
            context.timebase->setRateAndTime(0, CMTimeMakeWithSeconds(at, 90000));
            fail(*pendingFailure);
            return;
        }
        const double ahead = r.bufferedEnd - now;
        const bool likely = r.feedsFinished || ahead >= options.resumeBufferSeconds;
        const bool empty = !r.feedsFinished && ahead <= 0.1;
        const auto buffer = std::make_tuple(likely, empty, r.queueFull);
        if (lastBuffer != buffer) {
            lastBuffer = buffer;
            context.reporter.setBufferState(likely, empty, r.queueFull);
        }
        updateAccessLog(r);

        if (rate == 0) {
            phase = Phase::paused;
            if (context.timebase->rate() != 0) context.timebase->setRate(0);
            reportStatus(AVPlayerTimeControlStatus::paused, decidedOn);
            return;
        }
        // The end of a finished presentation: the timeline stops, the player pauses, once.
        const bool live = std::isinf(end);
        if (hasLanded && !live && r.outputsEnded && now >= r.outputEnd - 0.02) {
            // The timeline stops at the end, not wherever it ran to before this was noticed.
            context.timebase->setRateAndTime(0, CMTimeMakeWithSeconds(std::min(now, r.outputEnd), 90000));
            {
                // The pause is the control queue's own rate change: one the member made since this
                // was decided (a replay pressed at the end: a seek, then play) stands, and its own
                // evaluation, queued behind this one, says what holds. The end was played all the same.
                std::lock_guard guard(statusLock);
                if (decidedOn == rateChanges) {
                    rate = 0;
                    phase = Phase::paused;
                    reportStatus(AVPlayerTimeControlStatus::paused, decidedOn);
                    context.reporter.setPlayerRate(0);
                }
            }
            if (!endReported) {
                endReported = true;
                context.reporter.playedToEnd();
            }
            return;
        }
        if (phase == Phase::playing) {
            if (outputLost) {
                stall(now, decidedOn);
                return;
            }
            if (!r.feedsFinished && now >= r.bufferedEnd - 0.02) {
                // The buffer ran dry: the timeline waits, where the media ends, until enough came again.
                stall(std::min(now, r.bufferedEnd), decidedOn);
                return;
            }
            if (context.timebase->rate() != rate) run(rate);
            reportStatus(AVPlayerTimeControlStatus::playing, decidedOn);
            return;
        }
        const double need = stalledSincePlaying ? options.resumeBufferSeconds : options.startBufferSeconds;
        // Pictures decoded ahead of the timeline too: a timeline started on the first picture alone
        // holds it (and the next few) while a decoder starting cold fills its pipeline. And ready
        // to show where the sink tells (a page that converts them first): a timeline started on
        // pictures still on their way there made the first of them late. A sink that does not get
        // them ready within `startPreparedWait` of their decoding is not waited for longer.
        const bool decodedAhead = !r.videoPresent || r.videoOutputEnded ||
                                  r.videoOutputEnd - now >= options.startPictureSeconds ||
                                  !context.videoOutput->isReadyForMoreMediaData();
        if (!decodedAhead) picturesDecodedAt.reset();
        if (decodedAhead && !picturesDecodedAt) picturesDecodedAt = clock.continuous();
        const bool readyAhead = !r.videoPresent || r.videoOutputEnded ||
                                context.videoOutput->preparedEnd() - now >= options.startPictureSeconds ||
                                (picturesDecodedAt &&
                                 clock.continuous() - *picturesDecodedAt >=
                                     std::chrono::duration_cast<Clock::Duration>(options.startPreparedWait));
        const bool picturesAhead = decodedAhead && readyAhead;
        const bool canStart = hasLanded && !outputLost &&
                              (immediate || r.outputsEnded || (picturesAhead && (r.feedsFinished || ahead >= need)));
        if (!canStart) {
            phase = Phase::waiting;
            reportStatus(AVPlayerTimeControlStatus::waitingToPlayAtSpecifiedRate, decidedOn);
            return;
        }
        phase = Phase::playing;
        immediate = false;
        stalledSincePlaying = false;
        picturesDecodedAt.reset();
        run(rate);
        reportStatus(AVPlayerTimeControlStatus::playing, decidedOn);
    }

    // A stall of playing: the timeline stands at `at` and waits for the buffer to fill again.
    void stall(double at, std::uint64_t decidedOn) {
        context.timebase->setRateAndTime(0, CMTimeMakeWithSeconds(at, 90000));
        phase = Phase::waiting;
        stalledSincePlaying = true;
        ++stalls;
        reportStatus(AVPlayerTimeControlStatus::waitingToPlayAtSpecifiedRate, decidedOn);
        context.reporter.playbackStalled();
    }

    // The timeline at `rate`; from standing as far ahead as the pictures' sink asks: a start that
    // reached a page late found its first pictures due at once there, and dropped them.
    void run(float to) {
        const double lead = std::clamp(context.videoOutput->startLead(), 0.0, 1.0);
        if (lead > 0 && context.timebase->rate() == 0 && to > 0) {
            const Clock::Duration from = context.timebase->sourceClock().continuous() +
                                         std::chrono::duration_cast<Clock::Duration>(
                                             std::chrono::duration<double>(lead));
            context.timebase->setRateAndTime(to, context.timebase->time(), from);
        } else {
            context.timebase->setRate(to);
        }
    }

    void updateAccessLog(const hls::PipelineReading& r) {
        const std::int64_t bytes = http->bytesTransferred();
        const double seconds = http->transferSeconds();
        const std::int64_t requests = http->requestCount();
        const std::int64_t dropped = droppedBefore + r.droppedFrames;
        const std::int64_t stallCount = stalls;
        context.reporter.updateAccessLogEvent([&](AVPlayerItemAccessLogEvent& event) {
            event.numberOfBytesTransferred = bytes;
            event.numberOfMediaRequests = requests;
            event.numberOfStalls = stallCount;
            event.numberOfDroppedVideoFrames = dropped;
            event.transferDuration = seconds;
            if (seconds > 0) event.observedBitrate = static_cast<double>(bytes) * 8 / seconds;
        });
    }

    // ---- loading (loader thread) ----
    void load() {
        try {
            Presentation loadedPresentation = loadPresentation(*http, context.asset->url(),
                                                               context.preferredPeakBitRate, clock);
            post([p = std::move(loadedPresentation)](Impl& self) mutable { self.onLoaded(std::move(p)); });
        } catch (const LoadFailed& e) {
            LoadFailure failure = e.failure();
            post([failure](Impl& self) {
                self.context.reporter.appendErrorLogEvent(failure.event);
                self.fail(failure.error);
            });
            return;
        } catch (const LoadCancelled&) {
            return;
        }
        followLivePlaylists();
    }

    void onLoaded(Presentation p) {
        presentation = std::move(p);
        mainList = std::make_shared<hls::SegmentList>(presentation.mainURL);
        mainList->update(presentation.main);
        if (presentation.audio) {
            audioList = std::make_shared<hls::SegmentList>(*presentation.audioRendition->uri);
            audioList->update(*presentation.audio);
        }
        loaded = true;
        {
            std::lock_guard guard(loaderLock);
            mainListForLoader = mainList;
            audioListForLoader = audioList;
        }
        loaderWake.notify_all();
        context.reporter.setDuration(durationOf(presentation.main));
        publishSeekable();
        for (const auto& [group, option] : selectionsBeforeLoad) {
            for (const auto& offered : presentation.groups) {
                if (offered.characteristic != group.characteristic) continue;
                const AVMediaSelectionOption* match = option ? offered.option(option->identifier) : nullptr;
                if (option && !match) continue;
                presentation.selection.select(offered,
                                              match ? std::optional<AVMediaSelectionOption>(*match) : std::nullopt);
            }
        }
        selectionsBeforeLoad.clear();
        context.reporter.setMediaSelectionGroups(presentation.groups);
        if (!presentation.groups.empty()) context.reporter.setCurrentMediaSelection(presentation.selection);
        AVPlayerItemAccessLogEvent event;
        event.uri = presentation.mainURL;
        if (auto u = URL::parse(presentation.mainURL); u && u->host()) event.serverAddress = *u->host();
        event.indicatedBitrate = presentation.variant ? static_cast<double>(presentation.variant->bandwidth) : -1;
        context.reporter.appendAccessLogEvent(event);
        double start = presentation.main.isLive() ? mainList->liveEdgeStart() : 0;
        if (pendingStart) start = *pendingStart;
        pendingStart.reset();
        std::optional<PendingSeek> seek;
        if (pendingSeek) {
            seek = std::move(pendingSeek);
            pendingSeek.reset();
        }
        restartAt(start, std::move(seek));
    }

    void publishSeekable() {
        if (!mainList) return;
        CMTimeRanges ranges;
        if (auto window = mainList->seekableWindow()) {
            ranges.push_back(CMTimeRangeFromTimeToTime(CMTimeMakeWithSeconds(window->first, 90000),
                                                       CMTimeMakeWithSeconds(window->second, 90000)));
        }
        context.reporter.setSeekableTimeRanges(ranges);
    }

    // Reloads live media playlists on the clock (every target duration) until they end.
    void followLivePlaylists() {
        std::shared_ptr<hls::SegmentList> main, audio;
        // Wait for the control queue to have made the lists.
        while (!stopped) {
            {
                std::unique_lock lock(loaderLock);
                loaderWake.wait(lock, [&] { return stopped.load() || mainListForLoader != nullptr; });
                main = mainListForLoader;
                audio = audioListForLoader;
                if (main) break;
            }
        }
        if (!main || !main->isLive()) return;
        while (!stopped && (main->isLive() || (audio && audio->isLive()))) {
            const double interval = std::max(0.5, main->targetDuration());
            {
                std::unique_lock lock(loaderLock);
                const auto deadline = clock.deadlineAfter(
                    std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(interval)));
                waitUntil(loaderWake, lock, clock, deadline, [&] { return stopped.load(); });
            }
            if (stopped) return;
            {
                std::lock_guard guard(loaderLock);
                audio = audioListForLoader;
            }
            for (auto& list : {main, audio}) {
                if (!list || !list->isLive()) continue;
                try {
                    list->update(fetchMediaPlaylist(*http, list->url(), clock));
                } catch (const LoadFailed& e) {
                    LoadFailure failure = e.failure();
                    post([failure](Impl& self) { self.context.reporter.appendErrorLogEvent(failure.event); });
                } catch (const LoadCancelled&) {
                    return;
                }
            }
            post([](Impl& self) {
                self.publishSeekable();
                if (!self.mainList->isLive()) self.context.reporter.setDuration(durationOf(self.mainList->snapshot()));
            });
        }
    }
    std::shared_ptr<hls::SegmentList> mainListForLoader;
    std::shared_ptr<hls::SegmentList> audioListForLoader;
};

HLSClientPlayer::HLSClientPlayer(AVPlaybackContext context, HLSClientPlayerOptions options)
    : control_(std::make_unique<DispatchQueue>("HLSClientPlayer", QualityOfService::userInitiated, *context.clock)) {
    impl_ = std::make_shared<Impl>(std::move(context), options, *control_);
}

HLSClientPlayer::~HLSClientPlayer() { stop(); }

void HLSClientPlayer::start() {
    Impl& i = *impl_;
    std::weak_ptr<Impl> weak = impl_;
    i.context.videoOutput->setTimebase(i.context.timebase);
    i.context.audioOutput->setTimebase(i.context.timebase);
    if (Clock* master = i.context.audioOutput->masterClock()) i.context.timebase->setSourceClock(*master);
    i.context.videoOutput->addListener(std::weak_ptr<VideoSink::Listener>(impl_));
    i.context.audioOutput->addListener(std::weak_ptr<AudioSink::Listener>(impl_));
    i.context.audioOutput->setVolume(i.context.volume);
    i.context.audioOutput->setMuted(i.context.muted);
    i.timebaseObservation = i.context.timebase->addObserver([weak] {
        if (auto self = weak.lock()) self->wakePipeline();
    });
    i.loader = std::thread([weak] {
        if (auto self = weak.lock()) self->load();
    });
}

void HLSClientPlayer::setRate(float rate) {
    Impl& i = *impl_;
    {
        std::lock_guard guard(i.statusLock);
        ++i.rateChanges;
        i.rate = rate;
        i.immediate = false;
        // A pause, or a new rate while the timeline runs, takes effect now.
        if (rate == 0 || i.context.timebase->rate() != 0) i.context.timebase->setRate(rate);
        i.restateStatus();
    }
    impl_->post([](Impl& self) {
        const float requested = self.rate;
        if (requested != 0 && self.phase == Impl::Phase::paused) self.phase = Impl::Phase::waiting;
        if (requested == 0) self.phase = Impl::Phase::paused;
        if (self.phase == Impl::Phase::playing && self.context.timebase->rate() != requested) self.run(requested);
        self.evaluate();
    });
}

void HLSClientPlayer::playImmediately(float rate) {
    {
        std::lock_guard guard(impl_->statusLock);
        ++impl_->rateChanges;
        impl_->rate = rate;
        impl_->immediate = true;
    }
    impl_->post([](Impl& self) {
        if (self.phase == Impl::Phase::paused) self.phase = Impl::Phase::waiting;
        self.evaluate();
    });
}

void HLSClientPlayer::seek(CMTime time, CMTime, CMTime, std::function<void(bool)> completion) {
    auto shared = std::make_shared<std::function<void(bool)>>(std::move(completion));
    std::weak_ptr<Impl> weak = impl_;
    control_->async([weak, time, shared] {
        auto self = weak.lock();
        if (!self || self->stopped || self->failed) {
            if (*shared) (*shared)(false);
            return;
        }
        if (self->pendingSeek) {
            auto older = std::move(self->pendingSeek->completion);
            self->pendingSeek.reset();
            if (older) older(false);
        }
        double target = std::max(0.0, CMTimeGetSeconds(time));
        Impl::PendingSeek seek{0, target, std::move(*shared)};
        if (!self->loaded) {
            self->pendingStart = target;
            self->pendingSeek = std::move(seek);
            self->context.timebase->setTime(CMTimeMakeWithSeconds(target, 90000));
            return;
        }
        if (auto window = self->mainList->seekableWindow()) target = std::clamp(target, window->first, window->second);
        seek.target = target;
        self->endReported = false;
        self->context.reporter.timeJumped();
        self->restartAt(target, std::move(seek));
    });
}

void HLSClientPlayer::cancelPendingSeeks() {
    impl_->post([](Impl& self) {
        if (!self.pendingSeek) return;
        auto completion = std::move(self.pendingSeek->completion);
        self.pendingSeek.reset();
        if (completion) completion(false);
    });
}

void HLSClientPlayer::setVolume(float volume, bool muted) {
    impl_->context.audioOutput->setVolume(volume);
    impl_->context.audioOutput->setMuted(muted);
}

void HLSClientPlayer::selectMediaOption(const AVMediaSelectionGroup& group,
                                        const std::optional<AVMediaSelectionOption>& option) {
    impl_->post([group, option](Impl& self) {
        if (!self.loaded) {
            // Asked before the presentation is known (a subtitle chosen while the item loads): the
            // choice is taken once it is. An audio choice before the load has no media to switch.
            if (group.characteristic != AVMediaCharacteristicAudible)
                self.selectionsBeforeLoad.emplace_back(group, option);
            return;
        }
        const auto current = self.presentation.selection.selectedMediaOptionInMediaSelectionGroup(group);
        self.presentation.selection.select(group, option);
        const bool audibleChange = group.characteristic == AVMediaCharacteristicAudible && option && current != option;
        if (audibleChange) {
            // Another audio rendition: its playlist replaces the current one and the media restart here.
            std::shared_ptr<hls::SegmentList> list;
            if (option->uri && *option->uri != self.mainList->url()) {
                try {
                    list = std::make_shared<hls::SegmentList>(*option->uri);
                    list->update(fetchMediaPlaylist(*self.http, *option->uri, self.clock));
                } catch (const LoadFailed& e) {
                    self.context.reporter.appendErrorLogEvent(e.failure().event);
                    return;
                } catch (const LoadCancelled&) {
                    return;
                }
            }
            self.audioList = list;
            {
                std::lock_guard guard(self.loaderLock);
                self.audioListForLoader = list;
            }
            const double now = self.context.timebase->seconds();
            self.restartAt(now, std::nullopt);
        }
        self.context.reporter.setCurrentMediaSelection(self.presentation.selection);
    });
}

void HLSClientPlayer::setPreferredForwardBufferDuration(double seconds) {
    impl_->post([seconds](Impl& self) {
        self.forwardBuffer = seconds > 0 ? seconds : self.options.defaultForwardBufferSeconds;
    });
}

void HLSClientPlayer::setTrackEnabled(int trackID, bool enabled) {
    impl_->post([trackID, enabled](Impl& self) {
        bool& flag = trackID == 1 ? self.videoEnabled : self.audioEnabled;
        if (flag == enabled) return;
        flag = enabled;
        if (self.loaded && !self.failed) self.restartAt(self.context.timebase->seconds(), std::nullopt);
    });
}

void HLSClientPlayer::stop() {
    Impl& i = *impl_;
    if (i.stopped.exchange(true)) return;
    i.http->cancelAll();
    i.loaderWake.notify_all();
    auto shutdown = [&i] {
        if (i.pendingSeek) {
            auto completion = std::move(i.pendingSeek->completion);
            i.pendingSeek.reset();
            if (completion) completion(false);
        }
        i.stopPipeline();
    };
    if (i.control.isCurrent()) {
        shutdown();
    } else {
        i.control.sync(shutdown);
    }
    { std::lock_guard guard(i.loaderLock); }
    i.loaderWake.notify_all();
    if (i.loader.joinable()) {
        if (i.loader.get_id() == std::this_thread::get_id()) {
            i.loader.detach();
        } else {
            i.loader.join();
        }
    }
    i.timebaseObservation.reset();
    i.context.timebase->setRate(0);
    releaseMasterClock(*i.context.timebase, *i.context.audioOutput, *i.context.clock);
    i.context.audioOutput->flush();
}

HLSClientPlayer::Statistics HLSClientPlayer::statistics() const {
    Statistics s;
    auto p = impl_->currentPipeline();
    const auto r = p ? p->reading() : hls::PipelineReading{};
    s.decodedFrames = r.decodedFrames;
    s.lighterFrames = r.lighterFrames;
    s.droppedFrames = impl_->droppedBefore + r.droppedFrames;
    s.stalls = impl_->stalls;
    s.bytesTransferred = impl_->http->bytesTransferred();
    s.requests = impl_->http->requestCount();
    s.peakQueuedVideoSeconds = r.peakQueuedVideoSeconds;
    s.peakQueuedAudioSeconds = r.peakQueuedAudioSeconds;
    return s;
}

std::unique_ptr<AVPlaybackBackend> HLSClientPlayerFactory::makeBackend(AVPlaybackContext context) {
    // A whole media file (an audio-only route's local file or progressive URL) is not HLS.
    if (context.asset && ProgressiveAudioPlayer::isProgressiveURL(context.asset->url())) {
        return std::make_unique<ProgressiveAudioPlayer>(std::move(context));
    }
    return std::make_unique<HLSClientPlayer>(std::move(context), options_);
}

AVAssetProperties HLSClientPlayerFactory::loadAssetProperties(const AVURLAsset& asset) {
    return loadCancellableAssetProperties(asset, nullptr);
}

AVAssetProperties HLSClientPlayerFactory::loadCancellableAssetProperties(
    const AVURLAsset& asset, const std::shared_ptr<AVAssetLoadCancellation>& cancellation) {
    if (ProgressiveAudioPlayer::isProgressiveURL(asset.url()))
        return ProgressiveAudioPlayer::loadAssetProperties(asset);
    Clock& clock = AVFoundationEnvironment::clock();
    auto http = std::make_shared<hls::HTTPAccess>(asset.url(), asset.httpHeaderFields(), clock, options_.stallTimeout);
    // A cancelled load ends its transfers at once (a playlist that hangs is not waited for).
    if (cancellation) cancellation->setHook([http] { http->cancelAll(); });
    try {
        Presentation p = loadPresentation(*http, asset.url(), 0, clock);
        AVAssetProperties properties;
        properties.isPlayable = true;
        properties.duration = durationOf(p.main);
        properties.variants = std::move(p.variants);
        properties.mediaSelectionGroups = std::move(p.groups);
        return properties;
    } catch (const LoadFailed& e) {
        throw AVError(e.failure().error);
    } catch (const LoadCancelled&) {
        throw AVError(NSError(NSURLErrorDomain, URLError::cancelled, URLError::descriptionFor(URLError::cancelled)));
    }
}

}  // namespace platform
