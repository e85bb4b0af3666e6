#pragma once
// TransferConfirmationView: the sheet that shows a transfer preview (recipient, UID, amount,
// balance after) with the warning that a transfer cannot be undone; only its confirm button sends
// the transfer. A failed confirmation's text shows on the sheet as well as on the wallet's message
// line, which lies under the sheet while it is open. It closes itself once the transfer went
// through. Main executor only.
#include <string>

#include "Platform/UI/Color.h"
#include "Platform/UI/View.h"
#include "VarnuIOS/model/portal/PortalTransferPreview.h"

namespace varnu {

class TransferConfirmationView : public platform::ui::View {
public:
    explicit TransferConfirmationView(PortalTransferPreview preview) : preview_(std::move(preview)) {}
    platform::ui::Node body() override;

private:
    PortalTransferPreview preview_;
};

// One row: the label in the muted colour, a flexible space, the value semibold in `tint`.
platform::ui::Node infoRow(std::string label, std::string value, platform::ui::Color tint);

}  // namespace varnu
