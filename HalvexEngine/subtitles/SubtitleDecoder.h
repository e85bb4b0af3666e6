#pragma once
// Decodes a whole subtitle source into timed cues in one pass: a sidecar file (SRT, ASS/SSA, WebVTT
// or any text or bitmap format libavformat recognises by probing) or a media file whose subtitle
// streams are wanted all at once. The source is a local file, a URL libavformat opens itself (under
// a protocol whitelist), or an http(s) URL read through the engine's HTTP byte source. One demux
// pass serves every requested stream.
//
// Nothing lives between calls: each decode opens the source, decodes everything, closes it and
// returns. The blocking decode runs on the caller's thread; decode() runs it on the blocking pool.
// The CancelFlag is the only shared object: the caller's cancellation handler sets it from any
// thread; the decode then stops before its next packet and returns the cues so far. A read error
// also ends the decode with the cues so far, but the results say so (and the log line names it).
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "HalvexEngine/model/SubtitleCue.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/FFmpeg/FFmpegHandles.h"
#include "Platform/Foundation/URL.h"

struct AVFormatContext;
struct AVPacket;
struct AVStream;

namespace halvex {

class AVIOReader;

struct SidecarDecodeResult {
    std::vector<SubtitleCue> cues;         // sorted by start, decode order among equal starts
    std::optional<std::string> assHeader;  // only when markup is kept (ASS/SSA)
    // The source failed to read before its end (FFmpeg's error code): `cues` are those decoded
    // until then, not the whole file. None when the decode read to the end, was cancelled, or
    // stopped at the cue limit.
    std::optional<std::int32_t> readError;
};

class SubtitleDecoderError : public std::exception {
public:
    enum class Kind { openFailed, streamIndexNotSubtitle, codecOpenFailed, noSubtitleStream, noDecoder, tooLarge };
    static SubtitleDecoderError openFailed(std::int32_t code);
    static SubtitleDecoderError streamIndexNotSubtitle(std::int32_t index);
    static SubtitleDecoderError codecOpenFailed(std::int32_t code);
    static SubtitleDecoderError noSubtitleStream();
    static SubtitleDecoderError noDecoder();
    // A text subtitle file larger than SubtitleDecoder::maxTextSidecarBytes (the value is the size,
    // clamped to 32 bits).
    static SubtitleDecoderError tooLarge(std::int64_t bytes);

    Kind kind() const { return kind_; }
    std::int32_t value() const { return value_; }  // the code or index of the case (0 otherwise)
    const std::string& message() const { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    SubtitleDecoderError(Kind kind, std::int32_t value, std::string message)
        : kind_(kind), value_(value), message_(std::move(message)) {}
    Kind kind_;
    std::int32_t value_;
    std::string message_;
};

class SubtitleDecoder {
public:
    using HTTPHeaders = std::map<std::string, std::string>;

    // Bounds on what one sidecar may cost. A text subtitle file (SRT, ASS, WebVTT and the other
    // formats libavformat reads whole when it opens them) above the byte limit is refused before
    // it is read, and one whose origin states no length is refused once it has passed the limit
    // (the error's value is then the bytes read: the limit and one); a decode stops after the cue
    // limit per stream and says so in the log; a text event longer than the packet limit is cut
    // there. Real subtitle files stay far below all three.
    static constexpr std::int64_t maxTextSidecarBytes = 20 * 1024 * 1024;
    static constexpr std::size_t maxSidecarCues = 100000;
    static constexpr std::size_t maxTextPacketBytes = 64 * 1024;

    // Set from the caller's cancellation handler (any thread); read by the decoding thread.
    class CancelFlag {
    public:
        // Sets the flag and cancels the current reader (outside the lock), so a blocked read returns.
        void cancel();
        // Keeps the reader of the decode; cancels it at once when the flag is already set.
        void attach(std::shared_ptr<AVIOReader> reader);
        bool isCancelled() const;

    private:
        mutable std::mutex lock_;
        bool cancelled_ = false;
        std::shared_ptr<AVIOReader> reader_;
    };

    // One requested stream's decoding state; confined to the decoding thread.
    class StreamDecode {
    public:
        // Throws SubtitleDecoderError.
        StreamDecode(int streamIndex, const AVStream& stream, bool keepMarkup);
        void feed(const AVPacket& packet);
        void drain(const CancelFlag* cancelFlag);

        int streamIndex() const { return streamIndex_; }
        // The character set the stream's text turned out to be in when it was not UTF-8.
        const std::optional<std::string>& sourceCharset() const { return sourceCharset_; }
        const std::vector<SubtitleCue>& cues() const { return cues_; }
        const std::optional<std::string>& assHeader() const { return assHeader_; }
        bool keepsMarkup() const { return keepMarkup_; }
        double assPlayResX() const { return assPlayResX_; }
        double assPlayResY() const { return assPlayResY_; }

    private:
        int streamIndex_;
        platform::ffmpeg::CodecContext codecCtx_;
        double tbSec_ = 0;
        bool keepMarkup_ = false;
        double assPlayResX_ = 384;
        double assPlayResY_ = 288;
        std::optional<std::string> assHeader_;
        int codedWidth_ = 0;
        int codedHeight_ = 0;
        std::vector<SubtitleCue> cues_;
        long nextID_ = 0;
        std::vector<std::size_t> pendingImageCueIndices_;
        double lastPktPTS_ = 0;
        bool isText_ = false;
        std::optional<std::string> sourceCharset_;
    };

    // `streamIndices`: each element a stream index, or none for the first subtitle stream; none
    // for the list means one request for the first subtitle stream. One result per request, in
    // request order (a repeated request gives an identical result). Throws SubtitleDecoderError,
    // or the HTTP byte source's own error when it cannot open.
    static platform::Task<std::vector<SidecarDecodeResult>> decode(
        platform::URL url, HTTPHeaders httpHeaders, bool keepMarkup,
        std::optional<std::vector<std::optional<std::int32_t>>> streamIndices, std::shared_ptr<CancelFlag> cancelFlag);
    static std::vector<SidecarDecodeResult> decodeBlocking(
        const platform::URL& url, const HTTPHeaders& httpHeaders, bool keepMarkup,
        const std::optional<std::vector<std::optional<std::int32_t>>>& streamIndices, CancelFlag* cancelFlag);

    static std::optional<int> firstSubtitleStreamIndex(const AVFormatContext& context);

    SubtitleDecoder() = delete;
};

}  // namespace halvex
