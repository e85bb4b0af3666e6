#pragma once
// Stand-ins for the views of other subsystems that the chat room places or opens, built only as far
// as the chat needs them and replaced when their subsystems land:
// the red-packet banner over the room, the lottery and torrent cards inside a
// message, and the game screens a chat sign-up opens (the card-game sheet, the Texas table, the
// horse race). Main executor only.
#include <cstdint>
#include <functional>
#include <string>

#include "Platform/UI/View.h"
#include "VarnuIOS/games/placeholders/GameScreens.h"
#include "VarnuIOS/model/chat/ChatLotteryNotice.h"
#include "VarnuIOS/model/chat/PortalTorrentNotice.h"
#include "VarnuIOS/model/portal/PortalGameKind.h"

namespace varnu {

// The red-packet banner: nothing to show yet.
struct ChatRedPacketHost : platform::ui::View {
    platform::ui::Node body() override;
};

// A lottery notice inside a message: the message text on a card.
class LotteryNoticeCard : public platform::ui::View {
public:
    LotteryNoticeCard(ChatLotteryNotice notice, std::string text) : notice_(std::move(notice)), text_(std::move(text)) {}
    platform::ui::Node body() override;

private:
    ChatLotteryNotice notice_;
    std::string text_;
};

// A pinned torrent inside a message: its title and sizes on a card.
class TorrentNoticeCard : public platform::ui::View {
public:
    explicit TorrentNoticeCard(PortalTorrentNotice torrent) : torrent_(std::move(torrent)) {}
    platform::ui::Node body() override;

private:
    PortalTorrentNotice torrent_;
};

}  // namespace varnu
