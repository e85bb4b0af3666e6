// The watch tab's search: one server search at a time for the typed text; when the server search
// fails, the names of the items already held stand in for it.
#include <exception>

#include "Platform/Concurrency/CancellationHandler.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/TextCompare.h"
#include "VarnuIOS/emby/EmbyClient.h"
#include "VarnuIOS/emby/library/EmbyModel.h"

namespace varnu {

using platform::Task;

namespace {

struct SearchOutcome {
    std::vector<EmbyMediaItem> items;
    std::exception_ptr failure;
};

Task<void> runSearch(std::shared_ptr<EmbyClient> client, EmbySession session, std::string query,
                     std::shared_ptr<SearchOutcome> outcome) {
    try {
        outcome->items = co_await client->search(std::move(session), std::move(query));
    } catch (...) {
        outcome->failure = std::current_exception();
    }
}

Task<void> awaitSearch(platform::TaskHandle<void> handle) { co_await handle.value(); }

}  // namespace

void EmbyModel::rememberRecentSearch(const std::string& query) { recordRecentSearch(query); }

Task<void> EmbyModel::submitSearch() {
    auto self = shared_from_this();
    const auto start = activeSession();
    if (!start) co_return;
    const std::string query = platform::trimmingWhitespaceAndNewlines(*searchQuery);
    cancelSearch();
    if (query.empty()) co_return;
    submittedSearch = query;
    searchState = std::string("loading");
    rememberRecentSearch(query);
    const platform::UUID requestID = searchRequestID;
    const EmbySession session = *start;
    auto outcome = std::make_shared<SearchOutcome>();
    platform::TaskHandle<void> handle = platform::spawn(executor(), runSearch(client_, session, query, outcome));
    searchTask = handle;
    std::function<void()> onCancel = [handle] { handle.cancel(); };
    auto guarded = platform::withTaskCancellationHandler(awaitSearch(handle), std::move(onCancel));
    co_await std::move(guarded);
    // A newer search or a cancel owns the state now.
    if (searchRequestID != requestID) co_return;
    // Still the current search, but its answer is not shown: the member moved to another address
    // or account, or the search was stopped. It ends rather than staying "loading", which would
    // keep the spinner on the page and the watch refresh waiting for the search to finish.
    const bool cancelledInside = outcome->failure && platform::isCancellation(outcome->failure);
    if (platform::isCancelled() || activeSession() != session || cancelledInside) {
        cancelSearch();
        co_return;
    }
    if (!outcome->failure) {
        setSearchResults(std::move(outcome->items));
        dropGridLists();
        searchState = std::string("success");
    } else {
        std::vector<EmbyMediaItem> matches;
        for (auto& item : allLoadedItems()) {
            if (platform::localizedCaseInsensitiveContains(item.name, query)) matches.push_back(std::move(item));
        }
        setSearchResults(std::move(matches));
        dropGridLists();
        searchState = std::string("failed");
    }
    if (searchRequestID == requestID) searchTask.reset();
}

}  // namespace varnu
