/*
 * Turns what the store and the community's model already hold into rows of cards for the home tab.
 * The home body stacks a header, the resume shelf and up to two update rows inside one styled
 * card. A tap on a card goes to the caller's `open`: update cards build their destination here,
 * while resume cards get `open` passed down. Both bodies observe published values of the store and
 * the model, so a change to one of those builds the rows again.
 */
#include "VarnuIOS/watch/multiemby/MobileMultiEmbyHome.h"

#include "VarnuIOS/emby/library/EmbyModel.h"
#include "VarnuIOS/look/AppTheme.h"
#include "VarnuIOS/look/SharedLook.h"
#include "VarnuIOS/multiemby/MobileEmbyMerges.h"
#include "VarnuIOS/multiemby/MobileMultiEmbyStore.h"
#include "VarnuIOS/watch/multiemby/MobileMultiEmbyCard.h"

namespace varnu {

using namespace platform::ui;

namespace {

// One row of update cards ("追更提醒" or "最近更新").
Node updateRow(const std::string& title, const std::string& identifier, const std::vector<MobileEmbyUpdate>& updates,
               bool play, const MobileMultiEmbyHome::Open& open) {
    std::vector<Node> cards;
    for (std::size_t i = 0; i < updates.size(); ++i) {
        // A copy of its own for the tap handler, which can run after `updates` is gone: in the
        // home body that vector is a local.
        const MobileEmbySource source = updates[i].source;
        Node card = Button(view<MobileMultiEmbyCard>(MobileMultiEmbyCard::update(updates[i])), [open, source, play] {
            if (!open) return;
            open(play ? MobileMultiEmbyDestination::play(source, 0) : MobileMultiEmbyDestination::details(source));
        });
        // The accessibility name follows the position (`multiHome.update.0`), whereas the id
        // follows the update, so a card keeps its identity when the row is reordered.
        card.buttonStyle("plain").accessibilityIdentifier(identifier + "." + std::to_string(i)).id(updates[i].id());
        cards.push_back(std::move(card));
    }
    Node row = ScrollView(LazyHStack(VerticalAlignment::center, 10, std::move(cards)), Axis::horizontal, false);
    row.accessibilityIdentifier(identifier);
    return Group({sectionHeading(title), row});
}

}  // namespace

Node MobileMultiEmbyResumeShelf::body() {
    auto model = environmentObject<EmbyModel>();
    auto store = environmentObject<MobileMultiEmbyStore>();
    // Registered before the early return below, so an empty shelf can still appear once a first
    // row arrives.
    observe(store->accounts);
    observe(store->snapshots);
    observe(model->history);
    observe(model->session);
    // `rows` refers into what `shared` points to, so `shared` has to stay a named local until the
    // cards are built.
    const auto shared = store->sharedResumeRows(*model);
    const std::vector<MobileEmbyResume>& rows = *shared;
    if (rows.empty()) return EmptyView();

    std::vector<Node> heading{sectionHeading("继续观看"), Spacer()};
    // With a limit of 8, eight rows all fit and need no button; a ninth is the first one cut off.
    if (rows.size() >= viewAllThreshold && viewAll) {
        Node all = Button("查看全部", viewAll);
        all.tint(AppTheme::accent()).foregroundStyle(AppTheme::accent()).accessibilityIdentifier("multiResume.viewAll");
        heading.push_back(std::move(all));
    }
    std::vector<Node> cards;
    const std::size_t shown = std::min(limit, rows.size());
    for (std::size_t i = 0; i < shown; ++i) {
        Node card = view<MobileMultiEmbyResumeCard>(rows[i], open);
        card.accessibilityIdentifier("multiResume.card." + std::to_string(i)).id(rows[i].id());
        cards.push_back(std::move(card));
    }
    Node row = ScrollView(LazyHStack(VerticalAlignment::center, 10, std::move(cards)), Axis::horizontal, false);
    row.accessibilityIdentifier("multiResume.row");
    return Group({HStack(VerticalAlignment::center, std::nullopt, std::move(heading)), row});
}

Node MobileMultiEmbyHome::body() {
    auto model = environmentObject<EmbyModel>();
    auto store = environmentObject<MobileMultiEmbyStore>();
    const ColorScheme scheme = environment().colorScheme;
    observe(store->accounts);
    observe(store->snapshots);
    observe(store->native);
    observe(model->history);
    observe(model->favorites);
    observe(model->session);

    // A press anywhere in the platform's 44 points of a button's height opens the watch tab, not
    // only on the caption's line: the height is the label's, inside the button.
    Node caption = Text("进入观影");
    caption.frame(FrameLimits{.minHeight = 44}).contentShape(Shape::rectangle());
    Node enter = Button(caption, browse);
    enter.font(Font::subheadline())
        .tint(AppTheme::accent())
        .foregroundStyle(AppTheme::accent())
        .accessibilityIdentifier("multiHome.enter");
    Node title = Label("观影专区", "movieclapper.fill");
    title.font(Font::headline()).foregroundStyle(AppTheme::ink()).accessibilityAddTraits("isHeader");
    // The shelf goes in unconditionally since it yields an empty view by itself, and the empty
    // view-all action keeps its button away however many rows there are.
    std::vector<Node> parts{HStack(VerticalAlignment::center, std::nullopt, {title, Spacer(), enter}),
                            view<MobileMultiEmbyResumeShelf>(resumeLimit, std::function<void()>(), open)};

    const std::vector<MobileEmbyUpdate> reminders = store->followReminders(*model);
    if (!reminders.empty()) parts.push_back(updateRow("追更提醒", "multiHome.reminder", reminders, true, open));
    const std::vector<MobileEmbyUpdate> updates =
        embyUpdateRows(store->sources(&MobileMultiEmbyStore::Snapshot::recentEpisodes), false);
    if (!updates.empty()) parts.push_back(updateRow("最近更新", "multiHome.update", updates, false, open));

    Node card = VStack(HorizontalAlignment::leading, 14, std::move(parts));
    // Padding comes before the background so the surface also covers the margin, and the clip
    // after it rounds that surface; the outline below repeats the radius of 24 to follow the same
    // edge.
    card.padding(16)
        .background(appCardSurface(scheme))
        .clipShape(Shape::roundedRectangle(24, RoundedCornerStyle::continuous));
    card = lightCardDepth(card);
    card.overlay(RoundedRectangle(24, RoundedCornerStyle::continuous).stroke(AppTheme::line(), 1))
        .accessibilityIdentifier("multiHome");
    return card;
}

}  // namespace varnu
