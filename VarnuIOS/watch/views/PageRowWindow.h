#pragma once
// Which rows of a long page of shelves are built: the page reports where it stands and the rows'
// spans, and only the rows near what is visible are made.
#include <utility>
#include <vector>

namespace varnu {

// The rows (first, last) whose spans (top, bottom, in page order) meet [top, bottom]; {0, -1} for
// none.
std::pair<int, int> pageRowsWithin(const std::vector<std::pair<double, double>>& spans, double top, double bottom);

// The rows to build with the page scrolled to `offset` in a view `screen` high: the built ones
// (`current`) while they cover half a screen above and a screen and a half below what is visible,
// else a screen and a half above to two and a half below. A page that became shorter than where
// it stood shows its end.
std::pair<int, int> pageRowsToBuild(const std::vector<std::pair<double, double>>& spans, double offset, double screen,
                                    std::pair<int, int> current);

}  // namespace varnu
