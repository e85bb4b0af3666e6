#pragma once
// PortalChatComposer: the composer under a chat timeline, as far as the chat room needs it until the
// full composer lands: the reply bar (the message answered, with a cancel button), a text field
// bound to the draft and a send button. Send is offered when the trimmed draft is not empty and
// nothing is being sent; it calls `onSend`. Media sending (`onSendMedia`), the demo flag and
// closing the keyboard on `dismissInputRequest` belong to the full composer. Main executor only.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Concurrency/Task.h"
#include "Platform/UI/Binding.h"
#include "Platform/UI/View.h"
#include "VarnuIOS/model/chat/ChatOutgoingMedia.h"
#include "VarnuIOS/model/chat/PortalChatMessage.h"

namespace varnu {

class PortalClient;

class PortalChatComposer : public platform::ui::View {
public:
    struct Inputs {
        platform::ui::Binding<std::string> draft;
        bool busy = false;
        std::optional<PortalChatMessage> replyTarget;
        bool compact = false;
        std::function<void()> onSend;
        std::function<void()> onCancelReply;
        std::shared_ptr<PortalClient> client;
        bool demo = false;
        std::function<platform::Task<bool>(ChatOutgoingMedia)> onSendMedia;
        int dismissInputRequest = 0;
    };

    explicit PortalChatComposer(Inputs inputs) : inputs_(std::move(inputs)) {}
    platform::ui::Node body() override;

private:
    Inputs inputs_;
};

}  // namespace varnu
