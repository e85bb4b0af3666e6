#pragma once
// The red packets over the public chat room: the banner of live packets (red capsules, filtered
// every second by the server's clock) that owns the room's red-packet model and keeps it polling
// while the scene is active and a member is signed in, and the detail sheet where a packet is
// read and claimed. Main executor only; needs the AppModel in its environment. The chat room gives
// the banner a new identity for another portal or member, so each gets a fresh model, and keeps the
// capsules' room below its header where they stand there (ChatRedPacketRoom).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Combine/AnyCancellable.h"
#include "Platform/Combine/Published.h"
#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "VarnuIOS/session/lottery/RedPacketModel.h"

namespace varnu {

// The capsules the banner shows at this moment: the live packets of its model's list (their
// places in that list, in its order).
struct RedPacketCapsules {
    RedPacketList listed;
    std::vector<std::size_t> live;
    bool operator==(const RedPacketCapsules& other) const {
        return listed.shared() == other.listed.shared() && live == other.live;
    }
};

// What the banner shows, kept by the banner as its model's list comes and as each second takes the
// packets past their deadline away: one value the banner draws its capsules from and the chat room
// its room for them under its header (ChatRedPacketRoom), so both change in one render. The chat
// room hands one to the banner in the environment; a banner without one keeps its own.
class ChatRedPacketShown {
public:
    platform::Published<RedPacketCapsules> capsules;
    // Takes the live packets of `listed` at the server time `nowMs` (active, the deadline after it),
    // telling only a change.
    void take(const RedPacketList& listed, std::int64_t nowMs);
};

class ChatRedPacketHost : public platform::ui::View {
public:
    // The banner's red (sRGB 0.72, 0.13, 0.16).
    static platform::ui::Color bannerRed();
    // The banner scrolls once more packets are live than it shows whole (a capsule and its gap are
    // about 42 points; the band holds four of them and half of the next).
    static constexpr std::size_t bandCapsules = 4;
    static constexpr double bandHeight = 6 + 4 * 42 + 21;
    // The detail's deadline line: the time of day when the packet ends on the day of `nowMs` (in
    // `timeZone`), else with its day ("1月2日 08:00:00"), and its year too in another year. A bare
    // time of a packet that ends tomorrow read as a deadline already past.
    static std::string deadlineText(std::int64_t expiresAtMs, std::int64_t nowMs, const std::string& timeZone);
    platform::ui::Node body() override;

private:
    // Which model's list, and into which value of what is shown, the banner follows.
    struct Following {
        const void* model = nullptr;
        const void* shown = nullptr;
        platform::AnyCancellable list;
    };
    platform::ui::StateObject<RedPacketModel> model_{this, [] { return std::make_shared<RedPacketModel>(); }};
    platform::ui::StateObject<ChatRedPacketShown> ownShown_{this,
                                                            [] { return std::make_shared<ChatRedPacketShown>(); }};
    platform::ui::StateObject<Following> following_{this, [] { return std::make_shared<Following>(); }};
    platform::ui::State<std::int64_t> tick_{this, 0};
};

// The room the banner's capsules take where they stand in the flow of what lies under them (the
// chat room's messages below its header): an unseen copy of the capsules the banner shows, as tall
// as the page draws them, made in the render that shows them. Nothing while `keepsRoom` is false.
class ChatRedPacketRoom : public platform::ui::View {
public:
    ChatRedPacketRoom(std::shared_ptr<ChatRedPacketShown> shown, bool keepsRoom)
        : shown_(std::move(shown)), keepsRoom_(keepsRoom) {}
    platform::ui::Node body() override;

private:
    std::shared_ptr<ChatRedPacketShown> shown_;
    bool keepsRoom_;
};

}  // namespace varnu
