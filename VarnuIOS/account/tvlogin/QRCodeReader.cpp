/*
 * Turns pixels into QR texts in two steps that can be used apart. decodePicture takes file bytes
 * through a signature check, an FFmpeg decoder and a scaler to a tightly packed luma frame;
 * readQRCodes hands such a frame, from a picture or straight from a camera, to zbar and copies the
 * payloads out. A library failure gives an empty result, and the library objects sit in owning
 * handles, so an early return frees what was made before it. No state is kept between calls.
 */
#include "VarnuIOS/account/tvlogin/QRCodeReader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}
#include <zbar.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "Platform/FFmpeg/FFmpegHandles.h"

namespace varnu {

namespace ffmpeg = platform::ffmpeg;

namespace {

struct ScannerDeleter {
    void operator()(zbar::zbar_image_scanner_t* scanner) const noexcept { zbar::zbar_image_scanner_destroy(scanner); }
};
struct ImageDeleter {
    void operator()(zbar::zbar_image_t* image) const noexcept { zbar::zbar_image_destroy(image); }
};

// The image decoder of a file by its signature.
std::optional<AVCodecID> codecOf(const std::string& bytes) {
    // rfind with position 0 can match only at the start, so this is a prefix test that does not
    // search the rest of a large file.
    if (bytes.rfind("\x89PNG\r\n\x1a\n", 0) == 0) return AV_CODEC_ID_PNG;
    if (bytes.rfind("\xff\xd8\xff", 0) == 0) return AV_CODEC_ID_MJPEG;
    return std::nullopt;
}

}  // namespace

std::vector<std::string> readQRCodes(const platform::CameraFrame& frame) {
    using namespace zbar;  // its C interface sits in this namespace when compiled as C++
    std::vector<std::string> texts;
    const auto pixels = static_cast<std::size_t>(frame.width) * static_cast<std::size_t>(frame.height);
    // The sign checks come first: a negative side would have become a huge number in the product
    // above. Luma may hold more than width × height bytes, but rows must follow each other without
    // padding.
    if (frame.width < 1 || frame.height < 1 || frame.luma.size() < pixels) return texts;
    std::unique_ptr<zbar_image_scanner_t, ScannerDeleter> scanner(zbar_image_scanner_create());
    if (!scanner) return texts;
    // Order matters: ZBAR_NONE addresses all symbologies, so switching them off has to come before
    // QR is switched back on.
    zbar_image_scanner_set_config(scanner.get(), ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
    zbar_image_scanner_set_config(scanner.get(), ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
    std::unique_ptr<zbar_image_t, ImageDeleter> image(zbar_image_create());
    if (!image) return texts;
    zbar_image_set_format(image.get(), zbar_fourcc('Y', '8', '0', '0'));
    zbar_image_set_size(image.get(), static_cast<unsigned>(frame.width), static_cast<unsigned>(frame.height));
    // The frame outlives the scan; zbar only reads the buffer (no cleanup handler: not its own).
    zbar_image_set_data(image.get(), frame.luma.data(), pixels, nullptr);
    // Negative is a scan error and 0 means no symbol; both end as an empty list.
    if (zbar_scan_image(scanner.get(), image.get()) <= 0) return texts;
    for (const zbar_symbol_t* symbol = zbar_image_first_symbol(image.get()); symbol; symbol = zbar_symbol_next(symbol)) {
        if (zbar_symbol_get_type(symbol) != ZBAR_QRCODE) continue;
        const char* data = zbar_symbol_get_data(symbol);
        const unsigned length = zbar_symbol_get_data_length(symbol);
        if (!data || length == 0) continue;
        // The symbol's data belongs to the image, so it is copied here. The explicit length keeps
        // a payload with a zero byte whole.
        texts.emplace_back(data, length);
    }
    return texts;
}

std::optional<platform::CameraFrame> decodePicture(const std::string& bytes) {
    // The size cap of 16,777,216 bytes also keeps the cast to int for the packet in range.
    if (bytes.empty() || bytes.size() > maximumPictureBytes) return std::nullopt;
    const auto codecID = codecOf(bytes);
    if (!codecID) return std::nullopt;
    const AVCodec* codec = avcodec_find_decoder(*codecID);
    if (!codec) return std::nullopt;
    ffmpeg::CodecContext context(avcodec_alloc_context3(codec));
    if (!context) return std::nullopt;
    // The decoder refuses a header that declares more pixels before it allocates any.
    context->max_pixels = maximumPicturePixels;
    if (avcodec_open2(context.get(), codec, nullptr) < 0) return std::nullopt;
    ffmpeg::Packet packet(av_packet_alloc());
    // The bytes are copied into a packet of FFmpeg's own because decoders may read a little past
    // the end, and av_new_packet adds the padding for that.
    if (!packet || av_new_packet(packet.get(), static_cast<int>(bytes.size())) < 0) return std::nullopt;
    std::memcpy(packet->data, bytes.data(), bytes.size());
    ffmpeg::Frame decoded(av_frame_alloc());
    if (!decoded) return std::nullopt;
    if (avcodec_send_packet(context.get(), packet.get()) < 0) return std::nullopt;
    // The null packet marks the end of input, so a decoder that holds frames back hands over its
    // picture now.
    avcodec_send_packet(context.get(), nullptr);
    if (avcodec_receive_frame(context.get(), decoded.get()) < 0) return std::nullopt;
    const int width = decoded->width, height = decoded->height;
    // Multiplied in 64 bits: 60,000 × 40,000 would overflow an int.
    if (width < 1 || height < 1 || static_cast<std::int64_t>(width) * height > maximumPicturePixels) return std::nullopt;
    const int longer = std::max(width, height);
    // Keeps the aspect ratio and never enlarges: 4032 × 3024 becomes 2048 × 1536. The lower bound
    // of 1 serves extreme strips, as 10,000 × 1 would round to a height of 0.
    const double factor = longer > maximumScanSide ? static_cast<double>(maximumScanSide) / longer : 1.0;
    platform::CameraFrame frame;
    frame.width = std::max(1, static_cast<int>(std::lround(width * factor)));
    frame.height = std::max(1, static_cast<int>(std::lround(height * factor)));
    ffmpeg::ScaleContext scaler(sws_getContext(width, height, static_cast<AVPixelFormat>(decoded->format), frame.width, frame.height,
                                               AV_PIX_FMT_GRAY8, SWS_AREA, nullptr, nullptr, nullptr));
    if (!scaler) return std::nullopt;
    frame.luma.resize(static_cast<std::size_t>(frame.width) * static_cast<std::size_t>(frame.height));
    std::uint8_t* planes[4] = {frame.luma.data(), nullptr, nullptr, nullptr};
    int strides[4] = {frame.width, 0, 0, 0};
    // The return value is the number of rows written; fewer than asked for would leave part of the
    // frame black, so it counts as a failure.
    if (sws_scale(scaler.get(), decoded->data, decoded->linesize, 0, height, planes, strides) != frame.height) return std::nullopt;
    return frame;
}

}  // namespace varnu
