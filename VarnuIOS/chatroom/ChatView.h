#pragma once
// ChatView: the chat tab: the community's public room. From back to front: the wallpaper, the
// timeline with the room's header at its top (title, nickname, the last error, "在线" and the
// refresh button), the red-packet banner and the secretary's cards over the timeline's top corners
// (on a phone the cards stand under the packets; on a phone on its side they take a trailing column
// of their own beside the messages, which scrolls where they are taller than the room, and the
// packets stand below the header's lines, where the messages keep their room under the header),
// and the composer, with the last error over it
// while a draft stays (the header is out of sight at the newest messages), and on a phone also
// while an error no send has settled stands (the header's line lies under the secretary's cards
// there). While the scene is
// active it refreshes the room (a full refresh with the spinner first, then one second after each
// refresh ends); it sends through the session model. All chat data lives in AppModel; the screen
// keeps only the keyboard state and what the red packet banner shows. A tap on the timeline asks the composer to close the keyboard;
// once it is gone the timeline returns to the newest message 0.1 s later. Main executor only;
// needs AppModel and AvatarStore in the environment.
#include <memory>
#include <optional>
#include <string>

#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "VarnuIOS/lottery/RedPacketViews.h"

namespace platform {
class UserDefaults;
}

namespace varnu {

// The line over a composer that says why the member's draft stayed: the last error of the session
// model while the draft is not empty (a send that failed, a command refused), for a room whose own
// error line is out of sight. `identifier` names it; `compact` is the floating window's smaller form.
platform::ui::Node ChatSendErrorLine(const std::string& error, const std::string& identifier, bool compact = false);

class ChatView : public platform::ui::View {
public:
    // `defaults`: the settings of the game-notice switch (null: the standard settings).
    explicit ChatView(platform::UserDefaults* defaults = nullptr) : defaults_(defaults) {}
    platform::ui::Node body() override;

private:
    struct KeyboardScroll {
        platform::TaskHandle<void> task;
    };
    platform::UserDefaults* defaults_;
    platform::ui::State<bool> keyboardVisible_{this, false};
    platform::ui::State<int> dismissInputRequest_{this, 0};
    // Whether the timeline stands far below the room's header (more than two rooms' heights).
    platform::ui::State<bool> headerFar_{this, false};
    // The error that stood when the member last sent (text or media): on a phone it is said over
    // the composer only while it is another one, or while a draft stays.
    platform::ui::State<std::optional<std::string>> settledError_{this, std::nullopt};
    // What the red packet banner shows, which the room under the header's lines takes room from.
    platform::ui::StateObject<ChatRedPacketShown> redPacketsShown_{this, [] {
                                                                       return std::make_shared<ChatRedPacketShown>();
                                                                   }};
    platform::ui::StateObject<KeyboardScroll> keyboardScroll_{this, [] { return std::make_shared<KeyboardScroll>(); }};
};

}  // namespace varnu
