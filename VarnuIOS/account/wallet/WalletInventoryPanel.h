#pragma once
// WalletInventoryPanel: the wallet card with the member's invite and rename cards ("3 张", "—"
// when the portal gave no count), and a syncing note while the profile has no inventory at all.
// Main executor only.
#include <optional>

#include "Platform/UI/View.h"
#include "VarnuIOS/model/portal/PortalInventory.h"

namespace varnu {

class WalletInventoryPanel : public platform::ui::View {
public:
    explicit WalletInventoryPanel(std::optional<PortalInventory> inventory) : inventory_(std::move(inventory)) {}
    platform::ui::Node body() override;

    // "12345 张" (plain digits), or "—".
    static std::string countText(std::optional<std::int64_t> count);

private:
    std::optional<PortalInventory> inventory_;
};

}  // namespace varnu
