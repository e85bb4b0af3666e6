#pragma once
// Shared pieces of the decode suites: opening fixtures, reading a stream's packets, recording the
// engine log, and the fixtures built from their syntax (an H.264 stream with A/53 caption SEI
// messages, E-AC-3 with the JOC flag set).
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "HalvexEngine/decode/Demuxer.h"
#include "HalvexEngine/log/EngineLog.h"

namespace halvex::testing {

std::unique_ptr<Demuxer> openFile(const std::filesystem::path& path);
// Every packet of stream `index` (all streams for -1), in file order.
std::vector<PacketHandle> packetsOf(Demuxer& demuxer, int index);
// A copy of a packet with other bytes (same timing and flags).
PacketHandle withBytes(const AVPacket& packet, const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> bytesOf(const AVPacket& packet);

// Records every engine log line while alive and restores the previous handler.
class LogLines {
public:
    LogLines();
    ~LogLines();
    std::vector<std::string> lines() const;
    long count(const std::string& prefix) const;

private:
    EngineLog::Handler previous_;
    mutable std::mutex lock_;
    std::shared_ptr<std::vector<std::string>> lines_;
};

// 10 pictures of solid white, 320x240 at 25 fps, no B-frames, coded losslessly: H.264 8-bit (Annex B
// in MPEG-TS) and HEVC Main 10 (MP4, hvcC).
std::filesystem::path whiteH264();
std::filesystem::path whiteHEVC10();
// 1080p sources for the benchmarks live in the bench; the suites stay small.

// 2 s of 320x240 H.264 (no B-frames, Annex B) whose pictures carry A/53 caption SEI messages with
// the CEA-608 field-1 pairs `pairs` (one pair per picture, then padding), in MPEG-TS.
std::filesystem::path captionedH264(const std::string& name,
                                    const std::vector<std::pair<std::uint8_t, std::uint8_t>>& pairs);

// 1 s of 5.1 E-AC-3 at 48 kHz as a raw .eac3 stream, and the same frames with the JOC flag
// (flag_ec3_extension_type_a) written into every frame's additional bitstream information.
std::filesystem::path eac3Plain();
std::filesystem::path eac3WithJOC();

}  // namespace halvex::testing
