/*
 * Reads a media file into plain structs and writes such structs out through a chosen muxer, so a
 * test can change packets in between. Timestamps stay in the time base of the stream they were
 * read from until the writer converts them to the one the muxer settled on. A packet refers to its
 * stream by position in the stream list, so both lists must be changed together. Helpers split and
 * join the NAL units of a payload, and one runs the ffmpeg program to check that a file decodes.
 */
#include "tests/HalvexEngine/remux/repair/support/PacketFiles.h"

#include <fstream>
#include <stdexcept>

#include "Platform/FFmpeg/FFmpegHandles.h"
#include "tests/support/core/Process.h"
#include "tests/support/core/TestEnvironment.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dovi_meta.h>
}

namespace varnu::testing {
namespace {

// FFmpeg reports failure by negative codes, so zero and positive results pass.
// avformat_write_header, for one, may return 1 on success.
void check(int rc, const std::string& what) {
    if (rc < 0) {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(rc, text, sizeof text);
        throw std::runtime_error(what + ": " + text);
    }
}

}  // namespace

// Copies the payload, so the result outlives the AVPacket. Of the flags only the key flag is kept,
// and packet side data is left behind.
FilePacket filePacketOf(const AVPacket& packet) {
    FilePacket p;
    p.streamIndex = packet.stream_index;
    p.pts = packet.pts;
    p.dts = packet.dts;
    p.duration = packet.duration;
    p.keyframe = (packet.flags & AV_PKT_FLAG_KEY) != 0;
    // A packet without data gives an empty vector.
    if (packet.data) p.data.assign(packet.data, packet.data + packet.size);
    return p;
}

// The first video stream wins. The result can be compared with a packet's streamIndex because
// readPacketFile() stores the streams in the demuxer's order; -1 means there is no video.
int PacketFile::videoStream() const {
    for (std::size_t i = 0; i < streams.size(); ++i)
        if (streams[i].isVideo) return static_cast<int>(i);
    return -1;
}

std::vector<FilePacket> PacketFile::packetsOf(int stream) const {
    std::vector<FilePacket> out;
    for (const auto& packet : packets)
        if (packet.streamIndex == stream) out.push_back(packet);
    return out;
}

PacketFile readPacketFile(const std::filesystem::path& path) {
    platform::ffmpeg::InputFormatContext input;
    check(platform::ffmpeg::openInput(input, path.c_str(), nullptr, nullptr), "open " + path.string());
    // Probing may read packets ahead to complete the codec parameters. libavformat buffers them,
    // so the read loop below still starts at the first packet.
    check(avformat_find_stream_info(input.get(), nullptr), "stream info");
    PacketFile file;
    file.formatName = input->iformat->name;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        AVStream* s = input->streams[i];
        FileStream stream;
        // The parameters sit behind a shared pointer with FFmpeg's own free function, so copies of
        // a FileStream share one set and a change through one copy shows in the others.
        stream.parameters.reset(avcodec_parameters_alloc(), [](AVCodecParameters* p) { avcodec_parameters_free(&p); });
        avcodec_parameters_copy(stream.parameters.get(), s->codecpar);
        stream.timeBaseNum = s->time_base.num;
        stream.timeBaseDen = s->time_base.den;
        stream.startTime = s->start_time;
        // The index is what the demuxer has built by now, before the packets are read below. A
        // stream without entries gets AV_NOPTS_VALUE instead of a time.
        const int entries = avformat_index_get_entries_count(s);
        stream.firstIndexTimestamp = entries > 0 ? avformat_index_get_entry(s, 0)->timestamp : AV_NOPTS_VALUE;
        stream.isVideo = s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
        for (int k = 0; k < s->nb_side_data; ++k) {
            // The size check keeps the copy of 8 bytes inside the side data. A stream without such
            // a record leaves doviRecord unset, and the writer then adds none.
            if (s->side_data[k].type == AV_PKT_DATA_DOVI_CONF && s->side_data[k].size >= 8) {
                std::array<std::uint8_t, 8> record{};
                std::copy(s->side_data[k].data, s->side_data[k].data + 8, record.begin());
                stream.doviRecord = record;
            }
        }
        file.streams.push_back(stream);
    }
    platform::ffmpeg::Packet packet(av_packet_alloc());
    while (av_read_frame(input.get(), packet.get()) >= 0) {
        file.packets.push_back(filePacketOf(*packet));
        // The payload was copied above, so the reference is dropped here and the one AVPacket can
        // be filled again.
        av_packet_unref(packet.get());
    }
    return file;
}

// The order is fixed by libavformat: streams, then the opened output, the header, the packets and
// the trailer. Any failing step throws, and the two handles below clean up on the way out.
void writePacketFile(const std::filesystem::path& path, const std::string& muxer, const PacketFile& file) {
    AVFormatContext* raw = nullptr;
    check(avformat_alloc_output_context2(&raw, nullptr, muxer.c_str(), path.c_str()), "output " + muxer);
    // The handle takes the context before anything else can throw.
    platform::ffmpeg::OutputFormatContext output(raw);
    // The output file is ours to close (the handle frees the context only).
    struct CloseOutput {
        // Declared after the handle and so destroyed before it: the file is closed while the
        // context that points to it still exists.
        AVFormatContext* context;
        ~CloseOutput() {
            if (context->pb) avio_closep(&context->pb);
        }
    } closeOutput{raw};
    for (const auto& stream : file.streams) {
        AVStream* s = avformat_new_stream(output.get(), nullptr);
        if (!s) throw std::runtime_error("new stream");
        check(avcodec_parameters_copy(s->codecpar, stream.parameters.get()), "parameters");
        // A tag from the source container may not be valid in this one; zero lets the muxer choose
        // its own.
        s->codecpar->codec_tag = 0;
        s->time_base = AVRational{stream.timeBaseNum, stream.timeBaseDen};
        if (stream.doviRecord) {
            auto* record = reinterpret_cast<AVDOVIDecoderConfigurationRecord*>(
                av_stream_new_side_data(s, AV_PKT_DATA_DOVI_CONF, sizeof(AVDOVIDecoderConfigurationRecord)));
            // The eight bytes go back in the order they were read, one per field. For profile 8.1,
            // r[2] holds the 8 and r[7] the 1.
            const auto& r = *stream.doviRecord;
            *record = AVDOVIDecoderConfigurationRecord{r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7]};
        }
    }
    check(avio_open(&output->pb, path.c_str(), AVIO_FLAG_WRITE), "open output");
    AVDictionary* options = nullptr;
    av_dict_set(&options, "strict", "unofficial", 0);  // lets the MP4 muxer write the Dolby Vision box
    const int rc = avformat_write_header(output.get(), &options);
    // Freed before the result is checked, so a failed header doesn't leak what is left of the
    // options.
    av_dict_free(&options);
    check(rc, "write header");
    platform::ffmpeg::Packet packet(av_packet_alloc());
    for (const auto& p : file.packets) {
        // Allocates a payload and resets the other fields, so no flag or time of the previous
        // packet carries over.
        check(av_new_packet(packet.get(), static_cast<int>(p.data.size())), "packet");
        std::copy(p.data.begin(), p.data.end(), packet->data);
        packet->stream_index = p.streamIndex;
        packet->pts = p.pts;
        packet->dts = p.dts;
        packet->duration = p.duration;
        if (p.keyframe) packet->flags |= AV_PKT_FLAG_KEY;
        const AVStream* s = output->streams[p.streamIndex];
        // The muxer may have replaced the requested time base while writing the header, so the
        // stream's present one is used. A pts of 3600 in 1/90000 becomes 40 in 1/1000; unset times
        // stay unset.
        av_packet_rescale_ts(packet.get(), AVRational{file.streams[p.streamIndex].timeBaseNum, file.streams[p.streamIndex].timeBaseDen},
                             s->time_base);
        // Takes over the payload and leaves the packet blank for the next round. It may hold
        // packets back to interleave the streams by decode time.
        check(av_interleaved_write_frame(output.get(), packet.get()), "write packet");
    }
    // Writes out the packets still held back and finishes the file, so it has to run before the
    // output is closed.
    check(av_write_trailer(output.get()), "trailer");
}

bool decodesWithoutErrors(const std::filesystem::path& path, std::string* errors) {
    ScratchDirectory scratch("decode-check");
    const auto log = scratch / "ffmpeg.log";
    ProcessOptions options;
    options.outputLog = log;
    // Decodes the whole file and throws the pictures away. At this log level a clean run prints
    // nothing.
    const auto result = runProcess({"ffmpeg", "-nostdin", "-hide_banner", "-v", "error", "-i", path.string(), "-f", "null", "-"}, options);
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (errors) *errors = text;
    // Both conditions are needed: ffmpeg can report damaged pictures, carry on and still exit with
    // 0.
    return result.exitCode == 0 && text.empty();
}

std::vector<std::uint8_t> lengthPrefixed(const std::vector<std::vector<std::uint8_t>>& units) {
    std::vector<std::uint8_t> out;
    for (const auto& unit : units) {
        // The length is 4 bytes, big-endian, and doesn't count itself: a unit of 300 bytes is
        // preceded by 00 00 01 2C.
        const auto n = static_cast<std::uint32_t>(unit.size());
        out.insert(out.end(), {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                               static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
        out.insert(out.end(), unit.begin(), unit.end());
    }
    return out;
}

std::vector<std::uint8_t> annexB(const std::vector<std::vector<std::uint8_t>>& units) {
    std::vector<std::uint8_t> out;
    for (const auto& unit : units) {
        // The units are copied as they are, so emulation prevention must already be in them, or a
        // payload could contain a start code.
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), unit.begin(), unit.end());
    }
    return out;
}

// The inverse of lengthPrefixed() for non-empty units. It stops at the first length that is zero
// or runs past the end and returns the units found so far: 00 00 00 02 AA BB 00 00 00 05 CC gives
// only AA BB.
std::vector<std::vector<std::uint8_t>> unitsOfLengthPrefixed(const std::vector<std::uint8_t>& payload) {
    std::vector<std::vector<std::uint8_t>> units;
    std::size_t at = 0;
    while (at + 4 <= payload.size()) {
        const std::size_t n = (std::size_t{payload[at]} << 24) | (std::size_t{payload[at + 1]} << 16) |
                              (std::size_t{payload[at + 2]} << 8) | payload[at + 3];
        at += 4;
        // The loop condition keeps at within the payload, so the subtraction can't wrap, while
        // adding n to at isn't needed for the test.
        if (n == 0 || n > payload.size() - at) break;
        units.emplace_back(payload.begin() + static_cast<std::ptrdiff_t>(at),
                           payload.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
    }
    return units;
}

}  // namespace varnu::testing
