#pragma once
// Private to the watch tab: the windowed layout of its content (the home sections and the result
// grid, WatchView::Fields), which builds only the rows near what is on screen. Main executor only.
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "Platform/UI/ColorScheme.h"
#include "Platform/UI/Node.h"
#include "VarnuIOS/watch/screens/private/WatchViewFields.h"
#include "VarnuIOS/watch/views/WatchToolbarGlass.h"

namespace varnu {

// One page of windowed content: where each row lies in the scroll content (top, bottom, in
// order) and how to build the page for a range of rows (the others hold their place empty).
struct WatchPageLayout {
    std::vector<std::pair<double, double>> spans;
    std::function<platform::ui::Node(std::pair<int, int>)> make;

    // The rows to build for a range the page has not reported yet: those of the first screens.
    platform::ui::Node build(std::pair<int, int> range) const;
    // The rows to build where the page stands: the built ones while they cover half a screen
    // above and a screen and a half below what is visible, else a screen and a half above and two
    // and a half below.
    static std::pair<int, int> rowsToBuild(const std::vector<std::pair<double, double>>& spans,
                                           const platform::ui::ScrollGeometry& geometry, std::pair<int, int> current);
};

}  // namespace varnu
