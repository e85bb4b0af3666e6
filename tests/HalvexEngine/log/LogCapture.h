/*
 * Records log output on two paths side by side: handler lines through handled(), and system-log
 * lines with category and type through sink().snapshot(). Both stores are guarded by a mutex and
 * read back as copies, so a test can look at them while other threads log. Nested captures must
 * end in reverse order, since each puts back what it found.
 */
#pragma once
// Test helper: installs an EngineLog handler and a system-log sink that record every line, and
// restores the previous ones when it goes out of scope.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "HalvexEngine/log/EngineLog.h"
#include "HalvexEngine/log/SystemLogger.h"

namespace halvex::testing {

struct SystemLine {
    std::string category;
    SystemLogType type;
    std::string text;
};

class CapturingSink final : public SystemLogSink {
public:
    bool debugEnabled = true;
    // Lines of the default type are always accepted; clearing debugEnabled turns off the other
    // types.
    bool isEnabled(std::string_view, std::string_view, SystemLogType type) override {
        return type == SystemLogType::defaultType || debugEnabled;
    }
    void write(std::string_view, std::string_view category, SystemLogType type, std::string_view text) override {
        std::lock_guard<std::mutex> guard(lock);
        lines.push_back({std::string(category), type, std::string(text)});
    }
    std::vector<SystemLine> snapshot() {
        std::lock_guard<std::mutex> guard(lock);
        return lines;
    }
    std::mutex lock;
    std::vector<SystemLine> lines;
};

class LogCapture {
public:
    LogCapture() : sink_(std::make_shared<CapturingSink>()) {
        previousSink_ = SystemLogger::setSink(sink_);
        previousHandler_ = EngineLog::handler();
        EngineLog::setHandler([this](const std::string& line) {
            std::lock_guard<std::mutex> guard(lock_);
            handled_.push_back(line);
        });
    }
    // The handler holds a pointer to this object, so it has to be replaced before the members are
    // destroyed.
    ~LogCapture() {
        EngineLog::setHandler(previousHandler_);
        SystemLogger::setSink(previousSink_);
    }
    std::vector<std::string> handled() {
        std::lock_guard<std::mutex> guard(lock_);
        return handled_;
    }
    CapturingSink& sink() { return *sink_; }

private:
    std::shared_ptr<CapturingSink> sink_;
    std::shared_ptr<SystemLogSink> previousSink_;
    EngineLog::Handler previousHandler_;
    std::mutex lock_;
    std::vector<std::string> handled_;
};

}  // namespace halvex::testing
