/*
 * Routes log lines through one process-wide sink slot. A logger copies the shared pointer out
 * under the slot's lock, then queries and writes to that sink with the lock released, so slow
 * output does not hold up a sink swap, and a replaced sink lives until calls already using it
 * return.
 */
#include "HalvexEngine/log/SystemLogger.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

namespace halvex {
namespace {

// Standard error stands in for the system log on Linux: one line per message,
// "<subsystem> [<category>] <text>"; debug lines only when HALVEX_LOG_DEBUG=1.
class StderrSink final : public SystemLogSink {
public:
    StderrSink() {
        // Read once per sink, so a later change of the variable takes effect only when another
        // StderrSink is built.
        const char* flag = std::getenv("HALVEX_LOG_DEBUG");
        debugEnabled_ = flag && std::strcmp(flag, "1") == 0;
    }
    bool isEnabled(std::string_view, std::string_view, SystemLogType type) override {
        return type == SystemLogType::defaultType || debugEnabled_;
    }
    void write(std::string_view subsystem, std::string_view category, SystemLogType type,
               std::string_view text) override {
        std::string line;
        // The 16 spare bytes cover the fixed text: at most 2 + 9 + 1 = 12 with the debug marker.
        line.reserve(subsystem.size() + category.size() + text.size() + 16);
        line.append(subsystem).append(" [").append(category).append(type == SystemLogType::debug ? "] debug: " : "] ");
        line.append(text).push_back('\n');
        // Taken only after the line is complete; one locked fwrite keeps lines from different
        // threads from mixing.
        std::lock_guard<std::mutex> guard(writeLock_);
        std::fwrite(line.data(), 1, line.size(), stderr);
    }

private:
    bool debugEnabled_ = false;
    std::mutex writeLock_;
};

// Never destroyed: a thread that lives as long as the process may write a line while it exits.
std::mutex& sinkLock() {
    static auto* lock = new std::mutex();
    return *lock;
}

// Returns a bare reference, so callers hold sinkLock() for as long as they use it.
std::shared_ptr<SystemLogSink>& sinkSlot() {
    static auto* slot = new std::shared_ptr<SystemLogSink>(std::make_shared<StderrSink>());
    return *slot;
}

std::shared_ptr<SystemLogSink> currentSink() {
    std::lock_guard<std::mutex> guard(sinkLock());
    return sinkSlot();
}

}  // namespace

SystemLogger::SystemLogger(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

bool SystemLogger::isEnabled(SystemLogType type) const {
    return currentSink()->isEnabled(subsystem_, category_, type);
}

void SystemLogger::log(SystemLogType type, std::string_view text) const {
    // One copy serves both calls, so a swap in between cannot send the line to a sink that was not
    // asked.
    auto sink = currentSink();
    if (sink->isEnabled(subsystem_, category_, type)) sink->write(subsystem_, category_, type, text);
}

std::shared_ptr<SystemLogSink> SystemLogger::setSink(std::shared_ptr<SystemLogSink> sink) {
    if (!sink) sink = std::make_shared<StderrSink>();
    std::lock_guard<std::mutex> guard(sinkLock());
    return std::exchange(sinkSlot(), std::move(sink));
}

}  // namespace halvex
