/*
 * Builds the resources tab: a switch on top and, under it, either the site's torrent list or the
 * downloader pane. The body observes the fields of both models and hands the site model to helpers
 * that each build one part of the page. Presses go the other way: they set a model field or a
 * state binding, or start a task on the site model's executor whose outcome comes back through the
 * observed fields. The sheets, the confirmation dialog and the alert all hang from the scrolling
 * page in the body, so a helper opens one by setting the state it is bound to.
 */
#include "VarnuIOS/resources/ResourcesView.h"

#include "Platform/Concurrency/TaskHandle.h"
#include "VarnuIOS/downloaders/DownloaderModel.h"
#include "VarnuIOS/downloadscreens/DownloaderPane.h"
#include "VarnuIOS/look/AppTheme.h"
#include "VarnuIOS/look/EmptyArtwork.h"
#include "VarnuIOS/look/FileExportSheet.h"
#include "VarnuIOS/look/SharedLook.h"
#include "VarnuIOS/resources/BatchTorrentPushSheet.h"
#include "VarnuIOS/resources/SiteCategoryOrderSheet.h"
#include "VarnuIOS/resources/SiteResourceDetailView.h"
#include "VarnuIOS/resources/SiteTorrentCard.h"
#include "VarnuIOS/resources/SiteTorrentGroupCard.h"
#include "VarnuIOS/resources/VarnuCookieSheet.h"
#include "VarnuIOS/site/SiteResourceGrouping.h"
#include "VarnuIOS/site/SiteResourceModel.h"

namespace varnu {

using namespace platform::ui;
using platform::Task;

namespace {

// Runs `operation` of the model in a task of its own on the model's executor; nobody keeps it.
template <class Operation>
void startSite(const std::shared_ptr<SiteResourceModel>& siteModel, Operation operation) {
    // The closure holds the shared pointer, so the model outlives the task even if the view is
    // gone; the operation gets a plain reference into it. The operation returns a task that is
    // awaited here, which lets callers pass a short lambda returning m.loadList(...) without being
    // a coroutine itself.
    platform::spawn(siteModel->executor(), [siteModel, operation]() -> Task<void> { co_await operation(*siteModel); });
}

// The list's top, where a new page of results opens.
constexpr std::string_view listTopAnchor = "resources.listTop";

// A small tool of the header: a symbol (or a text) on no fill of its own.
Node headerTool(Node face, std::function<void()> action, const std::string& identifier) {
    // The size is set on the face inside the button, so every tool built here is 36 by 36 whatever
    // its symbol's own width.
    face.font(Font::headline()).foregroundStyle(AppTheme::accent()).frame(36, 36);
    Node button = Button(face, std::move(action));
    button.buttonStyle("plain").accessibilityIdentifier(identifier);
    return button;
}

}  // namespace

// Keeps the order of the items, not that of the ids, and leaves out ids that are not among the
// items. Items 5, 9, 7 with the selection {5, 7, 12} give 5, 7. Nothing selected gives an empty
// batch.
std::vector<SiteTorrent> ResourcesView::batchList(const std::vector<SiteTorrent>& items,
                                                  const std::set<std::int64_t>& selected) {
    std::vector<SiteTorrent> batch;
    for (const auto& torrent : items) {
        if (selected.contains(torrent.id)) batch.push_back(torrent);
    }
    return batch;
}

// The two values are the whole vocabulary of the mode state: the body compares it with 1 for the
// downloader pane and treats anything else as the site list, so a further mode needs its own case
// there, in the alert's choice of message and in the pull to refresh.
Node ResourcesView::modeSwitch() {
    const int mode = mode_.get();
    auto modeBinding = mode_.binding();
    std::vector<Node> buttons;
    const struct {
        int value;
        const char* title;
        const char* symbol;
        const char* identifier;
    } choices[] = {{0, "站内资源", "newspaper.fill", "resources.mode.site"},
                   {1, "下载器", "icloud.and.arrow.down.fill", "resources.mode.downloaders"}};
    for (const auto& choice : choices) {
        const bool current = mode == choice.value;
        Node face = Label(choice.title, choice.symbol);
        face.font(Font::headline())
            .foregroundStyle(current ? AppTheme::ink() : AppTheme::inkMuted())
            .frame(FrameLimits{.maxWidth = infinity, .minHeight = 56})
            .background(current ? AppTheme::accent().opacity(0.14) : AppTheme::surface(),
                        Shape::roundedRectangle(18, RoundedCornerStyle::continuous))
            .overlay(RoundedRectangle(18, RoundedCornerStyle::continuous)
                         .stroke(current ? AppTheme::accent() : AppTheme::line(), 1));
        // The value is copied out of the choice because the array of choices is local and gone by
        // the time the button is pressed.
        Node button = Button(face, [modeBinding, value = choice.value] { modeBinding.set(value); });
        button.buttonStyle("plain").accessibilityIdentifier(choice.identifier);
        if (current) button.accessibilityAddTraits("isSelected");
        buttons.push_back(button);
    }
    return HStack(VerticalAlignment::center, 10, std::move(buttons));
}

// The trailing end has three states: a progress view while the model is busy, the four tools with
// a session and no work running, and nothing when there is neither.
Node ResourcesView::header(const std::shared_ptr<SiteResourceModel>& siteModel) {
    const bool session = siteModel->sessionAvailable.get();
    const bool busy = siteModel->busy.get();
    Node title = Text("Varnu 站内资源");
    // Beside the four tools of a phone's header (375 wide) the title needs to come down to about
    // seven tenths of its size to keep its words.
    title.font(Font::title().bold()).foregroundStyle(AppTheme::ink()).lineLimit(1).minimumScaleFactor(0.65);
    Node state = Text(session ? "已连接 " + siteModel->siteHost() : std::string("需要导入站点 Cookie"));
    state.font(Font::subheadline()).foregroundStyle(AppTheme::inkMuted()).accessibilityIdentifier("resources.state");
    Node sync = Text(siteModel->cookieSyncMessage.get());
    sync.font(Font::caption2()).foregroundStyle(AppTheme::inkMuted()).accessibilityIdentifier("resources.cookieSync");
    std::vector<Node> row{VStack(HorizontalAlignment::leading, 4, {title, state, sync}), Spacer()};
    // Busy is tested before the session, so the tools give their place to the progress view and
    // none of them can be pressed while the model works.
    if (busy) {
        row.push_back(ProgressView().tint(AppTheme::accent()).accessibilityIdentifier("resources.busy"));
    } else if (session) {
        Node posters = headerTool(
            Image("paintbrush"),
            [siteModel] { startSite(siteModel, [](SiteResourceModel& m) { return m.clearPosterCache(); }); },
            "resources.clearPosters");
        // The byte count is signed and the formatter is given an unsigned one: without the clamp
        // to 0 a count of -1 would turn into 18446744073709551615 bytes.
        posters.accessibilityLabel(
            "清理海报缓存，当前 " +
            fileSizeText(static_cast<std::uint64_t>(std::max<std::int64_t>(0, siteModel->posterCacheBytes.get()))));
        // Clearing the cookie signs the member out of the site here and in the cloud copy: it asks first.
        auto confirm = confirmClearCookie_.binding();
        // The press only raises the flag of the body's confirmation dialog; the cookie is cleared
        // by that dialog's destructive button.
        Node cookie = headerTool(
            Image("rectangle.portrait.and.arrow.right"), [confirm] { confirm.set(true); }, "resources.clearCookie");
        cookie.accessibilityLabel("清除站点 Cookie");
        const bool selecting = siteModel->selectionMode.get();
        // The closure acts on the mode the button was drawn with, so its action always matches its
        // word. Leaving selection mode drops the chosen ids as well; entering it changes the mode
        // alone.
        Node choose = Button(Text(selecting ? "取消" : "选择"), [siteModel, selecting] {
            if (selecting) {
                siteModel->selectedTorrentIDs = std::set<std::int64_t>();
                siteModel->selectionMode = false;
            } else {
                siteModel->selectionMode = true;
            }
        });
        choose.font(Font::caption().bold())
            .foregroundStyle(AppTheme::accent())
            .buttonStyle("plain")
            .accessibilityIdentifier("resources.select");
        // Reloading passes no page and false, as the retry button and the pull to refresh do; the
        // search and the category chips pass true instead.
        Node reload = headerTool(
            Image("arrow.clockwise"),
            [siteModel] { startSite(siteModel, [](SiteResourceModel& m) { return m.loadList(std::nullopt, false); }); },
            "resources.reload");
        reload.accessibilityLabel("刷新");
        choose.fixedSize();
        Node tools = HStack(VerticalAlignment::center, 6, {posters, cookie, choose, reload});
        // The tools keep their natural width here, so a narrow header takes the room from the
        // title, which is allowed to shrink.
        tools.fixedSize();
        row.push_back(tools);
    }
    return HStack(VerticalAlignment::center, 8, std::move(row));
}

// Stands in for the search, the categories and the list while there is no session. Its button sets
// the state that the cookie sheet in the body is bound to.
Node ResourcesView::loginCard(const std::shared_ptr<SiteResourceModel>& siteModel) {
    const ColorScheme scheme = environment().colorScheme;
    Node art = view<EmptyArtwork>(std::string("lock.shield.fill"), AppTheme::accent());
    art.frame(FrameLimits{.maxWidth = infinity, .minHeight = 170, .maxHeight = 170})
        .clipShape(Shape::roundedRectangle(22, RoundedCornerStyle::continuous));
    Node title = Text("登录 VARNU 站点");
    title.font(Font::title2().bold()).foregroundStyle(AppTheme::ink());
    Node note = Text("站内种子列表使用 " + siteModel->siteHost() + " 的 Cookie。登录和二次验证仍由官方网页完成。");
    note.multilineTextAlignment(TextAlignment::center).foregroundStyle(AppTheme::inkMuted());
    auto show = showCookie_.binding();
    Node import = Button(PrimaryCapsuleButtonStyle::makeBody(Text("导入站点 Cookie"), false),
                         [show] { show.set(true); });
    import.buttonStyle("plain").accessibilityIdentifier("resources.importCookie");
    Node card = VStack(HorizontalAlignment::center, 16, {art, title, note, import});
    card.padding(22)
        .frame(FrameLimits{.maxWidth = infinity})
        .background(appCardSurface(scheme))
        .clipShape(Shape::roundedRectangle(24, RoundedCornerStyle::continuous));
    // The helper returns the node to go on with, so the stroke and the identifier are put on its
    // result, not on the card passed in.
    card = lightCardDepth(card);
    card.overlay(RoundedRectangle(24, RoundedCornerStyle::continuous).stroke(AppTheme::line(), 1))
        .accessibilityIdentifier("resources.loginCard");
    return card;
}

// The field writes each edit straight into the model's query but loads nothing; a load starts when
// the text is submitted or the search button is pressed, and both run the same closure.
Node ResourcesView::searchRow(const std::shared_ptr<SiteResourceModel>& siteModel) {
    auto loadFirst = [siteModel] {
        startSite(siteModel, [](SiteResourceModel& m) { return m.loadList(std::nullopt, true); });
    };
    // The text lives in the model, not in a state of this view, so the binding is made by hand
    // from a getter and a setter. A query changed by the model therefore shows in the field too.
    Node field = TextField("搜索资源",
                           Binding<std::string>([siteModel] { return siteModel->query.get(); },
                                                [siteModel](std::string text) { siteModel->query = std::move(text); }));
    field.submitLabel("search")
        .onSubmit(loadFirst)
        .foregroundStyle(AppTheme::ink())
        .padding(15)
        .background(AppTheme::fieldFill())
        .clipShape(Shape::roundedRectangle(15, RoundedCornerStyle::continuous))
        .overlay(RoundedRectangle(15, RoundedCornerStyle::continuous).stroke(AppTheme::line(), 1))
        .frame(FrameLimits{.maxWidth = infinity})
        .accessibilityIdentifier("resources.search");
    std::vector<Node> row{field};
    // The clear button exists only while there is text. It goes through the model's resetSearch
    // instead of emptying the query here.
    if (!siteModel->query.get().empty()) {
        Node clear = Button(Image("xmark.circle.fill"), [siteModel] {
            startSite(siteModel, [](SiteResourceModel& m) { return m.resetSearch(); });
        });
        clear.buttonStyle("plain")
            .foregroundStyle(AppTheme::inkMuted())
            .accessibilityLabel("清除")
            .accessibilityIdentifier("resources.clearSearch");
        row.push_back(clear);
    }
    Node search = Button(PrimaryCapsuleButtonStyle::makeBody(Text("搜索"), false), loadFirst);
    search.buttonStyle("plain").accessibilityIdentifier("resources.searchButton");
    row.push_back(search);
    return HStack(VerticalAlignment::center, 10, std::move(row));
}

// The id 0 is this view's entry for all categories and comes before the model's own. With
// categories 401 and 402 the chips are 0, 401, 402, and a selected id of 401 marks the second. A
// selected id that matches no chip leaves them all unmarked.
Node ResourcesView::categorySection(const std::shared_ptr<SiteResourceModel>& siteModel) {
    auto showOrder = showCategoryOrder_.binding();
    Node order = Button(Label("分类排序", "arrow.up.arrow.down"), [showOrder] { showOrder.set(true); });
    order.font(Font::caption().bold())
        .foregroundStyle(AppTheme::accent())
        .buttonStyle("plain")
        .accessibilityIdentifier("resources.categoryOrder");

    const std::int64_t chosen = siteModel->selectedCategoryID.get();
    std::vector<std::pair<std::int64_t, std::string>> chips{{0, "全部"}};
    for (const auto& category : siteModel->categories.get()) chips.emplace_back(category.id, category.name);
    std::vector<Node> row;
    for (const auto& [id, name] : chips) {
        const bool current = id == chosen;
        Node face = Text(name);
        face.font(Font::caption().bold())
            .foregroundStyle(current ? AppTheme::accent() : AppTheme::inkMuted())
            .padding(EdgeInsets{9, 14, 9, 14})
            .background(current ? AppTheme::accent().opacity(0.1) : AppTheme::surfaceMuted(),
                        Shape::capsule(RoundedCornerStyle::continuous))
            .overlay(
                Capsule(RoundedCornerStyle::continuous).stroke(current ? AppTheme::accent() : AppTheme::line(), 1));
        // The id is copied by the init capture because the structured binding refers into the
        // local vector of chips, which does not outlive this call.
        Node chip = Button(face, [siteModel, id = id] {
            // Not started through startSite because two steps must run in order in one task:
            // loadList is given no category, so the chosen id has to be in the model before the
            // load begins.
            platform::spawn(siteModel->executor(), [siteModel, id]() -> Task<void> {
                siteModel->selectedCategoryID = id;
                co_await siteModel->loadList(std::nullopt, true);
            });
        });
        chip.buttonStyle("plain")
            .id(std::to_string(id))
            .accessibilityIdentifier("resources.category." + std::to_string(id));
        if (current) chip.accessibilityAddTraits("isSelected");
        row.push_back(chip);
    }
    Node bar = ScrollView(HStack(VerticalAlignment::center, 9, std::move(row)), Axis::horizontal, false);
    bar.accessibilityIdentifier("resources.categories");
    return VStack(HorizontalAlignment::leading, 8, {order, bar});
}

// Shown by siteMode in selection mode only. It selects the rows of the loaded page and hands the
// chosen ones to the batch sheet.
Node ResourcesView::selectionBar(const std::shared_ptr<SiteResourceModel>& siteModel) {
    const ColorScheme scheme = environment().colorScheme;
    Node count = Text("已选 " + std::to_string(siteModel->selectedTorrentIDs.get().size()) + " 个");
    // On a phone the count and the two buttons hardly share the bar: the buttons keep their words
    // and the count gives way, drawn smaller, rather than every text breaking onto two lines.
    count.font(Font::headline())
        .foregroundStyle(AppTheme::ink())
        .lineLimit(1)
        .minimumScaleFactor(0.7)
        .accessibilityIdentifier("resources.selectedCount");
    Node all = Button("全选本页", [siteModel] {
        // A copy of the rows, so the loop does not depend on the model's list staying as it is
        // while toggleSelection changes the model.
        const auto rows = siteModel->items.get();
        for (const auto& torrent : rows) {
            // Rows already selected are skipped, since toggling them would take them out. With
            // rows 1, 2, 3 and 2 selected, 1 and 3 are toggled; a second press finds all three
            // selected and changes nothing.
            if (!siteModel->selectedTorrentIDs.get().contains(torrent.id)) siteModel->toggleSelection(torrent);
        }
    });
    all.fixedSize().accessibilityIdentifier("resources.selectPage");
    auto show = showBatchPush_.binding();
    auto batch = batch_.binding();
    Node push = Button(PrimaryCapsuleButtonStyle::makeBody(Text("批量推送"), false), [siteModel, show, batch] {
        // The batch is stored before the sheet is shown, because the sheet's builder reads it from
        // there. It is a snapshot of the torrents themselves, so ending selection mode during the
        // push does not empty the sheet's list. With nothing selected the sheet still opens, with
        // its push button disabled.
        batch.set(batchList(siteModel->items.get(), siteModel->selectedTorrentIDs.get()));
        show.set(true);
    });
    push.buttonStyle("plain").fixedSize().accessibilityIdentifier("resources.batchPush");
    Node bar = HStack(VerticalAlignment::center, 10, {count, Spacer(), all, push});
    bar.padding(14)
        .background(appCardSurface(scheme))
        .clipShape(Shape::roundedRectangle(16, RoundedCornerStyle::continuous));
    bar = lightCardDepth(bar);
    bar.overlay(RoundedRectangle(16, RoundedCornerStyle::continuous).stroke(AppTheme::accent().opacity(0.5), 1))
        .accessibilityIdentifier("resources.selectionBar");
    return bar;
}

// A group gives one of three rows: nothing when it is empty, a group card that folds open from two
// torrents on, or a plain torrent card for a single one. The selection and its mode reach the
// single card alone; a group card gets neither, and its torrents open their detail.
Node ResourcesView::groupRow(const std::shared_ptr<SiteResourceModel>& siteModel, const SiteTorrentGroup& group,
                             const std::set<std::int64_t>& selected, bool selectionMode) {
    if (group.torrents.empty()) return EmptyView();
    auto selectedTorrent = selectedTorrent_.binding();
    auto openTorrent = [siteModel, selectedTorrent](const SiteTorrent& torrent) {
        // Setting the torrent is what opens the detail sheet, so the sheet is asked for at once
        // and the detail loads behind it.
        selectedTorrent.set(torrent);
        startSite(siteModel, [torrent](SiteResourceModel& m) { return m.loadDetail(torrent); });
    };
    if (group.torrents.size() >= 2) {
        auto expanded = expandedGroups_.binding();
        const bool isExpanded = expandedGroups_.get().contains(group.id);
        return view<SiteTorrentGroupCard>(
            group, isExpanded,
            [expanded, id = group.id] {
                // Works on a copy of the set and puts it back through the binding, so the change
                // goes through the state. The erase returns how many ids it removed: with {a, b}
                // open, a press on a leaves {b}; the next press removes none and so inserts a
                // again.
                std::set<std::string> open = expanded.get();
                if (!open.erase(id)) open.insert(id);
                expanded.set(std::move(open));
            },
            openTorrent);
    }
    // A reference into the group for building the card; the closures below capture the torrent by
    // copy and so do not depend on the group's lifetime.
    const SiteTorrent& torrent = group.torrents.front();
    Node card = Button(view<SiteTorrentCard>(torrent, selected.contains(torrent.id)),
                       [siteModel, torrent, selectionMode, openTorrent] {
                           // The same press selects in selection mode and opens the detail
                           // otherwise. The mode is the one this row was built with, and it is
                           // renewed because the body observes the model's mode.
                           if (selectionMode) siteModel->toggleSelection(torrent);
                           else openTorrent(torrent);
                       });
    // The context menu toggles the torrent directly, whatever the mode, so a first one can be
    // picked without the header's button.
    card.buttonStyle("plain")
        .contextMenu({Button("选择", [siteModel, torrent] { siteModel->toggleSelection(torrent); })})
        .accessibilityIdentifier("resource.open." + std::to_string(torrent.id));
    return card;
}

Node ResourcesView::pagingBar(const std::shared_ptr<SiteResourceModel>& siteModel) {
    const bool busy = siteModel->busy.get();
    const std::int64_t page = siteModel->page.get();
    Node previous = Button("上一页", [siteModel] {
        startSite(siteModel, [](SiteResourceModel& m) { return m.previousPage(); });
    });
    // Both buttons are disabled while the model is busy, so a second press cannot ask for another
    // page during a load. On page 1 with a next page and no work running, only the next button can
    // be pressed.
    previous.disabled(page <= 1 || busy).accessibilityIdentifier("resources.previousPage");
    Node next = Button("下一页",
                       [siteModel] { startSite(siteModel, [](SiteResourceModel& m) { return m.nextPage(); }); });
    next.disabled(!siteModel->hasNextPage.get() || busy).accessibilityIdentifier("resources.nextPage");
    Node number = Text("第 " + std::to_string(page) + " 页");
    number.foregroundStyle(AppTheme::inkMuted()).accessibilityIdentifier("resources.page");
    Node bar = HStack({previous, Spacer(), number, Spacer(), next});
    bar.font(Font::subheadline().bold()).padding(EdgeSet::vertical(), 8).accessibilityIdentifier("resources.paging");
    return bar;
}

// The header comes first in both cases, and without a session the login card ends the column. With
// one, the order is search, categories, selection bar, error row, then the list with its pager or
// the empty text.
Node ResourcesView::siteMode(const std::shared_ptr<SiteResourceModel>& siteModel) {
    std::vector<Node> column{header(siteModel)};
    if (!siteModel->sessionAvailable.get()) {
        column.push_back(loginCard(siteModel));
        return VStack(HorizontalAlignment::leading, 18, std::move(column));
    }
    column.push_back(searchRow(siteModel));
    column.push_back(categorySection(siteModel));
    const bool selectionMode = siteModel->selectionMode.get();
    if (selectionMode) column.push_back(selectionBar(siteModel));
    // The error row is added above the list, not in its place, so rows loaded earlier stay usable
    // after a failed load. This error is separate from errorMessage, which the body shows as an
    // alert.
    if (const auto& error = siteModel->listError.get()) {
        Node text = Text(*error);
        text.font(Font::caption()).foregroundStyle(AppTheme::inkMuted()).accessibilityIdentifier("resources.listError");
        Node retry = Button("重试", [siteModel] {
            startSite(siteModel, [](SiteResourceModel& m) { return m.loadList(std::nullopt, false); });
        });
        retry.accessibilityIdentifier("resources.retry");
        column.push_back(HStack(VerticalAlignment::top, 8, {text, Spacer(), retry}));
    }
    const auto& items = siteModel->items.get();
    // The empty text needs both no items and no work running; during a first load the column has
    // an empty list and a pager with both buttons disabled, so it does not claim that nothing was
    // found.
    if (!items.empty() || siteModel->busy.get()) {
        const std::set<std::int64_t> selected = siteModel->selectedTorrentIDs.get();
        // The groups can be empty here while a load runs, which is why the id of the first one is
        // taken only after a check: front() on an empty vector is undefined.
        const std::vector<SiteTorrentGroup> groups = SiteResourceGrouping::groups(items);
        // The list and what follows it have identities of their own: the selection bar or an error
        // row coming above them leaves every card the element it was, so a press the page sent
        // before it showed the bar still reaches its card.
        Node list = ForEach(
            groups, [](const SiteTorrentGroup& g) -> const std::string& { return g.id; },
            [&, first = groups.empty() ? std::string() : groups.front().id](const SiteTorrentGroup& group) {
                Node row = groupRow(siteModel, group, selected, selectionMode);
                // Where a new page of results opens: the top of its first row.
                if (group.id == first) {
                    // Clear, of zero height and laid over the row, so the anchor adds no space to
                    // the list. The body scrolls to this id, so both must use the same constant.
                    Node top = Rectangle().fill(Color::clear());
                    top.frame(std::nullopt, 0).id(std::string(listTopAnchor));
                    row.overlay(top, Alignment::top());
                }
                return row;
            });
        column.push_back(list.id("list"));
        column.push_back(pagingBar(siteModel).id("paging"));
    } else {
        Node empty = Text("没有找到资源，可以更换关键词或分类。");
        empty.foregroundStyle(AppTheme::inkMuted())
            .multilineTextAlignment(TextAlignment::center)
            .frame(FrameLimits{.maxWidth = infinity, .minHeight = 140})
            .accessibilityIdentifier("resources.empty");
        column.push_back(empty.id("empty"));
    }
    return VStack(HorizontalAlignment::leading, 18, std::move(column));
}

// Reads the environment's models, observes what the page shows and puts the presentations on the
// scroll view.
Node ResourcesView::body() {
    auto siteModel = environmentObject<SiteResourceModel>();
    auto downloaderModel = environmentObject<DownloaderModel>();
    // The helpers read these fields with a plain get(), so the observing is done here for all of
    // them. A field that a helper starts to show needs its line here too, or a change to it would
    // not redraw the page by itself.
    observe(siteModel->sessionAvailable);
    observe(siteModel->items);
    observe(siteModel->categories);
    observe(siteModel->query);
    observe(siteModel->selectedCategoryID);
    observe(siteModel->page);
    observe(siteModel->hasNextPage);
    observe(siteModel->busy);
    observe(siteModel->listError);
    observe(siteModel->selectedTorrentIDs);
    observe(siteModel->selectionMode);
    observe(siteModel->cookieSyncMessage);
    observe(siteModel->posterCacheBytes);
    const auto& siteError = observe(siteModel->errorMessage).get();
    const auto& siteNotice = observe(siteModel->noticeMessage).get();
    const auto& downloadError = observe(downloaderModel->errorMessage).get();
    const auto& downloadNotice = observe(downloaderModel->noticeMessage).get();
    const int mode = mode_.get();

    std::vector<Node> content{modeSwitch()};
    // Only the chosen mode's content is built, so the list's top anchor does not exist while the
    // downloader pane is shown.
    content.push_back(mode == 1 ? view<DownloaderPane>() : siteMode(siteModel));
    Node stack = LazyVStack(HorizontalAlignment::leading, 20, std::move(content));
    stack.padding(EdgeInsets{12, 20, 24, 20});
    auto modeBinding = mode_.binding();
    // A new page of results (another page, a search, a category) opens at the list's top: the pager
    // stands at its foot, and a page kept at the old place showed the member its end. The move is
    // the least that shows the list's top, and none while the member is at the page's top, where
    // the list begins within reach; a reload of the shown page asks for none.
    auto place = scrollPlace_.get();
    const platform::UUID topRequest = observe(siteModel->listTopRequest).get();
    Node page = ScrollViewReader(
        [stack, place, topRequest, modeBinding, siteModel, downloaderModel](const ScrollViewProxy& proxy) -> Node {
            Node scroll = ScrollView(stack, Axis::vertical, false);
            scroll.refreshable([siteModel, downloaderModel, modeBinding]() -> Task<void> {
                // The mode is read when the member pulls, not when the page was built, and the
                // load is awaited here, so the refresh lasts as long as the load does.
                if (modeBinding.get() == 1) co_await downloaderModel->refreshSelectedServerByHand();
                else co_await siteModel->loadList(std::nullopt, false);
            });
            scroll
                .onScrollGeometryChange(
                    [place](const ScrollGeometry& geometry) { place->offsetY = geometry.contentOffsetY; })
                .onChange(topRequest, [proxy, place, modeBinding] {
                    // The half point tolerance treats a tiny offset as the top: 0.3 stays put, 120
                    // scrolls. The mode test is needed because the anchor belongs to the site
                    // list.
                    if (modeBinding.get() == 0 && place->offsetY > 0.5) proxy.scrollTo(std::string(listTopAnchor));
                });
            return scroll;
        });

    // ---- presentations
    page.sheet(showCookie_.binding(), [] { return view<VarnuCookieSheet>(); });
    auto selectedTorrent = selectedTorrent_.binding();
    // Whether the detail is shown follows from the optional torrent alone, so the two cannot
    // disagree. Closing the sheet empties the optional; a request to show is ignored, as there
    // would be no torrent to show.
    Binding<bool> detailShown([selectedTorrent] { return selectedTorrent.get().has_value(); },
                              [selectedTorrent](bool shown) {
                                  if (!shown) selectedTorrent.set(std::nullopt);
                              });
    page.sheet(detailShown, [selectedTorrent] {
        // The optional is read again when the content is built, since it may have been emptied by
        // then, and dereferencing it would be undefined.
        const std::optional<SiteTorrent> torrent = selectedTorrent.get();
        if (!torrent) return EmptyView();
        Node detail = view<SiteResourceDetailView>(*torrent);
        // The identity carries the torrent's id, so the detail of another torrent is a new element
        // and does not take over the state of the last.
        detail.id("detail-" + std::to_string(torrent->id));
        return detail;
    });
    auto batch = batch_.binding();
    // The batch is read inside the builder, not captured beforehand, so the sheet gets the list
    // stored by the press that opened it.
    page.sheet(showBatchPush_.binding(), [batch] { return view<BatchTorrentPushSheet>(batch.get()); });
    page.sheet(showCategoryOrder_.binding(), [] { return view<SiteCategoryOrderSheet>(); });
    page.confirmationDialog(
        "清除站点 Cookie？", confirmClearCookie_.binding(), Visibility::visible,
        {Button(
             "清除", [siteModel] { startSite(siteModel, [](SiteResourceModel& m) { return m.clearCookie(); }); },
             ButtonRole::destructive)
             .accessibilityIdentifier("resources.confirmClearCookie"),
         Button(
             "取消", [] {}, ButtonRole::cancel)},
        Text("本机与门户云端的站点 Cookie 都会删除，之后需要重新导入。"));

    const bool siteMessages = siteError || siteNotice;
    const bool downloadMessages = downloadError || downloadNotice;
    // The alert follows the shown mode, so a message of the other model does not raise it. Within
    // a model the error goes before the notice: with both set, the error's text is shown.
    const bool alerting = mode == 1 ? downloadMessages : siteMessages;
    std::string message;
    if (mode == 1) message = downloadError ? *downloadError : downloadNotice.value_or("");
    else message = siteError ? *siteError : siteNotice.value_or("");
    Binding<bool> alertShown([alerting] { return alerting; },
                             [siteModel, downloaderModel](bool shown) {
                                 // Closing clears all four messages, not just the shown one. After
                                 // a batch push both models can hold a notice: the site mode shows
                                 // the site's summary, and without the full clearing the
                                 // downloader's would come up on switching modes.
                                 if (shown) return;
                                 siteModel->errorMessage = std::nullopt;
                                 siteModel->noticeMessage = std::nullopt;
                                 downloaderModel->errorMessage = std::nullopt;
                                 downloaderModel->noticeMessage = std::nullopt;
                             });
    // The action is empty because the clearing is done by the setter of the alert's binding.
    Node understood = Button("知道了", [] {});
    understood.accessibilityIdentifier("resources.alert.ok");
    page.alert("提示", alertShown, {understood}, Text(message).accessibilityIdentifier("resources.alert.message"));
    page.accessibilityIdentifier("screen.resources");
    return page;
}

}  // namespace varnu
