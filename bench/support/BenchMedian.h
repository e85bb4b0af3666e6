#pragma once
// The median of a benchmark's timings (the upper middle value of an even count); 0 when empty.
#include <algorithm>
#include <vector>

namespace varnu::bench {

inline double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace varnu::bench
