/*
 * Lays out the filter sheet as cards: search and sort, status chips, four text filters and, if
 * there are samples, a speed chart. Data flows in a circle through the model: body() observes its
 * published fields and builds the controls from them, and each control writes back to the same
 * fields by a binding or a button action. The open state of the sort menu is the one piece of
 * state kept in the sheet. Since each change is written at once, the done button has nothing to
 * save or apply.
 */
#include "VarnuIOS/downloadscreens/DownloaderFilterSheet.h"

#include "VarnuIOS/downloaders/DownloaderModel.h"
#include "VarnuIOS/downloadscreens/DownloaderCharts.h"
#include "VarnuIOS/downloadscreens/DownloaderLook.h"
#include "VarnuIOS/look/AppTheme.h"

namespace varnu {

using namespace platform::ui;

namespace {

// A capsule button for one suggested filter value. The selected chip is filled with the accent
// colour and takes the page background as its text colour; the others have accent text on a 12%
// tint. The caller decides what counts as selected; the chip keeps no state.
Node filterChip(std::string title, bool selected, std::function<void()> action, std::string identifier) {
    Node face = Text(std::move(title));
    face.font(Font::caption())
        .foregroundStyle(selected ? AppTheme::pageBackground() : AppTheme::accent())
        .padding(EdgeSet::horizontal(), 10)
        .padding(EdgeSet::vertical(), 6)
        .background(selected ? AppTheme::accent() : AppTheme::accent().opacity(0.12))
        .clipShape(Shape::capsule(RoundedCornerStyle::continuous))
        .overlay(Capsule(RoundedCornerStyle::continuous).stroke(AppTheme::accent().opacity(0.6), 1));
    Node chip = Button(face, std::move(action));
    chip.buttonStyle("plain").accessibilityIdentifier(std::move(identifier));
    // The colours alone would not tell a screen reader which chip is chosen.
    if (selected) chip.accessibilityAddTraits("isSelected");
    return chip;
}

}  // namespace

// Three equal flexible columns for the status chips, at least 10 points wide each. The gap of 8
// between columns matches the row gap that body() passes to the grid. Built once here, as the
// layout does not depend on the model.
DownloaderFilterSheet::DownloaderFilterSheet() {
    GridItem column = GridItem::flexible(10, infinity);
    column.spacing = 8;
    columns_ = {column, column, column};
}

std::size_t DownloaderFilterSheet::statusCount(const DownloaderModel& model, DownloadFilterStatus status) {
    const DownloaderServer* server = model.selectedServer();
    if (!server) return 0;
    // `all` is answered by the size of the list, before the loop that compares each task's own
    // status with the wanted one.
    if (status == DownloadFilterStatus::all) return server->tasks.size();
    std::size_t count = 0;
    for (const auto& task : server->tasks) count += downloadFilterStatus(task) == status ? 1 : 0;
    return count;
}

// The text field and the chips work on the same binding: tapping a chip replaces the typed text,
// and typing changes which chip is lit. An empty text means no filter. Without options the row is
// the field alone, as for the tracker.
Node DownloaderFilterSheet::filterRow(const std::string& title, Binding<std::string> text,
                                      const std::vector<std::string>& options, const std::string& identifier) {
    Node input = TextField(title, text);
    input.textInputAutocapitalization("never").accessibilityIdentifier("filter." + identifier);
    std::vector<Node> rows{DownloaderLook::field(input, 12, 12)};
    if (!options.empty()) {
        // Chips are matched by the whole text: with the options "movies" and "music", typing "mov"
        // lights neither of them, nor "全部", which is lit only while the text is empty.
        const std::string current = text.get();
        std::vector<Node> chips{filterChip(
            "全部", current.empty(), [text] { text.set(std::string()); }, "filter." + identifier + ".all")};
        for (std::size_t i = 0; i < options.size(); ++i) {
            // The option is copied into the action, because the tap comes after `options`, a list
            // the caller may have built just for this call, is gone. The position ends the
            // identifier, so the first category chip is "filter.category.0".
            chips.push_back(filterChip(
                options[i], current == options[i], [text, value = options[i]] { text.set(value); },
                "filter." + identifier + "." + std::to_string(i)));
        }
        rows.push_back(ScrollView(HStack(VerticalAlignment::center, 7, std::move(chips)), Axis::horizontal, false));
    }
    return VStack(HorizontalAlignment::leading, 7, std::move(rows));
}

// Each pass rebuilds all cards from the model's present values, so the counts, check marks and lit
// chips need no updating by hand.
Node DownloaderFilterSheet::body() {
    auto model = environmentObject<DownloaderModel>();
    auto dismiss = environment().dismiss;
    const ColorScheme scheme = environment().colorScheme;
    // The results of the bare observe calls are not used here. They tie the view to fields whose
    // values reach it by another way: through the bindings, the model's option lists or
    // statusCount(). A new control on a further field needs its own observe call.
    observe(model->servers);
    observe(model->selectedServerID);
    observe(model->query);
    const DownloadSort sort = observe(model->sort).get();
    const bool reversed = observe(model->sortReversed).get();
    const DownloadFilterStatus status = observe(model->statusFilter).get();
    observe(model->categoryFilter);
    observe(model->tagFilter);
    observe(model->pathFilter);
    observe(model->trackerFilter);
    const auto& history = observe(model->speedHistory).get();

    // The shared shape of the sheet's cards; they differ in spacing, content and identifier.
    // Capturing by reference is fine as the lambda is called only within body().
    auto card = [&](double spacing, std::vector<Node> content, const char* identifier) {
        Node c = DownloaderLook::card(VStack(HorizontalAlignment::leading, spacing, std::move(content)), scheme, 18, 14,
                                      AppTheme::line());
        c.accessibilityIdentifier(identifier);
        return c;
    };

    // ---- search and sort
    Node search = TextField("搜索任务名称、分类、标签或路径", DownloaderLook::bind(model, &DownloaderModel::query));
    search.textInputAutocapitalization("never").accessibilityIdentifier("filter.query");
    // One item per sort order, the current one marked with a check. Choosing an item writes the
    // order only; the direction is a separate field and stays as it was.
    std::vector<Node> sortItems;
    for (DownloadSort option : allDownloadSorts) {
        const std::string title = DownloaderLook::sortTitle(option);
        Node face = option == sort ? Label(title, "checkmark") : Text(title);
        sortItems.push_back(Button(face, [model, option] {
                                model->sort = option;
                            }).accessibilityIdentifier("filter.sort." + std::string(rawValue(option))));
    }
    // The closed menu shows the current order, and the spacer pushes the chevron to the far end of
    // the row.
    Node sortFace = HStack(VerticalAlignment::center, 6,
                           {Text("排序方式：" + DownloaderLook::sortTitle(sort)), Spacer(), Image("chevron.down")});
    sortFace.font(Font::subheadline().bold())
        .foregroundStyle(AppTheme::ink())
        .padding(EdgeSet::horizontal(), 14)
        .frame(FrameLimits{.maxWidth = infinity, .minHeight = 44})
        .background(AppTheme::fieldBackground())
        .clipShape(Shape::capsule(RoundedCornerStyle::continuous))
        .overlay(Capsule(RoundedCornerStyle::continuous).stroke(AppTheme::line(), 1));
    Node sortMenu = DownloaderLook::menu(sortFace, "排序方式", showSortMenu_.binding(), std::move(sortItems));
    sortMenu.frame(FrameLimits{.maxWidth = infinity}).accessibilityIdentifier("filter.sort");
    // The visible label is empty and hidden, so the accessibility label below is what names the
    // switch.
    Node reverse = Toggle("", DownloaderLook::bind(model, &DownloaderModel::sortReversed));
    // The switch alone, at its own size: the sort menu beside it takes the rest of the row.
    reverse.labelStyle("hidden")
        .fixedSize()
        .tint(AppTheme::accent())
        .accessibilityLabel("逆序")
        .accessibilityIdentifier("filter.reversed");
    // Spells out the switch's state in words under it, from the same observed value.
    Node reverseState = Text(reversed ? "已开启" : "关闭");
    reverseState.font(Font::caption().bold())
        .foregroundStyle(reversed ? AppTheme::accent() : AppTheme::secondaryText())
        .accessibilityIdentifier("filter.reversedState");
    Node searchCard = card(12,
                           {DownloaderLook::field(search, 12, 12),
                            HStack(VerticalAlignment::center, 10, {sortMenu, reverse}),
                            HStack({Text("逆序").font(Font::subheadline()).foregroundStyle(AppTheme::secondaryText()),
                                    Spacer(), reverseState})},
                           "filter.searchCard");

    // ---- status
    std::vector<Node> chips;
    // One chip per status, with its count: a downloader with five tasks, two of them under a
    // status, shows "(2)" there and "(5)" at `all`. The counts ignore the other filters, so they
    // do not shrink as the user narrows the list.
    for (DownloadFilterStatus option : allDownloadFilterStatuses) {
        const bool chosen = option == status;
        Node face = Text(std::string(title(option)) + " (" + std::to_string(statusCount(*model, option)) + ")");
        // A long title with a large count shrinks to as little as 75% on its single line, which
        // keeps the chips of the grid at one height.
        face.font(Font::caption())
            .lineLimit(1)
            .minimumScaleFactor(0.75)
            .foregroundStyle(chosen ? AppTheme::pageBackground() : AppTheme::ink())
            .frame(FrameLimits{.maxWidth = infinity, .minHeight = 38})
            .background(chosen ? AppTheme::accent() : AppTheme::fieldBackground())
            .clipShape(Shape::roundedRectangle(11, RoundedCornerStyle::continuous))
            .overlay(RoundedRectangle(11, RoundedCornerStyle::continuous)
                         .stroke(chosen ? AppTheme::accent() : AppTheme::line(), 1));
        Node chip = Button(face, [model, option] { model->statusFilter = option; });
        chip.buttonStyle("plain").accessibilityIdentifier("filter.status." + std::string(rawValue(option)));
        if (chosen) chip.accessibilityAddTraits("isSelected");
        chips.push_back(chip);
    }
    Node statusCard = card(10,
                           {Text("状态").font(Font::headline()).foregroundStyle(AppTheme::ink()),
                            LazyVGrid(columns_, 8, std::move(chips))},
                           "filter.statusCard");

    // ---- text filters
    Node textCard = card(
        12,
        {filterRow("分类", DownloaderLook::bind(model, &DownloaderModel::categoryFilter),
                   model->categoryFilterOptions(), "category"),
         filterRow("标签", DownloaderLook::bind(model, &DownloaderModel::tagFilter), model->tagFilterOptions(), "tag"),
         filterRow("保存路径", DownloaderLook::bind(model, &DownloaderModel::pathFilter), model->pathFilterOptions(),
                   "path"),
         filterRow("Tracker 地址", DownloaderLook::bind(model, &DownloaderModel::trackerFilter), {}, "tracker")},
        "filter.textCard");

    // The chart comes last and only with samples, so its arrival does not move the cards above it.
    std::vector<Node> cards{searchCard, statusCard, textCard};
    if (!history.empty()) {
        Node chart = view<DownloaderChartsView>(history);
        chart.frame(std::nullopt, 170);
        cards.push_back(card(8,
                             {Text("速度趋势").font(Font::caption().bold()).foregroundStyle(AppTheme::accent()), chart},
                             "filter.chartCard"));
    }
    Node content = VStack(HorizontalAlignment::center, 14, std::move(cards));
    content.padding(EdgeSet::horizontal(), 20).padding(EdgeSet::vertical(), 12);
    Node page = ScrollView(content, Axis::vertical, false);
    page.background(AppTheme::pageBackground()).ignoresSafeArea();

    // Resets the model's filters without calling dismiss, so the user sees the cleared controls
    // and can go on.
    Node reset = Button("重置", [model] { model->resetFilters(); });
    reset.accessibilityIdentifier("filter.reset");
    // Closing is all it does; the choices are in the model already.
    Node done = Button("完成", [dismiss] { dismiss(); });
    done.accessibilityIdentifier("filter.done");
    reset.attribute("toolbarPlacement", "cancellationAction");
    done.attribute("toolbarPlacement", "confirmationAction");
    page.navigationTitle("筛选下载任务").navigationBarTitleDisplayMode("inline").toolbar({reset, done});
    Node stack = NavigationStack(page);
    stack.accessibilityIdentifier("filter.sheet");
    return stack;
}

}  // namespace varnu
