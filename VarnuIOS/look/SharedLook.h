#pragma once
// The small visual vocabulary every screen composes: card depth and surface, page backdrop, the
// primary capsule button, the empty-artwork placeholder, the section heading and the status
// badge. Stateless builders of view nodes; main executor only, like the views that use them.
#include <functional>
#include <optional>
#include <string>

#include "Platform/UI/ColorScheme.h"
#include "Platform/UI/Node.h"

namespace varnu {

// LightCardDepth: a shadow of radius 12, offset (0, 4), sRGB (66,107,130) at 10 % in the light
// scheme and clear in the dark one, so cards have depth only in light mode.
platform::ui::Node lightCardDepth(platform::ui::Node content);

// AppCardSurface: light: a top-leading to bottom-trailing gradient from surface to surfaceMuted
// at 75 %; dark: flat surface.
platform::ui::Node appCardSurface(platform::ui::ColorScheme scheme);

// AppPageBackdrop: pageBackground, in the light scheme overlaid by a soft three-stop gradient;
// takes no touches and is hidden from accessibility.
platform::ui::Node appPageBackdrop(platform::ui::ColorScheme scheme);

// PrimaryCapsuleButtonStyle: the label in the headline font and onAccent, padded 22 across, at
// least 48 high, on the accent (72 % while pressed), clipped to a continuous capsule, scaled 0.98
// while pressed.
struct PrimaryCapsuleButtonStyle {
    static platform::ui::Node makeBody(platform::ui::Node label, bool isPressed);
};

// EmptyArtwork: a gradient from surfaceMuted to `tint` at 30 % with the symbol (34, semibold) in
// `tint` in its middle.
platform::ui::Node emptyArtwork(std::string symbol, platform::ui::Color tint);

// SectionHeading: the title (title-3, bold, ink), the detail when given (subheadline, inkMuted),
// then a flexible spacer, aligned on the first text baseline, 8 apart.
platform::ui::Node sectionHeading(std::string title, std::optional<std::string> detail = std::nullopt);

// StatusBadge: a 7-point dot and the text (caption, semibold) in `color`, padded 12 × 8, on the
// colour at 11 %, clipped to a continuous capsule.
platform::ui::Node statusBadge(std::string text, platform::ui::Color color);

}  // namespace varnu
