/*
 * Answers two questions before playback: whether the platform decodes a stream in hardware, and
 * which configuration record the mp4 muxer derives from Annex-B extradata. The stream check first
 * rules out extradata that is no usable avcC or hvcC record, then builds a format description from
 * the record and tries to open a decompression session on it. The muxer check writes only a file
 * header into memory and cuts the avcC or hvcC payload out of those bytes. Neither check decodes a
 * frame or reads a packet.
 */
#include "HalvexEngine/remux/session/VTProbe.h"

#include <cstring>

#include "HalvexEngine/log/EngineLogEmitter.h"
#include "HalvexEngine/remux/repair/NALFraming.h"
#include "Platform/FFmpeg/FFmpegHandles.h"
#include "Platform/VideoToolbox/VideoToolbox.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

namespace halvex {
namespace {

constexpr EngineLogEmitter vtProbeLog{EngineLog::Category::engine};

std::string streamText(const AVCodecParameters& stream) {
    return "codec=" + std::to_string(static_cast<int>(stream.codec_id)) + " " + std::to_string(stream.width) + "x" +
           std::to_string(stream.height);
}

// Logs the reason and returns it in the verdict, so the log and the caller carry the same text.
// The codec gate in canHardwareDecode builds its verdict directly, so streams of other codecs
// leave no log line.
VTProbe::HardwareDecodeVerdict unclassifiable(const AVCodecParameters& stream, const std::string& reason) {
    vtProbeLog("[VTProbe] hardwareDecodeVerdict " + streamText(stream) + " -> unclassifiable (" + reason + ")");
    return VTProbe::HardwareDecodeVerdict::unclassifiable(reason);
}

// The payload of the first box of `type` whose size is above 8 and fits in the buffer.
std::optional<std::vector<std::uint8_t>> boxPayload(std::span<const std::uint8_t> buffer, const char (&type)[5]) {
    if (buffer.size() <= 8) return std::nullopt;
    // The index stands on the four type characters, with the big-endian box size in the four bytes
    // before them, hence the start at 4. Scanning byte by byte reaches a box nested deep in moov
    // without walking its parents.
    for (std::size_t at = 4; at + 4 <= buffer.size(); ++at) {
        if (std::memcmp(buffer.data() + at, type, 4) != 0) continue;
        const std::uint64_t size = (std::uint64_t{buffer[at - 4]} << 24) | (std::uint64_t{buffer[at - 3]} << 16) |
                                   (std::uint64_t{buffer[at - 2]} << 8) | std::uint64_t{buffer[at - 1]};
        // The size counts its own 8 header bytes: a size of 47 yields 39 payload bytes. A match
        // whose size does not fit is taken for chance bytes and the scan goes on.
        if (size > 8 && (at - 4) + size <= buffer.size()) {
            const auto begin = buffer.begin() + static_cast<std::ptrdiff_t>(at + 4);
            return std::vector<std::uint8_t>(begin, begin + static_cast<std::ptrdiff_t>(size - 8));
        }
    }
    return std::nullopt;
}

}  // namespace

bool VTProbe::av1HardwareDecodeSupported() {
    // The initialiser of a static local runs once even when several threads arrive together, so
    // the query and its log line are not repeated.
    static const bool supported = [] {
        const bool answer = platform::VTIsHardwareDecodeSupported(platform::kCMVideoCodecType_AV1);
        vtProbeLog(std::string("[VTProbe] codec=av01 hwSupported=") + (answer ? "true" : "false"));
        return answer;
    }();
    return supported;
}

VTProbe::HardwareDecodeVerdict VTProbe::canHardwareDecode(const AVCodecParameters& stream) {
    const bool h264 = stream.codec_id == AV_CODEC_ID_H264;
    if (!h264 && stream.codec_id != AV_CODEC_ID_HEVC) {
        return HardwareDecodeVerdict::unclassifiable("codec outside the H.264 / HEVC gate");
    }
    if (!stream.extradata || stream.extradata_size <= 0) return unclassifiable(stream, "no extradata");
    const std::span<const std::uint8_t> record(stream.extradata, static_cast<std::size_t>(stream.extradata_size));
    // An avcC or hvcC record opens with a version byte of 1, while an Annex-B start code opens
    // with 0, so the first byte tells them apart.
    if (record[0] == 0) return unclassifiable(stream, "Annex-B extradata");
    // The low five bits of byte 5 in avcC count the sequence parameter sets, and byte 22 in hvcC
    // counts the parameter-set arrays. A zero count, or a record too short to hold it, means the
    // sets travel in the packets, and a description built from the record would lack them.
    const bool inBand = h264 ? (record.size() <= 5 || (record[5] & 0x1F) == 0)
                             : (record.size() <= 22 || record[22] == 0);
    if (inBand) return unclassifiable(stream, "in-band parameter sets");

    std::shared_ptr<const platform::CMVideoFormatDescription> description;
    const auto codecType = h264 ? platform::kCMVideoCodecType_H264 : platform::kCMVideoCodecType_HEVC;
    const platform::OSStatus described = platform::CMVideoFormatDescriptionCreate(
        codecType, stream.width, stream.height, {{h264 ? "avcC" : "hvcC", {record.begin(), record.end()}}},
        description);
    if (described != platform::noErr || !description) {
        return unclassifiable(stream, "format description failed, status=" + std::to_string(described));
    }
    std::unique_ptr<platform::VTDecompressionSession> session;
    const platform::OSStatus status = platform::VTDecompressionSession::create(*description, true, session);
    const bool supported = status == platform::noErr && session;
    // The session serves only as the answer, so it is invalidated at once instead of holding a
    // decoder until the pointer goes out of scope.
    if (session) session->invalidate();
    vtProbeLog("[VTProbe] canHardwareDecode " + streamText(stream) + " -> " + (supported ? "true" : "false") +
               " (status=" + std::to_string(status) + ")");
    return supported ? HardwareDecodeVerdict::supported() : HardwareDecodeVerdict::unsupported();
}

std::optional<std::vector<std::uint8_t>> VTProbe::muxConfigProbe(std::span<const std::uint8_t> extradata, int codecID,
                                                                 int width, int height) {
    if (extradata.size() <= 6) return std::nullopt;
    const bool startCode = (extradata[0] == 0 && extradata[1] == 0 && extradata[2] == 1) ||
                           NALFraming::startsWithAnnexBStartCode(extradata);
    if (!startCode) return std::nullopt;
    const bool h264 = codecID == AV_CODEC_ID_H264;
    if (!h264 && codecID != AV_CODEC_ID_HEVC) return std::nullopt;

    AVFormatContext* allocated = nullptr;
    if (avformat_alloc_output_context2(&allocated, nullptr, "mp4", "config-probe.mp4") < 0 || !allocated) {
        return std::nullopt;
    }
    // From here the handle owns the context, the stream and its codec parameters, so the early
    // returns below need no cleanup.
    platform::ffmpeg::OutputFormatContext format(allocated);
    format->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
    AVStream* stream = avformat_new_stream(format.get(), nullptr);
    if (!stream) return std::nullopt;
    stream->time_base = AVRational{1, 90000};
    stream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    stream->codecpar->codec_id = static_cast<AVCodecID>(codecID);
    stream->codecpar->codec_tag = h264 ? MKTAG('a', 'v', 'c', '1') : MKTAG('h', 'v', 'c', '1');
    // A missing size gets a placeholder because avformat_write_header rejects a video stream
    // without dimensions.
    stream->codecpar->width = width > 0 ? width : 1920;
    stream->codecpar->height = height > 0 ? height : 1080;
    // FFmpeg's parsers may read past the end of extradata, so the copy carries zeroed padding that
    // extradata_size leaves out. It must come from av_malloc's family because the codec parameters
    // free it.
    stream->codecpar->extradata = static_cast<std::uint8_t*>(
        av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!stream->codecpar->extradata) return std::nullopt;
    std::memcpy(stream->codecpar->extradata, extradata.data(), extradata.size());
    stream->codecpar->extradata_size = static_cast<int>(extradata.size());

    if (avio_open_dyn_buf(&format->pb) < 0) return std::nullopt;
    AVDictionary* options = nullptr;
    // With empty_moov the muxer writes moov, and the record inside it, along with the header, so
    // no packet has to be supplied.
    av_dict_set(&options, "movflags", "+frag_keyframe+empty_moov", 0);
    const int written = avformat_write_header(format.get(), &options);
    av_dict_free(&options);
    std::uint8_t* buffer = nullptr;
    // The dynamic buffer is closed before the header result is checked, so a failed write releases
    // it too. Closing frees the I/O context, which is why pb is cleared next.
    const int size = avio_close_dyn_buf(format->pb, &buffer);
    format->pb = nullptr;
    platform::ffmpeg::Memory<std::uint8_t> owned(buffer);
    if (written < 0 || size <= 0 || !buffer) return std::nullopt;
    return boxPayload({buffer, static_cast<std::size_t>(size)}, h264 ? "avcC" : "hvcC");
}

}  // namespace halvex
