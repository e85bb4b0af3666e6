#pragma once
// GameCloudLinePanel: the card of a table's talk shared by every client ("云端台词"): the table's
// emotes as buttons in three columns, and the last five cloud lines players sent, newest first,
// with the client each sender used. Nothing at all when the snapshot has neither. Pressing an
// enabled emote calls `send`; the panel holds no state and talks to no server. Main executor only.
#include <functional>

#include "Platform/UI/View.h"
#include "VarnuIOS/model/portal/PortalGameSnapshot.h"

namespace varnu {

class GameCloudLinePanel : public platform::ui::View {
public:
    static constexpr std::size_t shownLines = 5;
    GameCloudLinePanel(PortalGameSnapshot snapshot, bool enabled, std::function<void(const PortalGameEmote&)> send)
        : snapshot_(std::move(snapshot)), enabled_(enabled), send_(std::move(send)) {}
    platform::ui::Node body() override;

    // "📱" for app, "🌐" for web (any case), else "✈️".
    static std::string sourceMark(std::string_view senderSource);

private:
    PortalGameSnapshot snapshot_;
    bool enabled_;
    std::function<void(const PortalGameEmote&)> send_;
};

}  // namespace varnu
