/*
 * Draws a scrolling list of the site's categories in which every row carries a button for one step
 * up and one for one step down. No copy of the order is held here: a press calls the model's
 * moveCategory with -1 or 1, and since body observes the model's categories, a change there builds
 * the rows again.
 */
#include "VarnuIOS/resources/SiteCategoryOrderSheet.h"

#include "VarnuIOS/look/AppTheme.h"
#include "VarnuIOS/site/SiteResourceModel.h"

namespace varnu {

using namespace platform::ui;

Node SiteCategoryOrderSheet::body() {
    auto model = environmentObject<SiteResourceModel>();
    auto dismiss = environment().dismiss;
    const auto& categories = observe(model->categories).get();

    // Rows are keyed by category id rather than position, so a row keeps its identity when it
    // changes place.
    Node rows = ForEach(
        categories, [](const SiteResourceCategory& c) { return c.id; },
        [model](const SiteResourceCategory& category) {
            const std::string id = std::to_string(category.id);
            // The closures hold their own copy of the category, because the list they were built
            // from may be replaced after a move.
            Node up = Button(Image("chevron.up"), [model, category] { model->moveCategory(category, -1); });
            up.buttonStyle("plain")
                .foregroundStyle(AppTheme::accent())
                .accessibilityLabel("上移" + category.name)
                .accessibilityIdentifier("categoryOrder.up." + id);
            Node down = Button(Image("chevron.down"), [model, category] { model->moveCategory(category, 1); });
            down.buttonStyle("plain")
                .foregroundStyle(AppTheme::accent())
                .accessibilityLabel("下移" + category.name)
                .accessibilityIdentifier("categoryOrder.down." + id);
            Node row = HStack(VerticalAlignment::center, 16, {Text(category.name), Spacer(), up, down});
            row.accessibilityIdentifier("categoryOrder.row." + id);
            return row;
        });
    // The list scrolls as a whole (the window's lists do not scroll by themselves).
    Node list = ScrollView(List({rows}).accessibilityIdentifier("categoryOrder.list"), Axis::vertical, true);
    Node done = Button("完成", [dismiss] { dismiss(); });
    done.accessibilityIdentifier("categoryOrder.done");
    done.attribute("toolbarPlacement", "confirmationAction");
    list.navigationTitle("分类排序").toolbar({done});
    Node stack = NavigationStack(list);
    stack.accessibilityIdentifier("categoryOrder.sheet");
    return stack;
}

}  // namespace varnu
