#pragma once
// ChatMessageRow: one message of a chat timeline: the avatar column (the avatar on the last row of
// a sender's run, an empty square of its size otherwise) and a bubble holding the name line (first
// row of a run: the rainbow name, "我 · " before the member's own, an "AI" tag or a Telegram badge),
// the quoted reply, the content (a sign-up card, a media picture, a lottery or torrent card, or the
// text with its time) and a detached time line under cards and media. The member's own messages
// sit on the right with an accent tint. The bubble's one action is "回复" (context menu and
// accessibility action), which hands the message to `onReply`. Main executor only; needs AppModel
// and AvatarStore in the environment.
#include <functional>
#include <memory>
#include <string>

#include "Platform/UI/View.h"
#include "VarnuIOS/model/chat/ChatMessageGrouping.h"

namespace varnu {

class PortalClient;

class ChatMessageRow : public platform::ui::View {
public:
    ChatMessageRow(ChatMessageGrouping::Row row, std::shared_ptr<PortalClient> client, bool compact,
                   std::function<void(const PortalChatMessage&)> onReply)
        : row_(std::move(row)), client_(std::move(client)), compact_(compact), onReply_(std::move(onReply)) {}
    platform::ui::Node body() override;
    // The row, the client and the size decide what a row shows; `onReply` is the timeline's one
    // reply action, the same for every row.
    bool sameInputs(const platform::ui::View& previous) const override {
        auto other = dynamic_cast<const ChatMessageRow*>(&previous);
        return other && other->row_ == row_ && other->client_ == client_ && other->compact_ == compact_;
    }

    // The time of a message in the local zone ("21:07"); empty below 1 ms.
    static std::string timeLabel(std::int64_t createdAtMilliseconds);
    // Whether the time stands on its own line under the content (cards and media).
    static bool hasDetachedTime(const PortalChatMessage& message);

private:
    ChatMessageGrouping::Row row_;
    std::shared_ptr<PortalClient> client_;
    bool compact_;
    std::function<void(const PortalChatMessage&)> onReply_;
};

}  // namespace varnu
