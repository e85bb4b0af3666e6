/*
 * Feeds each packet through libavcodec's H.264 parser and returns the output picture number the
 * parser derives, without decoding a picture. The factory builds codec context and parser
 * together, so a reader is handed out only with both in place. Packets must come in decode order,
 * because the parser carries order-count state from one call to the next until a reset replaces
 * it.
 */
#include "HalvexEngine/remux/repair/H264PictureOrderReader.h"

#include "Platform/FFmpeg/FFmpegHandles.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace halvex {

struct H264PictureOrderReader::State {
    platform::ffmpeg::CodecContext context;
    platform::ffmpeg::ParserContext parser;
    int lastPictureStructure = AV_PICTURE_STRUCTURE_UNKNOWN;

    bool makeParser() {
        parser.reset(av_parser_init(AV_CODEC_ID_H264));
        if (!parser) return false;
        // Without the flag the parser would look for frame boundaries itself and could hold a
        // packet's data back until the next one.
        parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;  // each packet holds whole access units
        return true;
    }
};

static_assert(H264PictureOrderReader::framePictureStructure == AV_PICTURE_STRUCTURE_FRAME);

H264PictureOrderReader::H264PictureOrderReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
H264PictureOrderReader::~H264PictureOrderReader() = default;

std::unique_ptr<H264PictureOrderReader> H264PictureOrderReader::make(const AVCodecParameters& parameters,
                                                                     AVRational timeBase) {
    const AVCodec* decoder = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!decoder) return nullptr;
    auto state = std::make_unique<State>();
    state->context.reset(avcodec_alloc_context3(decoder));
    if (!state->context || avcodec_parameters_to_context(state->context.get(), &parameters) < 0) return nullptr;
    state->context->pkt_timebase = timeBase;
    if (!state->makeParser()) return nullptr;
    return std::unique_ptr<H264PictureOrderReader>(new H264PictureOrderReader(std::move(state)));
}

std::optional<std::int64_t> H264PictureOrderReader::pictureOrderCount(const AVPacket& packet) {
    if (!state_->parser || !state_->context || !packet.data || packet.size <= 0) return std::nullopt;
    std::uint8_t* output = nullptr;
    int outputSize = 0;
    const int used = av_parser_parse2(state_->parser.get(), state_->context.get(), &output, &outputSize, packet.data,
                                      packet.size, packet.pts, packet.dts, packet.pos);
    // Stored before the failure check, so the structure reflects this parse even when no count is
    // returned; the early return above leaves the previous value.
    state_->lastPictureStructure = state_->parser->picture_structure;
    if (used < 0 || outputSize <= 0) return std::nullopt;
    return state_->parser->output_picture_number;
}

int H264PictureOrderReader::lastPictureStructure() const { return state_->lastPictureStructure; }

void H264PictureOrderReader::resetParser() {
    state_->parser.reset();
    // If this fails the parser stays null, and pictureOrderCount returns nothing until a later
    // reset succeeds.
    state_->makeParser();
}

}  // namespace halvex
