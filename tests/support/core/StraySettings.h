#pragma once
// What the app stored in the process's own settings (UserDefaults::standard()) in place of the
// settings a test lent it. That store is made once per process, in the home of the test that first
// touched it, and that home is removed when its test ends: what the app stores there in a later
// test goes into a removed folder, and what one test stored is seen by the next. A fixture makes
// one as its test starts (once its home is set) and, at its end, fails the test on what take()
// names. Only keys that came during the test are named and removed again: what the store held
// before (a developer's own settings, when it lies in the real home) is left as it is.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Platform/Foundation/UserDefaults.h"

namespace varnu::testing {

class StraySettings {
public:
    StraySettings() : before_(platform::UserDefaults::standard().allKeys()) {}

    // The keys stored in the process's settings since the test started; removed again.
    std::vector<std::string> take() {
        platform::UserDefaults& process = platform::UserDefaults::standard();
        std::vector<std::string> stray;
        for (const auto& key : process.allKeys()) {
            if (std::find(before_.begin(), before_.end(), key) != before_.end()) continue;
            stray.push_back(key);
            process.removeObject(key);
        }
        return stray;
    }

    // Fails the test on each key take() names.
    void failOnEach() {
        for (const auto& key : take())
            ADD_FAILURE() << "the app stored \"" << key << "\" in the process's own settings, not in the app's";
    }

private:
    std::vector<std::string> before_;
};

}  // namespace varnu::testing
