#pragma once
// HalvexPlaybackHost: the playback of one player screen: the active controller (whose engine the
// screen shows) and, while a route or version switch is tried, a muted candidate controller that
// loads the new stream in the background. The candidate is accepted once it shows a picture at the
// resume position on a hardware route with working audio; the switch flow then commits it (it
// becomes active, takes the volume, resumes or stays paused) or discards it. Every change of the
// active controller is announced as a change of the host. Main executor only.
#include <chrono>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Combine/AnyCancellable.h"
#include "Platform/Combine/PassthroughSubject.h"
#include "Platform/Combine/Published.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "VarnuIOS/player/HalvexPlaybackController.h"

namespace platform {
class Clock;
class Executor;
}  // namespace platform

namespace varnu {

struct EmbyPlaybackSource;
struct EmbyContentPlaybackPreference;

class HalvexPlaybackHost : public std::enable_shared_from_this<HalvexPlaybackHost> {
public:
    // `executor`: the main executor the candidate load runs on; `clock`: the waits' clock.
    static std::shared_ptr<HalvexPlaybackHost> make(platform::Executor& executor, platform::Clock* clock = nullptr);

    platform::Published<std::shared_ptr<HalvexPlaybackController>> active;
    platform::Published<std::shared_ptr<HalvexPlaybackController>> candidate;
    std::optional<platform::TaskHandle<void>> loadTask;
    std::exception_ptr preparationError;
    bool loadFinished = false;
    platform::AnyCancellable activeChanges;
    // Announces a change of the host (a change of the active controller's snapshot or cues).
    platform::PassthroughSubject<int> objectWillChange;

    void observeActiveController();
    // The candidate, loaded, ready and paused; throws ZeroRerid (texts of the switch), a
    // cancellation, or the candidate load's error. A failure leaves no candidate.
    platform::Task<std::shared_ptr<HalvexPlaybackController>> prepareCandidate(
        EmbyPlaybackSource source, std::map<std::string, std::string> headers, std::int64_t resumeMilliseconds,
        EmbyContentPlaybackPreference preference, std::chrono::milliseconds timeout);
    platform::Task<void> restoreCandidateAudioTrack(int index, std::shared_ptr<HalvexPlaybackController> controller);
    void commitCandidate(const std::shared_ptr<HalvexPlaybackController>& controller, bool resume);
    void discardCandidate();

    static PlaybackVideoGravity videoGravity(const std::string& text);

private:
    HalvexPlaybackHost(platform::Executor& executor, platform::Clock* clock);
    static platform::Task<void> runCandidateLoad(std::weak_ptr<HalvexPlaybackHost> weakHost,
                                                 std::weak_ptr<HalvexPlaybackController> weakCandidate,
                                                 EmbyPlaybackSource source, std::map<std::string, std::string> headers,
                                                 double startSeconds, EmbyContentPlaybackPreference preference);
    platform::Executor* executor_;
    platform::Clock* clock_;
};

}  // namespace varnu
