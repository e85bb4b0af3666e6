#pragma once
// EmptyArtwork: what a poster or picture frame shows when it has no picture (no address, or the
// load failed): a diagonal wash from the theme's pale surface to the tint at 30 % under the tint's
// symbol (34 pt, semibold), centred. Fills the space offered. Main executor only.
#include <string>

#include "Platform/UI/Color.h"
#include "Platform/UI/View.h"

namespace varnu {

class EmptyArtwork : public platform::ui::View {
public:
    EmptyArtwork(std::string symbol, platform::ui::Color tint) : symbol_(std::move(symbol)), tint_(tint) {}
    platform::ui::Node body() override;

private:
    std::string symbol_;
    platform::ui::Color tint_;
};

}  // namespace varnu
