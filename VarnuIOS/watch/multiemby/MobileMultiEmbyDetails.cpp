/*
 * Shows the detail screen of one item and lets the member switch to the same work on another
 * server. The source state drives everything: body keys its task by the source's id, so a change
 * made by select starts load again. load prepares that server's model, raises ready so that body
 * can swap the progress view for the detail view, and fills choices once the search of the other
 * servers ends. Because load waits several times, it checks after each wait that its source is
 * still the selected one.
 */
#include "VarnuIOS/watch/multiemby/MobileMultiEmbyDetails.h"

#include "Platform/Concurrency/TaskGroup.h"
#include "Platform/Foundation/Text.h"
#include "VarnuIOS/emby/EmbyClient.h"
#include "VarnuIOS/emby/library/EmbyModel.h"
#include "VarnuIOS/look/AppTheme.h"
#include "VarnuIOS/multiemby/MobileMultiEmbyStore.h"
#include "VarnuIOS/watch/multiemby/MobileMultiEmbyPlayer.h"
#include "VarnuIOS/watch/screens/EmbyDetailView.h"
#include "VarnuIOS/watch/views/WatchToolbarGlass.h"

namespace varnu {

using namespace platform::ui;
using platform::Task;

// Coroutines and button handlers hold this pointer, which keeps the screen alive while they are
// pending.
std::shared_ptr<MobileMultiEmbyDetails> MobileMultiEmbyDetails::self() {
    return std::static_pointer_cast<MobileMultiEmbyDetails>(shared_from_this());
}

bool MobileMultiEmbyDetails::sameInputs(const View& previous) const {
    // The initial source only seeds the state; the presentation keys the screen by destination.
    return dynamic_cast<const MobileMultiEmbyDetails*>(&previous) != nullptr;
}

// Goes back to the loading state before switching, so the new source is not drawn with the old
// one's series. The changed id then restarts the page's task.
void MobileMultiEmbyDetails::select(const MobileEmbySource& entry) {
    // Choosing the shown entry must do nothing: the task is keyed by this id and would not
    // restart, so ready would stay false and the progress view would remain.
    if (entry.id() == source.get().id()) return;
    ready = false;
    parentItem = std::nullopt;
    source = entry;
}

// Runs two lines of work in one group: a child task searches the other servers while the group's
// body loads the series and the detail. The menu is published last, when both have ended.
Task<void> MobileMultiEmbyDetails::load() {
    auto me = self();
    // The members are assigned again by each body, so this run works with the objects it started
    // with.
    auto store = me->store_;
    auto native = me->native_;
    auto dismiss = me->dismiss_;
    const MobileEmbySource shown = me->source.get();
    // False once the task is cancelled or another source has been selected. The id is captured by
    // value so that later changes of the state are noticed.
    auto current = [me, id = shown.id()] { return !platform::isCancelled() && me->source.get().id() == id; };

    // No model for the account means there is nothing to show, so the screen closes itself.
    std::shared_ptr<EmbyModel> model = store->model(shown.account, *native);
    if (!model) {
        if (dismiss) dismiss();
        co_return;
    }
    co_await platform::withTaskGroup<std::vector<MobileEmbySource>>(
        platform::unboundedTaskGroup, [&](platform::TaskGroup<std::vector<MobileEmbySource>>& elsewhere) -> Task<void> {
            // The other servers are searched while the series and the detail load.
            elsewhere.addTask([store, native, shown]() -> Task<std::vector<MobileEmbySource>> {
                co_return co_await store->alternatives(shown, *native);
            });
            // Set before ready, because raising that flag lets body build the detail view on this
            // model.
            model->detailItem = shown.item;
            model->invalidateResumeLists();
            me->ready = true;

            // Remembered so that a series fetched under one session is not applied after the model
            // has moved to another.
            const auto session = model->activeSession();
            // An episode is shown through its series where possible; a blank series id or a
            // missing session skips the request.
            if (shown.item.isEpisode() && !platform::trimmingWhitespaceAndNewlines(shown.item.seriesID).empty() &&
                session) {
                std::optional<EmbyMediaItem> series;
                try {
                    series = co_await model->client()->item(*session, shown.item.seriesID);
                } catch (...) {
                    // A failed request is not an error for the screen, which goes on with the
                    // episode itself.
                    series.reset();
                }
                // The answer must really be a series, for the source still shown and under the
                // same session; otherwise the episode stays the detail item.
                if (series && platform::lowercased(series->type) == "series" && current() &&
                    model->activeSession() == session)
                    me->parentItem = std::move(series);
            }
            if (!current()) {
                // The search result would go unused, so it is cancelled rather than left for the
                // group to wait on.
                elsewhere.cancelAll();
                co_return;
            }
            const EmbyMediaItem detail = me->parentItem.get().value_or(shown.item);
            co_await model->loadDetail(detail);
            if (!current()) {
                elsewhere.cancelAll();
                co_return;
            }
            // The group has one child, so a single call to next collects the whole search.
            std::optional<std::vector<MobileEmbySource>> found = co_await elsewhere.next();
            if (!current()) co_return;
            // The shown source leads the list, so the menu has an entry even when no other server
            // has the work.
            std::vector<MobileEmbySource> menu{shown};
            if (found) {
                for (auto& other : *found) menu.push_back(std::move(other));
            }
            me->choices = std::move(menu);
        });
}

Node MobileMultiEmbyDetails::serverMenu() {
    auto me = self();
    const MobileEmbySource shown = source.get();
    Node label = HStack(VerticalAlignment::center, 4,
                        {Image("server.rack"), Text(mobileEmbyServerLabel(shown.account)).lineLimit(1)});
    label.font(Font::caption().bold()).foregroundStyle(AppTheme::ink()).padding(8);
    const bool glassReduced = environment().value<bool>(WatchToolbarGlass::reduceTransparencyKey, false);
    // The window's own menu: a choice closes it, and so does a press anywhere outside it; each
    // entry is pressed over the whole of its row.
    std::vector<MobileEmbySource> entries = choices.get();
    // Until load has published its list, the menu offers the current server alone, and choosing
    // that one changes nothing.
    if (entries.empty()) entries.push_back(shown);
    std::vector<Node> rows;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // Copied for the handler, since the local list is gone by the time a row is pressed.
        const MobileEmbySource entry = entries[i];
        Node row = Button(mobileEmbyServerLabel(entry.account), [me, entry] { me->select(entry); });
        row.accessibilityIdentifier("multiDetails.server." + std::to_string(i)).id(entry.id());
        rows.push_back(std::move(row));
    }
    Node menu = Menu(WatchToolbarGlass{glassReduced}.body(label), std::move(rows));
    menu.buttonStyle("plain").accessibilityLabel("服务器").accessibilityIdentifier("multiDetails.servers");
    menu.padding(EdgeInsets{6, 0, 0, 14});
    return menu;
}

Node MobileMultiEmbyDetails::body() {
    native_ = environmentObject<EmbyModel>();
    store_ = environmentObject<MobileMultiEmbyStore>();
    dismiss_ = environment().dismiss;
    auto me = self();
    auto native = native_;
    auto dismiss = dismiss_;
    // The model lookup below depends on the accounts and the session, so a change of either has to
    // rebuild the body.
    observe(store_->accounts);
    observe(native_->session);
    const MobileEmbySource shown = source.get();
    std::shared_ptr<EmbyModel> model = store_->model(shown.account, *native_);

    Node content;
    // Both are needed: ready can still be true after an account change has left the lookup without
    // a model, and then the progress view returns.
    if (ready.get() && model) {
        const EmbyMediaItem item = parentItem.get().value_or(shown.item);
        EmbyDetailView::MultiEmbyPlayer player = [](MobileEmbySource played, std::int64_t position) {
            return view<MobileMultiEmbyPlayer>(std::move(played), position);
        };
        content = view<EmbyDetailView>(item, std::optional<MobileEmbySource>(shown), native, std::move(player));
        // Puts this server's model in the environment of the detail view, in place of the
        // community's, which is passed as an argument. The id gives each source a view of its own,
        // so no state carries over from the previous server.
        content.environmentObject(model).id(shown.id());
    } else {
        Node progress = VStack(HorizontalAlignment::center, 10,
                               {ProgressView(), Text("正在读取详情…").foregroundStyle(AppTheme::inkMuted())});
        progress.frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity})
            .accessibilityIdentifier("multiDetails.loading");
        // Offers a way out while the loading is slow.
        Node back = Button("返回", [dismiss] {
            if (dismiss) dismiss();
        });
        back.padding().accessibilityIdentifier("multiDetails.back");
        content = ZStack(Alignment::topLeading(), {progress, back});
    }

    // The server menu lies on top in both states, so another server can be chosen while one is
    // still loading.
    Node page = ZStack(Alignment::topTrailing(),
                       {Fill(AppTheme::pageBackground()).ignoresSafeArea(), content, serverMenu()});
    page.accessibilityIdentifier("multiDetails");
    page.task(AnyEquatable(shown.id()), TaskPriority::userInitiated, [me]() -> Task<void> { co_await me->load(); });
    return page;
}

}  // namespace varnu
