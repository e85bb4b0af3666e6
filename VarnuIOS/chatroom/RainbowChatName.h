#pragma once
// RainbowChatName: a chat sender's name in bold, filled with a seven-stop hue gradient whose base
// hue comes from a stable hash of the sender's key, so a sender keeps the same colours in every row
// and on every device. The hues advance one turn every 10 seconds while the name may move (visible,
// allowed by chatNameAnimationsAllowed, scene active, no reduce motion): the window draws the
// seed's gradient as one that cycles (Node::gradientCycle) and the page moves it in at most ten
// steps a second, its phase from the wall clock, since cycling hundreds of names by rendering
// would re-render and re-send the whole timeline ten times a second. Main executor only.
#include <string>
#include <string_view>
#include <vector>

#include "Platform/UI/Color.h"
#include "Platform/UI/EnvironmentValues.h"
#include "Platform/UI/State.h"
#include "Platform/UI/View.h"

namespace varnu {

class RainbowChatName : public platform::ui::View {
public:
    RainbowChatName(std::string text, std::string seed) : text_(std::move(text)), seed_(std::move(seed)) {}
    platform::ui::Node body() override;

    // The seven stops at a moment (seconds since 2001-01-01 UTC): hue = frac(base + i/7 [+ t/10
    // unless reduce motion]), base = (stableHash(seed) mod 360)/360; saturation 0.42 and brightness
    // 1.0 in the dark scheme, 0.88 and 0.46 otherwise.
    static std::vector<platform::ui::Color> colors(std::string_view seed, double secondsSinceReferenceDate, bool dark,
                                                   bool reduceMotion);
    // Whether the cycling stops: reduce motion, not visible, not allowed, or the scene not active.
    static bool paused(bool reduceMotion, bool visible, bool animationsAllowed, platform::ui::ScenePhase phase);

private:
    std::string text_, seed_;
    platform::ui::State<bool> visible_{this, false};
};

// ChatTelegramBadge: the small "TG" capsule after the name of a message bridged from Telegram; a tap
// shows the sender's Telegram first name beside it. Disabled when the trimmed first name is empty.
class ChatTelegramBadge : public platform::ui::View {
public:
    explicit ChatTelegramBadge(std::optional<std::string> firstName) : firstName_(std::move(firstName)) {}
    platform::ui::Node body() override;

    static bool hasFirstName(const std::optional<std::string>& firstName);

private:
    std::optional<std::string> firstName_;
    platform::ui::State<bool> showName_{this, false};
};

}  // namespace varnu
