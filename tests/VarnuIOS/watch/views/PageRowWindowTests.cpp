// Which rows of a long page of shelves are built where the page stands: a table of pages and
// places, each with the rows it builds.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "VarnuIOS/watch/views/PageRowWindow.h"

namespace varnu::testing {
namespace {

// Rows of 300 points, one after another from the top.
std::vector<std::pair<double, double>> rowsOf300(int count) {
    std::vector<std::pair<double, double>> spans;
    for (int i = 0; i < count; ++i) spans.emplace_back(i * 300.0, i * 300.0 + 300);
    return spans;
}

TEST(PageRowWindow, RowsWithin) {
    const auto spans = rowsOf300(20);
    struct Case {
        const char* what;
        double top, bottom;
        std::pair<int, int> rows;
    };
    for (const Case& c : {Case{"the first screen", 0, 900, {0, 3}}, Case{"inside one row", 310, 320, {1, 1}},
                          Case{"above the page", -2000, -1, {0, -1}}, Case{"below the page", 6001, 9000, {0, -1}},
                          Case{"the whole page and more", -100, 100000, {0, 19}}}) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(pageRowsWithin(spans, c.top, c.bottom), c.rows);
    }
    EXPECT_EQ(pageRowsWithin({}, 0, 900), std::make_pair(0, -1));
}

TEST(PageRowWindow, KeepsTheBuiltRowsWhileTheyCoverTheViewElseBuildsAroundIt) {
    const auto spans = rowsOf300(20);
    struct Case {
        const char* what;
        double offset, screen;
        std::pair<int, int> current, rows;
    };
    for (const Case& c : {
             // Built 0..6 covers half a screen above and a screen and a half below 600..1400.
             Case{"covered: kept", 600, 800, {0, 6}, {0, 6}},
             // At 3000 the view needs rows 8 to 14 (2600..4200); built: 1800..5000.
             Case{"scrolled past: around the place", 3000, 800, {0, 6}, {5, 16}},
             Case{"nothing built yet", 0, 800, {-1, -1}, {0, 6}},
             Case{"nothing built (empty range)", 0, 800, {0, -1}, {0, 6}},
             // The page is 6000 high: a place past its end stands at its last screen (5200).
             Case{"past the end: its end", 9000, 800, {0, 6}, {13, 19}},
         }) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(pageRowsToBuild(spans, c.offset, c.screen, c.current), c.rows);
    }
    EXPECT_EQ(pageRowsToBuild({}, 500, 800, {-1, -1}), std::make_pair(0, -1));
}

}  // namespace
}  // namespace varnu::testing
