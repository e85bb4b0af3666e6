#pragma once
// Whole media files as packet lists for the remux suites: read every packet of an ffmpeg-made file,
// change payloads or timestamps the way a broken file would carry them, and write them back through
// libavformat with the same streams. Plain values; FFmpeg types stay in the .cpp.
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct AVCodecParameters;
struct AVPacket;

namespace varnu::testing {

struct FilePacket {
    int streamIndex = 0;
    std::int64_t pts = 0;
    std::int64_t dts = 0;
    std::int64_t duration = 0;
    bool keyframe = false;
    std::vector<std::uint8_t> data;
};

// The packet's stream, timestamps, key flag and payload, copied.
FilePacket filePacketOf(const AVPacket& packet);

struct FileStream {
    std::shared_ptr<AVCodecParameters> parameters;  // a copy
    int timeBaseNum = 1, timeBaseDen = 1;
    std::int64_t startTime = 0;
    std::int64_t firstIndexTimestamp = 0;  // AV_NOPTS_VALUE without index entries
    std::optional<std::array<std::uint8_t, 8>> doviRecord;
    bool isVideo = false;
};

struct PacketFile {
    std::string formatName;
    std::vector<FileStream> streams;
    std::vector<FilePacket> packets;  // in file order

    int videoStream() const;
    std::vector<FilePacket> packetsOf(int stream) const;
};

PacketFile readPacketFile(const std::filesystem::path& path);
// Writes `file` with the named muxer ("mp4", "matroska", "mpegts"); each stream keeps its parameters
// (and Dolby Vision record) and time base. Throws std::runtime_error on a muxer failure.
void writePacketFile(const std::filesystem::path& path, const std::string& muxer, const PacketFile& file);

// "ffmpeg -v error -i <path> -f null -": true when it exits 0 and prints nothing; `errors` gets the text.
bool decodesWithoutErrors(const std::filesystem::path& path, std::string* errors = nullptr);

// Length-prefixed (4 bytes) and Annex-B payloads from NAL units, and back.
std::vector<std::uint8_t> lengthPrefixed(const std::vector<std::vector<std::uint8_t>>& units);
std::vector<std::uint8_t> annexB(const std::vector<std::vector<std::uint8_t>>& units);
std::vector<std::vector<std::uint8_t>> unitsOfLengthPrefixed(const std::vector<std::uint8_t>& payload);

}  // namespace varnu::testing
