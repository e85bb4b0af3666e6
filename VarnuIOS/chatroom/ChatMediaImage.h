#pragma once
// ChatMediaImage: shows the picture, sticker or GIF of a marker text inside a fixed frame: a
// spinner while it loads (through the media cache of the environment, else ChatMediaCache::shared),
// the picture, or a short failure label with the symbol "photo.badge.exclamationmark". With
// `previewEnabled`, a tap on a loaded picture opens a sheet titled "图片" with the picture scaled to
// fit and a "完成" button. Animations play at their own frame delays (AnimatedChatImage) while the
// picture is in view. Main executor only.
//
// ChatReplyContent: the quoted text of a reply in a small muted caption (two lines at most), or,
// for a quoted media marker and a client, the picture at 48 × 36 without preview.
#include <memory>
#include <optional>
#include <string>

#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "VarnuIOS/chat/media/ChatDecodedMedia.h"

namespace varnu {

class PortalClient;

class ChatMediaImage : public platform::ui::View {
public:
    ChatMediaImage(std::string text, std::shared_ptr<PortalClient> client, double width, double height, bool previewEnabled)
        : text_(std::move(text)), client_(std::move(client)), width_(width), height_(height), previewEnabled_(previewEnabled) {}
    platform::ui::Node body() override;

private:
    std::string text_;
    std::shared_ptr<PortalClient> client_;
    double width_, height_;
    bool previewEnabled_;
    platform::ui::State<std::shared_ptr<const ChatDecodedMedia>> media_{this, nullptr};
    platform::ui::State<std::optional<std::string>> failure_{this, std::nullopt};
    platform::ui::State<bool> showingPreview_{this, false};
};

class ChatReplyContent : public platform::ui::View {
public:
    ChatReplyContent(std::string text, std::shared_ptr<PortalClient> client) : text_(std::move(text)), client_(std::move(client)) {}
    platform::ui::Node body() override;

private:
    std::string text_;
    std::shared_ptr<PortalClient> client_;
};

}  // namespace varnu
