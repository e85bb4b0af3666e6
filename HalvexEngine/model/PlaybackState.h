#pragma once
// The coarse playback state the facade publishes. Plain value; `error` carries the message of the
// published PlaybackErrorInfo.
#include <string>

namespace halvex {

class PlaybackState {
public:
    enum class Kind { idle, loading, playing, paused, seeking, ended, error };

    static PlaybackState idle() { return PlaybackState(Kind::idle); }
    static PlaybackState loading() { return PlaybackState(Kind::loading); }
    static PlaybackState playing() { return PlaybackState(Kind::playing); }
    static PlaybackState paused() { return PlaybackState(Kind::paused); }
    static PlaybackState seeking() { return PlaybackState(Kind::seeking); }
    static PlaybackState ended() { return PlaybackState(Kind::ended); }
    static PlaybackState error(std::string message) { return PlaybackState(Kind::error, std::move(message)); }

    Kind kind() const { return kind_; }
    // The message of an `error` state; empty otherwise.
    const std::string& errorMessage() const { return message_; }

    bool operator==(const PlaybackState&) const = default;

    // The text form in log lines: the case name, and for an error `error("<message>")`.
    std::string description() const;

private:
    explicit PlaybackState(Kind kind, std::string message = {}) : kind_(kind), message_(std::move(message)) {}
    Kind kind_;
    std::string message_;
};

}  // namespace halvex
