#pragma once
// GameQuickCreate: the one-line form with which the member opens a new table of a card game at an
// ante of his choosing and then enters it: the ante field (filled with the game's minimum when it
// first shows empty) and "快捷创建", enabled only for an ante within the limits and, but for
// ten-and-a-half, on the step, and while no game action runs. A created table's round goes to
// `onEnter`; a refused one leaves the row as it is (the app model says why). Reads AppModel from
// the environment. Main executor only.
#include <cstdint>
#include <functional>
#include <string>

#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "VarnuIOS/model/portal/PortalGameKind.h"
#include "VarnuIOS/model/portal/PortalGameSnapshot.h"

namespace varnu {

class GameQuickCreate : public platform::ui::View {
public:
    GameQuickCreate(PortalGameKind kind, PortalGameSnapshot snapshot, std::function<void(std::int64_t)> onEnter)
        : kind_(kind), snapshot_(std::move(snapshot)), onEnter_(std::move(onEnter)) {}
    platform::ui::Node body() override;

    std::int64_t amount() const;
    bool isAmountValid() const;

private:
    PortalGameKind kind_;
    PortalGameSnapshot snapshot_;
    std::function<void(std::int64_t)> onEnter_;
    platform::ui::State<std::string> text_{this, ""};
};

}  // namespace varnu
