#pragma once
// Stand-ins for the game screens of subsystems still to come, built only as far as the games tab,
// the home tab and the chat room open them, each replaced when its subsystem lands. Each says
// which game it would show (and which table), on a small card over the page, with a way back: a
// screen opened from a lobby card is never a blank that swallows the member's taps.
//  - LuckyGameSheet and HorseGameSheet: the other games' screens.
// Main executor only.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Platform/UI/View.h"
#include "VarnuIOS/model/portal/PortalGameKind.h"
// The Texas screens are built; their includers find them here as before.
#include "VarnuIOS/games/texas/TexasScreens.h"

namespace varnu {

class PortalClient;

class LuckyGameSheet : public platform::ui::View {
public:
    explicit LuckyGameSheet(bool prefersFreeSpins = false) : prefersFreeSpins_(prefersFreeSpins) {}
    platform::ui::Node body() override;

private:
    bool prefersFreeSpins_;
};

class HorseGameSheet : public platform::ui::View {
public:
    explicit HorseGameSheet(std::int64_t signupRoundID = 0) : signupRoundID_(signupRoundID) {}
    platform::ui::Node body() override;

private:
    std::int64_t signupRoundID_;
};

}  // namespace varnu
