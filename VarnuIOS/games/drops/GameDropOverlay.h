#pragma once
// GameDropOverlay: the session's current drop notice over a full-screen game (a game opened from
// a chat sign-up covers the shell, which shows notices over its tabs by itself). With a notice it
// lays the chat room's drop card at the top of the whole cover, above its siblings, and takes no
// clicks: they reach the game below, and the card leaves by its own timer. Its dismiss clears the
// notice only while the one on screen is still the notice it was made for. With no notice it adds
// nothing. Main executor only; AppModel in the environment, and the host views for the card.
#include "VarnuIOS/games/views/GameHostViews.h"

namespace varnu {

class GameDropOverlay : public GameHostedView {
public:
    platform::ui::Node body() override;
};

}  // namespace varnu
