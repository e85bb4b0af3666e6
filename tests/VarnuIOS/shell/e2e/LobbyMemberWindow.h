#pragma once
// The member's window (MemberWindow) as the tab walks find it: the app's locale as it adopts it at
// start when the environment names none (zh_CN), the member's wallet (12800 coins) and the games
// lobby with one card game (zhajinhua, two seats taken). A suite adds its own games and answers in
// its SetUp after this one's.
#include <memory>

#include "Platform/Foundation/DefaultLocale.h"
#include "tests/VarnuIOS/shell/e2e/MemberWindow.h"
#include "tests/support/portal/FakeGames.h"
#include "tests/support/portal/FakeWallet.h"

namespace varnu::testing {

class LobbyMemberWindow : public MemberWindow {
protected:
    void SetUp() override {
        MemberWindow::SetUp();
        platform::adoptDefaultLocale("zh_CN");
        wallet = std::make_unique<FakeWallet>(portal, 9, 123456, 12800);
        games = std::make_unique<FakeGames>(portal);
        games->setGame("zhajinhua", FakeGames::lobbyGame("zhajinhua", 2));
    }

    std::unique_ptr<FakeWallet> wallet;
    std::unique_ptr<FakeGames> games;
};

}  // namespace varnu::testing
