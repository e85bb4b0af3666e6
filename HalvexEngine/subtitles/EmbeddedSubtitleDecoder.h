#pragma once
// Decodes the subtitle packets of one stream of the playing source with libavcodec, packet by
// packet, into the engine's SubtitleCue records wrapped in a SubtitleEvent: text subtitles (the text
// decoders hand over ASS events; styled events become rich text, plain ones text), DVB teletext
// (FFmpeg's teletext decoder, in ASS form, at one page or the subtitle pages) and bitmap subtitles
// (PGS, DVB, DVD, XSUB) as positioned images. Packets may arrive wrapped in zlib or gzip, and PGS
// packets with the 10-byte ".sup" header; those are unwrapped first.
//
// Made per stream by its owner (the remux session's subtitle tap, the software host); used by one
// drainer at a time (no lock of its own); the codec context is freed with the decoder. Cue ids and
// the set of events already emitted live as long as the decoder, so a packet fed again after a seek
// gives no second copy of an event. Nothing is logged.
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "HalvexEngine/model/SubtitleCue.h"
#include "HalvexEngine/model/SubtitleImage.h"
#include "Platform/FFmpeg/FFmpegHandles.h"

struct AVPacket;
struct AVRational;
struct AVStream;
struct AVSubtitleRect;

namespace halvex {

class EmbeddedSubtitleDecoder {
public:
    // The composition state of a PGS display set.
    enum class PGSCompositionState { normal, acquisitionPoint, epochStart };

    // What one decoded subtitle gives.
    struct SubtitleEvent {
        std::vector<SubtitleCue> cues;     // possibly empty: an empty PGS display set or teletext page clears
        bool isPGS = false;                // the stream is PGS
        std::optional<double> pgsTrimAt;   // PGS: this display set's start; earlier PGS cues end here
        std::optional<double> textTrimAt;  // teletext: this page's start; earlier teletext cues end here
        bool isSelfContainedPGS = false;   // PGS: an acquisition point or epoch start
    };

    // A decoder for the stream, or none when the stream is not a subtitle stream or libavcodec
    // cannot open a decoder for it. `sourceVideoWidth`/`Height` stand in for a bitmap stream's
    // missing canvas size. `preserveASSMarkup` keeps raw event lines of ASS and SSA streams.
    // `teletextPage` picks the teletext page to decode (none: the subtitle pages). The stream's
    // packets are the caller's to read (the demuxer's stream selection enables them).
    static std::unique_ptr<EmbeddedSubtitleDecoder> make(const AVStream& stream, std::int32_t sourceVideoWidth,
                                                         std::int32_t sourceVideoHeight, bool preserveASSMarkup,
                                                         std::optional<int> teletextPage);
    ~EmbeddedSubtitleDecoder();
    EmbeddedSubtitleDecoder(const EmbeddedSubtitleDecoder&) = delete;
    EmbeddedSubtitleDecoder& operator=(const EmbeddedSubtitleDecoder&) = delete;

    // Decodes one packet of the stream (it stays the caller's); `timeBase` is the stream's. None
    // when it decodes to nothing, fails to decode, or repeats an event already emitted.
    std::optional<SubtitleEvent> decode(const AVPacket& packet, const AVRational& timeBase);

    // A libavcodec bitmap rectangle as a premultiplied RGBA image cropped to its visible pixels
    // (palette alpha 8 or more), positioned as fractions of the canvas. None for a rectangle that
    // is not a usable bitmap or has no visible pixel.
    static std::optional<SubtitleImage> makeSubtitleImage(const AVSubtitleRect& rect, int canvasWidth,
                                                          int canvasHeight);

    int codecID() const { return codecID_; }
    bool preservesASSMarkup() const { return preserveASSMarkup_; }
    std::optional<int> teletextPage() const { return teletextPage_; }
    // The ASS play resolution the decoder places \pos coordinates in (384 x 288 by default).
    double assPlayResX() const { return assPlayResX_; }
    double assPlayResY() const { return assPlayResY_; }

private:
    EmbeddedSubtitleDecoder() = default;
    // The packet decoded after unwrapping (PGS: with its composition state noted and a display set
    // that lacks its end segment closed); empty when no subtitle came out.
    platform::ffmpeg::Subtitle decodeUnwrapped(const AVPacket& packet);
    std::string eventKey(double start, double end, const std::vector<SubtitleCue::Body>& bodies) const;

    int codecID_ = 0;
    platform::ffmpeg::CodecContext codecContext_;
    long nextCueID_ = 0;
    std::set<std::string> seenKeys_;
    std::optional<PGSCompositionState> pendingPGSCompositionState_;
    std::int32_t sourceVideoWidth_ = 0;
    std::int32_t sourceVideoHeight_ = 0;
    bool preserveASSMarkup_ = false;
    std::optional<int> teletextPage_;
    double assPlayResX_ = 384;
    double assPlayResY_ = 288;
};

}  // namespace halvex
