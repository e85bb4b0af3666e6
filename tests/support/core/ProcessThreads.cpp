/*
 * Lists the calling process's threads by walking the kernel's per-task directories and reading the
 * first line of each one's comm file.
 */
#include "tests/support/core/ProcessThreads.h"

#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>

namespace varnu::testing {

std::vector<std::string> processThreadNames() {
    std::vector<std::string> names;
    std::error_code error;
    // A failed open or step sets error and ends the walk without throwing, keeping the names read
    // so far.
    for (auto it = std::filesystem::directory_iterator("/proc/self/task", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        std::ifstream comm(it->path() / "comm");
        std::string name;
        std::getline(comm, name);
        names.push_back(std::move(name));
    }
    return names;
}

}  // namespace varnu::testing
