// The defaults of the extension points whose least behaviour calls back into the model.
#include "VarnuIOS/emby/library/EmbyModelExtensions.h"

#include "VarnuIOS/emby/library/EmbyModel.h"

namespace varnu {

platform::Task<void> EmbyModelExtensions::loadClassifiedSeriesDetail(EmbyModel& model, EmbyMediaItem item,
                                                                     platform::UUID requestID) {
    auto active = model.activeSession();
    if (!active) co_return;
    co_await model.loadServerDetail(std::move(item), requestID, std::move(*active));
}

platform::Task<std::vector<EmbyMediaItem>> EmbyModelExtensions::mobileSeriesRelatedItems(EmbyModel& model,
                                                                                         EmbyMediaItem item,
                                                                                         EmbySession /*session*/) {
    co_return model.mediaGroup(item);
}

}  // namespace varnu
