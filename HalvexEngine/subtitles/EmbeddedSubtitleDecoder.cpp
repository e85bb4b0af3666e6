/*
 * Turns the packets of one subtitle stream into timed text and image cues by way of FFmpeg. make()
 * opens the codec; decode() then takes a packet, has decodeUnwrapped() strip any wrapper and run
 * FFmpeg, works out the times, converts the rectangles to cue bodies and drops events it has
 * already given out. The codec context, the pending PGS state, the seen keys and the cue counter
 * carry over from packet to packet, so a stream's packets belong in order in one decoder.
 */
#include "HalvexEngine/subtitles/EmbeddedSubtitleDecoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}
#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <span>

#include "HalvexEngine/ffmpeg/PacketHandle.h"
#include "HalvexEngine/log/RepairedUTF8.h"
#include "HalvexEngine/subtitles/SubtitleRectText.h"
#include "HalvexEngine/subtitles/TextScanning.h"
#include "Platform/FFmpeg/FFmpegHandles.h"
#include "Platform/Foundation/ByteCursor.h"

namespace halvex {
namespace {

using Bytes = std::span<const std::uint8_t>;

constexpr std::size_t inflatedLimit = 8 * 1024 * 1024;
constexpr std::size_t seenKeyLimit = 4096;
constexpr double teletextDurationCap = 120;
// Seconds, used when neither the decoder nor the packet gives a duration.
constexpr double fallbackDuration = 5;

bool isBitmapCodec(int codec) {
    return codec == AV_CODEC_ID_DVD_SUBTITLE || codec == AV_CODEC_ID_DVB_SUBTITLE || codec == AV_CODEC_ID_XSUB ||
           codec == AV_CODEC_ID_HDMV_PGS_SUBTITLE;
}

Bytes payloadOf(const AVPacket& packet) {
    if (!packet.data || packet.size <= 0) return {};
    return Bytes(packet.data, static_cast<std::size_t>(packet.size));
}

// A raw DEFLATE stream inflated into a buffer of max(8 x payload, 4096) bytes, doubled while the
// output fills it, refused above 8 MiB. None for corrupt or truncated input and for empty output.
std::optional<std::vector<std::uint8_t>> inflatedRaw(Bytes deflate, std::size_t payloadSize) {
    // Each pass inflates again from the first input byte. A payload of 1000 bytes tries 8000,
    // 16000 and so on up to 8192000; one above 1 MiB starts over the limit and is refused without
    // a try.
    for (std::size_t capacity = std::max<std::size_t>(8 * payloadSize, 4096); capacity <= inflatedLimit;
         capacity *= 2) {
        std::vector<std::uint8_t> out(capacity);
        z_stream stream{};
        // Negative window bits select raw DEFLATE, without header or checksum, so callers cut
        // those off first.
        if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return std::nullopt;
        stream.next_in = const_cast<Bytef*>(deflate.data());
        stream.avail_in = static_cast<uInt>(deflate.size());
        stream.next_out = out.data();
        stream.avail_out = static_cast<uInt>(out.size());
        const int result = inflate(&stream, Z_FINISH);
        const std::size_t produced = out.size() - stream.avail_out;
        const bool full = stream.avail_out == 0;
        inflateEnd(&stream);
        if (result == Z_STREAM_END) {
            if (produced == 0) return std::nullopt;
            out.resize(produced);
            return out;
        }
        // Z_BUF_ERROR with a full buffer means the output needs more room; with room left it means
        // the input ended early, and a larger buffer would not help.
        if (result != Z_BUF_ERROR || !full) return std::nullopt;
    }
    return std::nullopt;
}

// The DEFLATE data of a gzip member: after the 10-byte header and its optional fields, up to the
// 8-byte trailer. None when the header does not fit.
std::optional<Bytes> gzipDeflateData(Bytes payload) {
    // 18 is the 10-byte header plus the 8-byte trailer, so at least one byte lies between them.
    if (payload.size() <= 18 || payload[0] != 0x1F || payload[1] != 0x8B) return std::nullopt;
    try {
        platform::ByteCursor cursor(payload, "gzip");
        // Two magic bytes and the method, then the flags, then six bytes of time, extra flags and
        // system: 10 in all.
        cursor.skip(3);
        const std::uint8_t flags = cursor.u8();
        cursor.skip(6);
        // The optional fields have a fixed order in gzip: extra data with its own length,
        // zero-terminated name, zero-terminated comment, header checksum. Reading them in another
        // order would misplace the start of the data.
        if (flags & 0x04) cursor.skip(cursor.le16());
        for (const std::uint8_t zeroTerminated : {std::uint8_t{0x08}, std::uint8_t{0x10}}) {
            if (!(flags & zeroTerminated)) continue;
            while (cursor.u8() != 0) {
            }
        }
        if (flags & 0x02) cursor.skip(2);
        if (cursor.remaining() < 8) return std::nullopt;
        // With no optional fields, a 100-byte payload has its position at 10 and 90 bytes
        // remaining, which leaves 82 bytes of data.
        return payload.subspan(cursor.position(), cursor.remaining() - 8);
    } catch (const platform::ByteCursorError&) {
        return std::nullopt;
    }
}

// The bytes to decode in place of a wrapped payload (zlib, gzip, a ".sup" header); none when the
// packet is decoded as it came.
std::optional<std::vector<std::uint8_t>> unwrappedPayload(Bytes payload, bool isPGS) {
    // These byte pairs are usual zlib headers, but other data can start the same way. If inflating
    // fails, the tests below still run and the packet may end up decoded as it came. The 6 bytes
    // taken off are the 2-byte header and the 4-byte checksum, which is not compared.
    if (payload.size() >= 7 && payload[0] == 0x78 &&
        (payload[1] == 0x01 || payload[1] == 0x5E || payload[1] == 0x9C || payload[1] == 0xDA)) {
        if (auto out = inflatedRaw(payload.subspan(2, payload.size() - 6), payload.size())) return out;
    }
    if (auto deflate = gzipDeflateData(payload)) {
        if (auto out = inflatedRaw(*deflate, payload.size())) return out;
    }
    // A ".sup" header is "PG" and two 4-byte times. The times are dropped, because
    // packetCarrying() takes the timing from the packet.
    if (isPGS && payload.size() > 10 && payload[0] == 'P' && payload[1] == 'G') {
        return std::vector<std::uint8_t>(payload.begin() + 10, payload.end());
    }
    return std::nullopt;
}

// A new packet (zero-padded by FFmpeg) of `bytes` with the timing, stream and flags of `timing`.
PacketHandle packetCarrying(Bytes bytes, const AVPacket& timing) {
    auto packet = makePacket();
    if (!packet || av_new_packet(packet.get(), static_cast<int>(bytes.size())) < 0) return nullptr;
    // The bytes are copied, so the caller's buffer may go away while the packet lives on.
    if (!bytes.empty()) std::memcpy(packet->data, bytes.data(), bytes.size());
    packet->pts = timing.pts;
    packet->dts = timing.dts;
    packet->duration = timing.duration;
    packet->stream_index = timing.stream_index;
    packet->flags = timing.flags;
    return packet;
}

// What the segments of a PGS payload say: the composition state of its first composition segment,
// and whether it holds the last object of a sequence without an end segment.
struct PGSScan {
    std::optional<EmbeddedSubtitleDecoder::PGSCompositionState> state;
    bool lastObject = false;
    bool end = false;
};

// Walks the segments of a payload, each a type byte, a big-endian 16-bit length and that many
// bytes of content. Types not handled here are stepped over.
PGSScan scanPGS(Bytes payload) {
    using State = EmbeddedSubtitleDecoder::PGSCompositionState;
    PGSScan scan;
    platform::ByteCursor cursor(payload, "PGS");
    try {
        while (cursor.has(3)) {
            const std::uint8_t type = cursor.u8();
            const std::uint16_t size = cursor.be16();
            auto segment = cursor.sub("segment", size);
            // Width, height, frame rate and composition number fill the first 7 bytes, and the
            // state byte follows. Only the first composition segment counts.
            if (type == 0x16 && size >= 8 && !scan.state) {
                segment.skip(7);
                const std::uint8_t state = segment.u8();
                scan.state = state >= 0x40 && state <= 0x7F   ? State::acquisitionPoint
                             : state >= 0x80 && state <= 0xBF ? State::epochStart
                                                              : State::normal;
            } else if (type == 0x15 && size > 3) {
                // The object's id and version take 3 bytes; bit 0x40 of the next byte marks the
                // last piece of an object.
                segment.skip(3);
                if (segment.u8() & 0x40) scan.lastObject = true;
            } else if (type == 0x80) {
                scan.end = true;
            }
        }
    } catch (const platform::ByteCursorError&) {
        // A segment longer than the payload ends the scan; what was read so far stands.
    }
    return scan;
}

std::string embeddedTrimmed(std::string_view text) { return subtitles_detail::trimWhitespace(text); }

// Text fields of the duplicate key are written with their length first, so no content can be
// mistaken for a separator.
void appendField(std::string& key, std::string_view field) {
    // "a" then "bc" gives "1:a2:bc", while "ab" then "c" gives "2:ab1:c".
    key += std::to_string(field.size());
    key += ':';
    key += field;
}

void appendNumber(std::string& key, double value) {
    // The shortest round-trip text of a double has at most 24 characters, so it fits.
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    appendField(key, std::string_view(text, static_cast<std::size_t>(result.ptr - text)));
}

}  // namespace

EmbeddedSubtitleDecoder::~EmbeddedSubtitleDecoder() = default;

// Null when the stream holds no subtitles, FFmpeg has no decoder for it, or a setup step fails.
// The codec is opened before the object is created, so a decoder made here starts with an open
// context.
std::unique_ptr<EmbeddedSubtitleDecoder> EmbeddedSubtitleDecoder::make(const AVStream& stream,
                                                                       std::int32_t sourceVideoWidth,
                                                                       std::int32_t sourceVideoHeight,
                                                                       bool preserveASSMarkup,
                                                                       std::optional<int> teletextPage) {
    const AVCodecParameters* parameters = stream.codecpar;
    if (!parameters || parameters->codec_type != AVMEDIA_TYPE_SUBTITLE) return nullptr;
    const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
    if (!codec) return nullptr;
    platform::ffmpeg::CodecContext context(avcodec_alloc_context3(codec));
    if (!context || avcodec_parameters_to_context(context.get(), parameters) < 0) return nullptr;
    const int codecID = parameters->codec_id;
    // Bitmap rectangles are placed on a canvas. Where the stream states no size, the video's
    // stands in, for width and height separately.
    if (isBitmapCodec(codecID)) {
        if (context->width == 0) context->width = sourceVideoWidth;
        if (context->height == 0) context->height = sourceVideoHeight;
    }
    // FFmpeg needs this unit to turn packet durations into milliseconds, and it has to be set
    // before packets are decoded.
    context->pkt_timebase = stream.time_base;
    platform::ffmpeg::Dictionary options;
    // Teletext is asked for as ASS because decode() ignores teletext rectangles without it.
    // Without a chosen page the decoder picks the subtitle pages.
    if (codecID == AV_CODEC_ID_DVB_TELETEXT) {
        options.set("txt_format", "ass");
        const std::string page = teletextPage ? std::to_string(*teletextPage) : "subtitle";
        options.set("txt_page", page.c_str());
    }
    if (avcodec_open2(context.get(), codec, options.slot()) < 0) return nullptr;

    std::unique_ptr<EmbeddedSubtitleDecoder> decoder(new EmbeddedSubtitleDecoder());
    decoder->codecID_ = codecID;
    decoder->codecContext_ = std::move(context);
    decoder->sourceVideoWidth_ = sourceVideoWidth;
    decoder->sourceVideoHeight_ = sourceVideoHeight;
    // FFmpeg delivers other text formats as ASS events too; those are still parsed into text or
    // runs even when the caller asks for markup.
    decoder->preserveASSMarkup_ = preserveASSMarkup && (codecID == AV_CODEC_ID_ASS || codecID == AV_CODEC_ID_SSA);
    decoder->teletextPage_ = teletextPage;
    if (parameters->extradata && parameters->extradata_size >= 1) {
        const std::string header = detail::repairedUTF8(reinterpret_cast<const char*>(parameters->extradata),
                                                        static_cast<std::size_t>(parameters->extradata_size));
        const auto x = SubtitleRectText::assHeaderValue("PlayResX", header);
        const auto y = SubtitleRectText::assHeaderValue("PlayResY", header);
        // Both values are replaced or neither, so width and height stay a matching pair.
        if (x && y && *x > 0 && *y > 0) {
            decoder->assPlayResX_ = *x;
            decoder->assPlayResY_ = *y;
        }
    }
    return decoder;
}

// Null covers both a decoding error and a packet that completes no subtitle, which is ordinary for
// formats that spread one picture over several packets.
platform::ffmpeg::Subtitle EmbeddedSubtitleDecoder::decodeUnwrapped(const AVPacket& packet) {
    const bool isPGS = codecID_ == AV_CODEC_ID_HDMV_PGS_SUBTITLE;
    PacketHandle unwrapped;
    if (auto bytes = unwrappedPayload(payloadOf(packet), isPGS)) unwrapped = packetCarrying(*bytes, packet);
    const AVPacket& input = unwrapped ? *unwrapped : packet;

    auto subtitle = platform::ffmpeg::makeSubtitle();
    if (!subtitle) return nullptr;
    int got = 0;
    // The decoder reads the packet only; FFmpeg 5.1 declares it mutable.
    int result = avcodec_decode_subtitle2(codecContext_.get(), subtitle.get(), &got, const_cast<AVPacket*>(&input));
    if (isPGS) {
        const PGSScan scan = scanPGS(payloadOf(input));
        // A packet without a composition segment leaves the earlier state alone. The state can
        // therefore arrive in one packet and apply to the picture completed by a later one.
        if (scan.state) pendingPGSCompositionState_ = scan.state;
        // FFmpeg gives out a PGS picture when it meets the end segment. If the last object is here
        // but no end came with it, an empty end segment (type 0x80, length 0) is decoded next,
        // with this packet's timing, to bring the picture out now.
        if (!got && packet.size > 30 && scan.lastObject && !scan.end) {
            static constexpr std::uint8_t endSegment[] = {0x80, 0x00, 0x00};
            if (auto end = packetCarrying(Bytes(endSegment), packet)) {
                // The same structure is filled a second time, so whatever the first call left in
                // it is released first.
                avsubtitle_free(subtitle.get());
                result = avcodec_decode_subtitle2(codecContext_.get(), subtitle.get(), &got, end.get());
            }
        }
    }
    if (result < 0 || !got) return nullptr;
    return subtitle;
}

// Gives the cues of one packet, or none when there is nothing to pass on. A PGS or teletext event
// may have no cues at all: it then carries only its trim time.
std::optional<EmbeddedSubtitleDecoder::SubtitleEvent> EmbeddedSubtitleDecoder::decode(const AVPacket& packet,
                                                                                      const AVRational& timeBase) {
    if (!codecContext_) return std::nullopt;
    auto decoded = decodeUnwrapped(packet);
    if (!decoded) return std::nullopt;
    const AVSubtitle& subtitle = *decoded;
    const bool isPGS = codecID_ == AV_CODEC_ID_HDMV_PGS_SUBTITLE;
    const bool isTeletext = codecID_ == AV_CODEC_ID_DVB_TELETEXT;

    // Timing.
    const double tick = timeBase.den != 0 ? static_cast<double>(timeBase.num) / timeBase.den : 0;
    const double packetStart = packet.pts != AV_NOPTS_VALUE ? static_cast<double>(packet.pts) * tick : 0;
    // The decoder's end time comes first, then the packet's duration, then the fallback. Both ends
    // count from the packet time: with pts 90000 at 1/90000, a display start of 500 ms and a
    // display end of 2500 ms, the event runs from 1.5 to 3.5.
    double duration = fallbackDuration;
    if (subtitle.end_display_time != 0) {
        duration = subtitle.end_display_time / 1000.0;
        // Only teletext is capped. For other codecs a very large end time passes through:
        // 0xFFFFFFFF milliseconds becomes about 4294967 seconds.
        if (isTeletext) duration = std::min(duration, teletextDurationCap);
    } else if (packet.duration >= 1) {
        duration = static_cast<double>(packet.duration) * tick;
        if (isTeletext) duration = std::min(duration, teletextDurationCap);
    }
    const double start = packetStart + subtitle.start_display_time / 1000.0;
    const double end = packetStart + duration;

    // Read after decoding, since a decoder may set the size from the packet's own data.
    const int canvasWidth = codecContext_->width >= 1 ? codecContext_->width : sourceVideoWidth_;
    const int canvasHeight = codecContext_->height >= 1 ? codecContext_->height : sourceVideoHeight_;

    // Rectangles.
    std::vector<SubtitleCue::Body> bodies;
    std::vector<std::string> lines;
    std::optional<SubtitleTextPlacement> placement;
    // The first placement offered wins and later applies to all cues of the event that are not
    // images.
    auto offerPlacement = [&](const std::optional<SubtitleTextPlacement>& offered) {
        if (!placement && offered) placement = offered;
    };
    // Each rectangle adds at most one line or body. The forms are tried in this order: teletext,
    // raw ASS, parsed ASS, plain text, the dialogue text of the ASS event, bitmap. A form that
    // yields nothing lets the next one try, except for teletext, which stops at its own branch.
    for (unsigned i = 0; i < subtitle.num_rects; ++i) {
        const AVSubtitleRect* rect = subtitle.rects[i];
        if (!rect) continue;
        const bool hasASS = rect->ass && rect->ass[0] != '\0';
        if (isTeletext) {
            if (!hasASS) continue;
            auto parsed = SubtitleRectText::parseASSEvent(rect->ass, assPlayResX_, assPlayResY_);
            if (!parsed) continue;
            // In the derived case 0 leading breaks give row 2 and alignment 8 (top), 10 give row
            // 12 and alignment 5 (middle), and 18 give row 20 and alignment 2 (bottom).
            SubtitleTextPlacement where;
            if (parsed->placement) {
                where = *parsed->placement;
            } else {
                // The rows above the first text tell where on the page it stands: top, middle or bottom.
                const int row = std::clamp(parsed->leadingLineBreaks + 2, 0, 23);
                where.alignment = 8 - 3 * (row / 8);
            }
            if (auto body = SubtitleRectText::body(parsed->runs)) {
                bodies.push_back(std::move(*body));
                // Offered only with a body, so a rectangle without text cannot fix the placement
                // for the others.
                offerPlacement(where);
            }
            continue;
        }
        if (preserveASSMarkup_ && hasASS) {
            lines.emplace_back(rect->ass);
            continue;
        }
        if (hasASS) {
            if (auto parsed = SubtitleRectText::parseASSEvent(rect->ass, assPlayResX_, assPlayResY_)) {
                if (auto body = SubtitleRectText::body(parsed->runs)) {
                    offerPlacement(parsed->placement);
                    // Plain text joins the other lines in one cue; styled runs keep a body of
                    // their own, as joining them as text would lose the styling.
                    if (auto text = body->asText()) {
                        lines.push_back(*text);
                    } else {
                        bodies.push_back(std::move(*body));
                    }
                    continue;
                }
            }
        }
        if (rect->text && rect->text[0] != '\0') {
            if (auto text = embeddedTrimmed(rect->text); !text.empty()) {
                lines.push_back(std::move(text));
                continue;
            }
        }
        if (hasASS) {
            if (auto text = SubtitleRectText::dialogueText(rect->ass)) {
                lines.push_back(std::move(*text));
                continue;
            }
        }
        if (auto image = makeSubtitleImage(*rect, canvasWidth, canvasHeight)) {
            bodies.push_back(SubtitleCue::Body::image(std::move(*image)));
        }
    }
    // Frees FFmpeg's rectangles. All that is needed has been copied by now, and neither `subtitle`
    // nor a rectangle may be used after this.
    decoded.reset();
    // The packet's WebVTT settings count only when no rectangle brought a placement.
    if (!placement) {
        if (auto settings = SubtitleRectText::webVTTSettings(&packet)) {
            placement = SubtitleRectText::placementFromWebVTTSettings(*settings);
        }
    }

    std::string joined;
    for (const auto& line : lines) {
        if (!joined.empty()) joined += '\n';
        joined += line;
    }
    joined = embeddedTrimmed(joined);
    // Taken before the text is added, so it tells whether there are styled or image bodies. Text
    // always needs start < end. Without text, a positive span passes if a body is held or the
    // codec is PGS or teletext, where an empty event still matters; a span of zero or less passes
    // only for teletext with nothing held.
    const bool held = !bodies.empty();
    if (!joined.empty()) {
        if (!(start < end)) return std::nullopt;
        bodies.push_back(SubtitleCue::Body::text(std::move(joined)));
    } else if (start < end) {
        if (!held && !isPGS && !isTeletext) return std::nullopt;
    } else if (!(isTeletext && !held)) {
        return std::nullopt;
    }

    // Emptying the whole set bounds its memory. The price is that a repeat of an event from before
    // the clearing is passed on once more.
    if (seenKeys_.size() > seenKeyLimit) seenKeys_.clear();
    // Empty events skip the duplicate test, so each of them reaches the caller with its trim time.
    if (!bodies.empty()) {
        auto key = eventKey(start, end, bodies);
        if (!seenKeys_.insert(std::move(key)).second) return std::nullopt;
    }

    SubtitleEvent event;
    for (auto& body : bodies) {
        SubtitleCue cue;
        cue.id = nextCueID_++;
        cue.startTime = start;
        cue.endTime = end;
        // An image carries its own position rectangle.
        if (body.kind() != SubtitleCue::Body::Kind::image) cue.placement = placement;
        cue.body = std::move(body);
        event.cues.push_back(std::move(cue));
    }
    event.isPGS = isPGS;
    if (isPGS) event.pgsTrimAt = start;
    if (isTeletext) event.textTrimAt = start;
    // An acquisition point or epoch start brings all that its picture needs, while a normal
    // composition may build on earlier ones.
    event.isSelfContainedPGS = isPGS && (pendingPGSCompositionState_ == PGSCompositionState::acquisitionPoint ||
                                         pendingPGSCompositionState_ == PGSCompositionState::epochStart);
    // Used up by this event; otherwise the next one without a composition segment would inherit
    // it.
    pendingPGSCompositionState_.reset();
    return event;
}

// Two events are the same when their exact times and their bodies, in order, give the same key.
// Placement is left out, and images count by size and position, not by their pixels.
std::string EmbeddedSubtitleDecoder::eventKey(double start, double end,
                                              const std::vector<SubtitleCue::Body>& bodies) const {
    std::string key;
    appendNumber(key, start);
    appendNumber(key, end);
    for (const auto& body : bodies) {
        if (auto text = body.asText()) {
            key += 't';
            appendField(key, *text);
        } else if (auto runs = body.asRichText()) {
            key += 'r';
            key += std::to_string(runs->size());
            for (const auto& run : *runs) {
                appendField(key, run.text);
                appendField(key, run.color ? std::to_string(run.color->r) + "," + std::to_string(run.color->g) + "," +
                                                 std::to_string(run.color->b)
                                           : "-");
                key += run.isBold ? 'B' : 'b';
                key += run.isItalic ? 'I' : 'i';
                key += run.isUnderlined ? 'U' : 'u';
                key += run.isStruckThrough ? 'S' : 's';
                // The "f" keeps a font that is really named "-" apart from no font at all.
                appendField(key, run.fontName ? "f" + *run.fontName : "-");
                appendField(key, run.fontSize ? std::to_string(*run.fontSize) : "-");
            }
        } else if (auto image = body.asImage()) {
            key += 'i';
            appendNumber(key, image->cgImage ? static_cast<double>(image->cgImage->width()) : 0);
            appendNumber(key, image->cgImage ? static_cast<double>(image->cgImage->height()) : 0);
            appendNumber(key, image->position.origin.x);
            appendNumber(key, image->position.origin.y);
            appendNumber(key, image->position.size.width);
            appendNumber(key, image->position.size.height);
        }
    }
    return key;
}

// Converts a palette bitmap to premultiplied RGBA, cropped to its visible pixels. None when the
// rectangle is not a usable bitmap, has no visible pixel, or the image cannot be made.
std::optional<SubtitleImage> EmbeddedSubtitleDecoder::makeSubtitleImage(const AVSubtitleRect& rect, int canvasWidth,
                                                                        int canvasHeight) {
    // data[0] holds one palette index per pixel and data[1] the colours. A row stride below the
    // width would make rows overlap.
    if (rect.type != SUBTITLE_BITMAP || rect.w <= 0 || rect.h <= 0 || !rect.data[0] || !rect.data[1] ||
        rect.linesize[0] < rect.w) {
        return std::nullopt;
    }
    const std::size_t width = static_cast<std::size_t>(rect.w);
    const std::size_t height = static_cast<std::size_t>(rect.h);
    const std::size_t stride = static_cast<std::size_t>(rect.linesize[0]);
    // Indices past the palette's own colours are transparent: the palette buffer may hold no more.
    const int colours = std::clamp(rect.nb_colors, 0, 256);
    auto entry = [&](std::uint8_t index) -> std::uint32_t {
        if (index >= colours) return 0;
        std::uint32_t argb = 0;
        std::memcpy(&argb, rect.data[1] + 4 * std::size_t{index}, sizeof argb);
        return argb;
    };
    auto indexAt = [&](std::size_t x, std::size_t y) { return rect.data[0][y * stride + x]; };

    // The box starts inside out. If no pixel is visible, left stays at the width and right at 0,
    // which the test after the loop recognises.
    std::size_t left = width, top = height, right = 0, bottom = 0;
    for (std::size_t y = 0; y < height; ++y) {
        for (std::size_t x = 0; x < width; ++x) {
            // Alpha below 8 of 255 counts as invisible for the crop. Such pixels inside the box
            // are still copied with their alpha.
            if ((entry(indexAt(x, y)) >> 24) < 8) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    if (left > right || top > bottom) return std::nullopt;
    const std::size_t croppedWidth = right - left + 1;
    const std::size_t croppedHeight = bottom - top + 1;
    std::vector<std::uint8_t> pixels(croppedWidth * croppedHeight * 4);
    auto premultiplied = [](std::uint32_t channel, std::uint32_t alpha) {
        // Adding 127 rounds to the nearest value: channel 100 at alpha 130 gives 13127 / 255 = 51,
        // where plain division would give 50.
        return static_cast<std::uint8_t>((channel * alpha + 127) / 255);
    };
    for (std::size_t y = 0; y < croppedHeight; ++y) {
        for (std::size_t x = 0; x < croppedWidth; ++x) {
            const std::uint32_t argb = entry(indexAt(left + x, top + y));
            const std::uint32_t alpha = argb >> 24;
            std::uint8_t* out = &pixels[(y * croppedWidth + x) * 4];
            // The palette value has alpha in its top byte, then red, green and blue; the output
            // bytes are red, green, blue, alpha.
            out[0] = premultiplied((argb >> 16) & 0xFF, alpha);
            out[1] = premultiplied((argb >> 8) & 0xFF, alpha);
            out[2] = premultiplied(argb & 0xFF, alpha);
            out[3] = static_cast<std::uint8_t>(alpha);
        }
    }
    auto image = platform::CGImage::make(croppedWidth, croppedHeight, croppedWidth * 4, std::move(pixels));
    if (!image) return std::nullopt;

    SubtitleImage result;
    result.cgImage = std::move(image);
    // Without a canvas size no fraction can be computed, so a fixed box low in the picture is
    // used.
    if (canvasWidth <= 0 || canvasHeight <= 0) {
        result.position = platform::CGRect{{0.1, 0.8}, {0.8, 0.15}};
    } else {
        // Positions are fractions of the canvas, and the cropped margin is added to the origin.
        // With x 600, left 40, a cropped width of 640 and a canvas 1920 wide, the image starts at
        // one third and is one third wide.
        const double w = canvasWidth, h = canvasHeight;
        result.position =
            platform::CGRect{{(rect.x + static_cast<double>(left)) / w, (rect.y + static_cast<double>(top)) / h},
                             {static_cast<double>(croppedWidth) / w, static_cast<double>(croppedHeight) / h}};
    }
    result.canvasSize = platform::CGSize{static_cast<double>(canvasWidth), static_cast<double>(canvasHeight)};
    result.isForced = rect.flags & AV_SUBTITLE_FLAG_FORCED;
    return result;
}

}  // namespace halvex
