#pragma once
// The saved site pages of fixtures/ (list, detail, login, empty and odd-markup pages with their
// golden records), read from the source tree (VARNU_SOURCE_DIR, else the working directory).
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "tests/support/core/TestEnvironment.h"

namespace varnu::testing {

inline std::filesystem::path siteFixturePath(const std::string& name) {
    return sourceDirectory() / "tests/VarnuIOS/site/fixtures" / name;
}

// The bytes of a fixture; a missing file stops the test (an empty page would pass for one).
inline std::string siteFixture(const std::string& name) {
    const auto path = siteFixturePath(name);
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("missing fixture " + path.string() +
                                 " (run from the source tree or set VARNU_SOURCE_DIR)");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace varnu::testing
