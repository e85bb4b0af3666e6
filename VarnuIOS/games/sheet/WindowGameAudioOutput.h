#pragma once
// WindowGameAudioOutput: the game audio controller's output in the member's window: each clip file
// is read (at most WindowSoundPlayer::maximumClipBytes) and played by the page, clips on the voice
// "clip", the spoken phrases on the voice "speech". Main executor only.
#include <memory>

#include "VarnuIOS/games/sheet/GameAudioController.h"

namespace platform {
class WindowSoundPlayer;
}

namespace varnu {

class WindowGameAudioOutput final : public GameAudioOutput {
public:
    explicit WindowGameAudioOutput(std::shared_ptr<platform::WindowSoundPlayer> player) : player_(std::move(player)) {}
    bool playClip(const std::filesystem::path& clip, std::function<void(bool successfully)> finished) override;
    void stopClip() override;
    void speak(const std::filesystem::path& clip) override;
    void stopSpeaking() override;

private:
    std::shared_ptr<platform::WindowSoundPlayer> player_;
};

}  // namespace varnu
