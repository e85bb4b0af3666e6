#pragma once
// A diagnostic tool: opens a source with the demuxer and the open profile one of the engine's
// readers uses ("playback" as the remux pump, "restartReopen" as a session's reopen after a
// restart, "stillExtraction" as the still-frame extractor), optionally seeks, reads video packets
// through the same H.264 timestamp-repair stage, and reports the video stream's time base and frame
// rates, the open and seek times, the packet timestamps (keyframes, missing timestamps,
// non-monotonic decode times, histograms of decode-time steps and durations) and the first packets
// one by one. The report is returned, not logged. Blocks the calling thread for the whole run; call
// it off the main thread.
#include <exception>
#include <string>

#include "Platform/Foundation/URL.h"

namespace halvex {

class PacketTimingProbe {
public:
    class ProbeError : public std::exception {
    public:
        enum class Kind { unknownProfile, noVideoStream };
        static ProbeError unknownProfile(std::string name);
        static ProbeError noVideoStream();
        Kind kind() const { return kind_; }
        const std::string& profileName() const { return name_; }
        // "unknown profile '<name>' (expected playback | restartReopen | stillExtraction)",
        // "source has no video stream".
        const std::string& description() const { return description_; }
        const char* what() const noexcept override { return description_.c_str(); }

    private:
        ProbeError(Kind kind, std::string name, std::string description)
            : kind_(kind), name_(std::move(name)), description_(std::move(description)) {}
        Kind kind_;
        std::string name_;
        std::string description_;
    };

    // Throws ProbeError::unknownProfile before opening anything, the demuxer's error when the open
    // fails, ProbeError::noVideoStream without a video stream. Seeks only when seekSeconds > 0.
    static std::string run(const platform::URL& url, double seekSeconds, int packetCount,
                           const std::string& profileName, int sampleLines);

    PacketTimingProbe() = delete;
};

}  // namespace halvex
