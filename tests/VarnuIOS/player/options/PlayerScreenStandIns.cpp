// Weak stand-ins for the player screen operations of the other areas that the option wiring calls,
// each doing what the screen's own operation does as far as the options rely on it (engine call,
// preference bookkeeping and saving, the engine's tracks as streams). A real definition in the
// player screen library wins over these at link time; they keep this suite linkable while the
// other areas are built. Reports are recorded, not sent.
#include <cmath>

#include "VarnuIOS/emby/model/EmbyContentPreferenceStore.h"
#include "VarnuIOS/player/EmbyPlayerView.h"
#include "tests/VarnuIOS/player/options/PlayerScreenStandIns.h"

// Lets a suite observe what the option wiring asks of the player screen. Choices of track, rate
// and gravity go to the active engine if there is one, are written into a copy of the preference,
// and are saved under the current item's id. The preference is assigned before each save, because
// saving reads it back from there. Operations with no engine or preference effect only leave a
// line in a shared journal, which seeks and progress reports also write to. Positions and play
// state come from the displayed snapshot, track lists from the active controller's snapshot.
#define OPTIONS_STAND_IN __attribute__((weak))

namespace varnu {

namespace testing {
std::vector<std::string>& standInJournal() {
    static std::vector<std::string> journal;
    return journal;
}
}  // namespace testing

namespace {
// The track id becomes the stream index, and applyEngineTrackSelection hands that index back to
// the engine as the track id, so the two must stay equal. A track without a language gets an empty
// string.
std::vector<EmbyPlaybackStream> standInStreams(const std::vector<VarnuPlaybackTrack>& tracks, const std::string& type) {
    std::vector<EmbyPlaybackStream> out;
    for (const auto& track : tracks) {
        EmbyPlaybackStream stream;
        stream.index = track.id;
        stream.type = type;
        stream.codec = track.codec;
        stream.title = track.name;
        stream.displayTitle = track.name;
        stream.language = track.language.value_or("");
        stream.isDefault = track.isDefault;
        stream.isForced = track.isForced;
        stream.isExternal = track.isExternal;
        out.push_back(stream);
    }
    return out;
}
}  // namespace

// Without an engine the choice is still stored and reported. Only the audio call also passes the
// controller's last valid position.
OPTIONS_STAND_IN void EmbyPlayerView::applyEngineTrackSelection(const EmbyPlaybackStream& stream,
                                                                PlayerTrackCharacteristic characteristic) {
    auto controller = activeController();
    PlaybackEngine* engine = activeEngine();
    EmbyContentPlaybackPreference changed = preference.get();
    if (characteristic == PlayerTrackCharacteristic::audible) {
        if (engine) engine->selectAudioTrack(static_cast<int>(stream.index), controller->lastValidPosition);
        changed.audioStreamIndex = stream.index;
    } else {
        if (engine) engine->selectSubtitleTrack(static_cast<int>(stream.index));
        changed.subtitleSelectionStored = true;
        changed.subtitleStreamIndex = stream.index;
    }
    preference = changed;
    saveContentPreference();
    // Position and play state are read before the task starts, so the report carries their values
    // at the time of the change.
    startTask(reportProgress(characteristic == PlayerTrackCharacteristic::audible ? "AudioTrackChange"
                                                                                  : "SubtitleTrackChange",
                             currentPositionMilliseconds(), !isActivelyPlaying()));
}

OPTIONS_STAND_IN void EmbyPlayerView::clearEngineSubtitle() {
    if (PlaybackEngine* engine = activeEngine()) engine->clearSubtitle();
    EmbyContentPlaybackPreference changed = preference.get();
    // Index -1 together with the stored flag records "subtitles off" as a choice of its own.
    // Selecting a track sets the same flag with a real index.
    changed.subtitleStreamIndex = -1;
    changed.subtitleSelectionStored = true;
    preference = changed;
    saveContentPreference();
    // Text from an external subtitle is held outside the engine, so clearing the engine's track
    // does not remove it.
    externalSubtitleText = std::string();
    startTask(reportProgress("SubtitleTrackChange", currentPositionMilliseconds(), !isActivelyPlaying()));
}

OPTIONS_STAND_IN void EmbyPlayerView::applyPlaybackRate(float rate) {
    EmbyContentPlaybackPreference changed = preference.get();
    changed.playbackRate = rate;
    preference = changed;
    if (PlaybackEngine* engine = activeEngine()) engine->setRate(rate);
    saveContentPreference();
}

OPTIONS_STAND_IN void EmbyPlayerView::applyVideoGravity(const std::string& gravity) {
    EmbyContentPlaybackPreference changed = preference.get();
    changed.videoGravity = gravity;
    preference = changed;
    // The preference keeps the gravity as its string, while the engine receives the converted
    // value.
    if (PlaybackEngine* engine = activeEngine()) engine->setVideoGravity(HalvexPlaybackHost::videoGravity(gravity));
    saveContentPreference();
}

// Negative targets become 0, but there is no upper limit. The shown position moves at once, before
// the engine's seek is started. For example, 90500 sends 90.5 seconds to the engine and records
// "seek 90500" followed by the event, even with no engine.
OPTIONS_STAND_IN void EmbyPlayerView::seek(std::int64_t toMilliseconds, std::string event) {
    const std::int64_t target = std::max<std::int64_t>(toMilliseconds, 0);
    playbackPositionMilliseconds = target;
    if (PlaybackEngine* engine = activeEngine()) startTask(engine->seek(static_cast<double>(target) / 1000.0));
    testing::standInJournal().push_back("seek " + std::to_string(target) + " " + event);
}

OPTIONS_STAND_IN void EmbyPlayerView::checkpointPlayback() { testing::standInJournal().push_back("checkpoint"); }

OPTIONS_STAND_IN void EmbyPlayerView::restartControlsAutoHide() { testing::standInJournal().push_back("autoHide"); }

OPTIONS_STAND_IN void EmbyPlayerView::showToast(PlayerGestureHUD hud) {
    testing::standInJournal().push_back("toast " + hud.text);
}

// The co_return makes this a coroutine although it never suspends. A report reads like "report
// AudioTrackChange 2000 paused".
OPTIONS_STAND_IN platform::Task<void> EmbyPlayerView::reportProgress(std::string event,
                                                                     std::int64_t positionMilliseconds, bool isPaused) {
    testing::standInJournal().push_back("report " + event + " " + std::to_string(positionMilliseconds) +
                                        (isPaused ? " paused" : " playing"));
    co_return;
}

// Fractions of a millisecond are cut off, so 1.2345 s gives 1234. NaN, infinite and negative
// positions give 0, which also keeps them out of the integer cast. A seek does not show here until
// the snapshot itself changes.
OPTIONS_STAND_IN std::int64_t EmbyPlayerView::currentPositionMilliseconds() const {
    const double seconds = displayedPlaybackSnapshot->position;
    return std::isfinite(seconds) && seconds > 0 ? static_cast<std::int64_t>(seconds * 1000) : 0;
}

// Buffering counts as not playing, so a report made meanwhile says "paused".
OPTIONS_STAND_IN bool EmbyPlayerView::isActivelyPlaying() const {
    return displayedPlaybackSnapshot->state.kind() == VarnuPlaybackState::Kind::playing &&
           !displayedPlaybackSnapshot->isBuffering;
}

OPTIONS_STAND_IN void EmbyPlayerView::saveContentPreference() {
    preferenceStore.save(preference.get(), currentItem->id);
}

// No active controller gives an empty list, not an error.
OPTIONS_STAND_IN std::vector<EmbyPlaybackStream> EmbyPlayerView::audioStreams() const {
    auto controller = activeController();
    return controller ? standInStreams(controller->snapshot->audioTracks, "Audio") : std::vector<EmbyPlaybackStream>{};
}

OPTIONS_STAND_IN std::vector<EmbyPlaybackStream> EmbyPlayerView::subtitleStreams() const {
    auto controller = activeController();
    return controller ? standInStreams(controller->snapshot->subtitleTracks, "Subtitle")
                      : std::vector<EmbyPlaybackStream>{};
}

OPTIONS_STAND_IN std::vector<EmbyMediaItem> EmbyPlayerView::seriesEpisodes() const { return playerEpisodes.get(); }

// Only the request is recorded; the current item stays as it is.
OPTIONS_STAND_IN void EmbyPlayerView::beginEpisodeSwitch(EmbyMediaItem item) {
    testing::standInJournal().push_back("episode " + item.id);
}

OPTIONS_STAND_IN void EmbyPlayerView::switchPlaybackVariant(EmbyPlaybackVariant variant) {
    testing::standInJournal().push_back("variant " + variant.name);
}

}  // namespace varnu
