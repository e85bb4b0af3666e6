/*
 * Supplies the demuxer suites with inputs and with answers to compare against: a file routed on a
 * loopback server, ffprobe's JSON turned into plain structs, and the first packet of a stream.
 * ScriptedReader serves bytes from memory, with read and seek sharing one position. A scripted
 * answer replaces the whole call, so the position then moves only if the script moves it.
 */
#include "tests/HalvexEngine/decode/DemuxerTestSupport.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "tests/support/core/Process.h"
#include "tests/support/core/TestEnvironment.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace halvex::testing {

using varnu::testing::LoopbackContent;
using varnu::testing::LoopbackRequest;
using varnu::testing::LoopbackResponse;

std::string serveFile(varnu::testing::LoopbackHTTPServer& server, const std::string& path,
                      const std::filesystem::path& file) {
    auto content = LoopbackContent::file(file.string());
    // The handler holds its own copy of `content`, because it runs for requests that arrive after
    // this function has returned.
    server.route(path, [content](const LoopbackRequest& request) {
        return LoopbackResponse::rangedContent(request, content);
    });
    return server.url(path);
}

// Throws when ffprobe exits with an error, so a test never compares against a half-filled result.
// Keys that ffprobe leaves out take the defaults given to value().
ProbedFile ffprobe(const std::filesystem::path& file) {
    const auto result = varnu::testing::runProcess(
        {"ffprobe", "-v", "error", "-print_format", "json", "-show_streams", "-show_format", file.string()});
    if (result.exitCode != 0) throw std::runtime_error("ffprobe failed on " + file.string());
    const auto json = nlohmann::json::parse(result.output);
    ProbedFile probed;
    probed.formatName = json["format"].value("format_name", "");
    // ffprobe writes the duration as a JSON string, hence the parse; a file without one gets 0.
    probed.durationSeconds = std::stod(json["format"].value("duration", "0"));
    if (json["format"].contains("tags")) {
        for (const auto& [key, value] : json["format"]["tags"].items())
            probed.formatTags[key] = value.get<std::string>();
    }
    for (const auto& s : json["streams"]) {
        ProbedStream stream;
        stream.index = s.value("index", 0);
        stream.codecType = s.value("codec_type", "");
        stream.codecName = s.value("codec_name", "");
        stream.channels = s.value("channels", 0);
        stream.width = s.value("width", 0);
        stream.height = s.value("height", 0);
        stream.fieldOrder = s.value("field_order", "");
        stream.colorTransfer = s.value("color_transfer", "");
        if (s.contains("tags")) {
            for (const auto& [key, value] : s["tags"].items()) {
                // Containers differ in the case of their tag keys, so "LANGUAGE" and "language"
                // must both match. The key is lowered in a copy, and the value keeps its case.
                std::string lower = key;
                std::transform(lower.begin(), lower.end(), lower.begin(),
                               [](unsigned char c) { return std::tolower(c); });
                if (lower == "language") stream.language = value.get<std::string>();
                if (lower == "title") stream.title = value.get<std::string>();
            }
        }
        if (s.contains("disposition")) {
            const auto& d = s["disposition"];
            stream.isDefault = d.value("default", 0) != 0;
            stream.isForced = d.value("forced", 0) != 0;
            stream.isComment = d.value("comment", 0) != 0;
            stream.isHearingImpaired = d.value("hearing_impaired", 0) != 0;
        }
        probed.streams.push_back(std::move(stream));
    }
    return probed;
}

// Falls back to the name it was given when FFmpeg does not know the codec or has no decoder for
// it.
std::string decoderName(const std::string& codecName) {
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get_by_name(codecName.c_str());
    if (!descriptor) return codecName;
    const AVCodec* decoder = avcodec_find_decoder(descriptor->id);
    return decoder ? decoder->name : codecName;
}

// Packets of other streams are consumed and dropped on the way, so later reads go on after the
// packet found here.
std::optional<FirstPacket> firstPacketOf(Demuxer& demuxer, int streamIndex) {
    while (true) {
        PacketHandle packet = demuxer.readRepairedPacket();
        if (!packet) return std::nullopt;
        if (packet->stream_index != streamIndex) continue;
        const AVStream* stream = demuxer.stream(streamIndex);
        // The timestamp is in ticks of the stream's time base: 126000 at 1/90000 gives 1.4
        // seconds.
        const std::int64_t timestamp = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        return FirstPacket{static_cast<double>(timestamp) * av_q2d(stream->time_base),
                           (packet->flags & AV_PKT_FLAG_KEY) != 0};
    }
}

std::vector<std::uint8_t> fileBytes(const std::filesystem::path& file) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) return {};  // a missing file reads as empty
    return varnu::testing::readFileBytes(file);
}

std::int32_t ScriptedReader::read(std::uint8_t* buffer, std::int32_t size) {
    if (readAnswer) return readAnswer();
    // Bad arguments give -1 and the end of the bytes gives 0. With 10 bytes, position 8 and size
    // 4, two bytes are copied, and the next call returns 0.
    if (!buffer || size < 1) return -1;
    if (position >= static_cast<std::int64_t>(bytes_.size())) return 0;
    const auto count = std::min<std::int64_t>(size, static_cast<std::int64_t>(bytes_.size()) - position);
    std::memcpy(buffer, bytes_.data() + position, static_cast<std::size_t>(count));
    position += count;
    return static_cast<std::int32_t>(count);
}

std::int64_t ScriptedReader::seek(std::int64_t offset, std::int32_t whence) {
    // Recorded before any scripted answer, so the list also holds requests that the script
    // refuses.
    seeks.emplace_back(offset, whence);
    if (seekAnswer) return seekAnswer(offset, whence);
    const auto size = static_cast<std::int64_t>(bytes_.size());
    std::int64_t target = 0;
    switch (whence) {
        // Reports the length and leaves the position alone.
        case seekSize: return size;
        case seekSet: target = offset; break;
        case seekCur: target = position + offset; break;
        case seekEnd: target = size + offset; break;
        default: return -1;
    }
    // Only targets before the start are refused. One past the end is accepted, and the next plain
    // read there returns 0. With 10 bytes, seekEnd and -4 lead to position 6.
    if (target < 0) return -1;
    position = target;
    return position;
}

}  // namespace halvex::testing
