#pragma once
// ChatDecodedMedia: a chat picture, sticker or GIF decoded into display-ready frames with their
// delays and its memory cost. Stills are decoded at up to 1280 pixels on the longer side,
// animations (more than one frame in the file) at up to 256 and at most 60 frames. Immutable once
// made and shared by reference between the cache and the views; any thread.
#include <cstddef>
#include <memory>
#include <vector>

#include "Platform/Foundation/Data.h"
#include "VarnuIOS/chat/media/ChatImageCodec.h"

namespace varnu {

class ChatDecodedMedia {
public:
    static constexpr int stillPixelSize = 1280;
    static constexpr int animationPixelSize = 256;
    static constexpr double defaultDelay = 0.1;
    static constexpr double shortestDelay = 0.02;

    // Decodes a picture; throws URLError cannotDecodeContentData for bytes over 4 MiB, of no known
    // format, declaring too many pixels, or without a decodable frame. Frame delays: a GIF's own
    // delay (at least 0.02 s), 0.1 s for every other format or a delay that is not finite.
    static std::shared_ptr<const ChatDecodedMedia> decode(const platform::Data& bytes);

    // At least one frame and as many delays as frames (not checked here).
    ChatDecodedMedia(std::vector<std::shared_ptr<const ChatImage>> frames, std::vector<double> delays);

    const std::vector<std::shared_ptr<const ChatImage>>& frames() const { return frames_; }
    const std::vector<double>& delays() const { return delays_; }
    // Σ width × height × 4 over the frames.
    std::size_t cost() const { return cost_; }

private:
    std::vector<std::shared_ptr<const ChatImage>> frames_;
    std::vector<double> delays_;
    std::size_t cost_ = 0;
};

}  // namespace varnu
