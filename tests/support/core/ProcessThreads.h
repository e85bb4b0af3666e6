#pragma once
// The threads of the test's own process as the kernel lists them (/proc/self/task), for the suites
// that check what a component starts and leaves running.
#include <string>
#include <vector>

namespace varnu::testing {

// The name of each thread of this process (cut at 15 characters by the kernel), in no order; a
// thread that ends while the list is read may stand in it with an empty name.
std::vector<std::string> processThreadNames();

}  // namespace varnu::testing
