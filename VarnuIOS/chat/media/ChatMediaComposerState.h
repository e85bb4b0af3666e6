#pragma once
// ChatMediaComposerState: the media side of a chat composer. A picked or pasted picture is prepared
// (decoded, at most 1280 pixels on its longer side, re-encoded as a PNG of at most 4 MiB) and waits
// as a preview; sending uploads it once (the marker of a finished upload is kept, so a refused
// post sends again without a second upload) and posts its marker through the host's callback with
// one request key for every attempt. A sticker or GIF marker is posted at once; a refused post
// stays as the retry record, and only that marker may be sent until it succeeds or is cancelled.
// A preview and a retry record never stand together. Nothing here is stored.
//
// Owned by the composer (a state object). Main executor only; the picture work runs on the
// blocking pool. The flags are set before the first suspension, so a second call made while one
// runs is refused by the guards.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Combine/Published.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/Data.h"
#include "Platform/UI/Bitmap.h"
#include "VarnuIOS/model/chat/ChatOutgoingMedia.h"
#include "VarnuIOS/model/chat/PortalChatMessage.h"

namespace varnu {

class PortalClient;

class ChatMediaComposerState {
public:
    using Picture = std::shared_ptr<const platform::ui::Bitmap>;
    // The host's media send: true when the portal accepted the message.
    using Send = std::function<platform::Task<bool>(ChatOutgoingMedia)>;

    static constexpr std::size_t largestSource = 40u * 1024 * 1024;
    static constexpr std::size_t largestPNG = 4u * 1024 * 1024;
    static constexpr int longestSide = 1280;

    static constexpr std::string_view unreadableText = "无法读取图片，请选择有效图片（原文件不超过 40 MB）";
    static constexpr std::string_view unreadablePasteText = "无法读取粘贴的图片";
    static constexpr std::string_view demoText = "演示模式不会上传或发送图片";
    static constexpr std::string_view imageRefusedText = "发送失败，图片已保留；重试不会重复发送";
    static constexpr std::string_view otherRetryText = "请先重试或取消上一条媒体消息";
    static constexpr std::string_view markerRefusedText = "发送失败，点击重试";

    platform::Published<Picture> preview;
    platform::Published<bool> preparing{false};
    platform::Published<bool> submitting{false};
    platform::Published<std::string> error;
    platform::Published<std::optional<ChatOutgoingMedia>> retry;

    ChatMediaComposerState();

    // A picked picture's bytes, answering `reply`: refused while preparing, submitting, or while a
    // preview or a retry record waits.
    platform::Task<void> prepare(platform::Data bytes, std::optional<PortalChatMessage> reply);
    // A picture pasted into the text input (any format, as the page hands it): drawn at one pixel per
    // point, at most 1280 on its longer side, as PNG, then prepare().
    platform::Task<void> preparePasted(platform::Data bytes, std::optional<PortalChatMessage> reply);
    platform::Task<void> sendImage(std::shared_ptr<PortalClient> client, bool demo, Send send);
    platform::Task<void> sendMarker(std::string text, std::optional<PortalChatMessage> reply, Send send);
    // Drops the waiting picture or retry record (not while a send runs); the error goes too.
    void cancel();
    // After a send that needs no retry: the picture and the retry record go; flags and error stay.
    void reset();

    // Bytes of a picture (at most 40 MiB) → PNG of its first frame, upright, at most 1280 pixels on
    // the longer side, at most 4 MiB. Throws URLError cannotDecodeContentData otherwise.
    static platform::Data preparedPNG(const platform::Data& bytes);
    // A pasted picture → PNG at most 1280 on its longer side (never enlarged); none when unreadable.
    static std::optional<platform::Data> pastedPNG(const platform::Data& bytes);

    // What the next image send will carry (for tests and the composer's reading).
    const std::optional<platform::Data>& imageData() const { return imageData_; }
    const std::optional<std::string>& uploadedText() const { return uploadedText_; }
    const std::string& imageKey() const { return imageKey_; }
    const std::optional<PortalChatMessage>& imageReply() const { return imageReply_; }

private:
    std::optional<platform::Data> imageData_;
    std::optional<std::string> uploadedText_;
    std::string imageKey_;
    std::optional<PortalChatMessage> imageReply_;
};

}  // namespace varnu
