#pragma once
// GameAudioController: the app's one controller of game sounds (GameAudioController::shared()): the
// alert that it is the member's turn at a card table, the member's own cards when he looks at
// them, the type of his hand, the confirmation of a table action, the lucky wheel's result, the
// horse actions, and the spoken showhand turn "梭哈轮到你了". The main shell hands it every new map
// of lobby snapshots (observe); the app model, after a successful action, names the action
// (soundName); the member's switch ("varnu.gameAudioEnabled", on when unset) turns all of it off.
//
// Clips are ".m4a" files of the app's resources, looked up in the folder "GameAudio" of the
// resource directory, then at its top; they play one after another, in order, never overlapping,
// through the output the app installs (the window's page audio). The spoken phrase is a clip made
// ahead of time, played on a voice of its own, not through the queue. Without an output every
// clip counts as missing and is skipped. A missing clip, a clip the output cannot start and one
// that ends with an error each move on to the next. Main executor only.
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VarnuIOS/model/portal/PortalGameKind.h"
#include "VarnuIOS/model/portal/PortalGameSnapshot.h"

namespace platform {
class Executor;
class UserDefaults;
}  // namespace platform

namespace varnu {

// What plays the clips (the platform's audio player and speech synthesizer in one): the window's
// page audio in the app, a recording fake in tests. Main executor only.
class GameAudioOutput {
public:
    virtual ~GameAudioOutput() = default;
    // Starts the clip file; `finished` comes later (never inside the call) once it ended, with false
    // when it could not be played to its end. False (no callback) when it cannot start at all.
    virtual bool playClip(const std::filesystem::path& clip, std::function<void(bool successfully)> finished) = 0;
    virtual void stopClip() = 0;
    // Speaks by playing the phrase's clip on the speech voice, at once, over any clip.
    virtual void speak(const std::filesystem::path& clip) = 0;
    virtual void stopSpeaking() = 0;
};

class GameAudioController {
public:
    static constexpr const char* enabledKey = "varnu.gameAudioEnabled";
    static constexpr const char* showhandTurnPhrase = "梭哈轮到你了";

    static GameAudioController& shared();
    GameAudioController();

    // Where clips are found, what plays them, the settings and the executor of the finish hop (the
    // main executor when none). The app sets them once, tests per case.
    void setResourceDirectory(std::filesystem::path directory) { resources_ = std::move(directory); }
    void setOutput(std::shared_ptr<GameAudioOutput> output);
    void setDefaults(platform::UserDefaults* defaults) { defaults_ = defaults; }
    void setExecutor(platform::Executor* executor) { executor_ = executor; }
    // Back to the first state (no queue, no snapshots seen), keeping the settings above.
    void reset();

    bool isEnabled() const;
    void setEnabled(bool enabled);

    void observe(const std::map<PortalGameKind, PortalGameSnapshot>& lobby);
    // The clip of a successful table, horse or lucky action, queued (none for showhand).
    void soundName(std::string_view action, PortalGameKind kind);
    // A horse race action, exactly as written ("start", "join", "official_join", "official_leave").
    void playAction(std::string_view action);
    void enqueue(const std::vector<std::string>& names);
    void enqueueIfPresent(const std::optional<std::string>& name);
    void stop();
    // The output's end of the clip that played.
    void audioPlayerDidFinishPlaying(bool successfully);

    // The clip of an action (none when the table lists none), the suit word of a card's suit text,
    // the hand word of a hand status, and the clip behind a spoken phrase.
    static std::optional<std::string> clipName(std::string_view action, PortalGameKind kind);
    static std::string suitWord(std::string_view suit);
    static std::optional<std::string> handTypeSound(std::string_view handStatus);
    static std::string spokenClip(std::string_view phrase);
    // The file of a clip, none when neither place has it.
    std::optional<std::filesystem::path> clipFile(const std::string& name) const;

    bool isPlaying() const { return playing_; }
    const std::deque<std::string>& queue() const { return queue_; }

private:
    void playNext();
    void speak(std::string_view phrase);

    bool playing_ = false;
    std::uint64_t generation_ = 0;  // raised by stop(): a late end of a stopped clip does nothing
    std::deque<std::string> queue_;
    std::map<PortalGameKind, PortalGameSnapshot> previous_;
    std::filesystem::path resources_;
    std::shared_ptr<GameAudioOutput> output_;
    platform::UserDefaults* defaults_ = nullptr;
    platform::Executor* executor_ = nullptr;
};

}  // namespace varnu
