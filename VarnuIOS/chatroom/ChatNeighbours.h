#pragma once
// Stand-ins for the views of other subsystems that the chat room places or opens, built only as far
// as the chat needs them and replaced when their subsystems land: the torrent card inside a
// message, the game screens a chat sign-up opens (the card-game sheet, the Texas table, the horse
// race) and the game-drop overlay over them. Main executor only.
#include <cstdint>
#include <functional>
#include <string>

#include "Platform/UI/View.h"
#include "VarnuIOS/games/placeholders/GameScreens.h"
#include "VarnuIOS/lottery/LotteryViews.h"
#include "VarnuIOS/lottery/RedPacketViews.h"
#include "VarnuIOS/model/chat/PortalTorrentNotice.h"
#include "VarnuIOS/model/portal/PortalGameKind.h"

namespace varnu {

// A pinned torrent inside a message: its title and sizes on a card.
class TorrentNoticeCard : public platform::ui::View {
public:
    explicit TorrentNoticeCard(PortalTorrentNotice torrent) : torrent_(std::move(torrent)) {}
    platform::ui::Node body() override;

private:
    PortalTorrentNotice torrent_;
};

// The drop card over a full-screen game while the session model has one to show: at the top,
// taking no clicks (they reach the game below), drawn above its siblings.
struct GameDropOverlay : platform::ui::View {
    platform::ui::Node body() override;
};

}  // namespace varnu
