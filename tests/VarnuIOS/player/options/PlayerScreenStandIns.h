#pragma once
// What the weak stand-ins of the other areas' screen operations recorded (seeks, reports, toasts,
// auto-hide restarts, episode and version switches), in order.
#include <string>
#include <vector>

namespace varnu::testing {
std::vector<std::string>& standInJournal();
}
