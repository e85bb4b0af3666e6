#pragma once
// Turns the packets of one demuxed audio stream into sample buffers of interleaved 32-bit float
// PCM stamped on the source timeline, ready for an audio renderer: libavcodec decodes,
// libswresample converts sample format and channel layout (never the rate), converted samples
// collect until a buffer holds at least 1024 frames, and a running clock stamps consecutive
// buffers gap-free unless the source jumps by more than 0.1 s.
//
// Owned by the audio-only host or the software playback host. `stateLock()` makes decode(),
// drain(), flush() and close() exclusive: the demux thread decodes while the control paths flush
// and close. The inner steps (configureResampler ... makeSampleBuffer) and clearPending() take no
// lock: a host that drives them itself holds stateLock() around them. Packets stay the caller's;
// returned buffers are the caller's.
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

#include "HalvexEngine/audio/AudioClockAnchor.h"
#include "HalvexEngine/audio/ResamplerInputParameters.h"
#include "Platform/FFmpeg/FFmpegHandles.h"
#include "Platform/Media/CMSampleBuffer.h"

struct AVFrame;
struct AVPacket;
struct AVStream;

namespace halvex {

class AudioDecoderError : public std::exception {
public:
    enum class Kind { noCodecParameters, unsupportedCodec, contextAllocationFailed, parameterCopyFailed, openFailed };
    explicit AudioDecoderError(Kind kind);
    Kind kind() const { return kind_; }
    const std::string& message() const { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    Kind kind_;
    std::string message_;
};

class AudioDecoder {
public:
    static constexpr std::int64_t minimumBufferFrames = 1024;
    static constexpr double reanchorThreshold = 0.1;  // seconds

    AudioDecoder();
    ~AudioDecoder();
    AudioDecoder(const AudioDecoder&) = delete;
    AudioDecoder& operator=(const AudioDecoder&) = delete;

    // Reads the stream's codec parameters and time base; throws AudioDecoderError.
    void open(const AVStream& stream);
    // Buffers of at least 1024 frames that became complete (often none).
    std::vector<platform::CMSampleBufferRef> decode(const AVPacket& packet);
    // Everything still held, ending with a final short buffer.
    std::vector<platform::CMSampleBufferRef> drain();
    // Drops decoder state and pending PCM and unanchors the clock (after a seek).
    void flush();
    // Empties the pending PCM only (no lock: hold stateLock()).
    void clearPending();
    // Frees everything; later calls return nothing.
    void close();

    // The inner steps, in the order decode() uses them (no lock: hold stateLock()).
    bool configureResampler(const AVFrame& frame);
    platform::CMSampleBufferRef handleInputFormatChange(const AVFrame& frame);
    void resample(const AVFrame& frame);
    platform::CMSampleBufferRef makeSampleBuffer();
    // Whether `frame` differs in rate, format or layout from what the converter was built for.
    bool isFormatChange(const AVFrame& frame) const;

    std::mutex& stateLock() { return stateLock_; }
    AVCodecContext* codecContext() const { return codecContext_.get(); }
    bool hasResampler() const { return swrContext_ != nullptr; }
    const platform::CMFormatDescriptionRef& audioFormatDescription() const { return audioFormatDescription_; }
    AudioClockAnchor& clock() { return clock_; }
    const ResamplerInputParameters& configuredInput() const { return configuredInput_; }
    std::int32_t sampleRate() const { return sampleRate_; }
    std::int32_t channels() const { return channels_; }
    std::int64_t pendingSampleCount() const { return pendingSampleCount_; }

private:
    std::vector<platform::CMSampleBufferRef> receiveAll();

    platform::ffmpeg::CodecContext codecContext_;
    std::mutex stateLock_;
    platform::ffmpeg::ResampleContext swrContext_;
    platform::CMFormatDescriptionRef audioFormatDescription_;
    int timeBaseNum_ = 1;
    int timeBaseDen_ = 90000;
    std::vector<std::uint8_t> pendingBytes_;
    platform::CMTime pendingStartPTS_ = platform::kCMTimeInvalid;
    std::int64_t pendingSampleCount_ = 0;
    AudioClockAnchor clock_;
    ResamplerInputParameters configuredInput_;
    std::int32_t sampleRate_ = 0;
    std::int32_t channels_ = 0;
    platform::ffmpeg::Frame frame_;
};

}  // namespace halvex
