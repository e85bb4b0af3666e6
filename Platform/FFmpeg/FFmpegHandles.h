#pragma once
// Owners of FFmpeg handles: the one home of the deleters for every FFmpeg object the system holds
// (the playback engine, the system player's stand-ins, the app's image decoders). Each object lives
// in one of these types from the moment it is made, so it is freed exactly once on every path (early
// returns, exceptions, failed opens). It declares FFmpeg's types without including FFmpeg's headers,
// which the user's .cpp includes to call FFmpeg, so it stays cheap in headers that must name a
// handle type. (The engine counts its packets: it owns them through halvex::PacketHandle, whose
// deleter frees through the census, HalvexEngine/ffmpeg/PacketHandle.h.)
//
//     ffmpeg::IOContext io = ffmpeg::makeIOContext(64 * 1024, false, &reader, &read, nullptr, &seek);
//     ffmpeg::InputFormatContext input(avformat_alloc_context());   // declared after `io`:
//     input->pb = io.get();                                         // it is destroyed first
//     input->flags |= AVFMT_FLAG_CUSTOM_IO;
//     if (int rc = ffmpeg::openInput(input, nullptr, nullptr, nullptr); rc < 0) { ... }
//     ffmpeg::Packet packet(av_packet_alloc());
//     while (av_read_frame(input.get(), packet.get()) >= 0) { ...; av_packet_unref(packet.get()); }
//
// Ownership rules the types encode:
// - A demuxer's context is an InputFormatContext (avformat_close_input); a muxer's an
//   OutputFormatContext (avformat_free_context; its pb stays the caller's).
// - With custom I/O, set AVFMT_FLAG_CUSTOM_IO and keep the IOContext alive longer than the format
//   context (declare it first); IOContext frees the context's current buffer, which FFmpeg may
//   have replaced since it was allocated.
// - avformat_open_input frees the context on failure: call it through openInput, which keeps the
//   handle right either way.
// - AVDictionary is filled through a pointer to the pointer: use Dictionary and its slot().
// All deleters accept null. Handles are not thread-safe beyond what FFmpeg's objects allow.
#include <cstdint>
#include <memory>

struct AVAudioFifo;
struct AVBSFContext;
struct AVCodecParserContext;
struct AVCodecContext;
struct AVCodecParameters;
struct AVDictionary;
struct AVFilterGraph;
struct AVFilterInOut;
struct AVFormatContext;
struct AVFrame;
struct AVIOContext;
struct AVInputFormat;
struct AVPacket;
struct AVSubtitle;
struct SwrContext;
struct SwsContext;

namespace platform::ffmpeg {

struct InputFormatContextDeleter { void operator()(AVFormatContext* context) const noexcept; };   // avformat_close_input
struct OutputFormatContextDeleter { void operator()(AVFormatContext* context) const noexcept; };  // avformat_free_context
struct CodecContextDeleter { void operator()(AVCodecContext* context) const noexcept; };          // avcodec_free_context
struct CodecParametersDeleter { void operator()(AVCodecParameters* parameters) const noexcept; }; // avcodec_parameters_free
struct PacketDeleter { void operator()(AVPacket* packet) const noexcept; };                        // av_packet_free
struct FrameDeleter { void operator()(AVFrame* frame) const noexcept; };                           // av_frame_free
struct IOContextDeleter { void operator()(AVIOContext* context) const noexcept; };                 // its buffer, then avio_context_free
struct MemoryDeleter { void operator()(void* memory) const noexcept; };                            // av_free
struct ResampleContextDeleter { void operator()(SwrContext* context) const noexcept; };            // swr_free
struct ScaleContextDeleter { void operator()(SwsContext* context) const noexcept; };               // sws_freeContext
struct BitstreamFilterContextDeleter { void operator()(AVBSFContext* context) const noexcept; };   // av_bsf_free
struct FilterGraphDeleter { void operator()(AVFilterGraph* graph) const noexcept; };               // avfilter_graph_free
struct FilterInOutDeleter { void operator()(AVFilterInOut* list) const noexcept; };                // avfilter_inout_free
struct SubtitleDeleter { void operator()(AVSubtitle* subtitle) const noexcept; };                  // avsubtitle_free, then the struct
struct AudioFifoDeleter { void operator()(AVAudioFifo* fifo) const noexcept; };                    // av_audio_fifo_free
struct ParserContextDeleter { void operator()(AVCodecParserContext* parser) const noexcept; };      // av_parser_close

using InputFormatContext = std::unique_ptr<AVFormatContext, InputFormatContextDeleter>;
using OutputFormatContext = std::unique_ptr<AVFormatContext, OutputFormatContextDeleter>;
using CodecContext = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using CodecParameters = std::unique_ptr<AVCodecParameters, CodecParametersDeleter>;
using Packet = std::unique_ptr<AVPacket, PacketDeleter>;
using Frame = std::unique_ptr<AVFrame, FrameDeleter>;
using IOContext = std::unique_ptr<AVIOContext, IOContextDeleter>;
template <typename T>
using Memory = std::unique_ptr<T, MemoryDeleter>;  // av_malloc'ed bytes (an I/O buffer before a context takes it)
using ResampleContext = std::unique_ptr<SwrContext, ResampleContextDeleter>;
using ScaleContext = std::unique_ptr<SwsContext, ScaleContextDeleter>;
using BitstreamFilterContext = std::unique_ptr<AVBSFContext, BitstreamFilterContextDeleter>;
using FilterGraph = std::unique_ptr<AVFilterGraph, FilterGraphDeleter>;
using FilterInOut = std::unique_ptr<AVFilterInOut, FilterInOutDeleter>;
using Subtitle = std::unique_ptr<AVSubtitle, SubtitleDeleter>;
using AudioFifo = std::unique_ptr<AVAudioFifo, AudioFifoDeleter>;
using ParserContext = std::unique_ptr<AVCodecParserContext, ParserContextDeleter>;

// An AVDictionary owned for its whole life; FFmpeg calls that fill or replace a dictionary take
// slot(). Move-only.
class Dictionary {
public:
    Dictionary() = default;
    Dictionary(Dictionary&& other) noexcept : dictionary_(other.release()) {}
    Dictionary& operator=(Dictionary&& other) noexcept;
    Dictionary(const Dictionary&) = delete;
    Dictionary& operator=(const Dictionary&) = delete;
    ~Dictionary();

    // av_dict_set with no flags; FFmpeg's result (negative on failure).
    int set(const char* key, const char* value);
    // The value stored under `key` (exact, case-sensitive); null when absent. Owned by the dictionary.
    const char* get(const char* key) const;
    int count() const;

    AVDictionary* get() const noexcept { return dictionary_; }
    AVDictionary** slot() noexcept { return &dictionary_; }
    AVDictionary* release() noexcept;

private:
    AVDictionary* dictionary_ = nullptr;
};

// A custom I/O context with its own av_malloc'ed buffer of `bufferSize` bytes; empty when either
// allocation fails (nothing leaks). The callbacks have avio_alloc_context's signatures.
IOContext makeIOContext(int bufferSize, bool writable, void* opaque, int (*read)(void*, std::uint8_t*, int),
                        int (*write)(void*, std::uint8_t*, int), std::int64_t (*seek)(void*, std::int64_t, int));

// avformat_open_input on the handle's context (a prepared one, or none to let FFmpeg allocate it).
// Returns FFmpeg's result; on failure the handle is empty (FFmpeg freed the context), on success it
// holds the opened context. `options` may be null; otherwise it receives the unused entries.
int openInput(InputFormatContext& context, const char* url, const AVInputFormat* format, Dictionary* options);

// A zeroed AVSubtitle for avcodec_decode_subtitle2; empty when the allocation fails.
Subtitle makeSubtitle();

}  // namespace platform::ffmpeg
