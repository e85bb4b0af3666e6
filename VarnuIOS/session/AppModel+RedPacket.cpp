// Placeholder until the red-packet feature lands: the chat's "/red" command creates nothing yet.
// It reports so through the model's error line and answers false, so the chat keeps the draft.
#include "VarnuIOS/session/AppModel.h"

namespace varnu {

platform::Task<bool> AppModel::handleRedPacketCommand(std::string text) {
    (void)text;
    errorMessage = std::string("红包功能即将上线");
    co_return false;
}

}  // namespace varnu
