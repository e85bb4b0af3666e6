#pragma once
// Views of neighbouring rooms that the chat room places or opens: the torrent card inside a
// message, and stand-ins, built only as far as the chat needs them, for the game screens a chat sign-up opens (the card-game sheet, the Texas table, the horse
// race) and the game-drop overlay over them. Main executor only.
#include <cstdint>
#include <functional>
#include <string>

#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "VarnuIOS/games/placeholders/GameScreens.h"
#include "VarnuIOS/lottery/LotteryViews.h"
#include "VarnuIOS/lottery/RedPacketViews.h"
#include "VarnuIOS/model/chat/PortalTorrentNotice.h"
#include "VarnuIOS/model/portal/PortalGameKind.h"

namespace varnu {

// A torrent pinned on the community site, inside a message: its poster (from the allowed image
// hosts only), the pinned level, title, facts, the promotion line (counted down every minute) and
// the link to the torrent's page on the site.
class TorrentNoticeCard : public platform::ui::View {
public:
    explicit TorrentNoticeCard(PortalTorrentNotice torrent) : torrent_(std::move(torrent)) {}
    platform::ui::Node body() override;

private:
    PortalTorrentNotice torrent_;
    platform::ui::State<int> tick_{this, 0};
};

// The drop card over a full-screen game while the session model has one to show: at the top,
// taking no clicks (they reach the game below), drawn above its siblings.
struct GameDropOverlay : platform::ui::View {
    platform::ui::Node body() override;
};

}  // namespace varnu
