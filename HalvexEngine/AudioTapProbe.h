#pragma once
// Records what the audio tap would deliver for a source into a WAV file (mono, 48 kHz, 32-bit
// float) and answers with a one-line report, without a player on screen: `run` over a remux
// session's stored segments (the loopback route's source), `runSoftware` through a whole engine on
// the software route with a real tap installed, `runRemote` over a remote HLS playlist (the remote
// bypass's source). A diagnostics tool: `run` and `runRemote` block the calling thread for up to
// three times the duration; `runSoftware` runs on the main executor.
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/URL.h"

namespace halvex {

class AudioTapProbe {
public:
    class ProbeError : public std::exception {
    public:
        enum class Kind { wavWriteFailed, notSoftwareRouted, noCacheOrProvider, noInitSegment, invalidDuration };
        static ProbeError wavWriteFailed(const std::string& path) { return {Kind::wavWriteFailed, path}; }
        static ProbeError notSoftwareRouted(const std::string& backend) { return {Kind::notSoftwareRouted, backend}; }
        static ProbeError noCacheOrProvider() { return {Kind::noCacheOrProvider, {}}; }
        static ProbeError noInitSegment() { return {Kind::noInitSegment, {}}; }
        // A duration that is negative, not finite or too long to wait for.
        static ProbeError invalidDuration() { return {Kind::invalidDuration, {}}; }
        Kind kind() const { return kind_; }
        const std::string& description() const { return text_; }
        const std::string& errorDescription() const { return text_; }
        const char* what() const noexcept override { return text_.c_str(); }

    private:
        ProbeError(Kind kind, const std::string& detail);
        Kind kind_;
        std::string text_;
    };

    struct SoftwareTapReport {
        int buffers = 0;
        double pcmSeconds = 0;  // samples written / 48000
        int discontinuities = 0;
        std::optional<double> firstSource;
        double lastSource = 0;
        float peak = 0;  // the largest absolute sample written
        std::string outPath;
        // Something audible came.
        bool delivered() const { return buffers > 0 && peak > 0.0001f; }
        std::string description() const;
    };

    // A remux session on the URL (no headers, 10 forward segments) and the loopback reader over its
    // cache. Throws ProbeError or the session's start error.
    static std::string run(const platform::URL& url, double durationSeconds, const std::string& outPath);
    // A whole engine loading the URL with the default options; the source must take the software
    // route. Throws ProbeError or the error of the load.
    static platform::Task<SoftwareTapReport> runSoftware(platform::URL url, double durationSeconds,
                                                         std::string outPath);
    // The HLS tap reader on the remote playlist (no headers). Throws ProbeError.
    static std::string runRemote(const platform::URL& url, double durationSeconds, const std::string& outPath);

    // Writes the samples as a RIFF/WAVE file of 32-bit float mono, replacing an existing file; false
    // on a write error or when the sizes do not fit the format's 32-bit fields.
    static bool writeWAV(const std::vector<float>& samples, int sampleRate, const std::string& path);

    // What the readers of `run` and `runRemote` deliver into.
    class Sink;

    AudioTapProbe() = delete;
};

}  // namespace halvex
