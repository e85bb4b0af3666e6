/*
 * Finds the run of rows near the visible part of a page by binary search, and keeps the run
 * already built for as long as it still covers the nearer surroundings.
 */
#include "VarnuIOS/watch/views/PageRowWindow.h"

#include <algorithm>

namespace varnu {

// Needs spans in page order, as both searches rely on it. Edges that touch count: rows 0–100,
// 110–210 and 220–320 asked for 100 to 215 give {0, 1}. Asked for 102 to 108, inside a gap, they
// give {0, -1}.
std::pair<int, int> pageRowsWithin(const std::vector<std::pair<double, double>>& spans, double top, double bottom) {
    auto first = std::lower_bound(spans.begin(), spans.end(), top,
                                  [](const std::pair<double, double>& span, double y) { return span.second < y; });
    auto last = std::upper_bound(spans.begin(), spans.end(), bottom,
                                 [](double y, const std::pair<double, double>& span) { return y < span.first; });
    if (first >= last) return {0, -1};
    return {static_cast<int>(first - spans.begin()), static_cast<int>(last - spans.begin()) - 1};
}

std::pair<int, int> pageRowsToBuild(const std::vector<std::pair<double, double>>& spans, double offset, double screen,
                                    std::pair<int, int> current) {
    // With the last row ending at 1000 and a screen of 800, an offset of 1500 is taken as 200.
    if (!spans.empty() && offset > spans.back().second) offset = std::max(0.0, spans.back().second - screen);
    const auto needed = pageRowsWithin(spans, offset - screen / 2, offset + 1.5 * screen);
    const bool built = current.first >= 0 && current.second >= current.first;
    if (built && needed.second >= needed.first && needed.first >= current.first && needed.second <= current.second)
        return current;
    // Built one screen further each way than needed, so small scrolls change nothing. At offset
    // 1000 and screen 800 the need is 600 to 2200, and the build spans -200 to 3000.
    return pageRowsWithin(spans, offset - 1.5 * screen, offset + 2.5 * screen);
}

}  // namespace varnu
