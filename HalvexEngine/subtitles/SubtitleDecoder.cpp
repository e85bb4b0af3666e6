/*
 * Turns a subtitle file, local or over HTTP, into timed cue lists, one for each requested stream.
 * decode() moves the work to platform::blocking, where decodeBlocking() opens the input, resolves
 * the requests and runs one read loop that hands packets to a StreamDecode per distinct stream.
 * feed() converts a packet into cues, and drain() collects what a decoder still holds once the
 * loop is over. A CancelFlag shared with the caller stops the loop and reaches the HTTP reader
 * from another thread. Trouble while opening is thrown, whereas a read that fails later is
 * reported beside the cues decoded so far.
 */
#include "HalvexEngine/subtitles/SubtitleDecoder.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include <unicode/ucnv.h>
#include <unicode/ucsdet.h>
#include <unicode/unistr.h>

#include "HalvexEngine/ffmpeg/FFmpegErrorDescription.h"
#include "HalvexEngine/ffmpeg/PacketHandle.h"
#include "HalvexEngine/io/AVIOReader.h"
#include "HalvexEngine/log/EngineLog.h"
#include "HalvexEngine/subtitles/EmbeddedSubtitleDecoder.h"
#include "HalvexEngine/subtitles/SubtitleRectText.h"
#include "Platform/Concurrency/Blocking.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace halvex {

namespace {

// Text made up of blanks alone becomes empty, which the callers treat as no text.
std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

bool validUTF8(const std::uint8_t* bytes, std::size_t size) {
    for (std::size_t i = 0; i < size;) {
        const std::uint8_t c = bytes[i];
        // The lead byte gives the number of continuation bytes: 0xE4 masked with 0xF0 is 0xE0, so
        // two must follow. A continuation byte in lead position, such as 0x80, gives -1 and fails.
        const int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
        // Since i is below size, the subtraction cannot wrap. A sequence cut off by the end of the
        // buffer is invalid.
        if (extra < 0 || size - i - 1 < static_cast<std::size_t>(extra)) return false;
        for (int k = 1; k <= extra; ++k) {
            if ((bytes[i + static_cast<std::size_t>(k)] & 0xC0) != 0x80) return false;
        }
        i += static_cast<std::size_t>(extra) + 1;
    }
    return true;
}

// The demuxers that read a whole text subtitle file into memory when they open it.
bool isTextSubtitleFormat(const AVInputFormat* format) {
    // The transparent comparator lets the lookup take the demuxer's C string without building a
    // std::string.
    static const std::set<std::string, std::less<>> names = {"srt",       "ass",        "webvtt",  "microdvd",
                                                             "subviewer", "subviewer1", "sami",    "realtext",
                                                             "jacosub",   "mpl2",       "pjs",     "vplayer",
                                                             "stl",       "lrc",        "aqtitle", "scc",
                                                             "mcc",       "tedcaptions"};
    return format && format->name && names.count(format->name);
}

// The bytes converted to UTF-8 from `charset`; none when the converter reports an invalid or
// unmappable sequence.
std::optional<std::string> convertedToUTF8(const std::uint8_t* bytes, std::size_t size, const char* charset) {
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(charset, &status);
    if (U_FAILURE(status) || !converter) return std::nullopt;
    // By default ICU replaces bad bytes with a substitute character and reports success. Stopping
    // at them turns a wrong character set into a failure, which is what guessedCharset() relies on
    // to test its choices.
    ucnv_setToUCallBack(converter, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    icu::UnicodeString text(reinterpret_cast<const char*>(bytes), static_cast<int32_t>(size), converter, status);
    ucnv_close(converter);
    if (U_FAILURE(status)) return std::nullopt;
    std::string out;
    text.toUTF8String(out);
    return out;
}

// The character set of subtitle text that is not UTF-8: the detector's choice when it is sure,
// else GB18030 (the text of most such files here) when the bytes are valid in it, else
// windows-1252, which maps every byte.
std::string guessedCharset(const std::uint8_t* bytes, std::size_t size) {
    // One status runs through the ICU calls, and a failure at any step just leaves the detector
    // without a vote.
    UErrorCode status = U_ZERO_ERROR;
    UCharsetDetector* detector = ucsdet_open(&status);
    std::optional<std::string> detected;
    if (U_SUCCESS(status) && detector) {
        ucsdet_setText(detector, reinterpret_cast<const char*>(bytes), static_cast<int32_t>(size), &status);
        const UCharsetMatch* match = U_SUCCESS(status) ? ucsdet_detect(detector, &status) : nullptr;
        if (U_SUCCESS(status) && match) {
            const int confidence = ucsdet_getConfidence(match, &status);
            const char* name = ucsdet_getName(match, &status);
            // Confidence runs from 0 to 100. A UTF-8 verdict is ignored because feed() asks for a
            // guess only after the bytes have failed validUTF8(). The name is copied because ICU's
            // string belongs to the match and does not outlive the detector.
            if (U_SUCCESS(status) && name && confidence >= 60 && std::string_view(name) != "UTF-8") detected = name;
        }
    }
    if (detector) ucsdet_close(detector);
    // The detector works from statistics, so its choice counts only if the bytes really convert.
    if (detected && convertedToUTF8(bytes, size, detected->c_str())) return *detected;
    if (convertedToUTF8(bytes, size, "GB18030")) return "GB18030";
    return "windows-1252";
}

// The longest prefix of at most `limit` bytes that does not end inside a UTF-8 sequence.
std::size_t utf8Cut(const std::uint8_t* bytes, std::size_t size, std::size_t limit) {
    if (size <= limit) return size;
    // Because size is greater than limit here, bytes[limit] exists. With a limit of 4 and a
    // three-byte character at offsets 2 to 4, the cut steps back from 4 over 3 to 2, and the
    // character is left out whole.
    std::size_t cut = limit;
    while (cut > 0 && (bytes[cut] & 0xC0) == 0x80) --cut;
    return cut;
}

// Reads a text sidecar of no stated length through its reader and fails the read that would
// pass `limit` bytes, noting that it did: the text demuxers read their whole file when they open
// it, and an origin that names no length (chunked, or a body that ends with the connection) may
// send without end.
struct BoundedTextRead {
    AVIOContext* source = nullptr;
    std::int64_t limit = 0;
    std::int64_t taken = 0;
    // Kept apart from the returned error because a demuxer may report a failed read as an ordinary
    // end; decodeBlocking() looks here instead.
    bool exceeded = false;

    static int read(void* opaque, std::uint8_t* buffer, int size) {
        auto& self = *static_cast<BoundedTextRead*>(opaque);
        // Asks for up to one byte beyond the limit, to tell a file of exactly that size from a
        // longer one. With a limit of 100 and 90 taken, at most 11 bytes are read; getting 10 is
        // accepted, getting 11 makes 101 and fails.
        const std::int64_t room = self.limit + 1 - self.taken;
        const int n = avio_read(self.source, buffer, static_cast<int>(std::min<std::int64_t>(size, room)));
        // An AVIO read callback must signal the end with AVERROR_EOF, not with 0.
        if (n <= 0) return n == 0 ? AVERROR_EOF : n;
        self.taken += n;
        if (self.taken > self.limit) {
            self.exceeded = true;
            return AVERROR(EFBIG);
        }
        return n;
    }
};

}  // namespace

SubtitleDecoderError SubtitleDecoderError::openFailed(std::int32_t code) {
    return {Kind::openFailed, code, "SubtitleDecoder: open failed (" + ffmpegErrorDescription(code) + ")"};
}
// The code field carries the stream index here, not an FFmpeg error.
SubtitleDecoderError SubtitleDecoderError::streamIndexNotSubtitle(std::int32_t index) {
    return {Kind::streamIndexNotSubtitle, index,
            "SubtitleDecoder: stream " + std::to_string(index) + " is out of range or not a subtitle stream"};
}
SubtitleDecoderError SubtitleDecoderError::codecOpenFailed(std::int32_t code) {
    return {Kind::codecOpenFailed, code, "SubtitleDecoder: decoder open failed (" + ffmpegErrorDescription(code) + ")"};
}
SubtitleDecoderError SubtitleDecoderError::noSubtitleStream() {
    return {Kind::noSubtitleStream, 0, "SubtitleDecoder: file has no subtitle stream"};
}
SubtitleDecoderError SubtitleDecoderError::noDecoder() {
    return {Kind::noDecoder, 0, "SubtitleDecoder: no decoder for the subtitle codec"};
}
SubtitleDecoderError SubtitleDecoderError::tooLarge(std::int64_t bytes) {
    // The code is clamped to 32 bits while the message keeps the full count: 5000000000 bytes give
    // the code 2147483647.
    return {Kind::tooLarge, static_cast<std::int32_t>(std::min<std::int64_t>(bytes, INT32_MAX)),
            "SubtitleDecoder: subtitle file of " + std::to_string(bytes) + " bytes refused (at most " +
                std::to_string(SubtitleDecoder::maxTextSidecarBytes) + ")"};
}

// The reader is copied under the lock and cancelled after it is released, so the reader's own work
// never runs while lock_ is held. The shared pointer keeps the reader alive in between.
void SubtitleDecoder::CancelFlag::cancel() {
    std::shared_ptr<AVIOReader> reader;
    {
        std::lock_guard guard(lock_);
        cancelled_ = true;
        reader = reader_;
    }
    if (reader) reader->cancel();
}

// Covers a cancel that came before the reader existed. Whichever of cancel() and attach() takes
// the lock second sees what the other stored, so the reader is cancelled in either order.
void SubtitleDecoder::CancelFlag::attach(std::shared_ptr<AVIOReader> reader) {
    bool cancelled = false;
    {
        std::lock_guard guard(lock_);
        cancelled = cancelled_;
        reader_ = reader;
    }
    if (cancelled && reader) reader->cancel();
}

bool SubtitleDecoder::CancelFlag::isCancelled() const {
    std::lock_guard guard(lock_);
    return cancelled_;
}

// Prepares one stream for decoding: the ASS header first, then the codec context, then the time
// base and picture size that feed() uses. Throws when the stream has no parameters, no decoder
// exists or the decoder does not open, so a constructed object has an open decoder.
SubtitleDecoder::StreamDecode::StreamDecode(int streamIndex, const AVStream& stream, bool keepMarkup)
    : streamIndex_(streamIndex) {
    const AVCodecParameters* parameters = stream.codecpar;
    if (!parameters) throw SubtitleDecoderError::streamIndexNotSubtitle(streamIndex);
    // Markup is kept for ASS and SSA alone; for other codecs the request is ignored and their text
    // is parsed as usual.
    keepMarkup_ = keepMarkup && (parameters->codec_id == AV_CODEC_ID_ASS || parameters->codec_id == AV_CODEC_ID_SSA);
    if (parameters->extradata && parameters->extradata_size > 0 &&
        validUTF8(parameters->extradata, static_cast<std::size_t>(parameters->extradata_size))) {
        std::string header(reinterpret_cast<const char*>(parameters->extradata),
                           static_cast<std::size_t>(parameters->extradata_size));
        // NUL bytes in the extradata would otherwise remain inside the std::string and end up in
        // the header handed out.
        header.erase(std::remove(header.begin(), header.end(), '\0'), header.end());
        if (keepMarkup_) assHeader_ = header;
        const auto x = SubtitleRectText::assHeaderValue("PlayResX", header);
        const auto y = SubtitleRectText::assHeaderValue("PlayResY", header);
        // The script resolution is taken as a pair: if either value is missing or not positive,
        // both members keep their initial values.
        if (x && y && *x > 0 && *y > 0) {
            assPlayResX_ = *x;
            assPlayResY_ = *y;
        }
    }
    const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
    if (!codec) throw SubtitleDecoderError::noDecoder();
    codecCtx_.reset(avcodec_alloc_context3(codec));
    // There is no FFmpeg error code for a failed allocation here, so -1 stands in.
    if (!codecCtx_) throw SubtitleDecoderError::codecOpenFailed(-1);
    int result = avcodec_parameters_to_context(codecCtx_.get(), parameters);
    if (result >= 0) {
        // Tells the decoder the unit of the packet timestamps; it is not part of the codec
        // parameters copied above.
        codecCtx_->pkt_timebase = stream.time_base;
        result = avcodec_open2(codecCtx_.get(), codec, nullptr);
    }
    if (result < 0) {
        codecCtx_.reset();
        throw SubtitleDecoderError::codecOpenFailed(result);
    }
    // With a time base of 1/1000 a pts of 2500 becomes 2.5 s. A zero denominator gives 0, which
    // puts all times at 0 instead of dividing by zero.
    tbSec_ = stream.time_base.den ? static_cast<double>(stream.time_base.num) / stream.time_base.den : 0;
    codedWidth_ = parameters->width;
    codedHeight_ = parameters->height;
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(parameters->codec_id);
    // Limits the character set handling in feed() to text codecs, since converting a bitmap
    // payload would destroy it.
    isText_ = descriptor && (descriptor->props & AV_CODEC_PROP_TEXT_SUB);
}

// Decodes one packet and appends its cues: at most one for all plain lines together, then one for
// each rich body and one for each picture. A packet that cannot be copied or decoded adds nothing
// and raises no error, so one bad event does not end the file.
void SubtitleDecoder::StreamDecode::feed(const AVPacket& original) {
    platform::ffmpeg::Subtitle subtitle = platform::ffmpeg::makeSubtitle();
    if (!subtitle || !codecCtx_) return;
    // Text events are decoded as UTF-8 of bounded length: text in another character set is
    // converted first (libavcodec drops it otherwise), and an event beyond the packet limit is cut.
    PacketHandle substitute;
    if (isText_ && original.data && original.size > 0) {
        const auto size = static_cast<std::size_t>(original.size);
        std::optional<std::string> text;
        if (!validUTF8(original.data, size)) {
            // Guessed once, from the first packet that is not UTF-8, and then kept for the stream.
            // Single events are often too short for a reliable guess, and a new one each time
            // could switch character sets within a file.
            if (!sourceCharset_) sourceCharset_ = guessedCharset(original.data, size);
            text = convertedToUTF8(original.data, size, sourceCharset_->c_str());
            // Reached when this packet holds bytes that the stream's character set cannot map.
            if (!text) text = convertedToUTF8(original.data, size, "windows-1252");
        } else if (size > maxTextPacketBytes) {
            // Valid text within the limit needs no copy and goes to the decoder as it is.
            text = std::string(reinterpret_cast<const char*>(original.data), size);
        }
        if (text) {
            // The limit applies after the conversion because the text can grow in it: a Chinese
            // character of two bytes in GB18030 usually takes three in UTF-8.
            text->resize(
                utf8Cut(reinterpret_cast<const std::uint8_t*>(text->data()), text->size(), maxTextPacketBytes));
            substitute = makePacket();
            if (!substitute || av_new_packet(substitute.get(), static_cast<int>(text->size())) < 0) return;
            std::copy(text->begin(), text->end(), substitute->data);
            // Carries over the times and the side data, from which the WebVTT settings are read
            // further down. It follows av_new_packet, which resets those fields.
            av_packet_copy_props(substitute.get(), &original);
        }
    }
    const AVPacket& packet = substitute ? *substitute : original;
    int got = 0;
    if (avcodec_decode_subtitle2(codecCtx_.get(), subtitle.get(), &got, const_cast<AVPacket*>(&packet)) < 0 || !got) {
        return;
    }
    // A packet without a timestamp is placed at 0.
    const double start = packet.pts == AV_NOPTS_VALUE ? 0 : tbSec_ * static_cast<double>(packet.pts);
    lastPktPTS_ = start;
    // The decoder's own end time wins, then the packet's duration, then 5 s. An end time of 3000
    // ms gives 3 s whatever the packet says.
    double duration = 5;
    if (subtitle->end_display_time != 0) {
        duration = subtitle->end_display_time / 1000.0;
    } else if (packet.duration >= 1) {
        duration = tbSec_ * static_cast<double>(packet.duration);
    }
    // A new event ends the pictures of the one before it. This runs before the rectangles are
    // looked at, so an event without any, which merely clears the screen, ends them too. A picture
    // from 10 s to some far end followed by an event at 14 s ends at 14. Indices are stored
    // instead of pointers because cues_ may reallocate as it grows.
    for (std::size_t index : pendingImageCueIndices_) {
        SubtitleCue& cue = cues_[index];
        if (start > cue.startTime && start < cue.endTime) cue.endTime = start;
    }
    pendingImageCueIndices_.clear();

    std::vector<std::string> lines;
    std::vector<SubtitleCue::Body> richBodies;
    std::vector<SubtitleImage> images;
    std::optional<SubtitleTextPlacement> placement;
    bool placementSet = false;
    for (unsigned i = 0; i < subtitle->num_rects; ++i) {
        const AVSubtitleRect* rect = subtitle->rects[i];
        if (!rect) continue;
        if (rect->type == SUBTITLE_BITMAP) {
            if (auto image = EmbeddedSubtitleDecoder::makeSubtitleImage(*rect, codedWidth_, codedHeight_)) {
                images.push_back(std::move(*image));
            }
            continue;
        }
        if (keepMarkup_) {
            // The event line is passed on unparsed, override tags included, to be used with the
            // header from assHeader().
            if (rect->ass && rect->ass[0]) lines.emplace_back(rect->ass);
            continue;
        }
        if (!rect->ass || !rect->ass[0]) continue;
        std::optional<SubtitleCue::Body> body;
        std::optional<SubtitleTextPlacement> eventPlacement;
        // Three sources are tried in turn: the parsed event, the rectangle's plain text, then the
        // dialogue text cut out of the raw line.
        if (auto parsed = SubtitleRectText::parseASSEvent(rect->ass, assPlayResX_, assPlayResY_)) {
            body = SubtitleRectText::body(parsed->runs);
            eventPlacement = parsed->placement;
        }
        if (body) {
            // The first rectangle with a body and a placement places the cue.
            if (!placementSet && eventPlacement) {
                placementSet = true;
                placement = eventPlacement;
            }
            // Plain text joins the other lines of the event in one cue, while a body with styling
            // becomes a cue of its own.
            if (const std::string* text = body->asText()) {
                lines.push_back(*text);
            } else {
                richBodies.push_back(std::move(*body));
            }
        } else if (std::string plain = rect->text ? trimmed(rect->text) : std::string(); !plain.empty()) {
            lines.push_back(std::move(plain));
        } else if (auto dialogue = SubtitleRectText::dialogueText(rect->ass)) {
            lines.push_back(*dialogue);
        }
    }
    if (!placementSet) {
        // The settings in the side data count only when no rectangle has placed the cue.
        if (auto settings = SubtitleRectText::webVTTSettings(&packet)) {
            placement = SubtitleRectText::placementFromWebVTTSettings(*settings);
        }
    }
    // Both display times count from the packet's timestamp, so the end does not move with a
    // delayed start. A pts of 20 s with display times of 500 and 3000 ms gives a cue from 20.5 to
    // 23.
    const double end = start + duration;
    const double cueStart = start + subtitle->start_display_time / 1000.0;
    subtitle.reset();

    std::string joined;
    for (const auto& line : lines) {
        if (!joined.empty()) joined += '\n';
        joined += line;
    }
    joined = trimmed(joined);
    // An event whose start delay reaches its end would have no length and is dropped, as are the
    // rich bodies and pictures below.
    if (!joined.empty() && end > cueStart) {
        cues_.push_back(SubtitleCue{nextID_++, cueStart, end, SubtitleCue::Body::text(std::move(joined)), placement});
    }
    if (end > cueStart) {
        for (auto& body : richBodies)
            cues_.push_back(SubtitleCue{nextID_++, cueStart, end, std::move(body), placement});
        for (auto& image : images) {
            // Taken before the push, the size is the index the new cue will have.
            pendingImageCueIndices_.push_back(cues_.size());
            cues_.push_back(
                SubtitleCue{nextID_++, cueStart, end, SubtitleCue::Body::image(std::move(image)), std::nullopt});
        }
    }
}

// Collects events a decoder still holds after the last packet. Must follow the last feed(),
// because the times below build on the last packet fed.
void SubtitleDecoder::StreamDecode::drain(const CancelFlag* cancelFlag) {
    if (!codecCtx_ || (cancelFlag && cancelFlag->isCancelled())) return;
    // Only decoders that hold events back take the end signal; others answer nothing.
    for (int guard = 0; guard < 10000; ++guard) {
        platform::ffmpeg::Subtitle subtitle = platform::ffmpeg::makeSubtitle();
        PacketHandle empty = makePacket();
        if (!subtitle || !empty) return;
        int got = 0;
        if (avcodec_decode_subtitle2(codecCtx_.get(), subtitle.get(), &got, empty.get()) < 0 || !got) return;
        std::string joined;
        for (unsigned i = 0; i < subtitle->num_rects; ++i) {
            const AVSubtitleRect* rect = subtitle->rects[i];
            if (!rect || rect->type == SUBTITLE_BITMAP) continue;
            std::string line;
            if (keepMarkup_) {
                line = rect->ass ? rect->ass : "";
            } else if (rect->text && !trimmed(rect->text).empty()) {
                line = trimmed(rect->text);
            } else if (rect->ass) {
                line = SubtitleRectText::dialogueText(rect->ass).value_or("");
            }
            if (line.empty()) continue;
            if (!joined.empty()) joined += '\n';
            joined += line;
        }
        joined = trimmed(joined);
        // The empty packet has no timestamp, so the last fed one is the base. After a packet at 40
        // s, an event with no display times runs from 40 to 45.
        const double start = lastPktPTS_ + subtitle->start_display_time / 1000.0;
        const double end = subtitle->end_display_time ? lastPktPTS_ + subtitle->end_display_time / 1000.0 : start + 5;
        if (!joined.empty() && end > start) {
            cues_.push_back(
                SubtitleCue{nextID_++, start, end, SubtitleCue::Body::text(std::move(joined)), std::nullopt});
        }
        if (cancelFlag && cancelFlag->isCancelled()) return;
    }
}

std::optional<int> SubtitleDecoder::firstSubtitleStreamIndex(const AVFormatContext& context) {
    for (unsigned i = 0; i < context.nb_streams; ++i) {
        const AVStream* stream = context.streams[i];
        if (stream && stream->codecpar && stream->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE)
            return static_cast<int>(i);
    }
    return std::nullopt;
}

// Blocks for the whole download and decode. The results match the requests in number and order. A
// cancel during the read loop does not throw: the cues decoded by then are returned without a read
// error.
std::vector<SidecarDecodeResult> SubtitleDecoder::decodeBlocking(
    const platform::URL& url, const HTTPHeaders& httpHeaders, bool keepMarkup,
    const std::optional<std::vector<std::optional<std::int32_t>>>& streamIndices, CancelFlag* cancelFlag) {
    std::shared_ptr<AVIOReader> reader;
    // Declared before the input: the input reads through them until it is closed.
    BoundedTextRead bounded;
    platform::ffmpeg::IOContext boundedContext;
    platform::ffmpeg::InputFormatContext input;
    // Closes the input, then the reader, on every exit.
    struct Closer {
        platform::ffmpeg::InputFormatContext& input;
        std::shared_ptr<AVIOReader>& reader;
        ~Closer() {
            // Being declared after the objects it refers to, the closer runs before they are
            // destroyed, also when an exception leaves the function.
            input.reset();
            if (reader) reader->close();
        }
    } closer{input, reader};

    const std::string scheme = url.scheme().value_or("");
    if (scheme == "http" || scheme == "https") {
        reader = AVIOReader::make(AVIOReader::sidecarConfiguration(url, httpHeaders));
        // Attached before open(), so a cancel can reach the reader while it is still connecting.
        if (cancelFlag) cancelFlag->attach(reader);
        reader->open();
        AVIOContext* source = reader->context();
        // A negative size means that the length is unknown. A stated length within the limit skips
        // the probe.
        if (const std::int64_t size = avio_size(reader->context()); size > maxTextSidecarBytes || size < 0) {
            const AVInputFormat* format = nullptr;
            // Probing puts the bytes it read back into the context, so the demuxer still starts at
            // the beginning. A failed probe is not reported here; opening the input below decides.
            if (av_probe_input_buffer2(reader->context(), &format, url.absoluteString().c_str(), nullptr, 0, 0) >= 0 &&
                isTextSubtitleFormat(format)) {
                // The limit applies to the text formats alone; a format outside that list passes
                // at any size.
                if (size > maxTextSidecarBytes) throw SubtitleDecoderError::tooLarge(size);
                bounded = BoundedTextRead{reader->context(), maxTextSidecarBytes};
                boundedContext = platform::ffmpeg::makeIOContext(64 * 1024, false, &bounded, &BoundedTextRead::read,
                                                                 nullptr, nullptr);
                if (!boundedContext) throw SubtitleDecoderError::openFailed(AVERROR(ENOMEM));
                source = boundedContext.get();
            }
        }
        // Allocated by hand because the byte source has to be in place before the input is opened.
        // The custom I/O flag tells libavformat that the source is not its own to close.
        input.reset(avformat_alloc_context());
        if (!input) throw SubtitleDecoderError::openFailed(-1);
        input->pb = source;
        input->flags |= AVFMT_FLAG_CUSTOM_IO;
        platform::ffmpeg::Dictionary options;
        options.set("protocol_whitelist", "none");  // every byte comes from the reader
        const int opened = platform::ffmpeg::openInput(input, nullptr, nullptr, &options);
        // Checked ahead of the open result, because a demuxer can take the refused read for the
        // end of the file and open successfully with truncated text.
        if (bounded.exceeded) throw SubtitleDecoderError::tooLarge(bounded.taken);
        if (opened < 0) throw SubtitleDecoderError::openFailed(opened);
        if (!input) throw SubtitleDecoderError::openFailed(-1);
    } else {
        const std::string target = url.isFileURL() ? url.path() : url.absoluteString();
        std::error_code sizeError;
        // If the size cannot be read, the check is skipped and opening the file reports the
        // problem.
        const auto size = url.isFileURL() ? std::filesystem::file_size(target, sizeError) : 0;
        if (!sizeError && static_cast<std::int64_t>(size) > maxTextSidecarBytes) {
            std::ifstream head(target, std::ios::binary);
            // Probe functions may read past the data, so the buffer ends in the zeroed padding
            // that libavformat requires.
            std::vector<unsigned char> bytes(4096 + AVPROBE_PADDING_SIZE, 0);
            head.read(reinterpret_cast<char*>(bytes.data()), 4096);
            AVProbeData probe{target.c_str(), bytes.data(), static_cast<int>(head.gcount()), nullptr};
            if (isTextSubtitleFormat(av_probe_input_format(&probe, 1))) {
                throw SubtitleDecoderError::tooLarge(static_cast<std::int64_t>(size));
            }
        }
        platform::ffmpeg::Dictionary options;
        // libavformat opens local files only; a sidecar names nothing it may fetch by itself.
        options.set("protocol_whitelist", "file");
        const int opened = platform::ffmpeg::openInput(input, target.c_str(), nullptr, &options);
        if (opened < 0) throw SubtitleDecoderError::openFailed(opened);
        if (!input) throw SubtitleDecoderError::openFailed(-1);
    }
    // Reads ahead to fill in the codec parameters, which the stream checks and StreamDecode below
    // depend on.
    if (const int found = avformat_find_stream_info(input.get(), nullptr); found < 0) {
        throw SubtitleDecoderError::openFailed(found);
    }

    // No list at all means one request for the first subtitle stream, the same as an empty entry
    // within a list.
    const std::vector<std::optional<std::int32_t>> requests = streamIndices.value_or(
        std::vector<std::optional<std::int32_t>>{std::nullopt});
    std::vector<int> resolved;
    for (const auto& request : requests) {
        if (!request) {
            auto first = firstSubtitleStreamIndex(*input);
            if (!first) throw SubtitleDecoderError::noSubtitleStream();
            resolved.push_back(*first);
            continue;
        }
        const std::int32_t index = *request;
        // The range is checked first, since streams[index] may only be read for an index below
        // nb_streams.
        if (index < 0 || static_cast<unsigned>(index) >= input->nb_streams || !input->streams[index] ||
            !input->streams[index]->codecpar || input->streams[index]->codecpar->codec_type != AVMEDIA_TYPE_SUBTITLE) {
            throw SubtitleDecoderError::streamIndexNotSubtitle(index);
        }
        resolved.push_back(index);
    }
    std::vector<std::unique_ptr<StreamDecode>> decodes;
    std::map<int, StreamDecode*> byIndex;
    for (int index : resolved) {
        // Two requests can resolve to the same stream: an empty entry and 2, where 2 is the first
        // subtitle stream. They share one StreamDecode, so its packets are decoded once.
        if (byIndex.count(index)) continue;
        decodes.push_back(std::make_unique<StreamDecode>(index, *input->streams[index], keepMarkup));
        // The pointer stays valid when the vector grows, since the objects live on the heap behind
        // unique_ptr.
        byIndex[index] = decodes.back().get();
    }
    int lastRead = 0;
    for (;;) {
        if (cancelFlag && cancelFlag->isCancelled()) break;
        PacketHandle packet = makePacket();
        if (!packet) break;
        if (lastRead = av_read_frame(input.get(), packet.get()); lastRead < 0) break;
        // Packets of streams nobody asked for are dropped.
        if (auto found = byIndex.find(packet->stream_index); found != byIndex.end()) found->second->feed(*packet);
        av_packet_unref(packet.get());
        // Checked after feeding, so a packet with several cues can take a stream slightly past the
        // cap. One full stream ends the loop for the others as well, since they share it.
        const bool full = std::any_of(decodes.begin(), decodes.end(), [](const std::unique_ptr<StreamDecode>& decode) {
            return decode->cues().size() >= maxSidecarCues;
        });
        if (full) {
            EngineLog::emit("[SubtitleDecoder] sidecar cut at " + std::to_string(maxSidecarCues) +
                            " cues: " + url.lastPathComponent());
            break;
        }
    }
    if (bounded.exceeded) throw SubtitleDecoderError::tooLarge(bounded.taken);
    // A read that failed before the end is no end of file. Demuxers that read the whole file when
    // they open (the text formats) and many others report such a failure as the end, so the byte
    // context's own error counts too. A cancelled decode's reads fail by design.
    std::optional<std::int32_t> readError;
    if (!(cancelFlag && cancelFlag->isCancelled())) {
        // lastRead is negative only if the loop ended on a failed read or the end of the input;
        // stopping at the cue cap leaves it at 0 or above.
        if (lastRead < 0 && lastRead != AVERROR_EOF) {
            readError = lastRead;
        } else if (input->pb && input->pb->error < 0 && input->pb->error != AVERROR_EOF) {
            readError = input->pb->error;
        }
    }
    // Runs after a read error too, so events still held are not lost, and comes before the count
    // so that the log includes them.
    for (auto& decode : decodes) decode->drain(cancelFlag);
    if (readError) {
        std::size_t decoded = 0;
        for (const auto& decode : decodes) decoded += decode->cues().size();
        EngineLog::emit("[SubtitleDecoder] read failed before the end (" + ffmpegErrorDescription(*readError) +
                        "); returning the " + std::to_string(decoded) +
                        " cues decoded so far as partial: " + url.lastPathComponent());
    }

    std::vector<SidecarDecodeResult> results;
    for (int index : resolved) {
        const StreamDecode& decode = *byIndex[index];
        // The cues are copied, not moved, because a later request may use the same StreamDecode.
        SidecarDecodeResult result{decode.cues(), decode.assHeader(), readError};
        // Start delays differ between events, so decode order need not be start order. Stability
        // keeps cues with the same start in the order they were decoded.
        std::stable_sort(result.cues.begin(), result.cues.end(),
                         [](const SubtitleCue& a, const SubtitleCue& b) { return a.startTime < b.startTime; });
        results.push_back(std::move(result));
    }
    return results;
}

// The parameters are taken by value and moved into the work, because the caller's own objects may
// be gone while the task is suspended. The shared pointer also keeps the flag alive for the
// blocking thread.
platform::Task<std::vector<SidecarDecodeResult>> SubtitleDecoder::decode(
    platform::URL url, HTTPHeaders httpHeaders, bool keepMarkup,
    std::optional<std::vector<std::optional<std::int32_t>>> streamIndices, std::shared_ptr<CancelFlag> cancelFlag) {
    auto work = [url = std::move(url), headers = std::move(httpHeaders), keepMarkup, indices = std::move(streamIndices),
                 flag = std::move(cancelFlag)] {
        return decodeBlocking(url, headers, keepMarkup, indices, flag.get());
    };
    auto results = co_await platform::blocking(std::move(work));
    co_return results;
}

}  // namespace halvex
