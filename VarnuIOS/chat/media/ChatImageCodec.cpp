#include "VarnuIOS/chat/media/ChatImageCodec.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}
#include <webp/demux.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>
#include <utility>

#include "Platform/FFmpeg/FFmpegHandles.h"
#include "Platform/Foundation/ByteCursor.h"
#include "Platform/Foundation/PictureHead.h"

namespace varnu {

namespace ffmpeg = platform::ffmpeg;

namespace {

// An animated WebP's canvas, read from its extended header ("VP8X" with the animation flag) before
// any decoder sees the file; none for any other file.
struct WebPCanvas {
    std::int64_t width = 0, height = 0;
};
std::optional<WebPCanvas> animatedWebPCanvas(const platform::Data& bytes) {
    const auto head = platform::animatedWebPHead(bytes);
    if (!head) return std::nullopt;
    return WebPCanvas{head->width, head->height};
}

// The demuxer of a file by its signature; null for anything else.
const AVInputFormat* demuxerFor(const platform::Data& bytes) {
    const platform::ByteCursor file(bytes, "chat picture");
    if (file.peekEquals("\x89PNG\r\n\x1a\n")) {
        // Every chunk (length, type, data, CRC) up to "IEND" must lie within the file: FFmpeg's
        // readers size their buffers by the lengths a file declares (the APNG demuxer gathers
        // every chunk before the first frame into one buffer), so a length beyond the bytes at
        // hand would cost memory the picture never had. "acTL" before the first image data makes
        // an animated PNG.
        platform::ByteCursor chunks = file;
        bool animated = false;
        try {
            chunks.skip(8);
            bool imageData = false;
            while (!chunks.atEnd()) {
                const std::uint32_t length = chunks.be32();
                if (length > 0x7fff'ffffu || !chunks.has(std::size_t{length} + 8)) return nullptr;
                if (!imageData && chunks.peekEquals("acTL")) animated = true;
                if (chunks.peekEquals("IDAT")) imageData = true;
                const bool last = chunks.peekEquals("IEND");
                chunks.skip(4 + std::size_t{length} + 4);
                if (last) break;
            }
        } catch (const platform::ByteCursorError&) {
            return nullptr;  // a chunk head cut short
        }
        return av_find_input_format(animated ? "apng" : "png_pipe");
    }
    if (file.peekEquals("\xff\xd8\xff")) return av_find_input_format("jpeg_pipe");
    if (file.peekEquals("GIF87a") || file.peekEquals("GIF89a")) return av_find_input_format("gif");
    if (file.peekEquals("RIFF")) {
        platform::ByteCursor riff = file;
        if (riff.has(12)) {
            riff.skip(8);
            if (riff.peekEquals("WEBP")) return av_find_input_format("webp_pipe");
        }
    }
    return nullptr;
}

struct MemoryReader {
    const platform::Data* bytes;
    std::size_t position = 0;

    static int read(void* opaque, std::uint8_t* buffer, int size) {
        auto* self = static_cast<MemoryReader*>(opaque);
        const std::size_t left = self->bytes->size() - self->position;
        if (left == 0) return AVERROR_EOF;
        const std::size_t count = std::min(left, static_cast<std::size_t>(size));
        std::memcpy(buffer, self->bytes->data() + self->position, count);
        self->position += count;
        return static_cast<int>(count);
    }
    static std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
        auto* self = static_cast<MemoryReader*>(opaque);
        const auto size = static_cast<std::int64_t>(self->bytes->size());
        if (whence == AVSEEK_SIZE) return size;
        std::int64_t target = offset;
        if ((whence & ~AVSEEK_FORCE) == SEEK_CUR) target += static_cast<std::int64_t>(self->position);
        else if ((whence & ~AVSEEK_FORCE) == SEEK_END) target += size;
        if (target < 0 || target > size) return AVERROR(EINVAL);
        self->position = static_cast<std::size_t>(target);
        return target;
    }
};

// A picture of `width` × `height` in `format` scaled to fit `maximumSide` on its longer side, as RGBA.
std::optional<ChatImage> scaledPlanes(const std::uint8_t* const data[], const int linesize[], int width, int height,
                                      AVPixelFormat format, int maximumSide) {
    if (width < 1 || height < 1) return std::nullopt;
    const int longer = std::max(width, height);
    const double factor = longer > maximumSide ? static_cast<double>(maximumSide) / longer : 1.0;
    ChatImage image;
    image.width = std::max(1, static_cast<int>(std::lround(width * factor)));
    image.height = std::max(1, static_cast<int>(std::lround(height * factor)));
    ffmpeg::ScaleContext scaler(sws_getContext(width, height, format, image.width, image.height, AV_PIX_FMT_RGBA,
                                               SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!scaler) return std::nullopt;
    image.rgba.resize(static_cast<std::size_t>(image.width) * image.height * 4);
    std::uint8_t* planes[4] = {image.rgba.data(), nullptr, nullptr, nullptr};
    int strides[4] = {image.width * 4, 0, 0, 0};
    if (sws_scale(scaler.get(), data, linesize, 0, height, planes, strides) != image.height) return std::nullopt;
    return image;
}

// The frame (any pixel format) scaled to fit `maximumSide` on its longer side, as RGBA.
std::optional<ChatImage> scaled(const AVFrame& frame, int maximumSide) {
    return scaledPlanes(frame.data, frame.linesize, frame.width, frame.height, static_cast<AVPixelFormat>(frame.format),
                        maximumSide);
}

// An animated WebP through libwebp's animation decoder: each frame is the whole canvas as the
// animation composes it, shown until the next one's time stamp.
std::optional<ChatImageFrames> decodeAnimatedWebP(const platform::Data& bytes, const WebPCanvas& canvas,
                                                  const std::function<int(std::size_t)>& maximumPixelSizeFor,
                                                  const ChatImageLimits& limits) {
    // The decoder allocates its canvas (twice) as it opens, so the canvas is bounded first.
    if (canvas.width * canvas.height > limits.maximumFramePixels) return std::nullopt;
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) return std::nullopt;
    options.color_mode = MODE_RGBA;
    options.use_threads = 0;
    const WebPData data{bytes.data(), bytes.size()};
    std::unique_ptr<WebPAnimDecoder, void (*)(WebPAnimDecoder*)> decoder(WebPAnimDecoderNew(&data, &options),
                                                                         &WebPAnimDecoderDelete);
    if (!decoder) return std::nullopt;
    WebPAnimInfo info;
    if (!WebPAnimDecoderGetInfo(decoder.get(), &info) || info.frame_count < 1) return std::nullopt;
    if (std::int64_t{info.canvas_width} * info.canvas_height > limits.maximumFramePixels) return std::nullopt;
    ChatImageFrames result;
    result.sourceFrameCount = info.frame_count;
    const int side = maximumPixelSizeFor(result.sourceFrameCount);
    const int width = static_cast<int>(info.canvas_width), height = static_cast<int>(info.canvas_height);
    int previous = 0;
    // Every frame is the whole canvas: the budget's share of frames, and always the first.
    const std::int64_t budgetFrames = std::max<std::int64_t>(1, limits.maximumDecodedPixels /
                                                                    (std::int64_t{width} * height));
    const std::size_t wanted = std::min<std::size_t>(limits.maximumFrames, static_cast<std::size_t>(budgetFrames));
    while (result.frames.size() < wanted && WebPAnimDecoderHasMoreFrames(decoder.get())) {
        std::uint8_t* pixels = nullptr;
        int timestamp = 0;  // the frame's end, in milliseconds from the start
        if (!WebPAnimDecoderGetNext(decoder.get(), &pixels, &timestamp) || !pixels) break;
        const std::uint8_t* planes[4] = {pixels, nullptr, nullptr, nullptr};
        const int strides[4] = {width * 4, 0, 0, 0};
        auto image = scaledPlanes(planes, strides, width, height, AV_PIX_FMT_RGBA, side);
        if (!image) continue;
        result.frames.push_back(std::move(*image));
        const int duration = timestamp - previous;
        previous = timestamp;
        result.delays.push_back(duration > 0 ? std::optional<double>(duration / 1000.0) : std::nullopt);
    }
    if (result.frames.empty()) return std::nullopt;
    return result;
}

// The stored orientation of a JPEG (its EXIF "Orientation", 1 to 8) applied to the pixels.
ChatImage oriented(ChatImage image, int orientation) {
    if (orientation < 2 || orientation > 8) return image;
    const bool swaps = orientation >= 5;
    ChatImage out;
    out.width = swaps ? image.height : image.width;
    out.height = swaps ? image.width : image.height;
    out.rgba.resize(image.rgba.size());
    const int w = image.width, h = image.height;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            int tx = x, ty = y;
            switch (orientation) {
                case 2: tx = w - 1 - x; break;                         // mirrored
                case 3: tx = w - 1 - x, ty = h - 1 - y; break;         // turned 180°
                case 4: ty = h - 1 - y; break;                         // mirrored vertically
                case 5: tx = y, ty = x; break;                         // transposed
                case 6: tx = h - 1 - y, ty = x; break;                 // turned 90° clockwise
                case 7: tx = h - 1 - y, ty = w - 1 - x; break;         // transversed
                case 8: tx = y, ty = w - 1 - x; break;                 // turned 90° counter-clockwise
                default: break;
            }
            std::memcpy(&out.rgba[(static_cast<std::size_t>(ty) * out.width + tx) * 4],
                        &image.rgba[(static_cast<std::size_t>(y) * w + x) * 4], 4);
        }
    }
    return out;
}

// How many halvings FFmpeg's JPEG decoder may make while it decodes (its reduced-size decoding
// works in the DCT itself) and still leave the longer side at least `side`: a large photo to be
// shown small never exists at its full size here.
int jpegHalvings(const platform::Data& bytes, const AVCodec& codec, int side) {
    const auto head = platform::jpegHead(bytes);
    if (!head || side < 1) return 0;
    const int longer = static_cast<int>(std::max(head->width, head->height));
    int halvings = 0;
    while (halvings < std::min<int>(codec.max_lowres, 3) && ((longer + (2 << halvings) - 1) >> (halvings + 1)) >= side)
        ++halvings;
    return halvings;
}

int exifOrientation(const AVFrame& frame) {
    const AVDictionaryEntry* entry = av_dict_get(frame.metadata, "Orientation", nullptr, 0);
    return entry ? std::atoi(entry->value) : 1;
}

}  // namespace

std::optional<ChatImageFrames> decodeChatImage(const platform::Data& bytes,
                                               const std::function<int(std::size_t)>& maximumPixelSizeFor,
                                               const ChatImageLimits& limits) {
    if (bytes.empty() || bytes.size() > limits.maximumBytes) return std::nullopt;
    if (auto canvas = animatedWebPCanvas(bytes)) return decodeAnimatedWebP(bytes, *canvas, maximumPixelSizeFor, limits);
    const AVInputFormat* format = demuxerFor(bytes);
    if (!format) return std::nullopt;

    MemoryReader reader{&bytes};
    ffmpeg::IOContext io = ffmpeg::makeIOContext(64 * 1024, false, &reader, &MemoryReader::read, nullptr, &MemoryReader::seek);
    if (!io) return std::nullopt;
    ffmpeg::InputFormatContext input(avformat_alloc_context());  // after `io`: destroyed first
    if (!input) return std::nullopt;
    input->pb = io.get();
    input->flags |= AVFMT_FLAG_CUSTOM_IO;
    ffmpeg::Dictionary options;
    if (std::string_view(format->name) == "gif") options.set("min_delay", "0");  // GIF delays as the file has them
    if (ffmpeg::openInput(input, nullptr, format, &options) < 0) return std::nullopt;
    if (input->nb_streams < 1) return std::nullopt;
    const AVStream* stream = input->streams[0];

    // The frames as packets first: their count decides the scale, before anything is decoded.
    std::vector<ffmpeg::Packet> packets;
    for (;;) {
        ffmpeg::Packet packet(av_packet_alloc());
        if (!packet || av_read_frame(input.get(), packet.get()) < 0) break;
        if (packet->stream_index != 0) continue;
        packets.push_back(std::move(packet));
        if (packets.size() > 10'000) return std::nullopt;  // no picture holds that many frames
    }
    if (packets.empty()) return std::nullopt;

    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec) return std::nullopt;
    ffmpeg::CodecContext decoder(avcodec_alloc_context3(codec));
    if (!decoder || avcodec_parameters_to_context(decoder.get(), stream->codecpar) < 0) return std::nullopt;
    decoder->max_pixels = limits.maximumFramePixels;  // checked at each frame header, before allocation
    decoder->thread_count = 1;
    // Damaged pictures are expected here: they are refused, not logged. The offset takes every
    // message past the most verbose level, and stays under 256: FFmpeg's own log keeps only a
    // level's low byte (the rest is a colour), so a larger one wrapped its messages round to
    // errors, and a GIF's decode printed every block it read.
    decoder->log_level_offset = 128;
    const int side = maximumPixelSizeFor(packets.size());
    if (codec->id == AV_CODEC_ID_MJPEG && packets.size() == 1) decoder->lowres = jpegHalvings(bytes, *codec, side);
    if (avcodec_open2(decoder.get(), codec, nullptr) < 0) return std::nullopt;

    ChatImageFrames result;
    result.sourceFrameCount = packets.size();
    // GIF and animated PNG frames last what their packets do; a still has no delay of its own.
    const bool animation = stream->codecpar->codec_id == AV_CODEC_ID_GIF ||
                           stream->codecpar->codec_id == AV_CODEC_ID_APNG;
    const std::size_t wanted = std::min(packets.size(), limits.maximumFrames);
    ffmpeg::Frame frame(av_frame_alloc());
    if (!frame) return std::nullopt;
    // Each packet given to the decoder is charged a frame of the size the last frame had (before
    // the first, the size the stream declares): an animation's frames are as large as its canvas,
    // however little a packet holds. The first packet always goes.
    std::int64_t spentPixels = 0;
    std::int64_t framePixels = std::int64_t{stream->codecpar->width} * stream->codecpar->height;
    for (std::size_t i = 0; i < wanted; ++i) {
        if (i > 0 && spentPixels + framePixels > limits.maximumDecodedPixels) break;
        spentPixels += framePixels;
        const AVPacket& packet = *packets[i];
        if (avcodec_send_packet(decoder.get(), &packet) < 0) continue;
        if (avcodec_receive_frame(decoder.get(), frame.get()) < 0) continue;
        framePixels = std::int64_t{frame->width} * frame->height;
        auto image = scaled(*frame, side);
        const int orientation = exifOrientation(*frame);
        av_frame_unref(frame.get());
        if (!image) continue;
        result.frames.push_back(oriented(std::move(*image), orientation));
        std::optional<double> delay;
        if (animation && packet.duration >= 0) delay = static_cast<double>(packet.duration) * av_q2d(stream->time_base);
        result.delays.push_back(delay);
    }
    if (result.frames.empty()) return std::nullopt;
    return result;
}

std::optional<ChatImage> decodeChatImageThumbnail(const platform::Data& bytes, int maximumSide,
                                                  const ChatImageLimits& limits) {
    ChatImageLimits first = limits;
    first.maximumFrames = 1;
    auto decoded = decodeChatImage(
        bytes, [maximumSide](std::size_t) { return maximumSide; }, first);
    if (!decoded || decoded->frames.empty()) return std::nullopt;
    return std::move(decoded->frames.front());
}

platform::Data encodeChatImagePNG(const ChatImage& image, bool fast) {
    if (image.width < 1 || image.height < 1) return {};
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
    if (!codec) return {};
    ffmpeg::CodecContext encoder(avcodec_alloc_context3(codec));
    if (!encoder) return {};
    encoder->width = image.width;
    encoder->height = image.height;
    encoder->pix_fmt = AV_PIX_FMT_RGBA;
    encoder->time_base = AVRational{1, 1};
    if (fast) encoder->compression_level = 1;
    if (avcodec_open2(encoder.get(), codec, nullptr) < 0) return {};
    ffmpeg::Frame frame(av_frame_alloc());
    if (!frame) return {};
    frame->width = image.width;
    frame->height = image.height;
    frame->format = AV_PIX_FMT_RGBA;
    if (av_frame_get_buffer(frame.get(), 0) < 0) return {};
    for (int y = 0; y < image.height; ++y) {
        std::memcpy(frame->data[0] + static_cast<std::ptrdiff_t>(y) * frame->linesize[0],
                    image.rgba.data() + static_cast<std::size_t>(y) * image.width * 4, static_cast<std::size_t>(image.width) * 4);
    }
    if (avcodec_send_frame(encoder.get(), frame.get()) < 0 || avcodec_send_frame(encoder.get(), nullptr) < 0) return {};
    ffmpeg::Packet packet(av_packet_alloc());
    if (!packet || avcodec_receive_packet(encoder.get(), packet.get()) < 0) return {};
    return platform::Data(packet->data, packet->data + packet->size);
}

platform::Data encodeChatImageJPEG(const ChatImage& image, double quality) {
    if (image.width < 1 || image.height < 1 || !std::isfinite(quality)) return {};
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    if (!codec) return {};
    ffmpeg::CodecContext encoder(avcodec_alloc_context3(codec));
    if (!encoder) return {};
    encoder->width = image.width;
    encoder->height = image.height;
    encoder->pix_fmt = AV_PIX_FMT_YUVJ420P;
    encoder->time_base = AVRational{1, 1};
    // The quality as a fixed quantiser: 1 is the finest FFmpeg's scale has, 31 the coarsest.
    const double q = std::clamp(quality, 0.0, 1.0);
    encoder->flags |= AV_CODEC_FLAG_QSCALE;
    encoder->global_quality = static_cast<int>(std::lround((1 + (1 - q) * 30) * FF_QP2LAMBDA));
    if (avcodec_open2(encoder.get(), codec, nullptr) < 0) return {};
    ffmpeg::Frame frame(av_frame_alloc());
    if (!frame) return {};
    frame->width = image.width;
    frame->height = image.height;
    frame->format = AV_PIX_FMT_YUVJ420P;
    frame->quality = encoder->global_quality;
    if (av_frame_get_buffer(frame.get(), 0) < 0) return {};
    ffmpeg::ScaleContext converter(sws_getContext(image.width, image.height, AV_PIX_FMT_RGBA, image.width, image.height,
                                                  AV_PIX_FMT_YUVJ420P, SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!converter) return {};
    const std::uint8_t* planes[4] = {image.rgba.data(), nullptr, nullptr, nullptr};
    const int strides[4] = {image.width * 4, 0, 0, 0};
    if (sws_scale(converter.get(), planes, strides, 0, image.height, frame->data, frame->linesize) != image.height)
        return {};
    if (avcodec_send_frame(encoder.get(), frame.get()) < 0 || avcodec_send_frame(encoder.get(), nullptr) < 0) return {};
    ffmpeg::Packet packet(av_packet_alloc());
    if (!packet || avcodec_receive_packet(encoder.get(), packet.get()) < 0) return {};
    return platform::Data(packet->data, packet->data + packet->size);
}

}  // namespace varnu
