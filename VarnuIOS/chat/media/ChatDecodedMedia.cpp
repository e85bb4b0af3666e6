#include "VarnuIOS/chat/media/ChatDecodedMedia.h"

#include <algorithm>
#include <cmath>

#include "Platform/Network/URLError.h"

namespace varnu {

namespace {

int pixelSizeFor(std::size_t sourceFrameCount) {
    // Decided by the frames the file holds, not by the capped count.
    return sourceFrameCount == 1 ? ChatDecodedMedia::stillPixelSize : ChatDecodedMedia::animationPixelSize;
}

}  // namespace

ChatDecodedMedia::ChatDecodedMedia(std::vector<std::shared_ptr<const ChatImage>> frames, std::vector<double> delays)
    : frames_(std::move(frames)), delays_(std::move(delays)) {
    for (const auto& frame : frames_) cost_ += static_cast<std::size_t>(frame->width) * frame->height * 4;
}

std::shared_ptr<const ChatDecodedMedia> ChatDecodedMedia::decode(const platform::Data& bytes) {
    auto decoded = decodeChatImage(bytes, &pixelSizeFor);
    if (!decoded) throw platform::URLError(platform::URLError::cannotDecodeContentData);
    std::vector<std::shared_ptr<const ChatImage>> frames;
    std::vector<double> delays;
    frames.reserve(decoded->frames.size());
    for (std::size_t i = 0; i < decoded->frames.size(); ++i) {
        frames.push_back(std::make_shared<const ChatImage>(std::move(decoded->frames[i])));
        const auto& own = decoded->gifDelays[i];
        const double delay = own ? *own : defaultDelay;
        delays.push_back(std::isfinite(delay) ? std::max(delay, shortestDelay) : defaultDelay);
    }
    return std::make_shared<const ChatDecodedMedia>(std::move(frames), std::move(delays));
}

}  // namespace varnu
