/*
 * Decodes chat image bytes and re-encodes each frame as a PNG bitmap, collecting frames and delays
 * in step. The finished object computes its memory cost once, at construction.
 */
#include "VarnuIOS/chat/media/ChatDecodedMedia.h"

#include <algorithm>
#include <cmath>

#include "Platform/Network/URLError.h"
#include "VarnuIOS/chat/media/ChatImageCodec.h"

namespace varnu {

namespace {

// Handed to decodeChatImage as a callback: one frame gives 1280, two or more give 256.
int pixelSizeFor(std::size_t sourceFrameCount) {
    // Decided by the frames the file holds, not by the capped count.
    return sourceFrameCount == 1 ? ChatDecodedMedia::stillPixelSize : ChatDecodedMedia::animationPixelSize;
}

}  // namespace

ChatDecodedMedia::ChatDecodedMedia(std::vector<Frame> frames, std::vector<double> delays)
    : frames_(std::move(frames)), delays_(std::move(delays)) {
    // The cast widens the product before multiplying. A 256 × 256 frame costs 262,144 bytes, and
    // 60 of them 15,728,640. Frames must not be null.
    for (const auto& frame : frames_) cost_ += static_cast<std::size_t>(frame->pixelWidth) * frame->pixelHeight * 4;
}

std::shared_ptr<const ChatDecodedMedia> ChatDecodedMedia::decode(const platform::Data& bytes) {
    auto decoded = decodeChatImage(bytes, &pixelSizeFor);
    if (!decoded) throw platform::URLError(platform::URLError::cannotDecodeContentData);
    const bool animation = decoded->frames.size() > 1;
    std::vector<Frame> frames;
    std::vector<double> delays;
    frames.reserve(decoded->frames.size());
    for (std::size_t i = 0; i < decoded->frames.size(); ++i) {
        ChatImage& image = decoded->frames[i];
        platform::Data png = encodeChatImagePNG(image, animation);
        // Skipping here drops the frame together with its delay, so the two lists stay parallel.
        if (png.empty()) continue;
        auto frame = std::make_shared<platform::ui::Bitmap>();
        frame->mimeType = "image/png";
        frame->bytes.assign(png.begin(), png.end());
        frame->pixelWidth = image.width;
        frame->pixelHeight = image.height;
        image.rgba = {};  // the pixels are in the PNG now
        frames.push_back(std::move(frame));
        const auto& own = decoded->delays[i];
        const double delay = own ? *own : defaultDelay;
        // Finiteness is tested first because max would let NaN or infinity through. A delay of
        // 0.005 becomes 0.02, NaN becomes 0.1.
        delays.push_back(std::isfinite(delay) ? std::max(delay, shortestDelay) : defaultDelay);
    }
    // Reached with no frames when none could be encoded; this upholds the constructor's need for
    // at least one.
    if (frames.empty()) throw platform::URLError(platform::URLError::cannotDecodeContentData);
    return std::make_shared<const ChatDecodedMedia>(std::move(frames), std::move(delays));
}

}  // namespace varnu
