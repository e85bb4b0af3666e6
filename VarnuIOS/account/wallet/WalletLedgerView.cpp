/*
 * Draws the ledger screen from a WalletLedgerModel and feeds the member's choices back into it.
 * The controls and the calendar write only the model's filter; the page watches that filter and
 * calls reload(), whose results come back through the model's published values and redraw the
 * body. The list card picks its footer from the loading, error and cursor values, which is where
 * loading more and retrying start. A date sheet is open while dateField_ holds a field's name, and
 * its calendar edits that one date while the page stays beneath. Days travel as "yyyy-MM-dd" text
 * in Beijing time, so the text built here must match what the model's dayString() writes.
 */
#include "VarnuIOS/account/wallet/WalletLedgerView.h"

#include <cstdio>

#include "Platform/Concurrency/TaskHandle.h"
#include "VarnuIOS/account/CardFrame.h"
#include "VarnuIOS/look/AppTheme.h"
#include "VarnuIOS/look/SharedLook.h"
#include "VarnuIOS/model/portal/PortalNumberText.h"
#include "VarnuIOS/settings/appearance/GlassBackButton.h"

namespace varnu {

using namespace platform::ui;

namespace {

// The way back from rawValue(): the two spellings must stay the same as there. Other text, such as
// the empty string of a closed sheet, gives none.
std::optional<WalletLedgerDateField> fieldFrom(const std::string& text) {
    if (text == "start") return WalletLedgerDateField::start;
    if (text == "end") return WalletLedgerDateField::end;
    return std::nullopt;
}

// The modifiers change the node in place and their order counts: the padding comes before the
// background so that the surface covers it, and the line is stroked after the clip, with the same
// radius of 20, so that it follows the cut edge.
Node card(Node content, ColorScheme scheme) {
    content.frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()});
    content.padding(18).background(appCardSurface(scheme)).clipShape(Shape::roundedRectangle(20, RoundedCornerStyle::circular));
    content.overlay(RoundedRectangle(20).stroke(AppTheme::line(), 1));
    return content;
}

// The sign alone picks the colour and the arrow. An amount of 0 is not negative, so it is drawn
// like an income.
Node ledgerRow(const WalletLedgerRow& row) {
    const bool negative = row.amount < 0;
    const Color tint = negative ? AppTheme::danger() : AppTheme::success();
    // The portal's texts are shown as they come, cut to a few lines: a label of any length (or full
    // of line breaks) keeps its row a row.
    std::vector<Node> details{Text(row.label).bold().foregroundStyle(AppTheme::ink()).lineLimit(2),
                              Text(row.time).font(Font::caption()).foregroundStyle(AppTheme::muted()).lineLimit(1)};
    // An empty status adds no line, which leaves the row without a blank gap under the time.
    if (!row.status.empty())
        details.push_back(Text(row.status).font(Font::caption2()).foregroundStyle(AppTheme::muted()).lineLimit(2));
    Node line =
        HStack(VerticalAlignment::top, 10,
               {Image(negative ? "arrow.up.right.circle.fill" : "arrow.down.left.circle.fill").foregroundStyle(tint),
                VStack(HorizontalAlignment::leading, 3, std::move(details)), Spacer(8),
                // The amount keeps its one line whatever the label beside it holds.
                Text(signedAmountText(row.amount))
                    .bold()
                    .foregroundStyle(tint)
                    .lineLimit(1)
                    .fixedSize(true, false)
                    .accessibilityIdentifier("ledger.amount." + row.id)});
    // The identifiers rest on the row's id. The model lists an id once even when pages overlap, so
    // they stay distinct within the list.
    line.accessibilityIdentifier("ledger.row." + row.id);
    return line;
}

// One row as a view of its own, made only as the lazy column builds its row.
class LedgerRowView : public View {
public:
    // Holds a row of its own, so a built row does not depend on the list it was taken from.
    explicit LedgerRowView(WalletLedgerRow row) : row_(std::move(row)) {}
    Node body() override { return ledgerRow(row_); }

private:
    WalletLedgerRow row_;
};

// Gregorian month arithmetic on plain numbers (Beijing keeps no daylight saving).
int daysIn(int year, int month) {
    // `month` must be 1 to 12, since it indexes the table without a check; the calendar ensures
    // this by taking it from a remainder of 12, plus one.
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // A century is a leap year only when 400 divides it: 2024 and 2000 have 29 days in February,
    // 1900 has 28.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

// The zero padding matters: 2024, 3, 5 gives "2024-03-05", which the calendar compares as text
// with dayString() and hands to dayStart().
std::string dayText(int year, int month, int day) {
    char text[40];  // room for any int, so the compiler can see nothing is cut
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
    return text;
}

}  // namespace

WalletLedgerView::WalletLedgerView(std::shared_ptr<PortalClient> client, platform::Executor* executor, platform::Clock* clock)
    : model_(this, [client, executor, clock] { return WalletLedgerModel::make(client, executor, clock); }) {}

// Looks the chosen id up in the portal's choices. An id that is not among them is shown as it
// stands, so the menu still tells which filter is in force; only an empty id without an entry of
// its own reads as all sources.
std::string WalletLedgerView::selectedSourceLabel(const WalletLedgerFilter& filter, const std::vector<WalletLedgerSource>& sources) {
    for (const auto& source : sources) {
        if (source.id == filter.source) return source.label;
    }
    return filter.source.empty() ? std::string("全部来源") : filter.source;
}

Node WalletLedgerView::body() {
    auto model = model_.get();
    const ColorScheme scheme = environment().colorScheme;
    // The actions below capture the model rather than these locals, so a press works on the state
    // at that moment and not on the one that was drawn.
    const WalletLedgerFilter filter = observe(model->filter).get();
    const auto& rows = observe(model->rows).get();
    const auto& sources = observe(model->sources).get();
    const std::int64_t total = observe(model->total).get();
    const auto& cursor = observe(model->nextCursor).get();
    const bool loading = observe(model->loading).get();
    const auto& error = observe(model->errorMessage).get();
    auto dismiss = environment().dismiss;
    // The name of the date being edited, "start" or "end"; empty while no sheet is open.
    auto dateField = dateField_.binding();

    // ---- filter card
    Binding<std::string> source([model] { return model->filter.get().source; },
                                [model](std::string id) { model->filter.modify([&](WalletLedgerFilter& f) { f.source = std::move(id); }); });
    // The empty tag equals the source of the default filter, so this choice is the selected one at
    // first and again after resetFilter().
    std::vector<Node> sourceOptions{Text("全部来源").tag("")};
    for (const auto& s : sources) sourceOptions.push_back(Text(s.label).tag(s.id));
    // The menu is the whole row: its label shows the chosen source once, and the choices open
    // from anywhere on it (the picker lies over the row, drawn by the row alone).
    Node sourceChoices = Picker("来源", source, std::move(sourceOptions));
    sourceChoices.pickerStyle("menu")
        .frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity})
        .opacity(0)
        .accessibilityIdentifier("ledger.source");
    Node sourceMenu = HStack(
        VerticalAlignment::center, 8,
        {Image("line.3.horizontal.decrease.circle"),
         Text("来源：" + selectedSourceLabel(filter, sources)).bold().accessibilityIdentifier("ledger.sourceLabel"),
         Spacer(), Image("chevron.up.chevron.down")});
    sourceMenu.foregroundStyle(AppTheme::ink())
        .padding(EdgeSet::horizontal(), 12)
        .frame(FrameLimits{.maxWidth = infinity, .minHeight = 44})
        .overlay(sourceChoices)
        .background(AppTheme::fieldFill())
        .clipShape(Shape::roundedRectangle(12, RoundedCornerStyle::circular));

    // The tags are the values stored in the filter, and "all" must match the default direction for
    // a reset to select the first segment. Changing the field through modify() leaves the source
    // and the dates as they are.
    Binding<std::string> direction([model] { return model->filter.get().direction; },
                                   [model](std::string value) { model->filter.modify([&](WalletLedgerFilter& f) { f.direction = std::move(value); }); });
    Node directionPicker = Picker("收支", direction, {Text("全部收支").tag("all"), Text("收入").tag("income"), Text("支出").tag("expense")});
    directionPicker.pickerStyle("segmented").accessibilityIdentifier("ledger.direction");

    // Captures this body's locals by reference, so it may be called only while the body runs. The
    // button actions inside outlive it and therefore copy what they use.
    auto dateBox = [&](WalletLedgerDateField field) {
        const std::string& day = field == WalletLedgerDateField::start ? filter.startDate : filter.endDate;
        const std::string name(rawValue(field));
        Node open = Button(HStack(VerticalAlignment::center, 6,
                                  {Image("calendar"),
                                   // Two boxes share a phone's width with their clear buttons: the
                                   // date is drawn a little smaller there rather than cut.
                                   Text(day.empty() ? (field == WalletLedgerDateField::start ? "开始日期" : "结束日期")
                                                    : day)
                                       .bold()
                                       .lineLimit(1)
                                       .minimumScaleFactor(0.75)}),
                           [dateField, name] { dateField.set(name); });
        open.buttonStyle("plain").foregroundStyle(AppTheme::ink()).frame(FrameLimits{.maxWidth = infinity, .minHeight = 42})
            .accessibilityIdentifier("ledger.date." + name);
        std::vector<Node> box{open};
        // The clear button exists only while a day is set, and stands beside the opening button,
        // not within it, so that its press does not open the sheet as well.
        if (!day.empty()) {
            Node clear = Button(Image("xmark.circle.fill").foregroundStyle(AppTheme::muted()), [model, field] { model->clearDate(field); });
            clear.buttonStyle("plain").accessibilityLabel("清除").accessibilityIdentifier("ledger.clear." + name);
            box.push_back(clear);
        }
        Node boxed = HStack(VerticalAlignment::center, 4, std::move(box));
        boxed.padding(EdgeSet::horizontal(), 10).background(AppTheme::fieldFill()).clipShape(Shape::roundedRectangle(12, RoundedCornerStyle::circular))
            .frame(FrameLimits{.maxWidth = infinity});
        return boxed;
    };
    // The frame comes before the overlay so that the capsule is drawn around the stretched label
    // and not tightly around its text.
    auto quick = [](const char* title, std::function<void()> action, std::string identifier) {
        Node label = Text(title);
        label.bold().foregroundStyle(AppTheme::accent()).frame(FrameLimits{.maxWidth = infinity, .minHeight = 34}).overlay(Capsule().stroke(AppTheme::line(), 1));
        Node button = Button(label, std::move(action));
        button.buttonStyle("plain").accessibilityIdentifier(std::move(identifier));
        return button;
    };
    // Each quick choice changes the filter in one step, so both dates move together. The week
    // counts today: on 2024-03-07 it sets 2024-03-01 to 2024-03-07.
    std::vector<Node> filterColumn{Text("筛选流水").font(Font::headline()).foregroundStyle(AppTheme::ink()), sourceMenu, directionPicker,
                                   HStack(VerticalAlignment::center, 10, {dateBox(WalletLedgerDateField::start), dateBox(WalletLedgerDateField::end)}),
                                   HStack(VerticalAlignment::center, 10,
                                          {quick("今天", [model] { model->selectToday(); }, "ledger.today"),
                                           quick("近 7 天", [model] { model->selectLastSevenDays(); }, "ledger.week"),
                                           quick("重置", [model] { model->resetFilter(); }, "ledger.reset")}),
                                   Text("北京时间 · 日期包含当天").font(Font::caption()).foregroundStyle(AppTheme::muted())};
    // For such a range reload() empties the list and sends no request, so this hint tells the
    // member why no rows appear.
    if (!filter.hasValidDateRange()) {
        filterColumn.push_back(Text("开始日期不能晚于结束日期").font(Font::caption()).foregroundStyle(AppTheme::danger())
                                   .accessibilityIdentifier("ledger.invalidRange"));
    }
    Node filterCard = card(VStack(HorizontalAlignment::leading, 12, std::move(filterColumn)), scheme);

    // ---- ledger card
    std::vector<Node> ledger{HStack(VerticalAlignment::firstTextBaseline, 8,
                                    {Text("流水明细").font(Font::headline()).foregroundStyle(AppTheme::ink()), Spacer(),
                                     Text("共 " + std::to_string(total) + " 条").font(Font::caption()).foregroundStyle(AppTheme::muted())
                                         .accessibilityIdentifier("ledger.total")})};
    // An empty list means "nothing matches" only when no request runs and none has failed. While
    // loading or after an error the other branch runs with a count of 0, where the shared list may
    // be null but is never indexed.
    if (rows.empty() && !loading && !error) {
        ledger.push_back(Text("没有符合筛选条件的流水").foregroundStyle(AppTheme::muted()).accessibilityIdentifier("ledger.empty"));
    } else {
        // Lazy: the page holds the rows scrolled to, not every row loaded, and the body makes no
        // node per row: the column makes a row's view from the list as it builds that row.
        const auto shown = rows.shared();
        // The count and both closures come from the same immutable list, so each index below the
        // count stays valid after the model publishes another one. The row's id serves as
        // identity, so rows already listed keep theirs when a page is appended.
        ledger.push_back(
            LazyVStack(HorizontalAlignment::leading, 12,
                       LazyChildren{rows.size(), [shown](std::size_t i) { return view<LedgerRowView>((*shown)[i]); },
                                    [shown](std::size_t i) { return (*shown)[i].id; }}));
    }
    // One footer at most, and the order decides: a running request hides an older error, and an
    // error hides the button for more rows even when a cursor is held.
    if (loading) {
        Node spinner = HStack(VerticalAlignment::center, 8,
                              {ProgressView().tint(AppTheme::accent()), Text("加载中…").font(Font::caption()).foregroundStyle(AppTheme::muted())});
        spinner.frame(FrameLimits{.maxWidth = infinity}).accessibilityIdentifier("ledger.loading");
        ledger.push_back(spinner);
    } else if (error) {
        // Retrying goes through reload(), so after a failed later page the list starts again from
        // the first one. loadMore() does not clear errorMessage, which is why it is not offered
        // while an error stands.
        Node retry = Button("重试", [model] { model->reload(); });
        retry.buttonStyle("borderedProminent").tint(AppTheme::accent()).accessibilityIdentifier("ledger.retry");
        ledger.push_back(VStack(HorizontalAlignment::leading, 8,
                                {Text(*error).font(Font::caption()).foregroundStyle(AppTheme::danger()).accessibilityIdentifier("ledger.error"), retry}));
    } else if (cursor) {
        Node label = Text("加载更多");
        label.foregroundStyle(AppTheme::accent())
            .frame(FrameLimits{.maxWidth = infinity, .minHeight = 42})
            .background(AppTheme::fieldFill())
            .clipShape(Shape::capsule());
        // A second press before the redraw does nothing, because loadMore() returns while
        // `loading` is set.
        Node more = Button(label, [model] { model->loadMore(); });
        more.buttonStyle("plain").accessibilityIdentifier("ledger.more");
        ledger.push_back(more);
    } else if (!rows.empty()) {
        // Reached with rows and no cursor, also when the model dropped a cursor it had already
        // asked for. An empty list has its own text above instead.
        Node end = Text("已显示全部符合条件的流水");
        end.font(Font::caption()).foregroundStyle(AppTheme::muted()).frame(FrameLimits{.maxWidth = infinity}).accessibilityIdentifier("ledger.end");
        ledger.push_back(end);
    }
    Node ledgerCard = card(VStack(HorizontalAlignment::leading, 12, std::move(ledger)), scheme);

    Node column = VStack(HorizontalAlignment::leading, 16, {filterCard, ledgerCard});
    column.padding(16);
    Node scroll = ScrollView(column);
    // A pull past the top starts again from the first page; the gesture ends at once, the page's
    // own footer shows the loading.
    scroll
        .refreshable([model]() -> platform::Task<void> {
            model->reload();
            co_return;
        })
        .accessibilityAction("refresh", [model] { model->reload(); })
        .accessibilityIdentifier("ledger.scroll");
    // The fill comes first and so lies behind the scrolling column; it alone ignores the safe
    // area.
    Node content = ZStack({Fill(AppTheme::pageBackground()).ignoresSafeArea(), scroll});
    Node reload = Button(Image("arrow.clockwise"), [model] { model->reload(); });
    reload.accessibilityLabel("刷新").accessibilityIdentifier("ledger.reload");
    Node back = GlassBackButton{"设置", dismiss}.body();
    back.attribute("toolbarPlacement", "topBarLeading").accessibilityIdentifier("ledger.back");
    reload.attribute("toolbarPlacement", "topBarTrailing");
    content.navigationTitle("全部流水").navigationBarTitleDisplayMode("inline").toolbar({back, reload});

    Node page = NavigationStack(content);
    // The model requests nothing when made, so the task starts the first page. Later changes of
    // the filter, from the controls here or from the calendar in the sheet, arrive through
    // onChange. When changes follow quickly, each reload() cancels the request before it and
    // raises the generation, so a late page of an older filter is dropped.
    page.accessibilityIdentifier("ledger")
        .task([model]() -> platform::Task<void> {
            model->reload();
            co_return;
        })
        .onChange(filter, [model] { model->reload(); });

    // ---- the date sheet of one filter date
    Binding<bool> sheetShown([dateField] { return !dateField.get().empty(); },
                             [dateField](bool shown) {
                                 // Closing the sheet writes false here and empties the name. True
                                 // is ignored, because it does not say which date is meant;
                                 // opening is done by the date boxes, which store a name.
                                 if (!shown) dateField.set("");
                             });
    // Captured as a value, so the sheet built for this drawing keeps its field and title even if
    // the name is emptied while it closes.
    const std::string openField = dateField_.get();
    page.sheet(sheetShown, [model, dateField, openField] {
        auto field = fieldFrom(openField);
        if (!field) return EmptyView();
        const char* title = *field == WalletLedgerDateField::start ? "开始日期" : "结束日期";
        // Only closes the sheet. A pressed day is already in the filter, so there is nothing left
        // to store, and closing in another way keeps the day too.
        Node done = Button("完成", [dateField] { dateField.set(""); });
        done.accessibilityIdentifier("ledger.sheet.done");
        // Unlike a pressed day, which leaves the sheet open for another choice, clearing the date
        // also closes it.
        Node clear = Button(Text("清除日期").foregroundStyle(AppTheme::accent()), [model, dateField, field] {
            model->clearDate(*field);
            dateField.set("");
        });
        clear.buttonStyle("plain").accessibilityIdentifier("ledger.sheet.clear");
        Node column = VStack(HorizontalAlignment::center, 16, {view<LedgerCalendar>(model, *field), clear, Spacer()});
        column.padding(16);
        // The column scrolls: a phone's medium sheet is lower than the month's six weeks, and the
        // calendar squeezed into it let its last weeks run past the sheet's foot and the clear
        // button stand over its days, taking their presses.
        Node content = ScrollView(column);
        done.attribute("toolbarPlacement", "topBarTrailing");
        content.navigationTitle(title).navigationBarTitleDisplayMode("inline").toolbar({done});
        Node sheet = NavigationStack(content);
        // The id ties the sheet's identity to its field, so the start and end sheets count as
        // different ones and a month browsed for one date is not meant to carry over to the other.
        sheet.id(openField).presentationDetents({"medium"}).preferredColorScheme(ColorScheme::dark).accessibilityIdentifier("ledger.sheet");
        return sheet;
    });
    return page;
}

// ---- calendar ----------------------------------------------------------------------------------

LedgerCalendar::LedgerCalendar(std::shared_ptr<WalletLedgerModel> model, WalletLedgerDateField field)
    : model_(std::move(model)), field_(field) {}

Node LedgerCalendar::body() {
    auto model = model_;
    const WalletLedgerDateField field = field_;
    observe(model->filter);
    // The month shown: the one the arrows moved to, else that of the field's day (today when empty).
    const std::string shownDay = WalletLedgerModel::dayString(model->date(field));
    // Both days come from the model's clock and Beijing formatter, so "today" follows Beijing and
    // not the phone's time zone.
    const std::string today = WalletLedgerModel::dayString(model->now());
    int year = 0, month = 0, unused = 0;
    std::sscanf(shownDay.c_str(), "%d-%d-%d", &year, &month, &unused);
    // The three numbers stay 0 when the text cannot be read. January 1970 then stands in, which
    // keeps the month within what daysIn() accepts.
    if (year < 1 || month < 1 || month > 12) year = 1970, month = 1;
    // A month is one number, year * 12 + (month - 1), so that the arrows need no carry: March 2024
    // is 24290, and 24290 / 12 gives 2024 with remainder 2, month 3. A stored 0 means the arrows
    // were not used; until then the calendar follows the field's day, afterwards it stays on the
    // month they reached.
    const int index = shownMonth_.get() > 0 ? shownMonth_.get() : year * 12 + (month - 1);
    year = index / 12;
    month = index % 12 + 1;

    auto shown = shownMonth_.binding();
    // The first press starts from the month drawn, later ones from the stored number, so two
    // presses before a redraw move two months. From January 2024, 24288, one step back is 24287,
    // which is December 2023.
    Node previous = Button(Image("chevron.left"),
                           [shown, index] { shown.set((shown.get() > 0 ? shown.get() : index) - 1); });
    previous.accessibilityLabel("上个月").accessibilityIdentifier("calendar.previous");
    Node next = Button(Image("chevron.right"),
                       [shown, index] { shown.set((shown.get() > 0 ? shown.get() : index) + 1); });
    next.accessibilityLabel("下个月").accessibilityIdentifier("calendar.next");
    char heading[32];
    std::snprintf(heading, sizeof heading, "%04d年%d月", year, month);
    Node header = HStack(VerticalAlignment::center, 8, {previous, Spacer(), Text(heading).bold().accessibilityIdentifier("calendar.month"), Spacer(), next});

    std::vector<Node> cells;
    // Each weekday's name across its whole column, centred over the days below it.
    for (const char* name : {"日", "一", "二", "三", "四", "五", "六"})
        cells.push_back(Text(name)
                            .font(Font::caption())
                            .foregroundStyle(AppTheme::muted())
                            .frame(FrameLimits{.maxWidth = infinity}));
    // The weekday of the first: days since 1970-01-01 (a Thursday) of its Beijing midnight.
    const auto first = WalletLedgerModel::dayStart(dayText(year, month, 1));
    // Beijing midnight is 16:00 UTC of the day before, so without the 8 hours the division would
    // give the previous day. For 2024-03-01 the result is 19783. A day that cannot be read counts
    // as day 0.
    const long long days = first ? static_cast<long long>((first->timeIntervalSince1970() + 8 * 3600) / 86400) : 0;
    // Sunday is 0 and day 0 was a Thursday, hence the 4: (19783 + 4) % 7 is 5, a Friday. Adding 7
    // before the second remainder keeps days before 1970, where % gives a negative result, within
    // 0 to 6.
    const int weekday = static_cast<int>(((days + 4) % 7 + 7) % 7);
    // Blank cells push the first day under its weekday, five of them for a Friday. The grid fills
    // row by row, so one cell too many or too few would shift the whole month.
    for (int i = 0; i < weekday; ++i) cells.push_back(Text(" "));
    // For an empty field date() gives the present, so today is the day drawn as selected.
    const std::string stored = WalletLedgerModel::dayString(model->date(field));
    for (int day = 1; day <= daysIn(year, month); ++day) {
        const std::string text = dayText(year, month, day);
        const bool selected = text == stored;
        Node label = Text(std::to_string(day));
        // Selection wins over today: the selected day gets the filled circle, and today has the
        // accent colour only when it is not selected.
        label.foregroundStyle(selected ? AppTheme::onAccent() : (text == today ? AppTheme::accent() : AppTheme::ink()))
            .frame(36, 36)
            .background(selected ? AppTheme::accent() : Color::clear())
            .clipShape(Shape::circle());
        // dayStart() gives the day's first Beijing instant and setDate() formats it back to the
        // same day, so the filter receives exactly this text. If the day cannot be read, the
        // filter stays as it was. The page reloads for the new date while the sheet is still open.
        Node button = Button(label, [model, field, text] {
            if (auto start = WalletLedgerModel::dayStart(text)) model->setDate(*start, field);
        });
        button.buttonStyle("plain").accessibilityIdentifier("calendar.day." + text);
        if (selected) button.accessibilityAddTraits("isSelected");
        cells.push_back(std::move(button));
    }
    // Seven columns, one for each weekday name at the head of `cells`; the names, the blanks and
    // the days share this one grid, which keeps them aligned.
    std::vector<GridItem> columns(7, GridItem::flexible());
    return VStack(HorizontalAlignment::center, 10, {header, LazyVGrid(columns, 6, std::move(cells))});
}

}  // namespace varnu
