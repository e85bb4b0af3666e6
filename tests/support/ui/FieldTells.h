#pragma once
// Counts what the published fields a test watches tell after it starts watching them (the value a
// new subscriber is given at once is not counted): the suites that check a step tells a screen
// only of what it changed read which fields told, and how often.
#include <map>
#include <string>
#include <vector>

#include "Platform/Combine/Published.h"

namespace varnu::testing {

class FieldTells {
public:
    template <class T>
    void watch(const std::string& name, const platform::Published<T>& field) {
        watches_.push_back(field.publisher().dropFirst().sink([this, name](const T&) { ++counts_[name]; }));
    }
    // How many times each watched field told since it was watched or since clear(); a field that
    // told nothing is absent.
    const std::map<std::string, int>& counts() const { return counts_; }
    void clear() { counts_.clear(); }

private:
    std::map<std::string, int> counts_;
    std::vector<platform::AnyCancellable> watches_;
};

}  // namespace varnu::testing
