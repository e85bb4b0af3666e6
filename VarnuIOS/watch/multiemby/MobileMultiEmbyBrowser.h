#pragma once
// MobileMultiEmbyBrowser: lists or searches Emby items across the member's servers at once. Made
// with a shelf (library mode: that library of that server, newest first, 48 a page; a typed term
// searches within it; the recently-added shelf shows its own items until a term searches its whole
// server) or without one (search mode: a prompt until a term is typed, then every server). The
// pages of one batch are asked of all servers side by side and merged in server order (the
// community's first, then the accounts in the store's order), never interleaved, duplicates dropped
// per server; "加载更多" asks the next batch of every server that has more. A server that fails
// loses its place in the run and "部分服务器暂不可用，重试" starts the run again; a server whose
// session changed meanwhile is dropped silently. A change of the term restarts the run, after
// 250 ms for a non-empty term. A tapped result goes to `open` as its details destination.
//
// Work that outlives a wait belongs to one run (`request`) and one term: an answer of an older run,
// of another term or of a cancelled task is dropped whole. Needs the community's EmbyModel (whose
// clock paces the wait) and the MobileMultiEmbyStore as environment objects. Main executor only.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/UUID.h"
#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "VarnuIOS/multiemby/MobileMultiEmbyDestination.h"
#include "VarnuIOS/multiemby/MobileMultiEmbyRecords.h"

namespace varnu {

class EmbyModel;
class MobileMultiEmbyStore;

class MobileMultiEmbyBrowser : public platform::ui::View {
public:
    using Open = std::function<void(const MobileMultiEmbyDestination&)>;
    static constexpr std::int64_t pageSize = 48;
    static constexpr std::chrono::milliseconds typingPause{250};

    // Where a server that has more items continues.
    struct Cursor {
        MobileEmbyBrowseTarget target;
        std::int64_t offset = 0;
    };

    MobileMultiEmbyBrowser(std::optional<MobileEmbyShelf> shelf, Open open)
        : shelf(std::move(shelf)), open(std::move(open)) {}

    platform::ui::Node body() override;
    bool sameInputs(const View& previous) const override;

    // The screen's title: "<library> · <server>" in library mode, "搜索" in search mode.
    std::string title() const;
    // Starts a new run for the term: clears the results, then lists the recently-added shelf's own
    // items, or asks the first page of every target.
    platform::Task<void> reload(std::string term);
    // One batch: a page of each cursor's server, applied in cursor order when all have ended.
    platform::Task<void> load(std::vector<Cursor> batch, std::string term, platform::UUID run);
    platform::Task<void> loadMore();

    const std::optional<MobileEmbyShelf> shelf;
    const Open open;
    platform::ui::State<std::string> term{this, std::string()};
    platform::ui::State<std::vector<MobileEmbySource>> results{this, {}};
    platform::ui::State<std::vector<Cursor>> cursors{this, {}};
    platform::ui::State<platform::UUID> request{this, platform::UUID()};
    platform::ui::State<bool> loading{this, false};
    platform::ui::State<bool> failed{this, false};

private:
    std::shared_ptr<MobileMultiEmbyBrowser> self();
    // The environment's objects, taken by each body.
    std::shared_ptr<EmbyModel> model_;
    std::shared_ptr<MobileMultiEmbyStore> store_;
};

}  // namespace varnu
