// The shared audio session: the category set once off the main thread, the wait for it, the chain
// of activation transitions and the renderer activation matched to the source's channel count.
#include <algorithm>
#include <string>

#include "HalvexEngine/HalvexEngine.h"
#include "HalvexEngine/log/EngineLog.h"
#include "Platform/AVFoundation/AVAudioSession.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/ThreadPool.h"

namespace halvex {

// Only a pending deactivation is cancelled. The category task and the chain of transitions are
// left alone, so a later session still waits on the same category setup and queues behind the same
// transitions.
void HalvexEngine::AudioSessionState::resetForTeardown() { cancelAndClear(audioSessionDeactivationTask); }

platform::Task<void> HalvexEngine::configureAudioSessionCategory() {
    auto& session = platform::AVAudioSession::sharedInstance();
    // Both setters hand back an optional error rather than throwing. Multichannel support is tried
    // only when the category was accepted, and the first error is logged and ends the setup
    // without reaching the caller.
    auto failure = session.setCategory(platform::AVAudioSessionCategoryPlayback,
                                       platform::AVAudioSessionModeMoviePlayback,
                                       platform::AVAudioSessionRouteSharingPolicy::defaultPolicy, {});
    if (!failure) failure = session.setSupportsMultichannelContent(true);
    if (failure) {
        EngineLog::emit("[HalvexEngine] AVAudioSession setup error: " + failure->localizedDescription);
        co_return;
    }
    EngineLog::emit(
        "[HalvexEngine] AVAudioSession: category set off-main, not activated (AVKit drives activation) "
        "policy=" +
        std::to_string(static_cast<int>(session.routeSharingPolicy())) +
        " maxChannels=" + std::to_string(session.maximumOutputNumberOfChannels()) +
        " output=" + std::to_string(session.outputNumberOfChannels()));
    co_return;
}

platform::Task<void> HalvexEngine::prepareAudioSession() {
    if (!audioSession_.audioSessionCategoryTask) co_return;
    // A copy of the handle is awaited and the stored one stays in place, so later callers can wait
    // on the same task; once it is finished they continue at once.
    auto task = audioSession_.audioSessionCategoryTask;
    co_await task.value();
}

// Transitions form a chain: each new task holds the handle of the one before it and becomes the
// new tail. With A and then B queued, B's operation starts only after A has ended, even though
// both run on the pool. Reading and replacing the tail takes no lock, so calls must not overlap.
platform::TaskHandle<> HalvexEngine::enqueueAudioSessionTransition(std::function<platform::Task<void>()> operation) {
    platform::TaskHandle<> previous = audioSession_.audioSessionTransition;
    audioSession_.audioSessionTransition =
        platform::spawn(platform::sharedPool(), [previous, operation = std::move(operation)]() -> platform::Task<void> {
            if (previous) {
                try {
                    co_await previous.value();
                } catch (...) {
                    // A failed or cancelled predecessor still ends its turn.
                }
            }
            co_await operation();
        });
    return audioSession_.audioSessionTransition;
}

platform::Task<void> HalvexEngine::activateRendererAudioSession(std::optional<std::int32_t> audioSourceStreamIndex) {
    // An explicit stream index wins over the active track. It is resolved to a channel count
    // before queueing, so the queued operation needs nothing from the engine.
    std::optional<int> index = audioSourceStreamIndex ? std::optional<int>(*audioSourceStreamIndex)
                                                      : activeAudioTrackIndex.get();
    std::optional<int> sourceChannels;
    if (index) {
        for (const auto& track : audioTracks.get()) {
            // Tracks are matched by id, not by position in the list. A channel count below 1 is
            // treated as unknown, as is an index with no matching track.
            if (track.id != *index) continue;
            if (track.channels >= 1) sourceChannels = track.channels;
            break;
        }
    }
    auto transition = enqueueAudioSessionTransition([sourceChannels]() -> platform::Task<void> {
        auto& session = platform::AVAudioSession::sharedInstance();
        // A failed activation is logged, and the channel preference is still set afterwards.
        if (auto failure = session.setActive(true)) {
            EngineLog::emit("[HalvexEngine] activateRendererAudioSession error: " + failure->localizedDescription);
        }
        const int maxChannels = session.maximumOutputNumberOfChannels();
        // A source with 6 channels on an output with at most 2 asks for 2, a stereo source on 8
        // asks for 2, and an unknown source asks for the full 8.
        const int preferred = sourceChannels ? std::min(*sourceChannels, maxChannels) : maxChannels;
        (void)session.setPreferredOutputNumberOfChannels(preferred);
        EngineLog::emit("[HalvexEngine] renderer audio session active: sourceCh=" +
                        (sourceChannels ? std::to_string(*sourceChannels) : std::string("unknown")) +
                        " maxChannels=" + std::to_string(maxChannels) +
                        " preferred=" + std::to_string(session.preferredOutputNumberOfChannels()) +
                        " output=" + std::to_string(session.outputNumberOfChannels()));
        co_return;
    });
    try {
        // Waits for this transition and thus for those queued before it. Errors stop here, so a
        // caller such as the resume after an interruption still gets to its play().
        co_await transition.value();
    } catch (...) {
    }
}

}  // namespace halvex
