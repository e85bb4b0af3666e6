/*
 * Turns the typed ante into a request to open a table. The field's text is the only state:
 * amount() parses it, isAmountValid() checks the result against the snapshot, and body() enables
 * the button from that. A successful request ends in onEnter with the round found in the lobby.
 */
#include "VarnuIOS/games/views/GameQuickCreate.h"

#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Foundation/Text.h"
#include "VarnuIOS/games/model/GameLobbyTexts.h"
#include "VarnuIOS/games/views/GameTheme.h"
#include "VarnuIOS/session/AppModel.h"

namespace varnu {

using namespace platform::ui;

std::int64_t GameQuickCreate::amount() const { return quickCreateAmount(text_.get()); }

bool GameQuickCreate::isAmountValid() const { return isQuickCreateAmountValid(kind_, amount(), snapshot_); }

Node GameQuickCreate::body() {
    auto app = environmentObject<AppModel>();
    const bool busy = observe(app->gameActionBusy).get();
    const std::string id = "quickCreate." + std::string(rawValue(kind_));

    // What a hardware keyboard's input method commits into the number pad's field keeps its digits
    // only (full-width ones as 0-9), as the channels' figures do.
    auto typed = text_.binding();
    // Filters on the way in, so the stored text holds digits only: "1a2" is kept as "12".
    Binding<std::string> numeric([typed] { return typed.get(); },
                                 [typed](std::string value) { typed.set(platform::digitsOnly(value)); });
    Node field = TextField("底注金额", std::move(numeric));
    field.keyboardType("numberPad")
        .foregroundStyle(GameTheme::primaryText())
        .padding(12)
        .background(GameTheme::ultraThinMaterial(12))
        .accessibilityIdentifier(id + ".amount");

    const PortalGameKind kind = kind_;
    // The button sends the amount read here, the same text that decided whether it is enabled.
    const std::int64_t amount = this->amount();
    auto onEnter = onEnter_;
    Node label = Label("快捷创建", "plus.circle.fill");
    label.font(Font::subheadline().bold()).foregroundStyle(GameTheme::pageBackground()).padding(EdgeSet::vertical(), 8);
    Node button = Button(label, [app, kind, amount, onEnter] {
        // The work runs on the app model's executor, where the lobby is read only after the
        // request has finished.
        platform::spawn(app->executor(), [app, kind, amount, onEnter]() -> platform::Task<void> {
            const bool created = co_await app->startOrJoinTable(kind, "start", amount, 0);
            if (!created) co_return;
            const auto& lobby = app->gameLobby.get();
            auto it = lobby.find(kind);
            // If the lobby has no entry for this game, onEnter still runs, with round 0. An empty
            // onEnter is skipped.
            if (onEnter) onEnter(it == lobby.end() ? 0 : it->second.roundID);
        });
    });
    button.buttonStyle("borderedProminent").tint(GameTheme::gold()).fixedSize(true, false).disabled(!isAmountValid() || busy).accessibilityIdentifier(id + ".create");

    Node row = HStack(VerticalAlignment::center, 10, {field, button});
    // An empty field takes the game's minimum once the row shows; a typed one stays.
    auto text = text_.binding();
    const std::int64_t minimum = snapshot_.minAmount;
    // Only an empty text is filled, so a row that appears again keeps what was typed.
    row.onAppear([text, minimum] {
        if (text.get().empty()) text.set(std::to_string(minimum));
    });
    return row;
}

}  // namespace varnu
