#pragma once
// ChatTimelineView: the scrolling list every chat surface shows (the chat tab, the mini-app, the
// game chat dock). It groups the messages it is given (oldest first) into rows, keeps the newest in
// sight while the member is at the bottom, leaves the list alone while the member reads older
// messages, and hides the assistant's game sign-up notices when "varnu.chat.gameNoticesEnabled" is
// off.
//
// Following: near the bottom means at most 80 points of content below the visible area. While the
// member moves the list, each change of that answer sets `followsLatest`; when the list comes to
// rest, it is set from where the list rests. A change of the visible message ids scrolls to the
// bottom anchor ("chat-bot") only while following; a new `scrollRequest` restores following and
// scrolls; so does appearing. Main executor only.
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Platform/Foundation/UUID.h"
#include "Platform/UI/AppStorage.h"
#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "VarnuIOS/model/chat/PortalChatMessage.h"

namespace platform {
class UserDefaults;
}

namespace varnu {

class PortalClient;

class ChatTimelineView : public platform::ui::View {
public:
    static constexpr double nearBottomDistance = 80;
    static constexpr const char* bottomAnchor = "chat-bot";
    static constexpr const char* gameNoticesKey = "varnu.chat.gameNoticesEnabled";

    // The list's follow state, kept across renders without causing any (it changes no pixel).
    struct Follow {
        bool followsLatest = true;
        std::optional<bool> lastNearBottom;
        platform::ui::ScrollGeometry geometry;
        platform::ui::ScrollPhase phase = platform::ui::ScrollPhase::idle;
    };

    ChatTimelineView(std::vector<PortalChatMessage> messages, std::shared_ptr<PortalClient> client, bool compact,
                     platform::UUID scrollRequest, std::function<void(const PortalChatMessage&)> onReply,
                     std::optional<platform::ui::Node> header, platform::UserDefaults* defaults = nullptr,
                     double trailingRoom = 0, std::function<void(const platform::ui::ScrollGeometry&)> onScrolled = {});
    platform::ui::Node body() override;

    static bool nearBottom(const platform::ui::ScrollGeometry& geometry);
    // The follow rules, apart from the view: a geometry report and a phase change.
    static void scrolled(Follow& follow, const platform::ui::ScrollGeometry& geometry);
    static void phaseChanged(Follow& follow, platform::ui::ScrollPhase phase);

private:
    std::vector<PortalChatMessage> messages_;
    std::shared_ptr<PortalClient> client_;
    bool compact_;
    platform::UUID scrollRequest_;
    std::function<void(const PortalChatMessage&)> onReply_;
    std::optional<platform::ui::Node> header_;
    // Points kept free at the trailing side of the list's content, beside its own margin: room for
    // what the screen floats over the list there (the chat room's cards on a phone on its side).
    double trailingRoom_;
    // Told where the list's content stands as the page reports it: what the screen floats over the
    // list by its header's place follows it there.
    std::function<void(const platform::ui::ScrollGeometry&)> onScrolled_;
    platform::ui::AppStorage<bool> showsGameNotices_;
    platform::ui::State<bool> resting_{this, true};  // the list's scroll phase is idle
    platform::ui::StateObject<Follow> follow_{this, [] { return std::make_shared<Follow>(); }};
};

}  // namespace varnu
