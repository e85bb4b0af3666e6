#pragma once
// The audio bridge of a remux session: it turns a source audio stream that the fragmented-MP4 output
// cannot carry as it is (TrueHD, DTS, MP3, HE-AAC over ADTS, ...) into FLAC or E-AC-3 that it can.
// Each source packet is decoded with libavcodec, converted with libswresample into one sample FIFO,
// and whole encoder frames are encoded from it, on one continuous timeline: the first packet after
// construction or reset() anchors it to the source (rescaled), after that it advances by exactly the
// samples encoded, and noteLiveTimelineJump() adds a live source's forward gap.
//
// Owned by the remux session (one per session, shared with the producers in their AudioConfig).
// The producer's pump thread feeds and drains; a restart on another thread resets; the session's
// teardown closes. opLock() serialises every operation that touches the codecs, the resampler or the
// FIFO; close() takes no lock itself and its callers hold opLock() around it. The read-outs
// (stats, pendingSampleCount, nextEncoderPTS) take the lock too and may be called from any thread.
//
// FFmpeg types stay in AudioBridge.cpp: this header names them by declaration only.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "HalvexEngine/audio/RemuxAudioBridge.h"
#include "HalvexEngine/ffmpeg/MediaTimestamp.h"
#include "HalvexEngine/model/LoadOptionEnums.h"
#include "Platform/Foundation/Error.h"

struct AVCodecParameters;
struct AVPacket;

namespace halvex {

class AudioBridge final : public RemuxAudioBridge {
public:
    // Counters of the bridge's work since construction (reset() keeps them).
    struct FeedStats {
        std::int64_t packetsFed = 0;               // feed() calls that reached the codecs
        std::int64_t packetsRejected = 0;          // packets the decoder refused as invalid
        std::int64_t framesDecoded = 0;            // frames received from the decoder
        std::int64_t decodeErrors = 0;             // receive-frame errors other than EAGAIN and end of stream
        std::int32_t lastDecodeErrorCode = 0;      // last such error, or the last rejection code
        std::int64_t framesDroppedBeforeFIFO = 0;  // decoded frames that produced no converted samples
        std::int64_t samplesEnqueued = 0;          // samples written into the FIFO
        std::int64_t packetsFedSinceLastEnqueue = 0;
        std::int64_t packetsEmitted = 0;  // encoded packets returned by feed()
        std::int64_t encodeErrors = 0;    // receive-packet errors other than EAGAIN and end of stream
        std::int32_t lastEncodeErrorCode = 0;

        // "fed=<n> decoded=<n> enqueued=<n> emitted=<n>" and the non-zero failure counters.
        std::string description() const;
        bool operator==(const FeedStats&) const = default;
    };

    // Samples and bytes buffered between the decoder and the encoder.
    struct PendingSamples {
        std::int64_t fifoSamples = 0;
        std::int64_t fifoBytes = 0;
        std::int64_t swrDelaySamples = 0;
        std::int64_t swrDelayBytes = 0;
        bool operator==(const PendingSamples&) const = default;
    };

    // A failure of construction, or of one feed's decoder or encoder send. The text starts with
    // "AudioBridge: ".
    class AudioBridgeError : public platform::Error {
    public:
        enum class Kind {
            decoderNotFound,          // codecID: the source codec
            decoderParametersFailed,  // code
            decoderOpenFailed,        // code
            encoderNotFound,          // codecID: the encoder asked for
            encoderOpenFailed,        // code
            resamplerAllocFailed,     // code
            resamplerInitFailed,      // code
            sendPacketFailed,         // code
            sendFrameFailed,          // code
            decoderAllocFailed,
            encoderAllocFailed,
            codecparAllocFailed,
        };
        static AudioBridgeError withCode(Kind kind, std::int32_t code);
        static AudioBridgeError decoderNotFound(std::uint32_t codecID);
        static AudioBridgeError encoderNotFound(int codecID);
        static AudioBridgeError plain(Kind kind);

        Kind kind() const { return kind_; }
        std::int32_t code() const { return code_; }
        int codecID() const { return codecID_; }
        const std::string& description() const { return localizedDescription(); }

    private:
        AudioBridgeError(Kind kind, std::int32_t code, int codecID, std::string text);
        Kind kind_;
        std::int32_t code_ = 0;
        int codecID_ = 0;
    };

    // Opens the source decoder from the stream's parameters (read, not kept), the encoder the mode
    // chooses (or `forcedEncoder`, an AVCodecID), the resampler and the FIFO; logs one init line.
    // Throws AudioBridgeError.
    AudioBridge(const AVCodecParameters& sourceCodecParameters, TimeBase sourceTimeBase, AudioBridgeMode mode,
                std::optional<int> forcedEncoder = std::nullopt);
    ~AudioBridge() override;
    AudioBridge(const AudioBridge&) = delete;
    AudioBridge& operator=(const AudioBridge&) = delete;

    // RemuxAudioBridge. feed() throws AudioBridgeError (sendPacketFailed, sendFrameFailed); packets
    // it refuses as invalid are counted, not thrown. After close() every call returns nothing.
    std::vector<PacketHandle> feed(const AVPacket& packet) override;
    std::vector<PacketHandle> drainAtEOF() override;
    void reset() override;
    void noteLiveTimelineJump(double seconds) override;
    std::string feedStatsDescription() const override;

    // Frees the codecs, the resampler, the FIFO and the encoder parameters. Callers hold opLock().
    void close();
    std::mutex& opLock() const { return opLock_; }

    // Fixed at construction (any thread).
    AudioBridgeMode mode() const { return mode_; }
    int outputCodecID() const { return outputCodecID_; }  // AV_CODEC_ID_FLAC or AV_CODEC_ID_EAC3
    TimeBase encoderTimeBase() const { return encoderTimeBase_; }
    // The opened encoder's parameters, as the muxer declares the track; null after close(). The
    // object stays the same for the bridge's life (a rebuilt encoder refreshes it in place). Read it
    // before the bridge is shared (it takes no lock).
    const AVCodecParameters* encoderCodecpar() const;

    // FFmpeg's name of a codec id ("eac3", "flac"), or "id " and the number when it has none.
    static std::string codecName(int codecID);

    FeedStats stats() const;
    PendingSamples pendingSampleCount() const;
    // The presentation time (encoder time base) of the next sample to enter the encoder.
    std::int64_t nextEncoderPTS() const;
    std::int64_t outputBytesLifetime() const;

private:
    struct Codecs;
    std::unique_ptr<Codecs> codecs_;
    mutable std::mutex opLock_;
    AudioBridgeMode mode_;
    int outputCodecID_ = 0;
    TimeBase encoderTimeBase_{1, 1};
};

}  // namespace halvex
