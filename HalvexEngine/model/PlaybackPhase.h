#pragma once
// The finer playback phase the facade derives from the state, the reader's network phase, seeks and
// buffering. Plain value; `stalled` and `error` compare their payloads too.
#include <string>

namespace halvex {

class PlaybackPhase {
public:
    enum class Kind { idle, loading, playing, paused, seeking, ended, rebuffering, stalled, error };

    static PlaybackPhase idle() { return PlaybackPhase(Kind::idle); }
    static PlaybackPhase loading() { return PlaybackPhase(Kind::loading); }
    static PlaybackPhase playing() { return PlaybackPhase(Kind::playing); }
    static PlaybackPhase paused() { return PlaybackPhase(Kind::paused); }
    static PlaybackPhase seeking() { return PlaybackPhase(Kind::seeking); }
    static PlaybackPhase ended() { return PlaybackPhase(Kind::ended); }
    static PlaybackPhase rebuffering() { return PlaybackPhase(Kind::rebuffering); }
    // `reconnecting` is true while the reader retries and false once it has given up.
    static PlaybackPhase stalled(bool reconnecting) { return PlaybackPhase(Kind::stalled, reconnecting); }
    static PlaybackPhase error(std::string message) { return PlaybackPhase(Kind::error, false, std::move(message)); }

    Kind kind() const { return kind_; }
    bool reconnecting() const { return reconnecting_; }
    const std::string& errorMessage() const { return message_; }

    bool operator==(const PlaybackPhase&) const = default;

private:
    explicit PlaybackPhase(Kind kind, bool reconnecting = false, std::string message = {})
        : kind_(kind), reconnecting_(reconnecting), message_(std::move(message)) {}
    Kind kind_;
    bool reconnecting_;
    std::string message_;
};

}  // namespace halvex
