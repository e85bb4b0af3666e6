/*
 * Each deleter passes its handle to the FFmpeg call that frees that kind of object, and the
 * factory functions at the end build handles that match those deleters. Where FFmpeg wants a
 * pointer to the pointer, the deleter gives the address of its own parameter, so FFmpeg nulls that
 * copy and not the unique_ptr's. Dictionary does the same job by hand, because FFmpeg must be able
 * to replace the pointer it stores.
 */
#include "Platform/FFmpeg/FFmpegHandles.h"

#include <new>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace platform::ffmpeg {

void InputFormatContextDeleter::operator()(AVFormatContext* context) const noexcept { avformat_close_input(&context); }
void OutputFormatContextDeleter::operator()(AVFormatContext* context) const noexcept { avformat_free_context(context); }
void CodecContextDeleter::operator()(AVCodecContext* context) const noexcept { avcodec_free_context(&context); }
void CodecParametersDeleter::operator()(AVCodecParameters* parameters) const noexcept {
    avcodec_parameters_free(&parameters);
}
void PacketDeleter::operator()(AVPacket* packet) const noexcept { av_packet_free(&packet); }
void FrameDeleter::operator()(AVFrame* frame) const noexcept { av_frame_free(&frame); }
void IOContextDeleter::operator()(AVIOContext* context) const noexcept {
    // The next line reads a field of the context, so null has to leave here.
    if (!context) return;
    // avio_context_free does not free the buffer, and once the context is gone its pointer can't
    // be read, so the buffer goes first.
    av_freep(&context->buffer);
    avio_context_free(&context);
}
void MemoryDeleter::operator()(void* memory) const noexcept { av_free(memory); }
void ResampleContextDeleter::operator()(SwrContext* context) const noexcept { swr_free(&context); }
void ScaleContextDeleter::operator()(SwsContext* context) const noexcept { sws_freeContext(context); }
void BitstreamFilterContextDeleter::operator()(AVBSFContext* context) const noexcept { av_bsf_free(&context); }
void FilterGraphDeleter::operator()(AVFilterGraph* graph) const noexcept { avfilter_graph_free(&graph); }
void FilterInOutDeleter::operator()(AVFilterInOut* list) const noexcept { avfilter_inout_free(&list); }
void SubtitleDeleter::operator()(AVSubtitle* subtitle) const noexcept {
    if (!subtitle) return;
    avsubtitle_free(subtitle);
    // avsubtitle_free releases only what the struct points to; the struct itself came from new in
    // makeSubtitle().
    delete subtitle;
}
void AudioFifoDeleter::operator()(AVAudioFifo* fifo) const noexcept {
    if (fifo) av_audio_fifo_free(fifo);
}
void ParserContextDeleter::operator()(AVCodecParserContext* parser) const noexcept { av_parser_close(parser); }

Dictionary& Dictionary::operator=(Dictionary&& other) noexcept {
    // Without this test a self-move would free the entries and leave the dictionary empty.
    if (this != &other) {
        av_dict_free(&dictionary_);
        dictionary_ = other.release();
    }
    return *this;
}

Dictionary::~Dictionary() { av_dict_free(&dictionary_); }

// FFmpeg copies both strings, and an existing entry with the same key is replaced.
int Dictionary::set(const char* key, const char* value) { return av_dict_set(&dictionary_, key, value, 0); }

const char* Dictionary::get(const char* key) const {
    const AVDictionaryEntry* entry = av_dict_get(dictionary_, key, nullptr, AV_DICT_MATCH_CASE);
    return entry ? entry->value : nullptr;
}

int Dictionary::count() const { return av_dict_count(dictionary_); }

// The caller must free the result; the destructor then sees null and does nothing.
AVDictionary* Dictionary::release() noexcept { return std::exchange(dictionary_, nullptr); }

IOContext makeIOContext(int bufferSize, bool writable, void* opaque, int (*read)(void*, std::uint8_t*, int),
                        int (*write)(void*, std::uint8_t*, int), std::int64_t (*seek)(void*, std::int64_t, int)) {
    // Until a context takes it, the buffer has its own owner, so a failed avio_alloc_context frees
    // it on return.
    Memory<std::uint8_t> buffer(static_cast<std::uint8_t*>(av_malloc(static_cast<std::size_t>(bufferSize))));
    if (!buffer) return nullptr;
    IOContext context(avio_alloc_context(buffer.get(), bufferSize, writable ? 1 : 0, opaque, read, write, seek));
    if (context) (void)buffer.release();  // the context owns it now
    return context;
}

int openInput(InputFormatContext& context, const char* url, const AVInputFormat* format, Dictionary* options) {
    // The handle gives up the context first; otherwise, after a failed open, it would free it a
    // second time.
    AVFormatContext* raw = context.release();
    const int result = avformat_open_input(&raw, url, format, options ? options->slot() : nullptr);
    context.reset(raw);  // null after a failure: FFmpeg has freed it
    return result;
}

Subtitle makeSubtitle() { return Subtitle(new (std::nothrow) AVSubtitle{}); }

}  // namespace platform::ffmpeg
