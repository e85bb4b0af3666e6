#pragma once
// The red packets over the public chat room: the banner of live packets (red capsules, filtered
// every second by the server's clock) that owns the room's red-packet model and keeps it polling
// while the scene is active and a member is signed in, and the detail sheet where a packet is
// read and claimed. Main executor only; needs the AppModel in its environment. The chat room gives
// the banner a new identity for another portal or member, so each gets a fresh model.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "VarnuIOS/session/lottery/RedPacketModel.h"

namespace varnu {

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
    platform::ui::StateObject<RedPacketModel> model_{this, [] { return std::make_shared<RedPacketModel>(); }};
    platform::ui::State<std::int64_t> tick_{this, 0};
};

}  // namespace varnu
