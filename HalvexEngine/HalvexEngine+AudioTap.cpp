// The audio tap on the engine: installing it on the route in force (the software host's PCM, the
// loopback session's stored segments or the remote playlist of the HLS bypass), removing it, and
// building its readers. Everything here runs on the main thread; the readers run on their own
// thread or task and reach the tap only through its monotonic filter.
#include <algorithm>
#include <memory>

#include "HalvexEngine/HalvexEngine.h"
#include "HalvexEngine/audio/AudioTapDecoder.h"
#include "HalvexEngine/audio/AudioTapHLSReader.h"
#include "HalvexEngine/audio/AudioTapPCMConverter.h"
#include "HalvexEngine/audio/AudioTapRemoteFetch.h"
#include "HalvexEngine/audio/LoopbackAudioReader.h"
#include "HalvexEngine/facade/AudioTapCacheReads.h"
#include "HalvexEngine/log/EngineLog.h"
#include "HalvexEngine/remux/produce/SegmentCache.h"
#include "HalvexEngine/remux/serve/VideoSegmentProvider.h"
#include "HalvexEngine/remux/session/HLSVideoEngine.h"
#include "HalvexEngine/software/SoftwarePlaybackHost.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/ThreadPool.h"

namespace halvex {

namespace {

// The tap's emit: admit into the filter while the tap still has one.
std::function<void(const AudioTapBuffer&)> admitIntoTapFilter(std::weak_ptr<AudioTapMonotonicFilter> weak) {
    // The filter is held only for the length of one call. Buffers that arrive after the tap has
    // let go of it are dropped, and a reader that is slow to stop does not keep it alive.
    return [weak](const AudioTapBuffer& buffer) {
        if (auto filter = weak.lock()) filter->admit(buffer.buffer, buffer.discontinuity, buffer.sourceTime);
    };
}

}  // namespace

// ---- the audio tap state -----------------------------------------------------------------------------

void HalvexEngine::AudioTapState::resetForTeardown() {
    if (!audioTapController) return;
    // Logged only when a tap was installed, so ordinary teardowns add no line.
    EngineLog::emit(
        "[HalvexEngine] audio tap torn down with the session (a reload finishes the stream; re-install to follow "
        "the new one)");
    audioTapController->tearDown();
    audioTapController.reset();
}

// Replaces any earlier tap, builds the stream and its filter, then attaches one reader for the
// route in force. A set stopReader is the mark that a reader was attached; the later steps and
// audioTapHasDeliverySource rely on it.
platform::AsyncStream<AudioTapBuffer> HalvexEngine::installAudioTap() {
    // 1-2.
    if (audioTap_.audioTapController) audioTap_.audioTapController->tearDown();
    auto tap = std::make_shared<AudioTapController>();
    audioTap_.audioTapController = tap;
    // 3.
    const PlaybackBackend backend = playbackBackend.get();
    // A local copy of the session pointer, used below to choose the route.
    const auto session = nativeVideoSession_;
    const bool remoteHLS = loadedOptions_.nativeRemoteHLS;
    const bool hasLoadedURL = source_.loadedURL.has_value();
    // 4.
    auto made = AudioTapController::Stream::makeStream(
        platform::BufferingPolicy::bufferingNewest(AudioTapController::bufferLimit));
    // The buffer is bounded and keeps the newest entries, so a consumer that falls behind loses
    // the oldest audio instead of letting memory grow.
    auto stream = std::move(made.first);
    const auto continuation = made.second;
    tap->continuation = continuation;
    // The filter captures the continuation and not the tap. The tap owns the filter, so capturing
    // the tap here would make a cycle that keeps both alive.
    tap->filter = std::make_shared<AudioTapMonotonicFilter>(
        [continuation](const std::shared_ptr<platform::AVAudioPCMBuffer>& buffer, bool discontinuity, double time) {
            AudioTapController::deliver(continuation, buffer, discontinuity, time);
        });
    std::weak_ptr<HalvexEngine> weakEngine = weak_from_this();
    std::weak_ptr<AudioTapController> weakTap = tap;
    if (backend == PlaybackBackend::software) {
        if (softwareHost_) {
            if (!tap->torndown && tap->filter) {
                // The sink shares ownership of the converter, which lives as long as the sink is
                // set, but refers to the filter weakly.
                auto converter = std::make_shared<AudioTapPCMConverter>();
                std::weak_ptr<AudioTapMonotonicFilter> filter = tap->filter;
                softwareHost_->setAudioTapSink([converter, filter](const platform::CMSampleBufferRef& sample) {
                    // Checked before converting, so no decoding work is spent once the filter is
                    // gone. One sample can yield several pieces, each admitted with its own time
                    // and discontinuity mark.
                    auto admitting = filter.lock();
                    if (!admitting || !sample) return;
                    for (const auto& piece : converter->convert(*sample)) {
                        admitting->admit(piece.buffer, piece.discontinuity, piece.time);
                    }
                });
            }
            if (auto live = weakTap.lock()) {
                // Stopping means clearing the sink on the software host the engine has at that
                // moment. The weak engine reference keeps the tap from prolonging the engine's
                // life, and a missing host leaves nothing to clear.
                live->stopReader = [weakEngine] {
                    auto engine = weakEngine.lock();
                    if (engine && engine->softwareHost_) engine->softwareHost_->setAudioTapSink({});
                };
            }
        }
    } else if (backend == PlaybackBackend::native && session) {
        // A session takes precedence over the remote playlist: with both present the loopback
        // reader is used. A null reader leaves stopReader empty, which counts as not attached.
        if (auto reader = makeLoopbackAudioTapReader(tap)) {
            reader->start();
            // The closure owns the reader, so a reader stays alive for as long as the tap can
            // still be asked to stop it.
            if (auto live = weakTap.lock()) live->stopReader = [reader] { reader->stop(); };
        }
    } else if (backend == PlaybackBackend::native && remoteHLS && hasLoadedURL) {
        if (auto reader = makeRemoteAudioTapReader(tap)) {
            // Off the main thread: the reader decodes segments synchronously between its fetches.
            auto handle = platform::spawn(platform::sharedPool(),
                                          [reader]() -> platform::Task<void> { co_await reader->run(); });
            // The task holds the reader while run() is going, and the reader receives a way to
            // cancel that task, so that stopping it can also break off a fetch it is waiting on.
            reader->setTask([handle] { handle.cancel(); });
            if (auto live = weakTap.lock()) live->stopReader = [reader] { reader->stop(); };
        }
    }
    // 5. However the stream ends, the tap is torn down on the main thread.
    continuation.setOnTermination([weakTap](platform::StreamTermination) {
        // Termination can be reported on whichever thread ends the stream, while the tap's state
        // belongs to the main thread, so the teardown is queued there. A tap released in the
        // meantime is skipped.
        platform::mainExecutor().enqueue([weakTap] {
            if (auto ending = weakTap.lock()) ending->tearDown();
        });
    });
    // 6.
    const bool attached = static_cast<bool>(tap->stopReader);
    // A route without a reader still returns a stream to the caller, but its tap is torn down at
    // once, so the consumer is not left waiting for audio that has no source.
    if (!attached) tap->tearDown();
    // 7.
    EngineLog::emit("[HalvexEngine] audio tap installed (backend=" + std::string(rawValue(backend)) +
                    " live=" + (attached ? "true" : "false") + ")");
    return stream;
}

// Does nothing when no tap is installed, so it may be called repeatedly.
void HalvexEngine::removeAudioTap() {
    if (audioTap_.audioTapController) audioTap_.audioTapController->tearDown();
    audioTap_.audioTapController.reset();
}

// An installed controller is not enough: without a stopReader there is no reader behind it.
bool HalvexEngine::audioTapHasDeliverySource() const {
    return audioTap_.audioTapController && static_cast<bool>(audioTap_.audioTapController->stopReader);
}

std::shared_ptr<LoopbackAudioReader> HalvexEngine::makeLoopbackAudioTapReader(
    const std::shared_ptr<AudioTapController>& tap) {
    const auto session = nativeVideoSession_;
    // Returns null when a part the reader needs is absent, including a tap already torn down,
    // whose filter must not be fed again.
    if (!session || !tap || tap->torndown || !tap->filter) return nullptr;
    const auto cache = session->segmentCache();
    const auto provider = session->segmentProvider();
    if (!cache || !provider) return nullptr;
    if (!session->audioPipelineDescription()) {
        EngineLog::emit("[AudioTap] source has no audio track");
        return nullptr;
    }
    // Fixed at creation, because the closure below runs for the reader off the main thread and
    // should not read the engine's published state from there.
    const bool liveAtInstall = isLive.get();
    std::weak_ptr<SegmentCache> weakCache = cache;
    LoopbackAudioReader::Dependencies deps;
    readSessionCache(deps, session, cache, 2.0);
    // The closure holds the position mirror and not the engine, so the reader can ask for the
    // playhead without touching main-thread state or keeping the engine alive.
    deps.playhead = [mirror = mirrors_.renderedPositionMirror]() -> std::optional<double> { return mirror->value(); };
    // On-demand reading starts at the segment under the playhead. A live session takes the later
    // of that and the cache's current target: playhead segment 40 and target 43 give 43. If the
    // cache is gone the target counts as 0, and a playhead segment of 40 stands.
    deps.anchorIndex = [provider, weakCache, liveAtInstall](double seconds) {
        std::int64_t index = provider->segmentIndex(seconds);
        if (liveAtInstall) {
            std::int64_t target = 0;
            if (auto held = weakCache.lock()) target = SegmentCache::Monitor(*held).currentTargetIndex();
            index = std::max(index, target);
        }
        return static_cast<int>(index);
    };
    deps.emit = admitIntoTapFilter(tap->filter);
    return std::make_shared<LoopbackAudioReader>(std::move(deps));
}

std::shared_ptr<AudioTapHLSReader> HalvexEngine::makeRemoteAudioTapReader(
    const std::shared_ptr<AudioTapController>& tap) {
    if (!source_.loadedURL || !tap || tap->torndown || !tap->filter) return nullptr;
    // The URL is copied, so a later load that replaces loadedURL does not change what this reader
    // follows.
    const platform::URL url = *source_.loadedURL;
    AudioTapHLSReader::Dependencies deps;
    deps.playhead = [mirror = mirrors_.renderedPositionMirror]() -> std::optional<double> { return mirror->value(); };
    setRemoteAudioTapFetching(deps, url, loadedOptions_.httpHeaders);
    deps.emit = admitIntoTapFilter(tap->filter);
    return std::make_shared<AudioTapHLSReader>(std::move(deps));
}

}  // namespace halvex
