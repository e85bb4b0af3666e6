// The embedded subtitle decoder: text streams made by the ffmpeg tool (SubRip and ASS in Matroska,
// mov_text in MP4, WebVTT with cue settings), bitmaps encoded by libavcodec's DVD and DVB subtitle
// encoders, and PGS display sets built by hand (FFmpeg has no PGS encoder); wrapped payloads (zlib,
// gzip, ".sup" headers); and a deterministic corruption loop through every decoder.
#include <gtest/gtest.h>
#include <zlib.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include <cmath>
#include <fstream>
#include <memory>

#include "HalvexEngine/ffmpeg/PacketHandle.h"
#include "HalvexEngine/subtitles/EmbeddedSubtitleDecoder.h"
#include "HalvexEngine/subtitles/SubtitleRectText.h"
#include "Platform/FFmpeg/FFmpegHandles.h"
#include "tests/HalvexEngine/subtitles/EncodedBitmapSubtitle.h"
#include "tests/support/media/MediaFixtures.h"

namespace halvex {
namespace embedded_subtitle_decoder_tests {
namespace {

using Event = EmbeddedSubtitleDecoder::SubtitleEvent;
using Bytes = std::vector<std::uint8_t>;
using varnu::testing::MediaFixtures;

// ---- fixtures --------------------------------------------------------------------------------------

std::filesystem::path subRipSource() {
    // The two cues differ on purpose: the first has no markup and is expected as a plain text cue,
    // the second carries an italic tag and is expected as rich text with the tag gone. The half
    // second in its end time shows whether fractions survive.
    return MediaFixtures::text("subdec-v1.srt",
                               "1\n00:00:10,000 --> 00:00:12,000\nPlain line\n\n"
                               "2\n00:00:14,000 --> 00:00:15,500\n<i>Italic</i> words\n");
}

// Each part of the script feeds an assertion: the 640 x 480 play resolution is read back from the
// decoder, `{\an8}` in the first event must become a placement, and the bold run that covers part
// of the second must make it rich text. The first event has an override but no styled text, so it
// stays plain.
std::filesystem::path assSource() {
    return MediaFixtures::text(
        "subdec-v1.ass",
        "[Script Info]\nScriptType: v4.00+\nPlayResX: 640\nPlayResY: 480\n\n"
        "[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, "
        "BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, "
        "Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n"
        "Style: Default,Arial,20,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,1,0,"
        "2,10,10,10,1\n\n"
        "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
        "Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,{\\an8}Top line\n"
        "Dialogue: 0,0:00:03.00,0:00:04.00,Default,,0,0,0,,{\\b1}Bold{\\b0} plain\n");
}

// Stream copy keeps the SubRip text as it is, while Matroska holds the times outside the payload.
// A packet is therefore the bare cue text, and its pts and duration carry the timing.
std::filesystem::path subRipMatroska() {
    return MediaFixtures::make("subdec-srt-v1.mkv", {"-i", subRipSource().string(), "-c:s", "copy"});
}
std::filesystem::path assMatroska() {
    return MediaFixtures::make("subdec-ass-v1.mkv", {"-i", assSource().string(), "-c:s", "copy"});
}
// Starts from the same source as the Matroska file but is re-encoded to mov_text, so both files
// are held to the same cues and times.
std::filesystem::path movText() {
    return MediaFixtures::make("subdec-movtext-v1.mp4", {"-i", subRipSource().string(), "-c:s", "mov_text"});
}
// Opened directly as a .vtt file, with no muxing step. The demuxer hands over the cue settings as
// packet side data beside the text, so a copy of the payload alone loses them.
std::filesystem::path webVTT() {
    return MediaFixtures::text("subdec-v1.vtt",
                               "WEBVTT\n\n00:00:05.000 --> 00:00:06.000 line:10% align:start\nPlaced cue\n");
}

// The packets of a file's first stream, read by libavformat.
struct OpenedFile {
    // Owns the stream that `stream()` refers to, so the reference is valid only while this object
    // lives. Tests keep the OpenedFile in a local for as long as they use its stream.
    platform::ffmpeg::InputFormatContext context;
    std::vector<PacketHandle> packets;
    AVStream& stream() const { return *context->streams[0]; }
};

// Throws when the file can't be opened or probed, which GoogleTest reports as a failure of the
// calling test. A file without subtitle packets still returns normally, with an empty packet list.
OpenedFile opened(const std::filesystem::path& path) {
    OpenedFile file;
    if (platform::ffmpeg::openInput(file.context, path.c_str(), nullptr, nullptr) < 0) throw std::runtime_error("open");
    // Probing may read packets ahead, but libavformat buffers them and the loop below still gets
    // them from the start.
    if (avformat_find_stream_info(file.context.get(), nullptr) < 0) throw std::runtime_error("stream info");
    for (;;) {
        // A new packet for each read, because a kept one is moved into the list.
        auto packet = makePacket();
        // End of file and a read error both come back negative and both end the loop with the
        // packets read so far.
        if (av_read_frame(file.context.get(), packet.get()) < 0) break;
        if (packet->stream_index == 0) file.packets.push_back(std::move(packet));
    }
    return file;
}

// A stream of its own (no file) for packets the test builds.
struct BuiltStream {
    // The context exists to own the stream: freeing it frees the stream and its codec parameters
    // too. No input was opened on it, so the deleter is `avformat_free_context` and not the call
    // that closes an input.
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> context{avformat_alloc_context(),
                                                                         [](AVFormatContext* c) {
                                                                             avformat_free_context(c);
                                                                         }};
    // Not owned; it points into `context` and dies with it.
    AVStream* stream = nullptr;
    // Only type, id, size and time base are filled in. No extradata is set, so a decoder made from
    // this stream gets no codec header. The type defaults to subtitle; the creation test passes
    // video to check the refusal.
    BuiltStream(AVCodecID codec, int width, int height, AVMediaType type = AVMEDIA_TYPE_SUBTITLE) {
        stream = avformat_new_stream(context.get(), nullptr);
        stream->codecpar->codec_type = type;
        stream->codecpar->codec_id = codec;
        stream->codecpar->width = width;
        stream->codecpar->height = height;
        // With 90000 ticks per second, a pts of 10 * 90000 means 10 s.
        stream->time_base = AVRational{1, 90000};
    }
};

// Builds a packet that owns a copy of the bytes, so the vector may go away afterwards.
// `av_new_packet` also adds the zeroed padding that FFmpeg's decoders expect behind the data,
// which a pointer to the vector would lack.
PacketHandle packetOf(const Bytes& bytes, std::int64_t pts, std::int64_t duration = 0) {
    auto packet = makePacket();
    av_new_packet(packet.get(), static_cast<int>(bytes.size()));
    // An empty vector may have a null `data()`, which `memcpy` must not be given even for zero
    // bytes. The corruption loop does produce empty payloads.
    if (!bytes.empty()) std::memcpy(packet->data, bytes.data(), bytes.size());
    packet->pts = packet->dts = pts;
    packet->duration = duration;
    return packet;
}

// Takes the bytes and nothing else: times, duration and side data stay behind, so callers that
// need them pass them to `packetOf` again.
Bytes payloadOf(const AVPacket& packet) { return Bytes(packet.data, packet.data + packet.size); }

// Feeds the packets in file order through one decoder, so ids and remembered cues carry over from
// packet to packet. Packets that give no event are skipped, hence the result can be shorter than
// the packet list.
std::vector<Event> decodeAll(EmbeddedSubtitleDecoder& decoder, const OpenedFile& file) {
    std::vector<Event> events;
    for (const auto& packet : file.packets) {
        if (auto event = decoder.decode(*packet, file.stream().time_base)) events.push_back(std::move(*event));
    }
    return events;
}

// ---- PGS, built segment by segment -----------------------------------------------------------------
// A display set is a run of segments (type, 16-bit size, data): the presentation composition (0x16),
// window definition (0x17), palette definition (0x14), object definition (0x15) and end (0x80).

void be16(Bytes& out, int value) {
    // High byte first, as PGS stores its numbers: 1080 is written as 0x04 0x38. Only the low 16
    // bits of `value` are kept.
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

// The size field counts the data and not the three bytes before it, so the end segment with no
// data is 0x80 0x00 0x00. Data must stay below 65536 bytes for the field to hold its length.
Bytes segment(std::uint8_t type, const Bytes& data) {
    Bytes out{type};
    be16(out, static_cast<int>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// An 8 x 4 white object at (100, 900) on a 1920 x 1080 canvas; with `withObject` false, a
// composition without objects (the display set that clears the screen).
Bytes pgsDisplaySet(std::uint8_t compositionState, bool withObject, bool withEnd = true) {
    // The composition comes to 11 bytes, plus 8 for the object reference when there is one. The
    // decoder walks these fields by position, so a field added or left out shifts all that follow.
    Bytes pcs;
    be16(pcs, 1920);
    be16(pcs, 1080);
    pcs.push_back(0x10);  // frame rate
    be16(pcs, 1);         // composition number
    // The byte the tests vary: 0x80 for an epoch start, 0x40 for an acquisition point and 0x00 for
    // a normal composition.
    pcs.push_back(compositionState);
    pcs.push_back(0x00);  // palette update flag
    pcs.push_back(0x00);  // palette id
    // The object count must agree with the block below: a count of 1 without the 8 bytes of the
    // reference would make the composition end too early.
    pcs.push_back(withObject ? 1 : 0);
    if (withObject) {
        be16(pcs, 0);         // object id
        pcs.push_back(0x00);  // window id
        pcs.push_back(0x00);  // not cropped
        be16(pcs, 100);
        be16(pcs, 900);
    }
    Bytes out = segment(0x16, pcs);
    // One window with id 0, the id the object reference names. Its position and size are those of
    // the object, so the object fills it exactly.
    Bytes wds{1, 0};
    be16(wds, 100);
    be16(wds, 900);
    be16(wds, 8);
    be16(wds, 4);
    const auto window = segment(0x17, wds);
    out.insert(out.end(), window.begin(), window.end());
    if (withObject) {
        // Palette id 0, matching the id in the composition, and version 0. The entry is the colour
        // index, then Y, Cr, Cb and alpha.
        const auto palette = segment(0x14, Bytes{0, 0, 1, 235, 128, 128, 255});  // entry 1: opaque white
        out.insert(out.end(), palette.begin(), palette.end());
        // In this run-length code a non-zero byte is one pixel of that colour, and a zero followed
        // by another zero ends the line. Four rows of 8 + 2 bytes give 40 bytes.
        Bytes rle;
        for (int row = 0; row < 4; ++row) {
            rle.insert(rle.end(), 8, 0x01);  // eight pixels of colour 1
            rle.push_back(0x00);             // end of line
            rle.push_back(0x00);
        }
        Bytes ods;
        be16(ods, 0);         // object id
        ods.push_back(0x00);  // version
        ods.push_back(0xC0);  // first and last in sequence
        // The 24-bit object length also covers the width and height fields, 4 bytes: 40 + 4 = 44.
        // It is written as one high byte and then the low 16 bits.
        const int length = static_cast<int>(rle.size()) + 4;
        ods.push_back(static_cast<std::uint8_t>(length >> 16));
        be16(ods, length & 0xFFFF);
        be16(ods, 8);
        be16(ods, 4);
        ods.insert(ods.end(), rle.begin(), rle.end());
        const auto object = segment(0x15, ods);
        out.insert(out.end(), object.begin(), object.end());
    }
    // Leaving the end segment out gives the truncated set that the decoder is still expected to
    // turn into an image.
    if (withEnd) {
        const auto end = segment(0x80, {});
        out.insert(out.end(), end.begin(), end.end());
    }
    return out;
}

// ---- bitmaps through libavcodec's encoders ---------------------------------------------------------

// A 720 x 576 bitmap subtitle: a rectangle at (100, 450) of 560 x 100 whose only visible pixels are
// a 400 x 60 white box at (160, 480) of the canvas, encoded by FFmpeg's encoder for `codec`.
Bytes encodedBitmap(AVCodecID codec) {
    // The predicate works in the rectangle's own coordinates: x from 60 to 459 and y from 30 to 89
    // are white, 400 x 60 pixels. Adding the rectangle's origin (100, 450) gives the box at (160,
    // 480). The event lasts 2000 ms and starts at 10 s.
    return halvex::testing::encodedBitmapSubtitle(
        codec, 560, 100, [](int x, int y) { return y >= 30 && y < 90 && x >= 60 && x < 460; }, 2000,
        10 * static_cast<std::int64_t>(AV_TIME_BASE));
}

// ---- wrapped payloads ------------------------------------------------------------------------------

Bytes zlibWrapped(const Bytes& bytes) {
    // `size` goes into `compress2` as the capacity, the largest result zlib can need, and comes
    // out as the length written; the buffer is cut to it afterwards.
    uLongf size = compressBound(static_cast<uLong>(bytes.size()));
    Bytes out(size);
    compress2(out.data(), &size, bytes.data(), static_cast<uLong>(bytes.size()), 9);
    out.resize(size);
    return out;
}

// Makes a gzip member in one pass, with or without the optional file name. The name lengthens the
// header by a variable amount, so a reader that assumes a header of fixed length would fail on it.
Bytes gzipWrapped(const Bytes& bytes, bool withName) {
    z_stream stream{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer in place of its own.
    deflateInit2(&stream, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    gz_header header{};
    // zlib keeps pointers to `header` and `name` and reads them while deflating, so both live in
    // the function's scope and not inside the `if`.
    std::string name = "cue.srt";
    if (withName) {
        header.name = reinterpret_cast<Bytef*>(name.data());
        // Has to come after the initialisation and before the first `deflate` call, which writes
        // the header.
        deflateSetHeader(&stream, &header);
    }
    // The spare 256 bytes hold the gzip header, the name and the trailer, since a tiny input can
    // grow when wrapped. The single `Z_FINISH` call below gets no second buffer to continue in.
    Bytes out(bytes.size() + 256);
    stream.next_in = const_cast<Bytef*>(bytes.data());
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(out.size() - stream.avail_out);
    deflateEnd(&stream);
    return out;
}

// The marker stands in for cues without text, so a comparison with an image cue fails with a
// readable message.
std::string textOf(const SubtitleCue& cue) { return cue.text().value_or("<image>"); }

// ---- text subtitles --------------------------------------------------------------------------------

TEST(EmbeddedSubtitleDecoder, TextStreamsBecomeCuesAtTheirTimes) {
    struct Case {
        std::string name;
        std::filesystem::path file;
        bool preserveMarkup;
        // start, end, kind, text of each cue in order
        std::vector<std::tuple<double, double, SubtitleCue::Body::Kind, std::string>> cues;
    };
    using Kind = SubtitleCue::Body::Kind;
    // The SubRip and mov_text rows expect identical cues because both files come from one source.
    // In the ASS row the override tags must vanish from the text, while the partial bold still
    // turns the second cue into rich text.
    const std::vector<Case> cases = {
        {"SubRip in Matroska",
         subRipMatroska(),
         false,
         {{10, 12, Kind::text, "Plain line"}, {14, 15.5, Kind::richText, "Italic words"}}},
        {"mov_text in MP4",
         movText(),
         false,
         {{10, 12, Kind::text, "Plain line"}, {14, 15.5, Kind::richText, "Italic words"}}},
        {"WebVTT", webVTT(), false, {{5, 6, Kind::text, "Placed cue"}}},
        {"ASS, markup stripped",
         assMatroska(),
         false,
         {{1, 2, Kind::text, "Top line"}, {3, 4, Kind::richText, "Bold plain"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = opened(c.file);
        // A fresh decoder for each case, so that the cue ids start from 0 again.
        auto decoder = EmbeddedSubtitleDecoder::make(file.stream(), 1920, 1080, c.preserveMarkup, std::nullopt);
        ASSERT_TRUE(decoder);
        std::vector<SubtitleCue> cues;
        for (auto& event : decodeAll(*decoder, file)) {
            EXPECT_FALSE(event.isPGS);
            EXPECT_FALSE(event.pgsTrimAt);
            EXPECT_FALSE(event.textTrimAt);
            // Cues are gathered across events, as the checks below concern their order and ids and
            // not how they were spread over packets.
            for (auto& cue : event.cues) cues.push_back(std::move(cue));
        }
        // Stops the test on a mismatch, because the loop indexes both lists with the same `i`.
        ASSERT_EQ(cues.size(), c.cues.size());
        for (std::size_t i = 0; i < cues.size(); ++i) {
            const auto& [start, end, kind, text] = c.cues[i];
            EXPECT_NEAR(cues[i].startTime, start, 1e-6);
            EXPECT_NEAR(cues[i].endTime, end, 1e-6);
            EXPECT_EQ(cues[i].body.kind(), kind) << textOf(cues[i]);
            EXPECT_EQ(textOf(cues[i]), text);
            // Ids count up from 0 across packets and don't restart with each event.
            EXPECT_EQ(cues[i].id, static_cast<long>(i));
        }
    }
}

TEST(EmbeddedSubtitleDecoder, PlacementComesFromTheEventOrTheCueSettings) {
    {
        const auto file = opened(assMatroska());
        auto decoder = EmbeddedSubtitleDecoder::make(file.stream(), 1920, 1080, false, std::nullopt);
        ASSERT_TRUE(decoder);
        // The play resolution comes from the script's header, not from the 1920 x 1080 handed to
        // `make`.
        EXPECT_EQ(decoder->assPlayResX(), 640);
        EXPECT_EQ(decoder->assPlayResY(), 480);
        const auto events = decodeAll(*decoder, file);
        ASSERT_EQ(events.size(), 2u);
        ASSERT_TRUE(events[0].cues.at(0).placement);
        EXPECT_EQ(events[0].cues[0].placement->alignment, 8);
        // The style's own alignment is 2, yet an event without an override gets no placement: it
        // is reported only where the event asks for one.
        EXPECT_FALSE(events[1].cues.at(0).placement);
    }
    {
        const auto file = opened(webVTT());
        auto decoder = EmbeddedSubtitleDecoder::make(file.stream(), 1920, 1080, false, std::nullopt);
        const auto events = decodeAll(*decoder, file);
        ASSERT_EQ(events.size(), 1u);
        // The expected value comes from the settings parser itself, so this checks that the
        // settings reach it from the packet, not what it makes of them.
        const auto expected = SubtitleRectText::placementFromWebVTTSettings("line:10% align:start");
        // Without this, a parser that returned nothing would match a cue without a placement and
        // the comparison would pass.
        ASSERT_TRUE(expected);
        EXPECT_EQ(events[0].cues.at(0).placement, expected);
    }
}

TEST(EmbeddedSubtitleDecoder, KeptASSMarkupGivesTheRawEventLines) {
    const auto file = opened(assMatroska());
    auto decoder = EmbeddedSubtitleDecoder::make(file.stream(), 1920, 1080, true, std::nullopt);
    ASSERT_TRUE(decoder);
    EXPECT_TRUE(decoder->preservesASSMarkup());
    const auto events = decodeAll(*decoder, file);
    ASSERT_EQ(events.size(), 2u);
    const auto first = events[0].cues.at(0).text().value_or("");
    const auto second = events[1].cues.at(0).text().value_or("");
    // With markup kept, the bold tags stay in the string uninterpreted, so the cue is plain text
    // here although the stripped form of the same event is rich text.
    EXPECT_EQ(events[1].cues[0].body.kind(), SubtitleCue::Body::Kind::text);
    // Searched for as a substring starting before the style name, because the raw line has further
    // fields in front that the test leaves open.
    EXPECT_NE(first.find(",Default,,0,0,0,,{\\an8}Top line"), std::string::npos) << first;
    EXPECT_NE(second.find("{\\b1}Bold{\\b0} plain"), std::string::npos) << second;
    // Markup is kept only for ASS streams.
    const auto srt = opened(subRipMatroska());
    EXPECT_FALSE(EmbeddedSubtitleDecoder::make(srt.stream(), 1920, 1080, true, std::nullopt)->preservesASSMarkup());
}

TEST(EmbeddedSubtitleDecoder, APacketFedAgainGivesNothingNew) {
    const auto file = opened(subRipMatroska());
    auto decoder = EmbeddedSubtitleDecoder::make(file.stream(), 1920, 1080, false, std::nullopt);
    const auto& packet = *file.packets.at(0);
    const auto first = decoder->decode(packet, file.stream().time_base);
    ASSERT_TRUE(first);
    // The same packet at the same time must give no event at all, not an event with an empty cue
    // list.
    EXPECT_FALSE(decoder->decode(packet, file.stream().time_base));
    // The next packet's cues continue the ids.
    const auto next = decoder->decode(*file.packets.at(1), file.stream().time_base);
    ASSERT_TRUE(next);
    // The id is 1 and not 2, so the repeated packet used up no id.
    EXPECT_EQ(next->cues.at(0).id, 1);
}

TEST(EmbeddedSubtitleDecoder, WrappedPayloadsDecodeLikeTheirPlainForm) {
    const auto file = opened(subRipMatroska());
    const auto& plain = *file.packets.at(0);
    const Bytes bytes = payloadOf(plain);
    const std::vector<std::pair<std::string, Bytes>> wrappings = {
        {"zlib", zlibWrapped(bytes)},
        {"gzip", gzipWrapped(bytes, false)},
        {"gzip with a file name", gzipWrapped(bytes, true)},
    };
    for (const auto& [name, wrapped] : wrappings) {
        SCOPED_TRACE(name);
        // A decoder per wrapping: all three unwrap to the same cue at the same time, and a shared
        // decoder could drop the later ones as repeats.
        auto decoder = EmbeddedSubtitleDecoder::make(file.stream(), 1920, 1080, false, std::nullopt);
        // Compression covers the payload alone, so the times are taken from the plain packet and
        // must still give 10 s to 12 s.
        auto packet = packetOf(wrapped, plain.pts, plain.duration);
        const auto event = decoder->decode(*packet, file.stream().time_base);
        ASSERT_TRUE(event);
        ASSERT_EQ(event->cues.size(), 1u);
        EXPECT_EQ(event->cues[0].text(), "Plain line");
        EXPECT_NEAR(event->cues[0].startTime, 10, 1e-6);
        EXPECT_NEAR(event->cues[0].endTime, 12, 1e-6);
    }
}

// ---- PGS ---------------------------------------------------------------------------------------------

TEST(EmbeddedSubtitleDecoder, PGSDisplaySetsGiveImagesAndClearsThatTrimThem) {
    BuiltStream pgs(AV_CODEC_ID_HDMV_PGS_SUBTITLE, 0, 0);
    // One decoder serves both display sets below, since the second is a clear that follows the
    // first.
    auto decoder = EmbeddedSubtitleDecoder::make(*pgs.stream, 1920, 1080, false, std::nullopt);
    ASSERT_TRUE(decoder);
    const AVRational tb{1, 90000};
    // The temporary packet lives until the end of this full expression, which covers the decode
    // call; the event is used after the packet is gone.
    auto shown = decoder->decode(*packetOf(pgsDisplaySet(0x80, true), 10 * 90000), tb);
    ASSERT_TRUE(shown);
    EXPECT_TRUE(shown->isPGS);
    EXPECT_TRUE(shown->isSelfContainedPGS);
    // The trim time is the packet's own time, 900000 / 90000 = 10 s: a new display set ends
    // whatever was on screen before it.
    EXPECT_EQ(shown->pgsTrimAt, 10.0);
    ASSERT_EQ(shown->cues.size(), 1u);
    const auto* image = shown->cues[0].body.asImage();
    ASSERT_TRUE(image);
    // An image carries its place in `position`, as fractions of the canvas, so the text placement
    // stays empty.
    EXPECT_FALSE(shown->cues[0].placement);
    EXPECT_EQ(image->cgImage->width(), 8u);
    EXPECT_EQ(image->cgImage->height(), 4u);
    EXPECT_NEAR(image->position.origin.x, 100.0 / 1920, 1e-9);
    EXPECT_NEAR(image->position.origin.y, 900.0 / 1080, 1e-9);
    EXPECT_NEAR(image->position.size.width, 8.0 / 1920, 1e-9);
    EXPECT_EQ(image->canvasSize, (platform::CGSize{1920, 1080}));
    // The fourth byte of the first pixel is its alpha, 255 for the opaque palette entry.
    EXPECT_EQ(image->cgImage->pixels()[3], 255);

    // A set without objects still gives an event: it has no cues, but its trim time of 13 s lets
    // the receiver end the image shown since 10 s. Returning nothing would leave that image
    // standing.
    auto cleared = decoder->decode(*packetOf(pgsDisplaySet(0x00, false), 13 * 90000), tb);
    ASSERT_TRUE(cleared);
    EXPECT_TRUE(cleared->cues.empty());
    EXPECT_EQ(cleared->pgsTrimAt, 13.0);
    EXPECT_FALSE(cleared->isSelfContainedPGS);
}

TEST(EmbeddedSubtitleDecoder, PGSCompositionStatesAndWrappings) {
    struct Case {
        std::string name;
        Bytes payload;
        bool selfContained;
    };
    // The ten bytes a .sup file puts before a segment: the letters and two 32-bit timestamps, left
    // at zero here. It is put once in front of the whole set, not before each segment.
    Bytes supHeader{'P', 'G', 0, 0, 0, 0, 0, 0, 0, 0};
    Bytes sup = supHeader;
    const auto set = pgsDisplaySet(0x40, true);
    sup.insert(sup.end(), set.begin(), set.end());
    // The self-contained flag follows the composition state and not the contents: the normal set
    // carries the same palette and object as the epoch start but is expected to be false. Header,
    // missing end segment and compression must not change the answer.
    const std::vector<Case> cases = {
        {"epoch start", pgsDisplaySet(0x80, true), true},
        {"acquisition point", pgsDisplaySet(0x40, true), true},
        {"normal", pgsDisplaySet(0x00, true), false},
        {"with a .sup header", sup, true},
        {"without its end segment", pgsDisplaySet(0x80, true, false), true},
        {"zlib-wrapped", zlibWrapped(pgsDisplaySet(0x80, true)), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BuiltStream pgs(AV_CODEC_ID_HDMV_PGS_SUBTITLE, 1920, 1080);
        auto decoder = EmbeddedSubtitleDecoder::make(*pgs.stream, 1920, 1080, false, std::nullopt);
        const auto event = decoder->decode(*packetOf(c.payload, 90000), AVRational{1, 90000});
        ASSERT_TRUE(event);
        EXPECT_EQ(event->isSelfContainedPGS, c.selfContained);
        ASSERT_EQ(event->cues.size(), 1u);
        EXPECT_TRUE(event->cues[0].body.asImage());
    }
}

// ---- DVD and DVB bitmaps -----------------------------------------------------------------------------

TEST(EmbeddedSubtitleDecoder, BitmapsAreCroppedToTheirVisiblePixelsOnTheCanvas) {
    for (const AVCodecID codec : {AV_CODEC_ID_DVD_SUBTITLE, AV_CODEC_ID_DVB_SUBTITLE}) {
        SCOPED_TRACE(avcodec_get_name(codec));
        BuiltStream stream(codec, 720, 576);
        auto decoder = EmbeddedSubtitleDecoder::make(*stream.stream, 1920, 1080, false, std::nullopt);
        ASSERT_TRUE(decoder);
        // The encoder is run for the codec under test, so both formats must lead to the same
        // picture and position.
        const auto event = decoder->decode(*packetOf(encodedBitmap(codec), 10 * 90000), AVRational{1, 90000});
        ASSERT_TRUE(event);
        EXPECT_FALSE(event->isPGS);
        ASSERT_EQ(event->cues.size(), 1u);
        const auto* image = event->cues[0].body.asImage();
        ASSERT_TRUE(image);
        EXPECT_NEAR(event->cues[0].startTime, 10, 1e-6);
        // The encoded rectangle is 560 x 100, but its clear border is cut away and 400 x 60
        // remains.
        EXPECT_EQ(image->cgImage->width(), 400u);
        EXPECT_EQ(image->cgImage->height(), 60u);
        // The fractions are of the 720 x 576 canvas and move with the crop: 160 / 720 = 0.2222 and
        // 480 / 576 = 0.8333 for the origin, 400 / 720 = 0.5556 and 60 / 576 = 0.1042 for the
        // size.
        EXPECT_NEAR(image->position.origin.x, 0.2222, 1e-4);
        EXPECT_NEAR(image->position.origin.y, 0.8333, 1e-4);
        EXPECT_NEAR(image->position.size.width, 0.5556, 1e-4);
        EXPECT_NEAR(image->position.size.height, 0.1042, 1e-4);
        EXPECT_EQ(image->canvasSize, (platform::CGSize{720, 576}));
    }
}

// A hand-made rectangle for the conversion alone.
struct Rect {
    // `rect` points straight into these two vectors. Tests must therefore change them in place or
    // assign the same number of elements; a longer list could move the storage and leave
    // `rect.data` pointing at the old one. Copying a Rect would likewise leave the copy pointing
    // at the original.
    std::vector<std::uint8_t> pixels;
    std::vector<std::uint32_t> palette = std::vector<std::uint32_t>(256, 0);
    AVSubtitleRect rect{};
    Rect(int w, int h) : pixels(static_cast<std::size_t>(w * h), 0) {
        rect.type = SUBTITLE_BITMAP;
        rect.w = w;
        rect.h = h;
        // Four valid colours although the palette array has room for 256, which lets a test place
        // an index beyond the valid ones without leaving the array.
        rect.nb_colors = 4;
        rect.linesize[0] = w;
        rect.data[0] = pixels.data();
        rect.data[1] = reinterpret_cast<std::uint8_t*>(palette.data());
    }
};

TEST(EmbeddedSubtitleDecoder, BitmapConversionRules) {
    {
        Rect transparent(4, 4);
        transparent.palette[1] = 0x07FFFFFF;  // alpha 7: below the visible threshold
        std::fill(transparent.pixels.begin(), transparent.pixels.end(), 1);
        EXPECT_FALSE(EmbeddedSubtitleDecoder::makeSubtitleImage(transparent.rect, 720, 576));
    }
    {
        Rect half(2, 1);
        half.palette[1] = 0x80FF4000;  // alpha 128, red 255, green 64
        half.pixels = {1, 1};
        half.rect.flags = AV_SUBTITLE_FLAG_FORCED;
        // A canvas of 0 x 0 gives nothing to divide by, so the image gets the fixed position
        // checked below.
        const auto image = EmbeddedSubtitleDecoder::makeSubtitleImage(half.rect, 0, 0);
        ASSERT_TRUE(image);
        const auto& px = image->cgImage->pixels();
        // Colours come out multiplied by alpha, with 127 added to round to nearest: red is 32767 /
        // 255 = 128 and green is 8319 / 255 = 32. The bytes are in the order red, green, blue,
        // alpha.
        EXPECT_EQ(px[0], (255 * 128 + 127) / 255);
        EXPECT_EQ(px[1], (64 * 128 + 127) / 255);
        EXPECT_EQ(px[2], 0);
        EXPECT_EQ(px[3], 128);
        EXPECT_TRUE(image->isForced);
        EXPECT_EQ(image->position, (platform::CGRect{{0.1, 0.8}, {0.8, 0.15}}));  // no canvas
    }
    {
        // Indices past the palette's colours are transparent, a short line size is refused.
        Rect outside(3, 1);
        // The entry is opaque white, so an image would appear if the palette were read at 200.
        // Since only 4 colours are declared, the pixels count as transparent and no image results.
        outside.palette[200] = 0xFFFFFFFF;
        outside.pixels = {200, 200, 200};
        EXPECT_FALSE(EmbeddedSubtitleDecoder::makeSubtitleImage(outside.rect, 720, 576));
        Rect narrow(3, 1);
        narrow.rect.linesize[0] = 2;
        EXPECT_FALSE(EmbeddedSubtitleDecoder::makeSubtitleImage(narrow.rect, 720, 576));
    }
}

// ---- creation ----------------------------------------------------------------------------------------

TEST(EmbeddedSubtitleDecoder, OnlySubtitleStreamsWithADecoderGetOne) {
    // H.264 is a known codec, so the refusal here rests on the stream's type. The two streams
    // below have the subtitle type, and there it is the codec id that has no decoder.
    BuiltStream video(AV_CODEC_ID_H264, 1920, 1080, AVMEDIA_TYPE_VIDEO);
    EXPECT_FALSE(EmbeddedSubtitleDecoder::make(*video.stream, 1920, 1080, false, std::nullopt));
    BuiltStream unknown(AV_CODEC_ID_NONE, 0, 0);
    EXPECT_FALSE(EmbeddedSubtitleDecoder::make(*unknown.stream, 1920, 1080, false, std::nullopt));
    BuiltStream data(AV_CODEC_ID_BIN_DATA, 0, 0);
    EXPECT_FALSE(EmbeddedSubtitleDecoder::make(*data.stream, 1920, 1080, false, std::nullopt));
}

TEST(EmbeddedSubtitleDecoder, TeletextOpensThroughFFmpegsTeletextDecoderWhenPresent) {
    // FFmpeg has this decoder only when built with libzvbi, so the test covers both builds:
    // without it creation must fail, with it the checks below run.
    if (!avcodec_find_decoder(AV_CODEC_ID_DVB_TELETEXT)) {
        BuiltStream teletext(AV_CODEC_ID_DVB_TELETEXT, 0, 0);
        EXPECT_FALSE(EmbeddedSubtitleDecoder::make(*teletext.stream, 1920, 1080, false, std::nullopt));
        GTEST_SKIP() << "this FFmpeg has no teletext decoder: teletext streams get no decoder";
    }
    // Once with no page chosen and once with 888; the decoder must report back the choice it was
    // given.
    for (const std::optional<int> page : {std::optional<int>(), std::optional<int>(888)}) {
        BuiltStream teletext(AV_CODEC_ID_DVB_TELETEXT, 0, 0);
        auto decoder = EmbeddedSubtitleDecoder::make(*teletext.stream, 1920, 1080, false, page);
        ASSERT_TRUE(decoder);
        EXPECT_EQ(decoder->teletextPage(), page);
        // A packet that carries no page decodes to nothing.
        EXPECT_FALSE(decoder->decode(*packetOf(Bytes{0x10, 0xFF, 0xFF}, 90000), AVRational{1, 90000}));
    }
}

// ---- teletext, built line by line ---------------------------------------------------------------------
// A PES payload of EBU teletext data units (data identifier 0x10; each unit: id 0x02, length 44, a
// field/line byte, the framing code and 42 bytes sent least significant bit first). Each 42-byte
// line is a packet address (magazine and row, Hamming 8/4) and 40 bytes: for row 0, the page
// header (page number, subcode and control bits in Hamming 8/4, then 32 characters), for rows 1 to
// 24 the row's 40 characters, each with odd parity. A page is complete when the next header of its
// magazine arrives.

std::uint8_t reversedBits(std::uint8_t byte) {
    // Bit i moves to bit 7 - i, so 0x15 becomes 0xA8.
    std::uint8_t out = 0;
    for (int i = 0; i < 8; ++i)
        if (byte & (1 << i)) out |= static_cast<std::uint8_t>(0x80 >> i);
    return out;
}

std::uint8_t hamming84(int nibble) {
    static constexpr std::uint8_t table[16] = {0x15, 0x02, 0x49, 0x5E, 0x64, 0x73, 0x38, 0x2F,
                                               0xD0, 0xC7, 0x8C, 0x9B, 0xA1, 0xB6, 0xFD, 0xEA};
    // The mask keeps the lookup inside the table for any argument; callers still have to pass one
    // 4-bit value at a time, or the upper bits are lost.
    return table[nibble & 0xF];
}

std::uint8_t oddParity(char c) {
    // Only 7 bits carry the character and the top bit is chosen to make the number of set bits
    // odd: a space, 0x20, has one and stays, while 'e', 0x65, has four and becomes 0xE5.
    auto byte = static_cast<std::uint8_t>(c & 0x7F);
    return __builtin_popcount(byte) % 2 ? byte : static_cast<std::uint8_t>(byte | 0x80);
}

Bytes teletextLine(int magazine, int row, const Bytes& body) {
    // The address packs 3 bits of magazine and 5 bits of row into two 4-bit values, the lowest row
    // bit going into the first. Magazine 8 is sent as 0, so row 22 of magazine 8 gives the values
    // 0 and 11. `body` must be 40 bytes to fill the line's 42.
    Bytes line{hamming84((magazine & 7) | ((row & 1) << 3)), hamming84(row >> 1)};
    line.insert(line.end(), body.begin(), body.end());
    return line;
}

Bytes teletextHeader(int magazine, int page) {
    // The page number is two hexadecimal digits, units first: magazine 8 with page 0x88 is page
    // 888. Subcode and control bits are all zero. These 8 bytes and the 32 spaces make up the 40.
    Bytes body{hamming84(page & 0xF), hamming84(page >> 4), hamming84(0), hamming84(0),
               hamming84(0),          hamming84(0),         hamming84(0), hamming84(0)};
    for (char c : std::string(32, ' ')) body.push_back(oddParity(c));
    return teletextLine(magazine, 0, body);
}

Bytes teletextRow(int magazine, int row, std::string text) {
    // Pads a short text with spaces and cuts a long one, so the row has exactly 40 characters.
    text.resize(40, ' ');
    Bytes body;
    for (char c : text) body.push_back(oddParity(c));
    return teletextLine(magazine, row, body);
}

// A unit takes 46 bytes, so three lines give 1 + 3 * 46 = 139. The line number starts at 7 and
// goes up by one per unit; it shares its byte with the bits of 0xE0, so it must stay below 32.
Bytes teletextPES(const std::vector<Bytes>& lines) {
    Bytes pes{0x10};
    int lineNumber = 7;
    for (const auto& line : lines) {
        pes.insert(pes.end(), {0x02, 0x2C, static_cast<std::uint8_t>(0xE0 | lineNumber++), 0xE4});
        // Only the 42 bytes of the line are reversed here; the framing code above is already
        // written in its transmitted form.
        for (auto byte : line) pes.push_back(reversedBits(byte));
    }
    return pes;
}

TEST(EmbeddedSubtitleDecoder, ATeletextPageBecomesATimedCueThatTrimsTheLastOne) {
    if (!avcodec_find_decoder(AV_CODEC_ID_DVB_TELETEXT)) GTEST_SKIP() << "this FFmpeg has no teletext decoder";
    BuiltStream teletext(AV_CODEC_ID_DVB_TELETEXT, 0, 0);
    auto decoder = EmbeddedSubtitleDecoder::make(*teletext.stream, 1920, 1080, false, 888);
    ASSERT_TRUE(decoder);
    // The header of page 889 belongs to the same magazine and so completes page 888. Without it
    // the decoder would still be waiting for more rows.
    const auto page = teletextPES(
        {teletextHeader(8, 0x88), teletextRow(8, 22, "Hello teletext"), teletextHeader(8, 0x89)});
    std::optional<Event> event;
    // The page is sent up to three times, at 20, 21 and 22 s, until an event comes out, so the
    // test doesn't depend on which packet releases it. That is why the start time is compared with
    // the trim time and not with a fixed number.
    for (int packet = 0; packet < 3 && !event; ++packet) {
        event = decoder->decode(*packetOf(page, (20 + packet) * 90000), AVRational{1, 90000});
    }
    ASSERT_TRUE(event);
    ASSERT_TRUE(event->textTrimAt);
    ASSERT_EQ(event->cues.size(), 1u);
    // The new cue starts exactly where the previous one is trimmed, leaving neither gap nor
    // overlap.
    EXPECT_EQ(event->cues[0].startTime, *event->textTrimAt);
    EXPECT_NE(event->cues[0].text().value_or("").find("Hello teletext"), std::string::npos)
        << event->cues[0].text().value_or("");
    // FFmpeg shows a page until the next one; the cue lasts 120 s at most.
    EXPECT_EQ(event->cues[0].endTime - event->cues[0].startTime, 120.0);
    ASSERT_TRUE(event->cues[0].placement);
    EXPECT_EQ(event->cues[0].placement->alignment, 2);  // near the bottom of the page
}

// ---- hostile input -----------------------------------------------------------------------------------

// Deterministic mutations of every fixture's packets (bytes flipped, cut short, lengthened, wrapped
// and wrapped-then-damaged) through a decoder of the stream: nothing may crash or read outside.
TEST(EmbeddedSubtitleDecoder, CorruptedPacketsNeverBreakADecoder) {
    const int logLevel = av_log_get_level();
    av_log_set_level(AV_LOG_QUIET);  // the decoders complain about every damaged packet
    struct Source {
        std::string name;
        AVCodecID codec;
        int width, height;
        std::vector<Bytes> payloads;
    };
    std::vector<Source> sources;
    for (const auto& [name, path] : std::vector<std::pair<std::string, std::filesystem::path>>{
             {"srt", subRipMatroska()}, {"ass", assMatroska()}, {"mov_text", movText()}, {"webvtt", webVTT()}}) {
        const auto file = opened(path);
        // Only the codec id is taken over from the file; the stream built for the loop has neither
        // its header nor its time base.
        Source source{name, file.stream().codecpar->codec_id, 0, 0, {}};
        for (const auto& packet : file.packets) source.payloads.push_back(payloadOf(*packet));
        sources.push_back(std::move(source));
    }
    // A set with an image, one that clears and one without its end segment, so that the damage
    // hits different paths through the decoder.
    sources.push_back({"pgs",
                       AV_CODEC_ID_HDMV_PGS_SUBTITLE,
                       1920,
                       1080,
                       {pgsDisplaySet(0x80, true), pgsDisplaySet(0x00, false), pgsDisplaySet(0x80, true, false)}});
    sources.push_back({"dvdsub", AV_CODEC_ID_DVD_SUBTITLE, 720, 576, {encodedBitmap(AV_CODEC_ID_DVD_SUBTITLE)}});
    sources.push_back({"dvbsub", AV_CODEC_ID_DVB_SUBTITLE, 720, 576, {encodedBitmap(AV_CODEC_ID_DVB_SUBTITLE)}});
    // Added only when FFmpeg has the decoder, because the loop below requires one for each source.
    if (avcodec_find_decoder(AV_CODEC_ID_DVB_TELETEXT)) {
        Bytes teletext{0x10};
        for (int unit = 0; unit < 4; ++unit) {
            teletext.insert(teletext.end(), {0x03, 0x2C});
            // Fills 44 bytes with a rising pattern that differs per unit and wraps past 255: unit
            // 0 starts at 0xE4 and reaches 0x00 at i = 28. Nothing random is involved, so the
            // payload is the same in each run.
            for (int i = 0; i < 44; ++i) teletext.push_back(static_cast<std::uint8_t>(0xE4 + unit * 7 + i));
        }
        sources.push_back({"teletext", AV_CODEC_ID_DVB_TELETEXT, 0, 0, {teletext}});
    }

    // The fixed seed lets a failing round be repeated. All sources draw from the same sequence, so
    // adding a source or a call to `next` changes the damage done to whatever comes later.
    std::uint32_t seed = 20261217;
    auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after short cycles, so they are dropped before
        // callers take a remainder. The result has 24 bits.
        return seed >> 8;
    };
    int decoded = 0;
    for (const auto& source : sources) {
        SCOPED_TRACE(source.name);
        BuiltStream stream(source.codec, source.width, source.height);
        stream.stream->time_base = AVRational{1, 1000};
        // One decoder takes all 300 rounds of a source, so state left by a damaged packet is
        // carried into the next ones.
        auto decoder = EmbeddedSubtitleDecoder::make(*stream.stream, 1920, 1080, false, std::nullopt);
        ASSERT_TRUE(decoder);
        for (int round = 0; round < 300; ++round) {
            for (const auto& original : source.payloads) {
                // Damage is applied to a copy, so it doesn't pile up from round to round.
                Bytes bytes = original;
                switch (round % 5) {
                    case 0:  // flipped bytes
                        // One to seven changes per packet. The value XORed in is between 1 and
                        // 255, never 0, so each step really alters its byte. The empty check keeps
                        // the remainder from dividing by zero.
                        for (int k = 0; k < 1 + round % 7 && !bytes.empty(); ++k)
                            bytes[next() % bytes.size()] ^= static_cast<std::uint8_t>(1 + next() % 255);
                        break;
                    case 1:  // cut short
                        // The remainder is smaller than the size, so at least one byte is lost and
                        // the result can be empty.
                        bytes.resize(bytes.empty() ? 0 : next() % bytes.size());
                        break;
                    case 2:  // lengthened with noise
                        for (int k = 0; k < 1 + round % 64; ++k) bytes.push_back(static_cast<std::uint8_t>(next()));
                        break;
                    case 3:  // wrapped, then damaged inside the compressed bytes
                        // The rounds that get here are 3, 8, 13, 18 and so on: odd ones use zlib
                        // and even ones gzip. Of the latter, round 18 is divisible by 3 and gets a
                        // file name, round 8 doesn't.
                        bytes = round % 2 ? zlibWrapped(bytes) : gzipWrapped(bytes, round % 3 == 0);
                        // The index runs from 2 to size - 3, which spares the first two bytes. The
                        // payload still looks compressed and the damage reaches the unwrapping
                        // code. Sizes of 4 or less are skipped, as the remainder would have no
                        // range.
                        if (bytes.size() > 4) bytes[2 + next() % (bytes.size() - 4)] ^= 0x5A;
                        break;
                    case 4:  // a ".sup" header, sizes rewritten at random
                        bytes.insert(bytes.begin(), {'P', 'G', 0, 0, 0, 1, 0, 0, 0, 1});
                        // The added header takes bytes 0 to 9 and a segment type is byte 10, so
                        // the first write hits the high byte of a PGS segment's size and makes it
                        // claim at least 65280 bytes. Later writes land 1 to 40 bytes apart.
                        for (std::size_t at = 11; at + 1 < bytes.size(); at += 1 + next() % 40) bytes[at] = 0xFF;
                        break;
                }
                auto packet = packetOf(bytes, static_cast<std::int64_t>(next() % 100000), next() % 4000);
                // Either result is acceptable for a damaged packet; the count only feeds the check
                // after the loop.
                if (decoder->decode(*packet, stream.stream->time_base)) ++decoded;
            }
        }
    }
    av_log_set_level(logLevel);
    // Some of the damaged packets still carry a subtitle.
    EXPECT_GT(decoded, 0);
}

}  // namespace
}  // namespace embedded_subtitle_decoder_tests
}  // namespace halvex
