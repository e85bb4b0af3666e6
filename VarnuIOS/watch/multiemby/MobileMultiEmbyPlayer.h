#pragma once
// MobileMultiEmbyPlayer: plays one item of any of the member's servers (the community's or one of
// their own) by handing it to the Emby player screen with the model of the item's server in its
// environment and a MobileEmbyPlayerContext: the server's label, the prepared source of a copy
// picked in the player (none for the first playback, which the player prepares itself), whether to
// start playing, the lookup of the same work on the member's other servers (the store's prepared
// playback choices, from the server now playing), the end of the play sessions of copies not
// picked, and the move to a picked copy. A move keeps the copy in this view's state and builds a
// new player screen for it at the position reached: the old screen leaves (stopping its playback,
// which sends its server the Stopped report) and the new one loads the prepared copy, playing or
// paused as the old one was.
//
// A server that cannot be used any more (no session) shows "服务器需要重新连接" with "返回"; a move
// to such a server keeps the current playback and tells the member so. Made with the source and
// the start position (milliseconds); needs the MobileMultiEmbyStore and, as EmbyModel, the
// community's model in its environment. Main executor only.
#include <cstdint>
#include <optional>
#include <string>

#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "VarnuIOS/model/emby/MobileEmbyPlaybackChoice.h"
#include "VarnuIOS/model/emby/MobileEmbyPlayerContext.h"
#include "VarnuIOS/model/emby/MobileEmbySource.h"

namespace varnu {

class EmbyModel;
class MobileMultiEmbyStore;

class MobileMultiEmbyPlayer : public platform::ui::View {
public:
    static constexpr const char* reconnectMessage = "服务器需要重新连接";

    MobileMultiEmbyPlayer(MobileEmbySource source, std::int64_t position)
        : source(std::move(source)), position(position) {}

    platform::ui::Node body() override;

    // The text that tells the member a copy's server cannot be used now and playback stays.
    static std::string unusableServerNotice(const MobileEmbyPlaybackChoice& choice);
    // The identity of the player screen: the picked copy's id, else "<server key>/<item id>".
    std::string playerIdentity() const;
    // The source playing now: the picked copy's, else the one the view was made with.
    MobileEmbySource currentSource() const;
    // The context handed to the player screen. Its functions hold the store, the community's
    // model (weakly) and this view's state, never the view value itself, which the window replaces.
    MobileEmbyPlayerContext context(const std::shared_ptr<MobileMultiEmbyStore>& store,
                                    const std::shared_ptr<EmbyModel>& native) const;

    const MobileEmbySource source;
    const std::int64_t position;
    platform::ui::State<std::optional<MobileEmbyPlaybackChoice>> replacement{this, std::nullopt};
    platform::ui::State<std::int64_t> replacementPosition{this, 0};
    platform::ui::State<bool> startsPlaying{this, true};
    platform::ui::State<std::optional<std::string>> notice{this, std::nullopt};
};

}  // namespace varnu
