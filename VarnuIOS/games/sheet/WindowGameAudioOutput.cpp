/*
 * Reads each audio file whole and hands it to the window's player on one of two voices, playClip
 * and stopClip using one, speak and stopSpeaking the other; an unreadable or oversized file never
 * reaches the player.
 */
#include "VarnuIOS/games/sheet/WindowGameAudioOutput.h"

#include <fstream>
#include <iterator>

#include "Platform/WindowMedia/WindowSoundPlayer.h"

namespace varnu {

namespace {

std::optional<std::string> clipBytes(const std::filesystem::path& clip) {
    std::error_code error;
    const auto size = std::filesystem::file_size(clip, error);
    // The size is checked before the buffer is allocated; a file of exactly the limit still
    // passes.
    if (error || size > platform::WindowSoundPlayer::maximumClipBytes) return std::nullopt;
    std::ifstream in(clip, std::ios::binary);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) return std::nullopt;
    return bytes;
}

}  // namespace

bool WindowGameAudioOutput::playClip(const std::filesystem::path& clip, std::function<void(bool)> finished) {
    auto bytes = clipBytes(clip);
    // On this path finished is dropped uncalled, so false is the caller's only signal.
    if (!bytes) return false;
    return player_->play("clip", clip.stem().string(), *bytes, "audio/mp4", std::move(finished));
}

void WindowGameAudioOutput::stopClip() { player_->stop("clip"); }

void WindowGameAudioOutput::speak(const std::filesystem::path& clip) {
    if (auto bytes = clipBytes(clip)) player_->play("speech", clip.stem().string(), *bytes, "audio/mp4", {});
}

void WindowGameAudioOutput::stopSpeaking() { player_->stop("speech"); }

}  // namespace varnu
