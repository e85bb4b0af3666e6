#pragma once
// Helpers of the demuxer suites: a fixture served by a loopback origin with byte ranges, ffprobe's
// view of a file, the first video packet after a seek, and an IOReader whose answers a test scripts.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "HalvexEngine/decode/Demuxer.h"
#include "HalvexEngine/io/IOReader.h"
#include "tests/support/http/LoopbackHTTPServer.h"

namespace halvex::testing {

// Serves `file` at `path` with ranges (HEAD and GET) and returns its URL.
std::string serveFile(varnu::testing::LoopbackHTTPServer& server, const std::string& path,
                      const std::filesystem::path& file);

// One stream as ffprobe reports it (-show_streams -show_format, JSON).
struct ProbedStream {
    int index = 0;
    std::string codecType;  // "video", "audio", "subtitle", "attachment", "data"
    std::string codecName;
    int channels = 0;
    int width = 0;
    int height = 0;
    std::string fieldOrder;
    std::string colorTransfer;
    std::optional<std::string> language;
    std::optional<std::string> title;
    bool isDefault = false;
    bool isForced = false;
    bool isComment = false;
    bool isHearingImpaired = false;
};
struct ProbedFile {
    std::string formatName;
    double durationSeconds = 0;
    std::vector<ProbedStream> streams;
    std::map<std::string, std::string> formatTags;
};
ProbedFile ffprobe(const std::filesystem::path& file);

// The name of the decoder FFmpeg picks for ffprobe's codec name ("mp3" -> "mp3float").
std::string decoderName(const std::string& codecName);

// Reads packets until one of `streamIndex` comes; nothing at the end.
struct FirstPacket {
    double seconds = 0;  // PTS (else DTS) in seconds
    bool keyframe = false;
};
std::optional<FirstPacket> firstPacketOf(Demuxer& demuxer, int streamIndex);

// The file's bytes.
std::vector<std::uint8_t> fileBytes(const std::filesystem::path& file);

// An IOReader over bytes whose seek answers, read results and position report a test can replace.
class ScriptedReader final : public IOReader {
public:
    explicit ScriptedReader(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

    std::int32_t read(std::uint8_t* buffer, std::int32_t size) override;
    std::int64_t seek(std::int64_t offset, std::int32_t whence) override;
    void close() override { closed = true; }
    void cancel() override { cancelled = true; }
    bool discImageProbeEnabled() const override { return discProbe; }

    // Replacements; empty: the plain behaviour over the bytes.
    std::function<std::int64_t(std::int64_t offset, std::int32_t whence)> seekAnswer;
    std::function<std::int32_t()> readAnswer;
    bool discProbe = true;
    bool closed = false;
    std::atomic<bool> cancelled{false};
    std::int64_t position = 0;
    std::vector<std::pair<std::int64_t, std::int32_t>> seeks;  // every seek asked

private:
    std::vector<std::uint8_t> bytes_;
};

}  // namespace halvex::testing
