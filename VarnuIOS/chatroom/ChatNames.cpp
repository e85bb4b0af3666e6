#include <cmath>

#include "Platform/Foundation/Text.h"
#include "Platform/UI/State.h"
#include "VarnuIOS/chatroom/ChatEnvironment.h"
#include "VarnuIOS/chatroom/RainbowChatName.h"
#include "VarnuIOS/look/AppTheme.h"
#include "VarnuIOS/settings/StableNameHash.h"

namespace varnu {

using namespace platform::ui;

namespace {

Color hsb(double hue, double saturation, double brightness) {
    const double h = (hue - std::floor(hue)) * 6;
    const int sector = static_cast<int>(std::floor(h)) % 6;
    const double f = h - std::floor(h);
    const double p = brightness * (1 - saturation);
    const double q = brightness * (1 - saturation * f);
    const double t = brightness * (1 - saturation * (1 - f));
    switch (sector) {
        case 0: return Color::srgb(brightness, t, p);
        case 1: return Color::srgb(q, brightness, p);
        case 2: return Color::srgb(p, brightness, t);
        case 3: return Color::srgb(p, q, brightness);
        case 4: return Color::srgb(t, p, brightness);
        default: return Color::srgb(brightness, p, q);
    }
}

}  // namespace

std::vector<Color> RainbowChatName::colors(std::string_view seed, double seconds, bool dark, bool reduceMotion) {
    double base = static_cast<double>(stableNameHash(0, seed) % 360) / 360.0;
    if (!reduceMotion) base += seconds / 10.0;
    std::vector<Color> stops;
    stops.reserve(7);
    for (int i = 0; i < 7; ++i) {
        double hue = base + i / 7.0;
        hue -= std::floor(hue);
        stops.push_back(dark ? hsb(hue, 0.42, 1.0) : hsb(hue, 0.88, 0.46));
    }
    return stops;
}

bool RainbowChatName::paused(bool reduceMotion, bool visible, bool animationsAllowed, ScenePhase phase) {
    return reduceMotion || !visible || !animationsAllowed || phase != ScenePhase::active;
}

Node RainbowChatName::body() {
    const EnvironmentValues& env = environment();
    const bool allowed = env.value<bool>(std::string(chatNameAnimationsAllowedKey), true);
    // Light and dark stops in one adaptive colour each, so the scheme picks them without a render.
    // They are the seed's colours; the page cycles them by itself (one turn per 10 s, set from the
    // wall clock), so a hundred names on screen cost the app no render while they move.
    auto light = colors(seed_, 0, false, true);
    auto darkStops = colors(seed_, 0, true, true);
    std::vector<Color> stops;
    for (std::size_t i = 0; i < light.size(); ++i) stops.push_back(Color::adaptive(light[i], darkStops[i]));
    Node name = Text(text_);
    name.font(Font::subheadline().bold())
        .lineLimit(2)
        .foregroundStyle(LinearGradient::colors(std::move(stops), UnitPoint::leading(), UnitPoint::trailing()));
    // With reduce motion the gradient is the seed's alone; otherwise it holds while paused.
    if (!env.accessibilityReduceMotion) name.gradientCycle(10, !paused(false, visible_.get(), allowed, env.scenePhase));
    auto visible = visible_.binding();
    name.onAppear([visible] { visible.set(true); }).onDisappear([visible] { visible.set(false); });
    return name;
}

bool ChatTelegramBadge::hasFirstName(const std::optional<std::string>& firstName) {
    return !platform::trimmingWhitespaceAndNewlines(firstName.value_or("")).empty();
}

Node ChatTelegramBadge::body() {
    const bool enabled = hasFirstName(firstName_);
    auto show = showName_.binding();
    Node label = Text("TG");
    label.font(Font::caption2().bold())
        .foregroundStyle(AppTheme::accent())
        .padding(EdgeInsets{2, 5, 2, 5})
        .background(AppTheme::accent().opacity(0.14), Shape::capsule(RoundedCornerStyle::continuous));
    Node badge = Button(label, [show, enabled] {
        if (enabled) show.set(!show.get());
    });
    // The badge keeps its two letters on one line beside a long name: the name wraps instead.
    badge.buttonStyle("plain").disabled(!enabled).fixedSize().accessibilityLabel("TG").accessibilityIdentifier(
        "chat.telegramBadge");
    if (enabled) badge.attribute("accessibilityHint", "查看 Telegram 名字");
    if (!showName_.get()) return badge;
    Node name = Text(firstName_.value_or(""));
    name.padding(12)
        .frame(FrameLimits{.maxWidth = 260})
        .background(AppTheme::surface(), Shape::roundedRectangle(10, RoundedCornerStyle::continuous))
        .shadow(Color::black().opacity(0.2), 6, 0, 2)
        .onTapGesture([show] { show.set(false); })
        .accessibilityIdentifier("chat.telegramName");
    return HStack(VerticalAlignment::center, 6, {badge, name});
}

}  // namespace varnu
