/*
 * Turns the search field's text into paged requests to the Emby servers and shows the merged
 * answers as a poster grid. The page's task calls reload, which stamps a new run in `request`,
 * clears the state and gives load one cursor per target. load asks the servers in parallel and
 * publishes results, cursors and the failure flag after the last answer. loadMore feeds the stored
 * cursors back into load under the same run, so its pages are appended. body fills model_ and
 * store_, which the loading methods use, so it has to run first.
 */
#include "VarnuIOS/watch/multiemby/MobileMultiEmbyBrowser.h"

#include <algorithm>
#include <exception>
#include <unordered_set>
#include <utility>
#include <variant>

#include "Platform/Concurrency/CancellationError.h"
#include "Platform/Concurrency/Sleep.h"
#include "Platform/Concurrency/TaskGroup.h"
#include "Platform/Foundation/Text.h"
#include "VarnuIOS/emby/EmbyClient.h"
#include "VarnuIOS/emby/library/EmbyModel.h"
#include "VarnuIOS/look/AppTheme.h"
#include "VarnuIOS/model/emby/MobileEmbyPage.h"
#include "VarnuIOS/multiemby/MobileMultiEmbyStore.h"
#include "VarnuIOS/watch/multiemby/MobileMultiEmbyCard.h"

namespace varnu {

using namespace platform::ui;
using platform::Task;

namespace {

// One server's answer in a batch: the cursor's index and its page, or that it failed.
struct BrowsedPage {
    // Answers arrive in completion order; the index leads back to the cursor that asked.
    std::size_t index = 0;
    // Empty means the request failed. A page without items is still a successful answer.
    std::optional<MobileEmbyPage> page;
};

}  // namespace

// The returned pointer keeps the view alive across the waits of a coroutine, so the view must be
// owned by a shared_ptr.
std::shared_ptr<MobileMultiEmbyBrowser> MobileMultiEmbyBrowser::self() {
    return std::static_pointer_cast<MobileMultiEmbyBrowser>(shared_from_this());
}

bool MobileMultiEmbyBrowser::sameInputs(const View& previous) const {
    auto* before = dynamic_cast<const MobileMultiEmbyBrowser*>(&previous);
    // The action writes the page's one destination; the shelf decides.
    return before && before->shelf == shelf;
}

std::string MobileMultiEmbyBrowser::title() const {
    if (!shelf) return "搜索";
    return shelf->library.name + " · " + mobileEmbyServerLabel(shelf->account);
}

// Blank terms are treated differently by mode: without a shelf, a term of spaces ends here with
// cleared results, while on a recently-added shelf it is not empty and still goes out as a search.
Task<void> MobileMultiEmbyBrowser::reload(std::string newTerm) {
    auto me = self();
    const platform::UUID run;
    // Set before the first wait, so an older load that wakes later finds another run here and
    // drops its answers.
    me->request = run;
    me->results = {};
    me->cursors = {};
    // An older load may still be waiting with this flag set. Unless it is cleared, the new load
    // would return at its first check.
    me->loading = false;
    me->failed = false;
    if (!me->shelf && platform::trimmingWhitespaceAndNewlines(newTerm).empty()) co_return;
    if (me->shelf && me->shelf->recent && newTerm.empty()) {
        std::vector<MobileEmbySource> own;
        for (const auto& item : me->shelf->items) own.push_back(MobileEmbySource{me->shelf->account, item});
        me->results = std::move(own);
        co_return;
    }
    // A fresh run starts each target at offset 0. No targets means an empty batch, which ends with
    // no results and no cursors.
    std::vector<Cursor> batch;
    for (auto& target : me->store_->browseTargets(me->shelf, *me->model_))
        batch.push_back(Cursor{std::move(target), 0});
    co_await me->load(std::move(batch), std::move(newTerm), run);
}

// Works in three steps: ask in parallel, check that the answers are still wanted, then merge into
// copies of the state and publish them. Nothing is shown from a batch until its slowest server has
// ended.
Task<void> MobileMultiEmbyBrowser::load(std::vector<Cursor> batch, std::string batchTerm, platform::UUID run) {
    auto me = self();
    // A second tap on the load-more button finds loading set and returns, so the same cursors are
    // not asked twice.
    if (me->loading.get() || me->request.get() != run) co_return;
    me->loading = true;

    std::vector<BrowsedPage> answers;
    co_await platform::withTaskGroup<BrowsedPage>(
        platform::unboundedTaskGroup, [&](platform::TaskGroup<BrowsedPage>& group) -> Task<void> {
            for (std::size_t i = 0; i < batch.size(); ++i) {
                // Target and offset are copied into the task. The term is taken by reference,
                // which holds because it lives in this coroutine's frame until the group has
                // ended.
                group.addTask(
                    [target = batch[i].target, offset = batch[i].offset, &batchTerm, i]() -> Task<BrowsedPage> {
                        BrowsedPage answer{i, std::nullopt};
                        try {
                            answer.page = co_await target.client->itemsPage(target.session, target.library, batchTerm,
                                                                            offset, pageSize, false, false, false);
                        } catch (...) {
                            // The exception stops here as a missing page, so one failing server
                            // does not end the group for the others.
                            answer.page.reset();
                        }
                        co_return answer;
                    });
            }
            while (auto answer = co_await group.next()) answers.push_back(std::move(*answer));
        });
    // Restores cursor order: servers 0, 1 and 2 answering as 2, 0, 1 are still merged as 0, 1, 2.
    std::sort(answers.begin(), answers.end(),
              [](const BrowsedPage& a, const BrowsedPage& b) { return a.index < b.index; });

    // The term is compared as well as the run, because during the typing pause the field already
    // holds the new text while `request` still names the old run.
    if (me->request.get() != run || platform::isCancelled() || me->term.get() != batchTerm) {
        // After a newer reload the flag belongs to that run, and clearing it here would let a
        // second load start beside it.
        if (me->request.get() == run) me->loading = false;
        co_return;
    }
    // Seeded with the rows already shown, so an item that returns on a later page is dropped too.
    std::unordered_set<std::string> seen;
    std::vector<MobileEmbySource> shown = me->results.get();
    for (const auto& source : shown) seen.insert(source.id());
    std::vector<Cursor> next;
    // Starts from the earlier value, so a failure in the first batch keeps the retry button
    // through later successful ones.
    bool anyFailed = me->failed.get();
    for (auto& answer : answers) {
        const MobileEmbyBrowseTarget& target = batch[answer.index].target;
        // The store may have changed during the wait. A target it no longer matches adds neither
        // rows nor a cursor, and does not count as a failure.
        if (!me->store_->matches(target, *me->model_)) continue;
        // No cursor is kept for a failed server, so later batches skip it until the run is started
        // again.
        if (!answer.page) {
            anyFailed = true;
            continue;
        }
        for (auto& item : answer.page->items) {
            MobileEmbySource source{target.account, std::move(item)};
            if (!seen.insert(source.id()).second) continue;
            shown.push_back(std::move(source));
        }
        // The server names where to continue: a page whose next is 48 makes the following batch
        // ask that server from offset 48.
        if (answer.page->next) next.push_back(Cursor{target, *answer.page->next});
    }
    me->results = std::move(shown);
    // Replaces the old cursors. When no server has more, the list is empty and the load-more
    // button goes away.
    me->cursors = std::move(next);
    me->failed = anyFailed;
    if (me->request.get() == run) me->loading = false;
}

// Passes the current run on unchanged, unlike reload, so the shown rows stay and the new ones
// follow them.
Task<void> MobileMultiEmbyBrowser::loadMore() {
    auto me = self();
    co_await me->load(me->cursors.get(), me->term.get(), me->request.get());
}

Node MobileMultiEmbyBrowser::body() {
    // Kept in members because reload and load run outside body and need the same objects.
    model_ = environmentObject<EmbyModel>();
    store_ = environmentObject<MobileMultiEmbyStore>();
    auto me = self();
    auto model = model_;
    const std::string text = term.get();
    const bool busy = loading.get();
    const auto& shownResults = results.get();

    Node field = TextField(shelf ? "搜索此媒体库" : "搜索全部影视内容", term.binding());
    field.submitLabel("search")
        .autocorrectionDisabled()
        .padding(EdgeInsets{8, 12, 8, 12})
        .background(AppTheme::surfaceInset(), Shape::roundedRectangle(10, RoundedCornerStyle::continuous))
        .padding(EdgeInsets{8, 12, 0, 12})
        .accessibilityIdentifier("multiBrowser.search");

    std::vector<Node> cells;
    cells.reserve(shownResults.size());
    for (std::size_t i = 0; i < shownResults.size(); ++i) {
        const MobileEmbySource& source = shownResults[i];
        Node caption = Text(mobileEmbyServerLabel(source.account));
        caption.font(Font::caption2()).foregroundStyle(AppTheme::inkMuted()).lineLimit(1);
        // The version count of 1 rules out a versions badge, and the absent title makes the poster
        // use the item's own name.
        Node label = VStack(HorizontalAlignment::leading, 4,
                            {view<MobileMultiEmbyPoster>(source.item, std::optional<std::string>(), std::int64_t{1}),
                             caption});
        // The click handler owns copies of the action and the source, so it does not depend on the
        // results list, which a later batch replaces.
        auto act = open;
        Node cell = Button(label, [act, source] {
            if (act) act(MobileMultiEmbyDestination::details(source));
        });
        // The identity follows the source while the accessibility name follows the position in the
        // grid.
        cell.buttonStyle("plain").accessibilityIdentifier("multiBrowser.cell." + std::to_string(i)).id(source.id());
        cells.push_back(std::move(cell));
    }
    GridItem column = GridItem::adaptive(MobileMultiEmbyPoster::width);
    column.spacing = 10;
    Node grid = LazyVGrid({column}, 14, std::move(cells));
    grid.padding(12).accessibilityIdentifier("multiBrowser.grid");

    std::vector<Node> column_{grid};
    // The spinner takes the place of the load-more button while a batch runs.
    if (busy) {
        Node spinner = ProgressView();
        spinner.padding().accessibilityIdentifier("multiBrowser.loading");
        column_.push_back(std::move(spinner));
    } else if (!cursors.get().empty()) {
        Node more = Button("加载更多", [me, model] {
            platform::spawn(model->executor(), [me]() -> Task<void> { co_await me->loadMore(); });
        });
        more.padding().accessibilityIdentifier("multiBrowser.more");
        column_.push_back(std::move(more));
    }
    // Retry goes through reload, so it clears the rows and begins at the first page rather than
    // asking just the failed server.
    if (failed.get()) {
        Node retry = Button("部分服务器暂不可用，重试", [me, model] {
            platform::spawn(model->executor(), [me]() -> Task<void> { co_await me->reload(me->term.get()); });
        });
        retry.padding().accessibilityIdentifier("multiBrowser.retry");
        column_.push_back(std::move(retry));
    } else if (shownResults.empty() && !busy) {
        // A shelf with an empty term has already been listed, so it reads as having no content;
        // without a shelf the same state is the prompt to type.
        Node message = Text(shelf || !text.empty() ? "暂无内容" : "输入关键词搜索");
        message.foregroundStyle(AppTheme::inkMuted()).padding().accessibilityIdentifier("multiBrowser.message");
        column_.push_back(std::move(message));
    }
    Node content = VStack(HorizontalAlignment::center, 0, std::move(column_));
    content.frame(FrameLimits{.maxWidth = infinity});
    Node scroll = ScrollView(content, Axis::vertical, true);
    scroll.frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity})
        .accessibilityIdentifier("multiBrowser.scroll");

    Node page = VStack(HorizontalAlignment::leading, 0, {field, scroll});
    page.background(Fill(AppTheme::pageBackground()).ignoresSafeArea())
        .navigationTitle(title())
        .accessibilityIdentifier("multiBrowser");
    // A run starts when the screen shows and with every change of the term: at once for an empty
    // term, after a pause in the typing otherwise; a newer term cancels the wait and the run.
    page.task(AnyEquatable(text), TaskPriority::userInitiated, [me, model, text]() -> Task<void> {
        if (!text.empty()) {
            try {
                co_await platform::sleepFor(model->clock(), typingPause);
            } catch (const platform::CancellationError&) {
                co_return;
            }
            // Cancellation can also arrive just as the sleep ends normally, in which case no
            // exception was thrown.
            if (platform::isCancelled()) co_return;
        }
        co_await me->reload(me->term.get());
    });
    return page;
}

}  // namespace varnu
