#pragma once
// ChatDecodedMedia: a chat picture, sticker or GIF decoded into display-ready frames with their
// delays and its memory cost. Stills are decoded at up to 1280 pixels on the longer side,
// animations (more than one frame in the file) at up to 256 and at most 60 frames. A frame is what
// the window shows (a PNG of the decoded pixels, one pixel per point), so showing a frame, or the
// next frame of an animation, decodes nothing. Immutable once made and shared by reference between
// the cache and the views; any thread.
#include <cstddef>
#include <memory>
#include <vector>

#include "Platform/Foundation/Data.h"
#include "Platform/UI/Bitmap.h"

namespace varnu {

class ChatDecodedMedia {
public:
    using Frame = std::shared_ptr<const platform::ui::Bitmap>;

    static constexpr int stillPixelSize = 1280;
    static constexpr int animationPixelSize = 256;
    static constexpr double defaultDelay = 0.1;
    static constexpr double shortestDelay = 0.02;

    // Decodes a picture; throws URLError cannotDecodeContentData for bytes over 4 MiB, of no known
    // format, declaring too many pixels, or without a decodable frame. Frame delays: the
    // animation's own (a GIF's delay, an animated PNG's or WebP's frame duration), at least
    // 0.02 s; 0.1 s for a still, a frame without one, or a delay that is not finite.
    static std::shared_ptr<const ChatDecodedMedia> decode(const platform::Data& bytes);

    // At least one frame and as many delays as frames (not checked here).
    ChatDecodedMedia(std::vector<Frame> frames, std::vector<double> delays);

    const std::vector<Frame>& frames() const { return frames_; }
    const std::vector<double>& delays() const { return delays_; }
    // Σ width × height × 4 over the frames: the pixels decoded, a bound of what the frames hold.
    std::size_t cost() const { return cost_; }

private:
    std::vector<Frame> frames_;
    std::vector<double> delays_;
    std::size_t cost_ = 0;
};

}  // namespace varnu
