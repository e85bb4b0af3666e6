#pragma once
// Compares, once per process, the majors of the FFmpeg libraries actually loaded with the majors
// of the headers the engine was built with, and writes one summary line or an ERROR paragraph to
// the engine log. A namespace: no instances; every call is thread-safe.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace halvex {

class FFmpegRuntimeCheck {
public:
    struct Library {
        std::string name;
        std::uint32_t compiledMajor = 0;   // from the headers we build with (LIBAVCODEC_VERSION_MAJOR, ...)
        std::uint32_t loadedVersion = 0;   // packed: major << 16 | minor << 8 | micro
        bool operator==(const Library&) const = default;

        // "libavcodec 59.37.100", plus ", NOT the <major>.x this engine was built against" on a mismatch.
        std::string summary() const;
    };

    // libavcodec, libavformat, libavutil, libswresample, asked afresh on each call.
    static std::vector<Library> libraries();
    static std::string versionString(std::uint32_t packed);
    static std::string libavcodecSummary();
    // Nothing when every loaded major equals its compiled major; otherwise the ERROR paragraph.
    static std::optional<std::string> mismatchMessage(const std::vector<Library>& libraries,
                                                      const std::optional<std::string>& configuration);
    // The ERROR paragraph on a mismatch, else the four summaries joined with ", ".
    static std::string report();
    // Emits "[FFmpeg] " + report() (category engine, level info) the first time it is called in
    // the process; later calls do nothing.
    static void reportOnce();

    FFmpegRuntimeCheck() = delete;
};

}  // namespace halvex
