#pragma once
// Installs an engine log handler for its lifetime and keeps every line, for suites that assert on
// what the engine logged. Header-only; the suite links the engine's log library (halvex_log).
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "HalvexEngine/log/EngineLog.h"

namespace varnu::testing {

class EngineLogCapture {
public:
    EngineLogCapture() {
        halvex::EngineLog::setHandler([this](const std::string& line) {
            std::lock_guard guard(mutex_);
            lines_.push_back(line);
        });
    }
    ~EngineLogCapture() { halvex::EngineLog::setHandler(nullptr); }
    EngineLogCapture(const EngineLogCapture&) = delete;
    EngineLogCapture& operator=(const EngineLogCapture&) = delete;

    std::vector<std::string> lines() const {
        std::lock_guard guard(mutex_);
        return lines_;
    }
    bool contains(const std::string& line) const {
        const auto all = lines();
        return std::find(all.begin(), all.end(), line) != all.end();
    }
    // Forgets the lines kept so far (a table of cases starts each case afresh).
    void clear() {
        std::lock_guard guard(mutex_);
        lines_.clear();
    }
    // Lines that contain `fragment`.
    int count(const std::string& fragment) const {
        const auto all = lines();
        return static_cast<int>(std::count_if(all.begin(), all.end(), [&](const std::string& line) {
            return line.find(fragment) != std::string::npos;
        }));
    }
    // The first line that contains `fragment`, or an empty one.
    std::string find(const std::string& fragment) const {
        const auto all = lines();
        const auto it = std::find_if(all.begin(), all.end(),
                                     [&](const std::string& line) { return line.find(fragment) != std::string::npos; });
        return it == all.end() ? std::string() : *it;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace varnu::testing
