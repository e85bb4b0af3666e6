#pragma once
// WalletView: the member's wallet, a full-screen page: balance, magic points and UID, the item
// cards, the exchange between magic points and silver coins, the silver transfer and the recent
// ledger entries with the way into the full ledger. It keeps only its form; every figure comes
// from AppModel and every change goes through AppModel's operations. Presents the transfer
// confirmation while AppModel has a preview, and the ledger as a sheet. Main executor only.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/UI/Binding.h"
#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "VarnuIOS/look/ShownMessage.h"

namespace varnu {

class WalletView : public platform::ui::View {
public:
    WalletView() = default;
    platform::ui::Node body() override;

    // A number-pad field that keeps numeric characters only, with an optional unit after it.
    static platform::ui::Node numericField(std::string title, platform::ui::Binding<std::string> text,
                                           std::optional<std::string> unit, std::string identifier);
    // The title in headline size, or a spinner while `busy`.
    static platform::ui::Node primaryButtonLabel(std::string title, bool busy);
    // "50000" -> "5W"; texts of 9999 or less (or no number) unchanged.
    static std::string presetLabel(const std::string& preset);

private:
    platform::ui::State<std::string> direction_{this, "yin"};
    platform::ui::State<std::string> exchangeAmount_{this, "10000"};
    platform::ui::State<std::string> transferUID_{this, ""};
    platform::ui::State<std::string> transferAmount_{this, ""};
    platform::ui::State<bool> confirmExchange_{this, false};
    platform::ui::State<bool> showLedger_{this, false};
    // The outcome the message line showed at the page's last render.
    platform::ui::StateObject<ShownMessage<std::string>> feedbackShown_{
        this, [] { return std::make_shared<ShownMessage<std::string>>(); }};
};

}  // namespace varnu
