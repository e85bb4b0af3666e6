#pragma once
// Our stand-in for the platform's unified system log: per-category loggers with two message types
// (default and debug). Lines go to a process-wide sink: standard error by default, with debug lines
// enabled only when HALVEX_LOG_DEBUG=1 or a sink says so. Tests install a capturing sink.
// Thread-safe: loggers are immutable, the sink is swapped under a lock.
#include <memory>
#include <string>
#include <string_view>

namespace halvex {

enum class SystemLogType { defaultType, debug };

// Where system-log lines end up. Implementations must be safe to call from any thread.
class SystemLogSink {
public:
    virtual ~SystemLogSink() = default;
    virtual bool isEnabled(std::string_view subsystem, std::string_view category, SystemLogType type) = 0;
    virtual void write(std::string_view subsystem, std::string_view category, SystemLogType type,
                       std::string_view text) = 0;
};

class SystemLogger {
public:
    SystemLogger(std::string subsystem, std::string category);

    bool isEnabled(SystemLogType type) const;
    // Writes one line when the type is enabled; the text is written as it stands ("public").
    void log(SystemLogType type, std::string_view text) const;

    const std::string& subsystem() const { return subsystem_; }
    const std::string& category() const { return category_; }

    // Replaces the process-wide sink; nullptr restores the standard-error sink. Returns the old one.
    static std::shared_ptr<SystemLogSink> setSink(std::shared_ptr<SystemLogSink> sink);

private:
    std::string subsystem_;
    std::string category_;
};

}  // namespace halvex
