#pragma once
// GameAutoStartCard: the card of a card game's dashboard that sets up the server's automatic start
// of further tables (amount, rounds), checked against the snapshot's range and step, confirmed
// and saved through AppModel.saveAutoStart (AppModel in the environment); beside it what the
// server reports: the rounds left and the table running now. The fields are filled once from the
// server's setting. Main executor only.
#include <string>

#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "VarnuIOS/model/portal/PortalGameKind.h"
#include "VarnuIOS/model/portal/PortalGameSnapshot.h"

namespace varnu {

class GameAutoStartCard : public platform::ui::View {
public:
    GameAutoStartCard(PortalGameKind kind, PortalGameSnapshot snapshot, bool busy)
        : kind_(kind), snapshot_(std::move(snapshot)), busy_(busy) {}
    platform::ui::Node body() override;

private:
    // The identity of the task that fills the fields: the kind, the server's switch, amount,
    // rounds left and running table ("showhand-true-1000-5-0").
    std::string loadKey() const;

    PortalGameKind kind_;
    PortalGameSnapshot snapshot_;
    bool busy_;
    platform::ui::State<bool> enabled_{this, false};
    platform::ui::State<std::string> amountText_{this, std::string()};
    platform::ui::State<std::string> roundsText_{this, std::string("5")};
    platform::ui::State<bool> loaded_{this, false};
    platform::ui::State<std::string> error_{this, std::string()};
    platform::ui::State<bool> confirmation_{this, false};
};

}  // namespace varnu
