#pragma once
// Decodes the audio of one media segment for the audio tap: libavcodec decodes, libswresample
// converts to 48 kHz mono Float32, and the samples are cut into chunks of at least 0.1 s on the
// segment's own timeline (re-anchored only when the timestamps jump by more than 0.25 s).
// AudioTapSegmentDecoder demuxes a whole segment from memory and runs the decoder over it.
//
// One decoder per segment, on the calling reader's thread or task; `stateLock()` guards the state
// across a packet's decode and the flush.
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "HalvexEngine/audio/AudioTapBuffer.h"
#include "HalvexEngine/audio/ResamplerInputParameters.h"
#include "Platform/FFmpeg/FFmpegHandles.h"

struct AVFrame;
struct AVStream;

namespace halvex {

class AudioTapDecoder {
public:
    class TapDecoderError : public std::exception {
    public:
        enum class Kind { noCodecParameters, unsupportedCodec, allocFailed, openFailed };
        explicit TapDecoderError(Kind kind);
        Kind kind() const { return kind_; }
        const std::string& message() const { return message_; }
        const char* what() const noexcept override { return message_.c_str(); }

    private:
        Kind kind_;
        std::string message_;
    };

    static constexpr std::int64_t minimumChunkSamples = 4800;  // 0.1 s
    static constexpr double reanchorTolerance = 0.25;

    // Opens the decoder for one audio stream; throws TapDecoderError.
    explicit AudioTapDecoder(const AVStream& stream);
    ~AudioTapDecoder();
    AudioTapDecoder(const AudioTapDecoder&) = delete;
    AudioTapDecoder& operator=(const AudioTapDecoder&) = delete;

    // After the caller sent a packet to codecContext() (holding stateLock()): the chunks that
    // became complete.
    std::vector<AudioTapChunk> receiveChunks();
    // Under stateLock(): the remaining chunks, the last one possibly short.
    std::vector<AudioTapChunk> flush();
    void releaseResources();

    AVCodecContext* codecContext() const { return codecContext_.get(); }
    std::mutex& stateLock() { return stateLock_; }

private:
    bool configureResampler(const AVFrame& frame);
    void resample(const AVFrame& frame);
    std::optional<AudioTapChunk> takeChunk(bool flush);

    platform::ffmpeg::CodecContext codecContext_;
    platform::ffmpeg::ResampleContext swrContext_;
    std::mutex stateLock_;
    int timeBaseNum_ = 1;
    int timeBaseDen_ = 90000;
    std::optional<double> anchorPTS_;
    std::int64_t samplesSinceAnchor_ = 0;
    std::vector<float> pending_;
    double pendingStartPTS_ = 0;
    ResamplerInputParameters configuredInput_;
};

class AudioTapSegmentDecoder {
public:
    // An init segment and a media segment of fragmented MP4 (joined, init first). Never throws: a
    // segment without audio, or bytes no demuxer recognises, give no chunks.
    static std::vector<AudioTapChunk> decode(const std::vector<std::uint8_t>& initSegment,
                                             const std::vector<std::uint8_t>& mediaSegment);
    // One self-contained segment (MPEG-TS, ...).
    static std::vector<AudioTapChunk> decode(const std::vector<std::uint8_t>& segment);

    AudioTapSegmentDecoder() = delete;
};

}  // namespace halvex
