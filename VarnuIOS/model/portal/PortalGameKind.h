#pragma once
// The portal's game kinds, whose raw values are the words of the game paths. The first three are
// card tables with automatic sign-up and start. A plain enumeration; any thread.
#include <array>
#include <optional>
#include <string_view>

namespace varnu {

enum class PortalGameKind { zhajinhua, showhand, tenhalf, lucky, horse };

// In declared order.
inline constexpr std::array<PortalGameKind, 5> allPortalGameKinds{
    PortalGameKind::zhajinhua, PortalGameKind::showhand, PortalGameKind::tenhalf, PortalGameKind::lucky,
    PortalGameKind::horse};

// "zhajinhua", "showhand", "tenhalf", "lucky", "horse".
std::string_view rawValue(PortalGameKind kind);
// Exactly one of the five raw values (case-sensitive); anything else gives none.
std::optional<PortalGameKind> portalGameKindFromRawValue(std::string_view text);
// The display name in headings, rows and accessibility labels: "炸金花", "梭哈", "十点半",
// "幸运轮盘", "养马".
std::string_view title(PortalGameKind kind);

}  // namespace varnu
