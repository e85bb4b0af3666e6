#pragma once
// Short sounds played by the page: the app's own clips (sound effects, spoken phrases made ahead
// of time) sent whole over the page-wide media channel "game-audio" and played through the page's
// Web Audio context, one voice at a time per voice name, as the phone's audio player plays one
// file. The page decodes each clip (decodeAudioData), plays it and reports when it ended or could
// not be played; the report reaches the clip's `finished` on the executor given at making. A page
// opens the channel when it starts; without a page a play is refused at once (false). Sound starts
// once a person has acted on the page, as browsers require; until then a clip is kept and played
// at the first press (a clip waits at most 2 s, then it counts as not played).
//
// Clips are at most `maximumClipBytes`; nothing is fetched by the page. Reports are outside input,
// read with care. Thread-safe; `finished` runs on the executor, never inside play().
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

class Executor;
namespace ui {
class WindowHost;
}

class WindowSoundPlayer {
public:
    inline static const std::string channelName = "game-audio";
    static constexpr std::size_t maximumClipBytes = 512u << 10;

    // `host` must outlive the player; `executor` runs the finish callbacks.
    static std::shared_ptr<WindowSoundPlayer> make(ui::WindowHost& host, Executor& executor);
    ~WindowSoundPlayer();

    // Plays `bytes` (a clip file's contents, of the MIME type `mime`) on `voice`, stopping what that
    // voice played before (its `finished` is then called with false). `name` is kept by the page for
    // what it reports. False (and no callback) when no page holds the channel or the clip is too big.
    bool play(std::string_view voice, std::string_view name, std::string_view bytes, std::string_view mime,
              std::function<void(bool successfully)> finished);
    // Stops the voice at once; its pending `finished` is called with false.
    void stop(std::string_view voice);
    bool isAttached() const;

    struct Impl;

private:
    WindowSoundPlayer() = default;
    std::shared_ptr<Impl> impl_;
};

}  // namespace platform
