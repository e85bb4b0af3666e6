/*
 * Finds out whether the FFmpeg libraries in the process have the major versions the engine was
 * compiled with. libraries() pairs each header constant with the version the loaded library
 * returns, mismatchMessage() turns differing majors into one paragraph, and report() falls back to
 * a plain list of versions when there are none. reportOnce() puts that text into the engine log.
 */
#include "HalvexEngine/log/FFmpegRuntimeCheck.h"

#include "HalvexEngine/log/EngineLog.h"
#include "HalvexEngine/log/RepairedUTF8.h"

#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libswresample/swresample.h>
}

namespace halvex {

// Major in the bits from 16 up, minor and micro in one byte each: 0x3B2564 gives "59.37.100".
std::string FFmpegRuntimeCheck::versionString(std::uint32_t packed) {
    return std::to_string(packed >> 16) + "." + std::to_string((packed >> 8) & 0xFF) + "." +
           std::to_string(packed & 0xFF);
}

std::string FFmpegRuntimeCheck::Library::summary() const {
    std::string out = name + " " + versionString(loadedVersion);
    if ((loadedVersion >> 16) != compiledMajor) {
        out += ", NOT the " + std::to_string(compiledMajor) + ".x this engine was built against";
    }
    return out;
}

std::vector<FFmpegRuntimeCheck::Library> FFmpegRuntimeCheck::libraries() {
    // The macros were fixed when this file was compiled, while the functions answer from the
    // library linked at run time; that is what makes a difference visible. libavcodec must stay
    // first, as libavcodecSummary takes the front entry.
    return {
        {"libavcodec", LIBAVCODEC_VERSION_MAJOR, avcodec_version()},
        {"libavformat", LIBAVFORMAT_VERSION_MAJOR, avformat_version()},
        {"libavutil", LIBAVUTIL_VERSION_MAJOR, avutil_version()},
        {"libswresample", LIBSWRESAMPLE_VERSION_MAJOR, swresample_version()},
    };
}

std::string FFmpegRuntimeCheck::libavcodecSummary() { return libraries().front().summary(); }

std::optional<std::string> FFmpegRuntimeCheck::mismatchMessage(const std::vector<Library>& libraries,
                                                               const std::optional<std::string>& configuration) {
    std::string descriptions;
    for (const auto& library : libraries) {
        // Only the major counts: compiled against 59, a loaded 59.40.0 passes and a loaded
        // 60.3.100 is listed.
        if ((library.loadedVersion >> 16) == library.compiledMajor) continue;
        if (!descriptions.empty()) descriptions += "; ";
        descriptions += library.name + " compiled against " + std::to_string(library.compiledMajor) +
                        ".x, loaded " + versionString(library.loadedVersion);
    }
    // No description means that no library differed, or that the list was empty.
    if (descriptions.empty()) return std::nullopt;
    std::string out =
        "ERROR: HalvexEngine is executing against a different FFmpeg than it was built against: ";
    out += descriptions;
    out += ". A second FFmpeg sorts ahead of HalvexEngine's frameworks in this executable's link ";
    out += "(a static archive force-loaded into the binary, or another dependency exporting the same ";
    out += "symbols, libVLC among them). `nm -m <executable> | grep _avcodec_find_encoder` names the ";
    out += "binary that wins and `otool -L <executable>` shows the order; link HalvexEngine's frameworks ";
    out += "first, or remove the second copy. Decoding, encoding and struct layouts are undefined past ";
    out += "this point, and any message about what this FFmpeg build contains describes that one, not ours.";
    if (configuration) out += " Loaded libavcodec configuration: " + *configuration;
    return out;
}

std::string FFmpegRuntimeCheck::report() {
    auto libs = libraries();
    std::optional<std::string> configuration;
    if (const char* text = avcodec_configuration()) {
        std::string candidate(text);
        // A configuration that is not valid UTF-8 is left out whole; the paragraph is then written
        // without its last sentence.
        if (detail::isValidUTF8(candidate)) configuration = std::move(candidate);
    }
    if (auto paragraph = mismatchMessage(libs, configuration)) return *paragraph;
    std::string out;
    for (const auto& library : libs) {
        if (!out.empty()) out += ", ";
        out += library.summary();
    }
    return out;
}

void FFmpegRuntimeCheck::reportOnce() {
    static std::once_flag once;
    // Threads that arrive during the first report wait here until its line has been emitted.
    std::call_once(once, [] {
        EngineLog::emit("[FFmpeg] " + report(), EngineLog::Category::engine, EngineLog::Level::info);
    });
}

}  // namespace halvex
