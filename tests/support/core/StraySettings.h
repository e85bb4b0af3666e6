#pragma once
// What the app stored in the process's own settings (UserDefaults::standard()) in place of the
// settings a test lent it. That store is made once per process, in the home of the test that first
// touched it, and that home is removed when its test ends: what the app stores there in a later
// test goes into a removed folder, and what one test stored is seen by the next. A fixture's end
// calls this and fails the test on what it names; the store is emptied again for the next test.
#include <string>
#include <vector>

#include "Platform/Foundation/UserDefaults.h"

namespace varnu::testing {

inline std::vector<std::string> takeStraySettings() {
    platform::UserDefaults& process = platform::UserDefaults::standard();
    std::vector<std::string> keys = process.allKeys();
    for (const auto& key : keys) process.removeObject(key);
    return keys;
}

}  // namespace varnu::testing
