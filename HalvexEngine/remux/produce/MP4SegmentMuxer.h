#pragma once
// Turns the remux pump's packets into fragmented MP4: one init segment ("ftyp" + "moov"), handed to
// its owner once, and a sequence of media segments, each a staging file of "moof"/"mdat" fragments in
// the session's segment directory. One muxer lives across many segments: the producer creates it for
// a starting segment index, writes every packet through it, and at each planned boundary asks it to
// cut, which closes the staging file, reports its path and size and opens the next segment's file;
// the producer then moves the finished file into the segment cache.
//
// It drives FFmpeg's "mp4" muxer over a write-only custom byte context whose output FragmentSplitter
// splits: media bytes stream through a 64 KiB buffer straight into the staging file, only the init
// segment is collected in memory. FFmpeg 5.1 refuses the sample-entry types "dvh1", "dvhe" and
// "dav1": they are written as "hvc1", "hev1" and "av01" and renamed in the init segment.
//
// Owned by the producer and used by one thread at a time (the pump; at teardown the thread that
// releases the producer); no locks. The byte counters alone are atomics, read by diagnostics from any
// thread. The init-segment callback runs on the thread whose write or flush completes the "moov".
#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "HalvexEngine/ffmpeg/MediaTimestamp.h"
#include "HalvexEngine/remux/produce/DoviConfigPolicy.h"
#include "Platform/Foundation/Error.h"

struct AVCodecParameters;
struct AVPacket;

namespace halvex {

class MP4SegmentMuxer {
public:
    // Colour values to declare instead of the source's (FFmpeg's AVColorPrimaries,
    // AVColorTransferCharacteristic, AVColorSpace and AVColorRange values).
    struct ColorOverride {
        int primaries = 2;
        int trc = 2;
        int space = 2;
        int range = 0;
        bool operator==(const ColorOverride&) const = default;
    };

    struct VideoConfig {
        const AVCodecParameters* codecpar = nullptr;  // borrowed; copied at construction
        TimeBase timeBase;
        // A four-character sample-entry type ("hvc1", "dvh1", ...) to write instead of FFmpeg's
        // choice; ignored unless exactly four ASCII characters.
        std::optional<std::string> codecTagOverride;
        DoviConfigPolicy doviConfig = DoviConfigPolicy::keep;
        std::optional<ColorOverride> colorOverride;
        // Replaces the codec configuration record (written with 64 zero bytes of padding).
        std::optional<std::vector<std::uint8_t>> extradataOverride;
        // The source stream's Dolby Vision configuration record (FFmpeg 5.1 keeps it in the stream's
        // side data, not in the codec parameters): version major, minor, profile, level, RPU, EL and
        // BL present flags, base-layer compatibility id. Written as a dvcC/dvvC box per doviConfig.
        std::optional<std::array<std::uint8_t, 8>> doviRecord;
    };

    struct AudioDescription {
        const AVCodecParameters* codecpar = nullptr;  // borrowed; copied at construction
        TimeBase timeBase;
        std::optional<std::string> language;
    };

    // A muxer that could not be set up. The text names FFmpeg's call and code and, when FFmpeg said
    // why, its own reason.
    class MuxerError : public platform::Error {
    public:
        enum class Kind { allocFailed, copyParametersFailed, writeHeaderFailed, openStagingFileFailed,
                          streamCreationFailed, avioAllocFailed };
        MuxerError(Kind kind, int code, std::string reason = {});
        Kind kind() const { return kind_; }
        int code() const { return code_; }  // FFmpeg's code, errno for openStagingFileFailed, 0 when none

    private:
        Kind kind_;
        int code_;
    };

    struct CutOutcome {
        enum class Kind { completed, deferredAwaitingAudioSampleEntry, failed };
        Kind kind = Kind::failed;
        std::filesystem::path path;  // completed: the finished staging file
        std::int64_t bytesWritten = 0;

        static CutOutcome completed(std::filesystem::path path, std::int64_t bytes) {
            return {Kind::completed, std::move(path), bytes};
        }
        static CutOutcome deferredAwaitingAudioSampleEntry() { return {Kind::deferredAwaitingAudioSampleEntry, {}, 0}; }
        static CutOutcome failed() { return {Kind::failed, {}, 0}; }
        bool operator==(const CutOutcome&) const = default;
    };

    struct WriteResult {
        int result = -1;               // FFmpeg's result of the interleaved write
        std::int64_t pts = noTimestamp;  // the timestamps written (after delay and sanitizing)
        std::int64_t dts = noTimestamp;
        bool operator==(const WriteResult&) const = default;
    };

    using InitSegmentHandler = std::function<void(std::vector<std::uint8_t> initSegment)>;

    static constexpr std::int32_t videoOutputStreamIndex = 0;
    static constexpr std::int32_t audioOutputStreamIndex = 1;

    // Opens the staging file of `segmentIndex` in `sessionDir`, sets up the muxer and writes the
    // header. `audioMoovPrimeFrame` is one encoded audio frame from which the "moov" is built at once
    // when the audio codec (AC-3, E-AC-3, TrueHD) needs a parsed packet for its sample entry;
    // `maxBufferedFragmentSeconds` bounds the video span of one fragment (0: cuts alone);
    // `audioDelaySeconds` moves audio timestamps. Throws MuxerError, having removed the staging file.
    MP4SegmentMuxer(std::int64_t segmentIndex, const std::filesystem::path& sessionDir, const VideoConfig& video,
                    const std::optional<AudioDescription>& audio,
                    const std::optional<std::vector<std::uint8_t>>& audioMoovPrimeFrame,
                    double maxBufferedFragmentSeconds, double audioDelaySeconds, InitSegmentHandler onInitSegment);
    // Closes an open staging file (left on disk for the owner to discard) and frees FFmpeg's state.
    ~MP4SegmentMuxer();
    MP4SegmentMuxer(const MP4SegmentMuxer&) = delete;
    MP4SegmentMuxer& operator=(const MP4SegmentMuxer&) = delete;

    // Writes one packet whose stream index is the output index (0 video, 1 audio) and whose
    // timestamps are in the muxer's time base of that stream; the packet stays the caller's. The
    // packet goes straight to FFmpeg's muxer, not through its interleaving queue (a fragment carries
    // each track's run apart, so nothing needs interleaving), so a negative result is this packet's
    // own refusal, never a queued packet of the other track's. Returns FFmpeg's result and the
    // timestamps written. Without FFmpeg state: {-1, none, none}. A video sample whose NAL chain has
    // no whole unit: {0, none, none}.
    WriteResult write(AVPacket& packet);
    // Ends the current segment here and opens the staging file of `nextIndex`.
    CutOutcome cutSegment(std::int64_t nextIndex);
    // Ends the last segment, writes the trailer and frees FFmpeg's state: the staging file and its
    // size, or nothing (its file removed) when nothing usable was written.
    std::optional<std::pair<std::filesystem::path, std::int64_t>> finalize();

    std::int64_t currentSegmentIndex() const;
    const std::filesystem::path& currentStagingPath() const;
    // The muxer cannot go on: the next staging file did not open, or a primed fragment was not
    // discarded.
    bool isWedged() const;
    int truncatedVideoSamples() const;
    TimeBase muxerVideoTimeBase() const;
    TimeBase muxerAudioTimeBase() const;
    bool haveAudio() const;
    bool moovFlushed() const;
    // Every fragment byte this muxer wrote, and the segments its cuts completed (any thread).
    std::int64_t lifetimeFragmentBytes() const;
    std::int64_t fragmentCuts() const;
    // Why the last cut or finalisation failed ("staging write failed: No space left on device", "no
    // bytes were written", ...); empty while nothing failed.
    std::string lastFailureDescription() const;

    // 0 when the "mp4" muxer accepts the configuration (a header-only mux into memory), else FFmpeg's
    // negative code (-1 for a failure without one). Nothing touches the disk. Any thread.
    static int probeAcceptance(const VideoConfig& video, const std::optional<AudioDescription>& audio);
    // The tag's four characters in single quotes (first from the low byte) when all are printable
    // ASCII, else "0x%08x".
    static std::string describeCodecTag(std::uint32_t tag);

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace halvex
