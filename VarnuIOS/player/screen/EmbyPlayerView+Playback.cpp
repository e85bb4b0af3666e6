// The player screen's reactions to its playback: every engine snapshot, the audio fallback, the
// track, rate and end events with their reports, gravity and seeking, checkpoints and the
// next-episode countdown.
#include <algorithm>
#include <chrono>
#include <cmath>

#include <nlohmann/json.hpp>
#include "Platform/AVFoundation/AVAudioSession.h"
#include "Platform/Concurrency/Clock.h"
#include "Platform/Concurrency/Sleep.h"

#include "Platform/Foundation/JSON.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/System/Notification.h"
#include "Platform/UI/Node.h"
#include "VarnuIOS/emby/library/EmbyModel.h"
#include "VarnuIOS/emby/library/EmbyVersionMemory.h"
#include "VarnuIOS/model/emby/EmbyDiscIndex.h"
#include "VarnuIOS/player/screen/EmbyPlayerView.h"

namespace varnu {

using namespace std::chrono_literals;
using namespace platform::ui;
using platform::Task;

namespace {

constexpr const char* playbackDiscAudioText = "原盘音频管线不可用，请切换其他音轨；不会回退服务器 M3U8。";
constexpr const char* playbackServerAudioText = "当前音频无法建立播放管线，服务器转码也未能提供可播放音频。";
// What the failure alert says for a failure without a message of its own.
constexpr const char* playbackFailedText = "HalvexEngine 播放失败";
// The largest position whose tick count (ms x 10,000) fits a signed 64-bit integer.
constexpr std::int64_t playbackLargestReportMilliseconds = 922'337'203'685'477;

// The lower-cased first comma-separated part of `codec`, else the lower-cased extension of `path`.
std::string playbackCodecName(const std::string& codec, const std::string& path) {
    auto lower = [](std::string text) {
        std::transform(text.begin(), text.end(), text.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return text;
    };
    std::string first = lower(codec.substr(0, codec.find(',')));
    first.erase(0, first.find_first_not_of(" \t"));
    first.erase(first.find_last_not_of(" \t") + 1);
    if (!first.empty()) return first;
    const auto slash = path.find_last_of("/\\");
    const auto dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return lower(path.substr(dot + 1));
}

std::optional<std::uint64_t> playbackUserInfoNumber(const platform::Notification& notification, std::string_view key) {
    const auto& json = notification.userInfo.json();
    if (!json.is_object()) return std::nullopt;
    auto it = json.find(std::string(key));
    if (it == json.end() || !it->is_number_integer()) return std::nullopt;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    const auto value = it->get<std::int64_t>();
    if (value < 0) return std::nullopt;
    return static_cast<std::uint64_t>(value);
}

}  // namespace

// --- Snapshot handling ----------------------------------------------------------------------------

void EmbyPlayerView::handlePlaybackSnapshot(const VarnuPlaybackSnapshot& snapshot) {
    const bool wasPlaying = displayedPlaybackSnapshot->state.kind() == VarnuPlaybackState::Kind::playing;
    const bool waitedBefore = isWaitingForData();
    const std::int64_t shownBefore = currentPositionMilliseconds();
    const bool hadFirstFrame = displayedPlaybackSnapshot->hasFirstFrame;
    // Ten snapshots a second while a film plays, most of them moving the position alone: the
    // fields below are written only when they change, so such a snapshot makes only the views
    // that show the position again, not the screen's body.
    displayedPlaybackSnapshot = snapshot;
    // While the engine waits the picture stands still: so does the elapsed time.
    if (!isWaitingForData()) {
        if (waitingPositionMilliseconds->has_value()) waitingPositionMilliseconds = std::nullopt;
    } else if (!waitedBefore) {
        waitingPositionMilliseconds = std::optional<std::int64_t>(shownBefore);
    }
    auto controller = activeController();
    auto avPlayer = (controller && controller->engine) ? controller->engine->currentAVPlayer() : nullptr;
    if (avPlayer != player.get()) player = std::move(avPlayer);

    if (snapshot.hasFirstFrame) {
        if (rememberInitialVersion.get() && source.get()) {
            auto emby = model();
            if (auto session = emby->session.get()) {
                EmbyRememberedVersion::save(currentItem.get(), source.get()->mediaSourceID, *session,
                                            emby->defaults());
            }
            rememberInitialVersion = false;
        }
        preparePictureInPicture();
    }
    double seconds = snapshot.position;
    if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
    playbackPositionMilliseconds = static_cast<std::int64_t>(seconds * 1000.0);
    updateLocalPrecache();
    if (!timelineEditing.get()) updateExternalSubtitle(playbackPositionMilliseconds.get());

    const auto kind = snapshot.state.kind();
    // The start is over: the versions may be labelled (their memo writes the settings file).
    if ((snapshot.hasFirstFrame || kind == VarnuPlaybackState::Kind::failed) && source.get() &&
        versionsLabelledSession.get() != source.get()->playSessionID)
        versionsLabelledSession = source.get()->playSessionID;
    if (kind != VarnuPlaybackState::Kind::failed) {
        const bool resumes = kind == VarnuPlaybackState::Kind::playing || snapshot.isBuffering;
        if (resumes != automaticRouteResume.get()) automaticRouteResume = resumes;
    }
    // The start shows the controls and asks for their hide before the picture is up, when no hide
    // can be armed yet: a film that starts playing has it armed by its first frame, or the controls
    // would stay over the picture until the member touched it. A paused start keeps them.
    if (!hadFirstFrame && snapshot.hasFirstFrame && kind == VarnuPlaybackState::Kind::playing && showControls.get() &&
        !autoHideTask.get())
        restartControlsAutoHide();
    const bool stillLoading = !snapshot.hasFirstFrame &&
                              !(kind == VarnuPlaybackState::Kind::failed && snapshot.state.failureMessage().empty());
    if (stillLoading != loading.get()) loading = stillLoading;
    if (kind == VarnuPlaybackState::Kind::failed) {
        if (!closing.get() && !initialVersionFallback.get()) {
            loading = false;
            // A failure the engine gave no words for still tells the member something, and the
            // recovery and its diagnostics get a text to work with.
            const std::string message = snapshot.state.failureMessage();
            errorMessage = platform::trimmingWhitespaceAndNewlines(message).empty() ? std::string(playbackFailedText)
                                                                                    : message;
        }
    } else if (kind == VarnuPlaybackState::Kind::ended) {
        if (!closing.get() && !routeSwitching.get()) playbackDidEnd();
    }
    handleDroppedAudioPipeline(snapshot);

    // Checkpoints: every 30 s of playing after the last one, and at once when playing stops by a
    // pause. Before the first one the last lies in the distant past, so a film that plays on without
    // a pause is checkpointed once it has played 10 s. ("Never" is told apart, not subtracted from
    // now: that distance does not fit a duration.) A wall clock set back behind the last one counts
    // as due too: waiting for the clock to pass it again took no checkpoint for as long as it was
    // moved (hours of a film lost to a killed app).
    if (snapshot.hasFirstFrame && !closing.get() && !routeSwitching.get() && !timelineEditing.get() && source.get()) {
        const auto now = clock().now();
        const bool pausedAfterPlaying = kind == VarnuPlaybackState::Kind::paused && wasPlaying;
        const auto last = resumeCheckpointAt.get();
        const bool thirtySecondsOn = last == std::chrono::system_clock::time_point::min() || now < last ||
                                     now - last >= 30s;
        const bool due = isActivelyPlaying() ? (thirtySecondsOn || pausedAfterPlaying) : pausedAfterPlaying;
        if (due && currentPositionMilliseconds() >= 10000) {
            resumeCheckpointAt = now;
            checkpointPlayback();
        }
    }
}

void EmbyPlayerView::checkpointPlayback() {
    if (!source.get()) return;
    const std::int64_t position = currentPositionMilliseconds();
    const bool paused = !isActivelyPlaying();
    const std::int64_t duration = durationMilliseconds();
    model()->recordPlaybackPosition(currentItem.get(), position, duration);
    const auto& chosen = preference.get();
    startHeldTask(reportTimeUpdate(currentItem.get(), *source.get(), position, paused, chosen.audioStreamIndex,
                                   chosen.subtitleStreamIndex, chosen.playbackRate));
}

Task<void> EmbyPlayerView::reportTimeUpdate(EmbyMediaItem item, EmbyPlaybackSource source,
                                            std::int64_t positionMilliseconds, bool isPaused,
                                            std::int64_t audioStreamIndex, std::int64_t subtitleStreamIndex,
                                            float playbackRate) {
    auto keep = self();
    auto emby = model();
    const auto session = emby->activeSession();
    if (!session) co_return;
    const std::string key = EmbyModel::stopKey(*session, source.playSessionID, item.id);
    if (emby->stoppedPlaybackSessions.contains(key)) co_return;
    std::int64_t position = positionMilliseconds;
    if (position <= 999) {
        for (const auto& entry : *emby->history) {
            if (entry.item.id == item.id) {
                position = std::max(position, entry.positionMilliseconds);
                break;
            }
        }
    }
    position = std::clamp<std::int64_t>(position, 0, playbackLargestReportMilliseconds);
    EmbyModel::PlaybackReport report;
    report.session = *session;
    report.item = std::move(item);
    report.source = std::move(source);
    report.event = "TimeUpdate";
    report.positionMilliseconds = position;
    report.isPaused = isPaused;
    report.audioStreamIndex = audioStreamIndex;
    report.subtitleStreamIndex = subtitleStreamIndex;
    report.playbackRate = playbackRate;
    report.stopKey = key;
    co_await emby->issuePlaybackReport(std::move(report));
}

void EmbyPlayerView::handleAudioInterruption(const platform::Notification& notification) {
    auto type = playbackUserInfoNumber(notification, platform::AVAudioSessionInterruptionTypeKey);
    if (!type) return;
    if (*type == 1) {
        wasPlayingBeforeInterruption = routeSwitching.get() ? routeResumeAfterSwitch.get() : isActivelyPlaying();
        if (routeSwitching.get()) {
            routeResumeAfterSwitch = false;
            if (routeSwitchTask.get()) routeSwitchTask.get()->cancel();
            if (playbackHost.get()) playbackHost->discardCandidate();
        }
        if (auto* engine = activeEngine()) engine->pause();
        if (auto controller = activeController()) controller->refreshSnapshot();
        checkpointPlayback();
    } else if (*type == 0) {
        auto options = playbackUserInfoNumber(notification, platform::AVAudioSessionInterruptionOptionKey);
        const bool shouldResume = options && (*options & 1u);
        if (wasPlayingBeforeInterruption.get() && shouldResume) {
            if (auto* engine = activeEngine()) engine->setRate(preference->playbackRate);
            if (auto controller = activeController()) controller->refreshSnapshot();
            if (auto* engine = activeEngine()) engine->play();
            if (auto controller = activeController()) controller->refreshSnapshot();
        }
        wasPlayingBeforeInterruption = false;
    }
}

void EmbyPlayerView::handleAudioRouteChange(const platform::Notification& notification) {
    auto reason = playbackUserInfoNumber(notification, platform::AVAudioSessionRouteChangeReasonKey);
    if (!reason || *reason != 2) return;
    routeResumeAfterSwitch = false;
    if (routeSwitchTask.get()) routeSwitchTask.get()->cancel();
    if (playbackHost.get()) playbackHost->discardCandidate();
    if (auto* engine = activeEngine()) engine->pause();
    if (auto controller = activeController()) controller->refreshSnapshot();
    checkpointPlayback();
}

// --- Audio pipeline fallback ----------------------------------------------------------------------

void EmbyPlayerView::handleDroppedAudioPipeline(const VarnuPlaybackSnapshot& snapshot) {
    if (snapshot.audioDelivery != "droppedNoPipeline") return;
    if (closing.get() || routeSwitching.get()) return;
    const EmbyMediaItem& current = currentItem.get();
    bool disc = source.get() && source.get()->discIndex.has_value();
    if (!disc) {
        std::string path = current.path;
        std::transform(path.begin(), path.end(), path.begin(),
                       [](unsigned char c) { return c == '\\' ? '/' : static_cast<char>(std::tolower(c)); });
        disc = EmbyDiscIndex::isDiscSource(path, playbackCodecName(current.container, current.path), current.videoType);
    }
    auto pauseAndShow = [this](const char* text) {
        loading = false;
        if (auto* engine = activeEngine()) engine->pause();
        if (auto controller = activeController()) controller->refreshSnapshot();
        errorMessage = std::string(text);
    };
    if (disc) {
        pauseAndShow(playbackDiscAudioText);
        return;
    }
    if (!audioFallbackUsed.get()) {
        audioFallbackUsed = true;
        audioFallbackInProgress = true;
        const std::int64_t position = currentPositionMilliseconds();
        if (auto* engine = activeEngine()) engine->stop(true);
        if (auto controller = activeController()) controller->refreshSnapshot();
        auto restart = [](std::shared_ptr<EmbyPlayerView> screen, std::int64_t resume) -> Task<void> {
            co_await screen->startPlayback(false, resume, true, true, false, std::nullopt, true, true, true);
            screen->audioFallbackInProgress = false;
            auto controller = screen->activeController();
            if (controller && controller->snapshot->audioDelivery == "droppedNoPipeline") {
                screen->loading = false;
                screen->errorMessage = std::string(playbackServerAudioText);
            }
        };
        startTask(restart(self(), position));
        return;
    }
    if (audioFallbackInProgress.get()) return;
    if (errorMessage.get()) return;
    pauseAndShow(playbackServerAudioText);
}

// --- Track, rate and end-of-playback events -------------------------------------------------------

namespace {

// Sends one progress event with the position of the moment it runs.
Task<void> playbackReportEvent(std::shared_ptr<EmbyPlayerView> screen, std::string event,
                               std::optional<bool> pausedOverride) {
    const std::int64_t position = screen->currentPositionMilliseconds();
    const bool paused = pausedOverride ? *pausedOverride : !screen->isActivelyPlaying();
    co_await screen->reportProgress(std::move(event), position, paused);
}

}  // namespace

void EmbyPlayerView::applyEngineTrackSelection(const EmbyPlaybackStream& stream,
                                               PlayerTrackCharacteristic characteristic) {
    const auto index = static_cast<int>(stream.index);
    auto chosen = preference.get();
    auto controller = activeController();
    if (characteristic == PlayerTrackCharacteristic::audible) {
        if (controller && controller->engine)
            controller->engine->selectAudioTrack(index, controller->lastValidPosition);
        chosen.audioStreamIndex = stream.index;
    } else {
        if (controller && controller->engine) controller->engine->selectSubtitleTrack(index);
        chosen.subtitleSelectionStored = true;
        chosen.subtitleStreamIndex = stream.index;
    }
    preference = chosen;
    saveContentPreference();
    startTask(playbackReportEvent(self(),
                                  characteristic == PlayerTrackCharacteristic::audible ? "AudioTrackChange"
                                                                                       : "SubtitleTrackChange",
                                  std::nullopt));
}

void EmbyPlayerView::clearEngineSubtitle() {
    if (auto* engine = activeEngine()) engine->clearSubtitle();
    auto chosen = preference.get();
    chosen.subtitleStreamIndex = -1;
    chosen.subtitleSelectionStored = true;
    preference = chosen;
    saveContentPreference();
    externalSubtitleText = std::string();
    startTask(playbackReportEvent(self(), "SubtitleTrackChange", std::nullopt));
}

void EmbyPlayerView::applyPlaybackRate(float rate) {
    auto chosen = preference.get();
    chosen.playbackRate = rate;
    preference = chosen;
    const EmbyMediaItem& current = currentItem.get();
    if (current.isEpisode() && std::isfinite(rate) && rate > 0) {
        seriesPlaybackRateStore.setRate(rate, current.seriesID, current.seriesName);
    }
    auto controller = activeController();
    // At the end the engine has no session left to play on: a rate given to it there rolled the
    // picture from its start again under the ended state (the button said 播放 over a film that
    // played). The rate waits in the preference for the start that play makes there.
    if (controller && controller->engine && !playedToTheEnd()) controller->engine->setRate(rate);
    if (controller) controller->refreshSnapshot();
    saveContentPreference();
    if (remoteControls.get()) remoteControls->updateNowPlaying(current.name, activeDuration());
    startTask(playbackReportEvent(self(), "PlaybackRateChange", rate == 0));
}

void EmbyPlayerView::playbackDidEnd() {
    const std::int64_t duration = durationMilliseconds();
    auto emby = model();
    emby->recordPlaybackPosition(currentItem.get(), duration, duration);
    auto stopAtEnd = [](std::shared_ptr<EmbyPlayerView> screen, std::int64_t position) -> Task<void> {
        co_await screen->reportProgress("Stop", position, true);
    };
    startTask(stopAtEnd(self(), duration));
    if (!emby->preferences->autoNextEpisode) return;
    if (!nextEpisodeItem()) return;
    if (autoNextTask.get()) autoNextTask.get()->cancel();
    auto countdown = [](std::shared_ptr<EmbyPlayerView> screen) -> Task<void> {
        for (int seconds = 5; seconds >= 1; --seconds) {
            screen->autoNextSeconds = seconds;
            try {
                co_await platform::sleepFor(screen->clock(), 1s);
            } catch (...) {
                co_return;
            }
            if (platform::isCancelled()) co_return;
        }
        if (auto next = screen->nextEpisodeItem()) screen->beginEpisodeSwitch(*next);
    };
    autoNextTask = startTask(countdown(self()));
}

// --- Next-episode countdown -----------------------------------------------------------------------

Node EmbyPlayerView::nextEpisodeCountdownCard(int seconds) {
    std::vector<Node> rows;
    rows.push_back(Text("下一集将在 " + std::to_string(seconds) + " 秒后播放")
                       .font(Font::title3().bold())
                       .foregroundStyle(Color::white()));
    if (auto next = nextEpisodeItem()) {
        rows.push_back(Text(next->name).foregroundStyle(Color::white().opacity(0.8)));
    }
    auto screen = self();
    Node now = Button("立即播放", [screen] { screen->playNextEpisodeNow(); });
    now.buttonStyle("borderedProminent").accessibilityIdentifier("player.nextEpisode.now");
    Node cancel = Button("取消", [screen] { screen->cancelAutoNextEpisode(); });
    cancel.buttonStyle("bordered").accessibilityIdentifier("player.nextEpisode.cancel");
    rows.push_back(HStack(VerticalAlignment::center, std::nullopt, {now, cancel}));
    Node card = VStack(HorizontalAlignment::center, 14, std::move(rows));
    card.padding(24)
        .background(Color::black().opacity(0.82), Shape::roundedRectangle(20, RoundedCornerStyle::continuous))
        .accessibilityIdentifier("player.nextEpisodeCard");
    return card;
}

Node EmbyPlayerView::nextEpisodeLayer(int seconds) {
    Node card = nextEpisodeCountdownCard(seconds);
    const auto& hud = observe(gestureState->hud).get();
    if (!hud) return card;
    // Both centred, a ten-second jump just before the end laid its notice over the card's text and
    // buttons. The notice goes above the card; its clear twin below holds the card in the middle,
    // so that the card never moves under a finger on its way to 立即播放.
    Node notice = gestureBubble(*hud);
    notice.accessibilityIdentifier("player.hud");
    Node twin = gestureBubble(*hud);
    twin.hidden().accessibilityHidden();
    return VStack(HorizontalAlignment::center, 12, {notice, card, twin});
}

void EmbyPlayerView::playNextEpisodeNow() {
    if (auto next = nextEpisodeItem()) beginEpisodeSwitch(*next);
}

// --- Video gravity and seeking --------------------------------------------------------------------

PlaybackVideoGravity EmbyPlayerView::engineVideoGravity() const {
    const std::string& gravity = preference->videoGravity;
    if (gravity == "fill") return PlaybackVideoGravity::fill;
    if (gravity == "stretch") return PlaybackVideoGravity::stretch;
    return PlaybackVideoGravity::fit;
}

void EmbyPlayerView::applyVideoGravity(const std::string& gravity) {
    auto chosen = preference.get();
    chosen.videoGravity = gravity;
    preference = chosen;
    if (auto* engine = activeEngine()) {
        engine->setVideoGravity(engineVideoGravity());
        // The engine publishes nothing for it: a standing film's subtitles would keep their place
        // for the fit before until its next change.
        if (auto controller = activeController()) controller->refreshSnapshot();
    }
    saveContentPreference();
}

void EmbyPlayerView::seek(std::int64_t toMilliseconds, std::string event) {
    std::int64_t target = std::max<std::int64_t>(toMilliseconds, 0);
    const std::int64_t duration = durationMilliseconds();
    if (duration >= 1 && target > duration) target = duration;
    playbackPositionMilliseconds = target;
    // The member moved on: the time shown is the seek's, not the one held while the film waited.
    waitingPositionMilliseconds = std::nullopt;
    // After the end the engine takes no seek (its session ended with the Stop): the item starts
    // again there, paused, and the new start reports it.
    if (playedToTheEnd()) {
        if (!restartingAfterEnd.get() && !startInFlight() && !closing.get())
            startTask(startAgainAfterTheEnd(currentItem->id, target, false));
        return;
    }
    auto engineSeek = [](std::shared_ptr<EmbyPlayerView> screen, std::int64_t milliseconds) -> Task<void> {
        auto controller = screen->activeController();
        if (!controller || !controller->engine) co_return;
        const double seconds = std::max(0.0, static_cast<double>(milliseconds) / 1000.0);
        controller->lastValidPosition = seconds;
        PlaybackEngine* engine = controller->engine.get();
        co_await engine->seek(seconds);
        // The snapshots taken while the seek ran read the playhead where it was; landed at the very
        // start, the playhead reads 0, which is never taken as a position: the film paused there
        // would show the time it left.
        if (controller == screen->activeController()) controller->lastValidPosition = seconds;
        controller->refreshSnapshot();
    };
    auto report = [](std::shared_ptr<EmbyPlayerView> screen, std::string name,
                     std::int64_t milliseconds) -> Task<void> {
        const bool paused = !screen->isActivelyPlaying();
        co_await screen->reportProgress(std::move(name), milliseconds, paused);
    };
    startTask(engineSeek(self(), target));
    startTask(report(self(), std::move(event), target));
}

}  // namespace varnu
