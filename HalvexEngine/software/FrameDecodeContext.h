#pragma once
// Turns a request for the picture of one source at a time into an 8-bit sRGB image, for the frame
// extractor's thumbnails and snapshots: its own Demuxer (a small "extract" probing profile, only
// the best video stream enabled) and its own libavcodec decoder (fast flags, no loop filter, at
// most two threads) with a cached scaler. Each request seeks, decodes forward to the wanted
// picture (a thumbnail takes the first one after the seek, a snapshot the first at or after the
// time) and converts it: Dolby Vision without a compatible base layer through its still converter,
// PQ and HLG pictures through the HDR tone map, the rest (and whatever those refuse) through the scaler.
// An in-memory source may decode on the hardware decoder (Platform/VideoToolbox: its capability
// table decides, libavcodec decodes); any hardware trouble falls back to software for good, with
// one message per context.
//
// FrameCache keeps a frame extractor's recent pictures: thumbnails by whole second, snapshots by
// tenth of a second, each store bounded and dropping the least recently used.
//
// Neither has a lock: a context is used from its extractor's serial work queue only, a cache from
// the extractor's serial executor only.
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "HalvexEngine/decode/ColorDescription.h"
#include "Platform/FFmpeg/FFmpegHandles.h"
#include "Platform/Foundation/URL.h"
#include "Platform/Media/CGGeometry.h"
#include "Platform/Media/CGImage.h"

struct AVFrame;
struct AVStream;

namespace halvex {

class Demuxer;
class IOReader;

enum class FrameMode { thumbnail, snapshot };

class FrameDecodeError : public std::exception {
public:
    enum class Kind { noVideoStream, noCodecParameters, unsupportedCodec, allocationFailed, decoderOpenFailed };
    explicit FrameDecodeError(Kind kind) : kind_(kind) {}
    Kind kind() const { return kind_; }
    const char* what() const noexcept override;

private:
    Kind kind_;
};

class FrameDecodeContext {
public:
    using Image = std::shared_ptr<const platform::CGImage>;

    // A network or local URL (hardware decoding not allowed).
    FrameDecodeContext(platform::URL url, std::map<std::string, std::string> httpHeaders,
                       std::optional<int> selectTitleID = std::nullopt);
    // A byte source of the app's with an optional container short name; hardware decoding allowed
    // when asked for, and always for an in-memory DataIOReader.
    FrameDecodeContext(std::shared_ptr<IOReader> reader, std::optional<std::string> formatHint,
                       bool allowsHardwareDecode = false);
    ~FrameDecodeContext();
    FrameDecodeContext(const FrameDecodeContext&) = delete;
    FrameDecodeContext& operator=(const FrameDecodeContext&) = delete;

    // Prepares demuxer and decoder; throws FrameDecodeError or the demuxer's error. The caller
    // sets isOpen after success.
    void open();
    // One picture at `seconds`; none when not open, cancelled, at the end or on any failure.
    Image decodeFrame(double seconds, FrameMode mode, int maxWidth, std::optional<platform::CGSize> maxSize,
                      const std::function<bool()>& isCancelled);
    void close();

    bool isOpen = false;
    bool isHDR() const { return isHDR_; }
    bool allowsHardwareDecode() const { return allowsHardwareDecode_; }
    // Hardware failed once: this context never tries it again.
    bool hardwareDecodeDisabled() const { return hardwareDecodeDisabled_; }
    // "videotoolbox" or "none" once the opened decoder was reported.
    const std::optional<std::string>& hardwareDecoderName() const { return hardwareDecoderName_; }
    const std::shared_ptr<Demuxer>& demuxer() const { return demuxer_; }

    // The picture's display aspect (width part, height part): the stream's ratio, else the frame's,
    // when plausible (parts 1...256, one above 1, display aspect 1/3...3), else 1:1.
    std::pair<int, int> displayAspect(int width, int height, int frameSARNum, int frameSARDen) const;
    // The plain conversion's size for a frame and a width limit (none when a size is below 1).
    std::optional<std::pair<int, int>> plainSize(int width, int height, int maxWidth, std::pair<int, int> aspect) const;
    // The snapshot width for a frame in a bounding size (no enlarging).
    static int snapshotWidth(int frameWidth, int frameHeight, std::optional<platform::CGSize> bound);

private:
    // The hardware decoder's device: the codec type the capability table accepted.
    struct HardwareDevice {
        std::uint32_t codecType = 0;
    };
    // Opens the video stream's decoder, on the hardware device when one is held; throws
    // FrameDecodeError.
    void openDecoder(const AVStream& stream);
    void logHardwareFallback(const std::string& reason);
    Image decodeFrameOnce(double seconds, FrameMode mode, int maxWidth, std::optional<platform::CGSize> maxSize,
                          const std::function<bool()>& isCancelled, bool& retry);
    Image convert(AVFrame& frame, int outputWidth);
    Image plainConvert(const AVFrame& frame, int maxWidth);

    platform::URL url_;
    std::map<std::string, std::string> httpHeaders_;
    std::shared_ptr<IOReader> reader_;
    std::optional<std::string> formatHint_;
    bool allowsHardwareDecode_ = false;
    std::optional<int> selectTitleID_;
    std::shared_ptr<Demuxer> demuxer_;
    platform::ffmpeg::CodecContext codecContext_;
    std::optional<HardwareDevice> hardwareDeviceContext_;
    bool hardwareDecodeDisabled_ = false;
    bool loggedHardwareFallback_ = false;
    platform::ffmpeg::ScaleContext swsContext_;
    int videoStreamIndex_ = -1;
    int timeBaseNum_ = 1;
    int timeBaseDen_ = 90000;
    std::pair<int, int> streamSAR_{1, 1};
    ColorDescription containerColor_;
    bool isHDR_ = false;
    bool isDolbyVisionNoBaseLayer_ = false;
    std::optional<std::string> hardwareDecoderName_;
};

// Thread-safe: the extractor fills and clears it on its executor (the idle timer's clear among
// them), and cachedCount reads it from the caller's thread.
class FrameCache {
public:
    FrameCache(int thumbnailLimit = 24, int snapshotLimit = 2, double thumbnailBucketSeconds = 1.0)
        : thumbnailLimit_(thumbnailLimit),
          snapshotLimit_(snapshotLimit),
          thumbnailBucketSeconds_(thumbnailBucketSeconds) {}

    std::int64_t key(FrameMode mode, double seconds) const;
    FrameDecodeContext::Image lookup(FrameMode mode, double seconds);
    void insert(FrameDecodeContext::Image image, FrameMode mode, double seconds);
    void clear();
    std::size_t count(FrameMode mode) const;

private:
    using Order = std::vector<std::int64_t>;  // most recently used first
    using Store = std::map<std::int64_t, FrameDecodeContext::Image>;
    Order& order(FrameMode mode) { return mode == FrameMode::thumbnail ? thumbnailOrder_ : snapshotOrder_; }
    Store& store(FrameMode mode) { return mode == FrameMode::thumbnail ? thumbnailStore_ : snapshotStore_; }

    int thumbnailLimit_;
    int snapshotLimit_;
    double thumbnailBucketSeconds_;
    mutable std::mutex lock_;
    Order thumbnailOrder_;
    Order snapshotOrder_;
    Store thumbnailStore_;
    Store snapshotStore_;
};

}  // namespace halvex
