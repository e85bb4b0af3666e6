#pragma once
// Views of neighbouring rooms that the chat room places or opens: the torrent card inside a
// message, and (through the headers below) the lottery and red-packet views and the game screens a
// chat sign-up opens. Main executor only.
#include <cstdint>
#include <functional>
#include <string>

#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "VarnuIOS/games/texas/TexasScreens.h"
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

}  // namespace varnu
