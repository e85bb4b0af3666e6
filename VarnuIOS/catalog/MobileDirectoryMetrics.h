#pragma once
// MobileDirectoryMetrics: what a directory installation costs the device (how long it took, how
// smooth the main display stayed, how much memory the app held), the portal requests of the
// directory phases and the duration of the last local read of a work, kept in one small JSON report
// rewritten after every change ("Varnu/mobile-directory-metrics/latest.json" in Application
// Support, pretty-printed with sorted keys). It stays on the device for diagnosis by hand; nothing
// reads it back. Best effort: file failures are ignored and never affect an installation.
//
// Main executor only: the install pipeline begins and finishes measurements, the portal request
// routine counts requests there, and the display link ticks there once per frame of the main
// display (here a frame timer on the main executor, so a stalled main executor shows as a gap).
// One app-wide instance (shared()); tests make their own with a scratch report file, a manual clock
// and their own frame source.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Foundation/JSON.h"

namespace platform {
class Clock;
}

namespace varnu {

class MobileDirectoryMetrics {
public:
    // A running source of display frames; destroying it or invalidate() stops the calls.
    class FrameLink {
    public:
        virtual ~FrameLink() = default;
        virtual void invalidate() = 0;
    };
    // Starts a link that calls `tick` on the main executor once per frame with the frame's
    // timestamp (seconds on the uptime clock).
    using FrameLinkFactory = std::function<std::unique_ptr<FrameLink>(std::function<void(double timestamp)> tick)>;

    struct Environment {
        std::optional<std::filesystem::path> reportFile;  // none: the app's report file
        platform::Clock* clock = nullptr;                 // none: the system clock
        FrameLinkFactory makeFrameLink;                   // none: a 60 Hz frame timer on the main executor
        std::function<std::optional<std::uint64_t>()> residentMemory;  // none: the process's resident bytes
    };

    static MobileDirectoryMetrics& shared();
    MobileDirectoryMetrics();
    explicit MobileDirectoryMetrics(Environment environment);
    ~MobileDirectoryMetrics();
    MobileDirectoryMetrics(const MobileDirectoryMetrics&) = delete;
    MobileDirectoryMetrics& operator=(const MobileDirectoryMetrics&) = delete;

    // Ends a running measurement as "superseded", then measures the installation of a manifest.
    void begin(const std::string& directoryVersion, std::int64_t works, std::int64_t resources);
    // Ends the running measurement with `status` ("complete", "failed", "cancelled", "paused",
    // "superseded", "scope-reset") and writes the report; nothing without a measurement.
    void finish(const std::string& status);
    // One frame of the main display.
    void tick(double timestamp);
    // Counts a portal request of the directory phases ("summary-detail", "directory-manifest",
    // "directory-chunk", "directory-delta") for the life of the process.
    void recordRequest(const std::string& kind);
    void recordLocalRead(double milliseconds, bool fresh);

    bool isMeasuring() const { return link_ != nullptr; }
    const platform::JSON& report() const { return *report_; }
    const std::filesystem::path& reportFile() const { return reportFile_; }

private:
    void writeReport();
    void sampleMemory();

    Environment environment_;
    std::filesystem::path reportFile_;
    platform::Clock* clock_;
    std::unique_ptr<FrameLink> link_;
    double previous_ = 0;
    double started_ = 0;  // wall-clock seconds
    double frameGap_ = 0;
    std::uint64_t peakMemory_ = 0;
    std::int64_t frames_ = 0;
    std::unique_ptr<platform::JSON> report_;
    std::map<std::string, std::int64_t> requests_;
};

}  // namespace varnu
