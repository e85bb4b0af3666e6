// The defaults of the extension points whose least behaviour calls back into the model.
#include "VarnuIOS/emby/library/EmbyModelExtensions.h"

#include "VarnuIOS/emby/library/EmbyModel.h"

namespace varnu {

platform::Task<void> EmbyModelExtensions::loadClassifiedSeriesDetail(EmbyModel& model, EmbyMediaItem item,
                                                                     platform::UUID requestID) {
    // The call lands on the model's own method of the same name, so that method must not route
    // back through this hook, or the two would call each other without end.
    co_await model.loadClassifiedSeriesDetail(std::move(item), requestID);
}

platform::Task<std::vector<EmbyMediaItem>> EmbyModelExtensions::mobileSeriesRelatedItems(EmbyModel& model,
                                                                                         EmbyMediaItem item,
                                                                                         EmbySession session) {
    // The item and session are held by value in this coroutine, so they survive its suspension;
    // the model is only a reference and must outlive the task.
    EmbyMobileSeriesCatalog catalog = co_await model.loadMobileSeriesCatalog(std::move(item), std::move(session));
    co_return std::move(catalog.related);
}

platform::Task<std::optional<std::pair<std::vector<EmbyMediaItem>, std::vector<EmbySeason>>>>
EmbyModelExtensions::seriesCatalog(EmbyModel& model, EmbyMediaItem item, EmbySession session) {
    EmbyMobileSeriesCatalog catalog = co_await model.loadMobileSeriesCatalog(std::move(item), std::move(session));
    // The pair becomes an engaged optional even when both lists are empty, so this default never
    // returns nullopt; a caller sees an empty catalog instead.
    co_return std::make_pair(std::move(catalog.related), std::move(catalog.seasons));
}

platform::Task<void> EmbyModelExtensions::loadInferredSeriesCatalog(EmbyModel& model, EmbyMediaItem item,
                                                                    EmbySession session) {
    co_await model.loadInferredSeriesCatalog(std::move(item), std::move(session));
}

}  // namespace varnu
