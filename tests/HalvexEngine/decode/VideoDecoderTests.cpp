// The video decoders on ffmpeg-made media: pixel values of known pictures in NV12 and P010, colour
// and aspect tags, epochs, skips and flushes, the hardware decoder's session and capability table,
// deinterlacing with its fall-back to the software engine, A/53 captions carried through decoding
// into the CEA-608 decoder, and truncated or corrupted packets in a deterministic loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <random>

#include "HalvexEngine/decode/CEA608Decoder.h"
#include "HalvexEngine/decode/DeinterlaceFilter.h"
#include "HalvexEngine/decode/HardwareVideoDecoder.h"
#include "HalvexEngine/decode/SoftwareVideoDecoder.h"
#include "HalvexEngine/decode/VideoDecoderError.h"
#include "Platform/VideoToolbox/VideoToolbox.h"
#include "tests/HalvexEngine/decode/VideoDecodeTestSupport.h"
#include "tests/support/core/ByteCorruption.h"
#include "tests/support/core/TestEnvironment.h"
#include "tests/support/media/MediaFixtures.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace halvex {
namespace video_decoder_tests {
namespace {

using namespace platform;
using testing::LogLines;
using testing::openFile;
using testing::packetsOf;
using varnu::testing::MediaFixtures;

// Feeds short generated clips through the software and hardware video decoders and compares what
// comes out with known pixel values, colour and aspect tags, times and log lines. Most tests go
// through decodeAll(), which opens a decoder on the best video stream, decodes its packets and
// calls finish() to drain and flush. Tests of epochs, skips, held pictures or damaged packets
// drive the same open, decode, flush and close calls by hand. Pictures arrive through the callback
// given to open(), and the tests keep references to their buffers so they can be examined after
// decoding has ended.
struct Picture {
    CVPixelBufferRef buffer;
    CMTime time;
};

// Collects the pictures a decoder delivers.
struct Collector {
    // Taken by the callback and by count(). The tests also read pictures directly without it,
    // which they do only once finish() or flush() has returned.
    std::mutex lock;
    std::vector<Picture> pictures;
    // The returned function captures this, so the collector must stay alive and in place for as
    // long as pictures can arrive. The callback's third argument is ignored here.
    VideoDecodingPipeline::FrameCallback callback() {
        return [this](CVPixelBufferRef buffer, CMTime time, std::optional<std::vector<std::uint8_t>>) {
            std::lock_guard guard(lock);
            pictures.push_back({std::move(buffer), time});
        };
    }
    std::size_t count() {
        std::lock_guard guard(lock);
        return pictures.size();
    }
};

// Here x counts 16-bit samples, not pixels. In the interleaved chroma plane the pair for pixel
// column x therefore starts at 2 * (x / 2): column 319 has Cb at sample 318 and Cr at 319. The
// value is put together from two bytes, low byte first, so neither the host's byte order nor
// alignment matters.
std::uint16_t sample16(const CVPixelBuffer& buffer, int plane, std::size_t x, std::size_t y) {
    const std::uint8_t* at = buffer.baseAddressOfPlane(static_cast<std::size_t>(plane)) +
                             y * buffer.bytesPerRowOfPlane(static_cast<std::size_t>(plane)) + 2 * x;
    return static_cast<std::uint16_t>(at[0] | (at[1] << 8));
}

// The end of the input: an empty packet drains what the decoder holds, flush() readies it again.
void finish(VideoDecodingPipeline& decoder) {
    PacketHandle end = makePacket();
    // The current epoch has to be passed, because a packet with another epoch is ignored and the
    // drain would then do nothing. The drain comes before the flush, since flushing moves the
    // epoch on.
    decoder.decode(*end, decoder.feedEpoch());
    decoder.flush();
}

// Decodes every packet of the best video stream, then finishes.
void decodeAll(VideoDecodingPipeline& decoder, Demuxer& demuxer, Collector& collector) {
    const int index = demuxer.bestVideoStreamIndex();
    // The stream has to be opened before the first packet, as packets decoded before open()
    // produce nothing.
    decoder.open(*demuxer.stream(index), collector.callback());
    for (auto& packet : packetsOf(demuxer, index)) decoder.decode(*packet);
    finish(decoder);
}

TEST(SoftwareVideoDecoder, DecodesKnownPicturesIntoNV12AndP010) {
    struct Case {
        std::filesystem::path file;
        OSType format;
        bool tenBit;
    };
    for (const Case& c : {Case{testing::whiteH264(), kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, false},
                          Case{testing::whiteHEVC10(), kCVPixelFormatType_420YpCbCr10BiPlanarVideoRange, true}}) {
        auto demuxer = openFile(c.file);
        SoftwareVideoDecoder decoder;
        Collector collector;
        decodeAll(decoder, *demuxer, collector);
        // All ten pictures arrive only because decodeAll() drains at the end; a decoder may still
        // hold some when the last packet has gone in.
        ASSERT_EQ(collector.pictures.size(), 10u) << c.file;
        EXPECT_EQ(decoder.uses10Bit(), c.tenBit);
        for (const auto& picture : collector.pictures) {
            const CVPixelBuffer& buffer = *picture.buffer;
            // Format and size are asserted, not just expected, because the reads below use fixed
            // coordinates and a smaller or differently laid out buffer would be read out of
            // bounds.
            ASSERT_EQ(buffer.pixelFormatType(), c.format);
            ASSERT_EQ(buffer.width(), 320u);
            ASSERT_EQ(buffer.height(), 240u);
            // The first pixel, the last one and the centre. The last is the most telling: with a
            // wrong row stride or picture height, (319, 239) lands elsewhere. Its chroma is in row
            // 239 / 2 = 119, the last of 120.
            for (auto [x, y] : {std::pair<std::size_t, std::size_t>{0, 0}, {319, 239}, {160, 120}}) {
                if (c.tenBit) {
                    EXPECT_EQ(sample16(buffer, 0, x, y), 940 << 6);  // white, limited range, ten bits at the top
                    // Equal Cb and Cr at the midpoint mean no colour. The ten bits sit at the top
                    // of each 16-bit sample, so 512 is stored as 512 * 64 = 32768, and luma 940 as
                    // 60160.
                    EXPECT_EQ(sample16(buffer, 1, 2 * (x / 2), y / 2), 512 << 6);
                    EXPECT_EQ(sample16(buffer, 1, 2 * (x / 2) + 1, y / 2), 512 << 6);
                } else {
                    // The 8-bit counterparts of the values above: limited-range white is 235 (940
                    // / 4) and neutral chroma is 128 (512 / 4). Rows are found through
                    // bytesPerRowOfPlane, which can be larger than the 320 visible bytes.
                    EXPECT_EQ(buffer.baseAddressOfPlane(0)[y * buffer.bytesPerRowOfPlane(0) + x], 235);
                    EXPECT_EQ(buffer.baseAddressOfPlane(1)[(y / 2) * buffer.bytesPerRowOfPlane(1) + 2 * (x / 2)], 128);
                    EXPECT_EQ(buffer.baseAddressOfPlane(1)[(y / 2) * buffer.bytesPerRowOfPlane(1) + 2 * (x / 2) + 1],
                              128);
                }
            }
        }
        // Presentation times ascend by one picture (25 fps).
        for (std::size_t i = 1; i < collector.pictures.size(); ++i) {
            // One picture at 25 fps lasts 1 / 25 = 0.04 s. The tolerance only absorbs rounding in
            // the conversion to seconds.
            EXPECT_NEAR(collector.pictures[i].time.seconds() - collector.pictures[i - 1].time.seconds(), 0.04, 1e-6);
        }
    }
}

// Moving 8-bit pictures with B-frames and references, an odd chroma width among them: every NV12
// picture delivered equals ffmpeg's own NV12 decode of the same frame, and stays so while the
// decoder goes on (a picture's luma plane is the decoder's own, which later pictures only read).
TEST(SoftwareVideoDecoder, HeldNV12PicturesMatchFFmpegsDecodeAndStayUnchanged) {
    // A width of 318 gives 159 chroma columns, the odd count wanted here. With up to three
    // B-frames in a row, decoding order differs from presentation order, and some pictures serve
    // as references after they have been delivered.
    const auto clip = MediaFixtures::make("moving-h264-bframes-318x180.mkv",
                                          {"-f", "lavfi", "-i", "testsrc2=size=318x180:rate=25", "-frames:v", "30",
                                           "-c:v", "libx264", "-preset", "veryfast", "-bf", "3", "-g", "12", "-pix_fmt",
                                           "yuv420p"});
    // The passthrough mode writes one output frame for each decoded one. Duplicated or dropped
    // frames would shift the fixed offsets by which picture i is later found in this file.
    const auto expected = MediaFixtures::make("moving-h264-bframes-318x180.nv12",
                                              {"-i", clip.string(), "-fps_mode", "passthrough", "-f", "rawvideo",
                                               "-pix_fmt", "nv12"});
    const std::string reference = varnu::testing::readTextFile(expected);
    // Both chroma sizes round up for odd dimensions. Here a chroma row is 2 * 159 = 318 bytes, so
    // a frame is 318 * 180 + 318 * 90 = 85860 bytes and the whole reference is 30 times that,
    // 2575800 bytes.
    constexpr std::size_t width = 318, height = 180, chromaRowBytes = 2 * ((width + 1) / 2);
    constexpr std::size_t frameBytes = width * height + chromaRowBytes * ((height + 1) / 2);
    ASSERT_EQ(reference.size(), 30 * frameBytes);

    // The picture's rows as one NV12 frame without padding.
    auto packed = [&](const CVPixelBuffer& buffer) {
        // Rows are copied one at a time because the buffer may pad them, while the raw reference
        // file has no padding. The chroma loop runs over (180 + 1) / 2 = 90 rows.
        std::string bytes;
        for (std::size_t y = 0; y < height; ++y) {
            bytes.append(reinterpret_cast<const char*>(buffer.baseAddressOfPlane(0) + y * buffer.bytesPerRowOfPlane(0)),
                         width);
        }
        for (std::size_t y = 0; y < (height + 1) / 2; ++y) {
            bytes.append(reinterpret_cast<const char*>(buffer.baseAddressOfPlane(1) + y * buffer.bytesPerRowOfPlane(1)),
                         chromaRowBytes);
        }
        return bytes;
    };
    auto demuxer = openFile(clip);
    SoftwareVideoDecoder decoder;
    std::vector<std::string> atDelivery;
    // Holding a reference to each picture keeps its buffer in use while the decoder goes on, so a
    // decoder that wrote into a delivered plane would be caught below.
    std::vector<CVPixelBufferRef> held;
    const int index = demuxer->bestVideoStreamIndex();
    decoder.open(*demuxer->stream(index), [&](CVPixelBufferRef buffer, CMTime, auto) {
        // The copy has to be made before the next line moves the buffer reference away. It records
        // the content at the moment of delivery, against which the held buffer is compared later.
        atDelivery.push_back(packed(*buffer));
        held.push_back(std::move(buffer));
    });
    for (auto& packet : packetsOf(*demuxer, index)) decoder.decode(*packet);
    finish(decoder);
    ASSERT_EQ(held.size(), 30u);
    for (std::size_t i = 0; i < held.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(held[i]->pixelFormatType(), kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange);
        ASSERT_EQ(held[i]->width(), width);
        ASSERT_EQ(held[i]->height(), height);
        // Frame i starts at i * 85860 in the reference, which works because pictures are delivered
        // in presentation order. Comparing inside EXPECT_TRUE keeps large binary strings out of
        // the failure message.
        EXPECT_TRUE(atDelivery[i] == reference.substr(i * frameBytes, frameBytes)) << "not ffmpeg's picture";
        EXPECT_TRUE(packed(*held[i]) == atDelivery[i]) << "changed after it was delivered";
    }
    // Closing comes before the last comparison on purpose: the picture's memory has to belong to
    // the buffer reference and not to the open decoder.
    decoder.close();
    EXPECT_TRUE(packed(*held.back()) == atDelivery.back()) << "a held picture outlives its decoder";
}

TEST(SoftwareVideoDecoder, TagsColourFromTheContainerAndOpensWithItsLogLine) {
    // Has to exist before the decoder is opened, as it records only the lines logged while it is
    // alive.
    LogLines log;
    auto demuxer = openFile(MediaFixtures::hevcPQ());
    SoftwareVideoDecoder decoder;
    Collector collector;
    decodeAll(decoder, *demuxer, collector);
    ASSERT_EQ(collector.pictures.size(), 24u);
    const CVPixelBuffer& buffer = *collector.pictures.front().buffer;
    EXPECT_EQ(buffer.pixelFormatType(), kCVPixelFormatType_420YpCbCr10BiPlanarVideoRange);
    EXPECT_EQ(buffer.stringAttachment(kCVImageBufferColorPrimariesKey),
              std::string(kCVImageBufferColorPrimaries_ITU_R_2020));
    EXPECT_EQ(buffer.stringAttachment(kCVImageBufferTransferFunctionKey),
              std::string(kCVImageBufferTransferFunction_SMPTE_ST_2084_PQ));
    EXPECT_EQ(buffer.stringAttachment(kCVImageBufferYCbCrMatrixKey), std::string(kCVImageBufferYCbCrMatrix_ITU_R_2020));
    // Square pixels are expressed by leaving the attachment out, not by attaching 1:1.
    EXPECT_FALSE(buffer.attachment(kCVImageBufferPixelAspectRatioKey));
    // count() matches by prefix, so the number of threads at the end of the line is left open.
    EXPECT_EQ(log.count("[SWDecoder] Opened: 320x240, codec=hevc, threads="), 1);
}

TEST(SoftwareVideoDecoder, EpochsSkipsFlushAndClose) {
    auto demuxer = openFile(testing::whiteH264());
    const int index = demuxer->bestVideoStreamIndex();
    auto packets = packetsOf(*demuxer, index);
    SoftwareVideoDecoder decoder;
    decoder.decode(*packets[0]);  // before open: nothing
    Collector collector;
    decoder.open(*demuxer->stream(index), collector.callback());
    // Saved before the flush so that it can serve as a stale epoch: flush() raises the decoder's
    // epoch by one, and the saved value no longer matches.
    const auto epoch = decoder.feedEpoch();
    decoder.flush();
    EXPECT_EQ(decoder.feedEpoch(), epoch + 1);
    decoder.decode(*packets[0], epoch);  // a stale epoch is ignored
    // Flushing once more before counting shows that the stale packet left no picture waiting
    // inside the decoder.
    decoder.flush();
    EXPECT_EQ(collector.count(), 0u);
    // Pictures before the skip time are dropped; the first at or after it clears the setting.
    decoder.setSkipUntilPTS(CMTimeMakeWithSeconds(0.2 + 1.4, 90000));  // the MPEG-TS start is 1.4 s
    // The epoch is read again for these packets, because the flushes have made the saved one
    // stale. Pictures start at 1.4 s and are 0.04 s apart, so numbers 0 to 4 fall before 1.6 s and
    // numbers 5 to 9, five pictures, are delivered.
    for (auto& packet : packets) decoder.decode(*packet, decoder.feedEpoch());
    finish(decoder);
    ASSERT_EQ(collector.count(), 5u);
    EXPECT_NEAR(collector.pictures.front().time.seconds(), 1.6, 1e-6);
    EXPECT_FALSE(decoder.skipUntilPTS());
    decoder.close();
    // After close() neither a packet nor the drain and flush in finish() may deliver anything, so
    // the count stays at five.
    decoder.decode(*packets[0]);
    finish(decoder);
    EXPECT_EQ(collector.count(), 5u);
}

TEST(SoftwareVideoDecoder, ChoosesAndLatchesPlausiblePixelAspect) {
    using R = SoftwareVideoDecoder::Rational;
    struct Case {
        R bitstream, container;
        int width, height;
        // An empty value means that square pixels are used and no aspect is attached.
        std::optional<R> expected;
    };
    // The display test multiplies the picture's shape by the pixel aspect. For 720x480 at 10:11
    // that is 7200 / 5280 = 1.36, within 0.33 to 3.00; for 1920x1080 at 8:1 it is 15360 / 1080 =
    // 14.22, which is refused. In the second row the container's 4:3 is taken over the bitstream's
    // 1:1 and gives 1.78.
    const Case cases[] = {
        {{10, 11}, {0, 1}, 720, 480, R{10, 11}},     // container unset: the bitstream's
        {{1, 1}, {4, 3}, 1440, 1080, R{4, 3}},       // the container's anamorphic aspect
        {{1, 1}, {1, 1}, 1920, 1080, std::nullopt},  // square
        {{300, 1}, {0, 1}, 720, 480, std::nullopt},  // malformed
        {{8, 1}, {0, 1}, 1920, 1080, std::nullopt},  // display aspect 14.22
        {{8, 1}, {0, 1}, 0, 0, R{8, 1}},             // unknown size skips the display test
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SoftwareVideoDecoder::plausibleSampleAspectRatio(c.bitstream, c.container, c.width, c.height),
                  c.expected)
            << c.bitstream.num << ":" << c.bitstream.den << " " << c.container.num << ":" << c.container.den;
    }

    // Covers both decoders below, so each count also shows that the other film did not log the
    // same line.
    LogLines log;
    const auto anamorphic = MediaFixtures::make("anamorphic-h264.mkv",
                                                {"-f", "lavfi", "-i", "color=c=white:size=720x480:rate=25", "-frames:v",
                                                 "5", "-vf", "setsar=10/11", "-c:v", "libx264", "-preset", "ultrafast",
                                                 "-pix_fmt", "yuv420p"});
    auto demuxer = openFile(anamorphic);
    SoftwareVideoDecoder decoder;
    Collector collector;
    decodeAll(decoder, *demuxer, collector);
    ASSERT_EQ(collector.pictures.size(), 5u);
    for (const auto& picture : collector.pictures) {
        // The attachment is required on every picture, while the log line may appear only once:
        // the aspect is latched at the start and then applied to the later pictures.
        const auto aspect = picture.buffer->attachment(kCVImageBufferPixelAspectRatioKey);
        ASSERT_TRUE(aspect && aspect->asDictionary());
        EXPECT_EQ(aspect->asDictionary()->integer(kCVImageBufferPixelAspectRatioHorizontalSpacingKey), 10);
        EXPECT_EQ(aspect->asDictionary()->integer(kCVImageBufferPixelAspectRatioVerticalSpacingKey), 11);
    }
    EXPECT_EQ(log.count("[SWDecoder] SAR latched 10:11 "), 1);

    const auto extreme = MediaFixtures::make("extreme-sar-h264.mkv",
                                             {"-f", "lavfi", "-i", "color=c=white:size=1920x1080:rate=25", "-frames:v",
                                              "3", "-vf", "setsar=8/1", "-c:v", "libx264", "-preset", "ultrafast",
                                              "-pix_fmt", "yuv420p"});
    auto wide = openFile(extreme);
    SoftwareVideoDecoder rejecting;
    Collector rejected;
    decodeAll(rejecting, *wide, rejected);
    ASSERT_EQ(rejected.pictures.size(), 3u);
    // A rejected aspect does not stop decoding. All three pictures are delivered, just without the
    // attachment, and the rejection is logged once instead of once per picture.
    EXPECT_FALSE(rejected.pictures.front().buffer->attachment(kCVImageBufferPixelAspectRatioKey));
    EXPECT_EQ(log.count("[SWDecoder] SAR 8:1 rejected on 1920x1080: display aspect 14.22 outside 0.33...3.00, using "
                        "square pixels (frame=8:1"),
              1);
}

TEST(SoftwareVideoDecoder, DeinterlacesInSoftwareWhenTheHardwareEngineIsMissing) {
    // A film with no colour tags, and one tagged as a broadcast is, whose colour space and range
    // the linked buffer source may not take as options.
    const auto plain = MediaFixtures::interlacedH264(), tagged = MediaFixtures::interlacedTaggedH264();
    for (const auto& [film, mode] :
         std::vector<std::pair<std::filesystem::path, DeinterlaceMode>>{{plain, DeinterlaceMode::autoMode},
                                                                        {plain, DeinterlaceMode::software},
                                                                        {tagged, DeinterlaceMode::autoMode},
                                                                        {tagged, DeinterlaceMode::software}}) {
        SCOPED_TRACE(film.filename().string());
        // Created anew for each case, so the counts below start at zero and concern one film and
        // one mode.
        LogLines log;
        auto demuxer = openFile(film);
        SoftwareVideoDecoder decoder;
        // Set before decodeAll() opens the stream. The field rate asks for one picture per field,
        // which makes the picture count below show that the software engine does not follow it.
        decoder.deinterlaceConfig = {mode, DeinterlaceFieldRate::field};
        Collector collector;
        decodeAll(decoder, *demuxer, collector);
        // The software engine emits one picture per frame (send_frame), whatever the field rate.
        EXPECT_GE(collector.pictures.size(), 48u);
        // One picture per field would give about twice as many, so the upper bound is what proves
        // the frame rate. The lower bound leaves room for two pictures missing.
        EXPECT_LE(collector.pictures.size(), 50u);
        EXPECT_EQ(decoder.deinterlacer().engine(), std::nullopt);  // flushed: the graph is gone
        const long missing = log.count("[Deinterlace] no yadif_videotoolbox in the linked FFmpeg build");
        const long fallback = log.count("[Deinterlace] hardware graph unavailable; falling back to software");
        // Only the automatic mode tries the hardware graph first, so only it logs the missing
        // filter and the fall-back. The software mode goes straight to the graph checked next.
        EXPECT_EQ(missing, mode == DeinterlaceMode::autoMode ? 1 : 0);
        EXPECT_EQ(fallback, mode == DeinterlaceMode::autoMode ? 1 : 0);
        EXPECT_EQ(log.count("[Deinterlace] engaged [software]: 720x576 pixFmt=0 (bwdif=mode=send_frame:parity=auto:"
                            "deint=interlaced) outTB=1/180000 built in "),
                  1);
        // The failed attempt is remembered even after the flush has dropped the graph, whereas in
        // software mode the hardware was not tried and so is not marked as disabled.
        EXPECT_EQ(decoder.deinterlacer().hardwareDisabled(), mode == DeinterlaceMode::autoMode);
        EXPECT_EQ(log.count("[Deinterlace] create_filter failed"), 0);
    }
}

// The copy a hardware deinterlacer's surfaces get into the decoder's own pool: converted between
// the 4:2:0 formats (and scaled when asked), refused for a format it cannot read.
TEST(VTPixelTransferSession, CopiesConvertsAndScalesPictures) {
    // The source is a small picture with a known luma pattern and neutral chroma. The same session
    // is then used for an equal copy, a change of depth and two scalings.
    CVPixelBufferRef source;
    ASSERT_EQ(CVPixelBufferCreate(64, 32, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, source), kCVReturnSuccess);
    for (std::size_t row = 0; row < 32; ++row) {
        for (std::size_t column = 0; column < 64; ++column) {
            // The value depends on both column and row, so a shifted or swapped copy shows up:
            // column 10 of row 5 is 16 + 35 = 51. The remainder keeps values between 16 and 215,
            // inside the limited luma range.
            source->baseAddressOfPlane(0)[row * source->bytesPerRowOfPlane(0) + column] = static_cast<std::uint8_t>(
                16 + (column * 3 + row) % 200);
        }
    }
    // Chroma has half the rows, but each row still has 64 bytes: 32 pairs of Cb and Cr.
    for (std::size_t row = 0; row < 16; ++row) {
        std::memset(source->baseAddressOfPlane(1) + row * source->bytesPerRowOfPlane(1), 128, 64);
    }
    std::unique_ptr<VTPixelTransferSession> session;
    ASSERT_EQ(VTPixelTransferSession::create(session), noErr);

    CVPixelBufferRef same;
    ASSERT_EQ(CVPixelBufferCreate(64, 32, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, same), kCVReturnSuccess);
    ASSERT_EQ(session->transferImage(*source, *same), noErr);
    for (std::size_t row = 0; row < 32; ++row) {
        // Just the 64 visible bytes are compared, as source and destination may pad their rows
        // differently and padding has no defined content.
        EXPECT_EQ(std::memcmp(same->baseAddressOfPlane(0) + row * same->bytesPerRowOfPlane(0),
                              source->baseAddressOfPlane(0) + row * source->bytesPerRowOfPlane(0), 64),
                  0)
            << "row " << row;
    }

    CVPixelBufferRef tenBit;
    ASSERT_EQ(CVPixelBufferCreate(64, 32, kCVPixelFormatType_420YpCbCr10BiPlanarVideoRange, tenBit), kCVReturnSuccess);
    ASSERT_EQ(session->transferImage(*source, *tenBit), noErr);
    int worst = 0;
    for (std::size_t row = 0; row < 32; ++row) {
        const auto* luma = reinterpret_cast<const std::uint16_t*>(tenBit->baseAddressOfPlane(0) +
                                                                  row * tenBit->bytesPerRowOfPlane(0));
        for (std::size_t column = 0; column < 64; ++column) {
            // The expected ten-bit value is the 8-bit one times four: 51 becomes 204, stored as
            // 204 * 64 = 13056, and the shift by six brings back 204. The allowed difference of 4
            // is one 8-bit step.
            const int expected = source->baseAddressOfPlane(0)[row * source->bytesPerRowOfPlane(0) + column] << 2;
            worst = std::max(worst, std::abs((luma[column] >> 6) - expected));
        }
    }
    EXPECT_LE(worst, 4) << "10-bit luma is the 8-bit value in the high bits";

    CVPixelBufferRef half;
    ASSERT_EQ(CVPixelBufferCreate(32, 16, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, half), kCVReturnSuccess);
    EXPECT_EQ(session->transferImage(*source, *half), noErr);
    // Here the source format differs from the previous call while the target stays the same, so
    // the session may not go on with the conversion it set up before. For both scaled copies only
    // the status is checked, not the pixels.
    EXPECT_EQ(session->transferImage(*tenBit, *half), noErr) << "the shape changed: a new scaler";

    CVPixelBufferRef unknown;
    // Creating a buffer of this format may itself be refused, in which case the check of the
    // transfer is left out.
    if (CVPixelBufferCreate(64, 32, fourCharCode("yuvs"), unknown) == kCVReturnSuccess) {
        EXPECT_EQ(session->transferImage(*unknown, *same), kVTParameterErr);
    }
    session->invalidate();
    // The session object still exists after invalidate(), but it has to refuse work, even for a
    // pair of pictures it copied before.
    EXPECT_EQ(session->transferImage(*source, *same), kVTInvalidSessionErr);
}

TEST(DeinterlaceHardwareWarmup, ReportsUnavailableWithoutTheHardwareFilter) {
    LogLines log;
    // A missing filter is an ordinary outcome for run(), returned and logged with both a start and
    // an end line.
    EXPECT_EQ(DeinterlaceHardwareWarmup::run(), DeinterlaceHardwareWarmup::Outcome::unavailable);
    EXPECT_EQ(log.count("[Deinterlace] hardware warm-up started"), 1);
    EXPECT_EQ(log.count("[Deinterlace] hardware warm-up unavailable after "), 1);
}

TEST(SoftwareVideoDecoder, DeliversA53CaptionsThatDecodeAsCEA608) {
    // CEA-608 bytes carry seven data bits and a top bit that makes the number of set bits odd.
    // 0x14 has two set bits and becomes 0x94; 0x20 has one and stays as it is.
    const auto odd = [](std::uint8_t c) {
        return std::popcount(static_cast<unsigned>(c)) % 2 ? c : static_cast<std::uint8_t>(c | 0x80);
    };
    const auto pair = [&](std::uint8_t a, std::uint8_t b) { return std::pair{odd(a), odd(b)}; };
    // The text is loaded off screen and shown by the last pair, so "HI" must not be reported
    // before that. Five pictures carry these pairs and the remaining 45 carry padding.
    const auto file = testing::captionedH264("captions-hi", {pair(0x14, 0x20), pair(0x14, 0x2E), pair(0x14, 0x70),
                                                             pair('H', 'I'), pair(0x14, 0x2F)});
    auto demuxer = openFile(file);
    SoftwareVideoDecoder decoder;
    std::vector<std::pair<std::vector<CCDataParser::CCTriplet>, double>> captions;
    // Registered before decoding starts, so the captions of the first picture are not missed. The
    // triplets are moved into the list, keeping their time beside them.
    decoder.setOnA53Captions([&](std::vector<CCDataParser::CCTriplet> triplets, double time) {
        captions.emplace_back(std::move(triplets), time);
    });
    Collector collector;
    decodeAll(decoder, *demuxer, collector);
    ASSERT_EQ(collector.pictures.size(), 50u);
    // Captions are delivered once per picture, padding included: 2 s at 25 fps make 50.
    ASSERT_EQ(captions.size(), 50u);
    CEA608Decoder cea608;
    std::vector<CEA608Decoder::Action> actions;
    for (std::size_t i = 0; i < captions.size(); ++i) {
        if (i > 0) {
            EXPECT_GT(captions[i].second, captions[i - 1].second);  // presentation order
        }
        for (const auto& triplet : captions[i].first) {
            // Type 0 marks the bytes of field 1, where the fixture puts its pairs. Other types are
            // left out, since mixing them in would disturb the decoder's state.
            if (triplet.type != 0) continue;
            // One decoder takes the pairs of all pictures in order, because a caption is built up
            // over several of them and a new decoder per picture would never complete one.
            auto out = cea608.decode(triplet.data0, triplet.data1);
            actions.insert(actions.end(), out.begin(), out.end());
        }
    }
    // Comparing the whole list also rules out repeated captions, partial text and actions caused
    // by padding.
    EXPECT_EQ(actions, std::vector<CEA608Decoder::Action>{CEA608Decoder::Action::display("HI")});
}

TEST(HardwareVideoDecoder, DecodesHEVCThroughTheDecompressionSession) {
    LogLines log;
    auto demuxer = openFile(testing::whiteHEVC10());
    HardwareVideoDecoder decoder;
    Collector collector;
    decodeAll(decoder, *demuxer, collector);
    ASSERT_EQ(collector.pictures.size(), 10u);  // flush() delivered what the session held back
    for (const auto& picture : collector.pictures) {
        EXPECT_EQ(picture.buffer->pixelFormatType(), kCVPixelFormatType_420YpCbCr10BiPlanarVideoRange);
        // Any position will do in a solid picture; this one has an odd column and row. In the
        // chroma plane, sample 8 of row 8 is the Cb that belongs to luma column 16 and row 16.
        EXPECT_EQ(sample16(*picture.buffer, 0, 17, 33), 940 << 6);
        EXPECT_EQ(sample16(*picture.buffer, 1, 8, 8), 512 << 6);
    }
    EXPECT_EQ(log.count("[HardwareVideoDecoder] opened HEVC 320x240 10-bit transfer="), 1);

    // A stale epoch is ignored; a skip drops earlier pictures; close() ends delivery.
    Collector second;
    HardwareVideoDecoder skipping;
    auto again = openFile(testing::whiteHEVC10());
    const int index = again->bestVideoStreamIndex();
    skipping.open(*again->stream(index), second.callback());
    const auto packets = packetsOf(*again, index);
    // An epoch ahead of the current one is ignored just like an old one: the decoder asks for
    // equality, not for a minimum.
    skipping.decode(*packets[0], skipping.feedEpoch() + 1);
    // This MP4 starts at 0, unlike the MPEG-TS clip, so no offset is added. Pictures lie at 0,
    // 0.04 and so on up to 0.36 s, and the five from 0.2 s onwards remain.
    skipping.setSkipUntilPTS(CMTimeMakeWithSeconds(0.2, 600));
    for (const auto& packet : packets) skipping.decode(*packet, skipping.feedEpoch());
    // The session may hold pictures back, so the flush has to come before they are counted.
    skipping.flush();
    ASSERT_EQ(second.count(), 5u);
    EXPECT_NEAR(second.pictures.front().time.seconds(), 0.2, 1e-6);
    skipping.close();
    skipping.decode(*packets[0]);
    skipping.flush();
    EXPECT_EQ(second.count(), 5u);
}

TEST(HardwareVideoDecoder, OpenFailsAsTheDeviceWould) {
    struct Case {
        std::filesystem::path file;
        VideoDecoderError::Kind kind;
        std::string message;
    };
    auto h264 = openFile(MediaFixtures::mp4MoovAtStart());
    HardwareVideoDecoder decoder;
    try {
        // The callback is empty because open() has to throw before there is any picture to
        // deliver.
        decoder.open(*h264->stream(h264->bestVideoStreamIndex()), {});
        FAIL() << "H.264 opened";
    } catch (const VideoDecoderError& error) {
        EXPECT_EQ(error.kind(), VideoDecoderError::Kind::unsupportedCodec);
        // 27 is libavcodec's own number for H.264, so the message can be compared in full.
        EXPECT_EQ(error.message(), "Unsupported video codec (id: 27)");
    }
    // A device whose table lacks HEVC refuses the session.
    VTHardwareDecodeCapabilities table;
    table.codecTypes = {kCMVideoCodecType_H264};
    VTSetHardwareDecodeCapabilities(table);
    auto hevc = openFile(testing::whiteHEVC10());
    try {
        // The same decoder object is used again after a failed open(), so each attempt has to
        // reach its own error and not one left over from the last.
        decoder.open(*hevc->stream(hevc->bestVideoStreamIndex()), {});
        // ADD_FAILURE lets the test go on, whereas FAIL would return here and leave the reduced
        // capability table in place for the tests that follow.
        ADD_FAILURE() << "opened without hardware";
    } catch (const VideoDecoderError& error) {
        EXPECT_EQ(error.message(), "Decoder session failed (" + std::to_string(kVTCouldNotFindVideoDecoderErr) + ")");
    }
    // The table is not tied to the decoder, so it has to be put back before the next check;
    // otherwise opening HEVC could fail for lack of hardware instead of for missing extradata.
    VTSetHardwareDecodeCapabilities({});
    // Without extradata.
    AVStream* stream = hevc->stream(hevc->bestVideoStreamIndex());
    std::vector<std::uint8_t> saved(stream->codecpar->extradata,
                                    stream->codecpar->extradata + stream->codecpar->extradata_size);
    const int savedSize = stream->codecpar->extradata_size;
    // Only the size is changed and the pointer is left alone, so the demuxer still owns the same
    // memory and setting the size back at the end is enough to restore the stream.
    stream->codecpar->extradata_size = 0;
    try {
        decoder.open(*stream, {});
        ADD_FAILURE() << "opened without extradata";
    } catch (const VideoDecoderError& error) {
        EXPECT_EQ(error.message(), "Missing codec extradata");
    }
    stream->codecpar->extradata_size = savedSize;
}

TEST(VideoDecoders, SurviveTruncatedAndCorruptedPackets) {
    // Each decoder is fed damaged copies of real packets in a fixed pseudo-random sequence: it must
    // neither crash nor hang, and its output pool stays bounded.
    std::mt19937 random(110);
    // The generator above is shared by all sources, so adding, removing or reordering one changes
    // the damage done to those after it.
    struct Source {
        std::filesystem::path file;
        bool hardware;
    };
    for (const Source& source :
         {Source{MediaFixtures::mp4MoovAtStart(), false}, Source{testing::whiteHEVC10(), false},
          Source{testing::whiteHEVC10(), true}, Source{MediaFixtures::interlacedH264(), false}}) {
        auto demuxer = openFile(source.file);
        const int index = demuxer->bestVideoStreamIndex();
        const auto packets = packetsOf(*demuxer, index);
        std::unique_ptr<VideoDecodingPipeline> decoder;
        if (source.hardware) {
            decoder = std::make_unique<HardwareVideoDecoder>();
        } else {
            decoder = std::make_unique<SoftwareVideoDecoder>();
        }
        std::size_t delivered = 0;
        std::size_t outstandingPeak = 0;
        // Declared after the decoder and therefore destroyed before it, together with the counters
        // the callback writes to.
        std::vector<CVPixelBufferRef> held;  // a slow consumer holding a few pictures
        decoder->open(*demuxer->stream(index), [&](CVPixelBufferRef buffer, CMTime, auto) {
            ++delivered;
            held.push_back(std::move(buffer));
            // Letting go of the oldest picture first gives buffers back in the order they were
            // delivered, while up to three stay in use as decoding goes on.
            if (held.size() > 3) held.erase(held.begin());
            outstandingPeak = std::max(outstandingPeak, held.size());
        });
        for (int round = 0; round < 400; ++round) {
            // Packets are reused from the start once they run out, so the decoder also meets times
            // that jump back and pictures whose references are not the expected ones.
            const AVPacket& original = *packets[static_cast<std::size_t>(round) % packets.size()];
            auto bytes = testing::bytesOf(original);
            // Every fifth round, 80 of 400, cuts the packet to half its length; the other 320 keep
            // going through the random corruption.
            if (round % 5 == 0) {
                bytes.resize(bytes.size() / 2);
            } else {
                bytes = varnu::testing::corruptBytes(std::move(bytes), random);
            }
            // A copy that could not be made is skipped, as there is nothing to decode.
            if (auto damaged = testing::withBytes(original, bytes)) decoder->decode(*damaged);
            // Flushes in rounds 0, 97, 194, 291 and 388, so decoding has to start again in the
            // middle of the stream, after both truncated and corrupted packets.
            if (round % 97 == 0) decoder->flush();
        }
        decoder->flush();
        // Ends delivery while the variables captured by the callback are still alive.
        decoder->close();
        EXPECT_LE(outstandingPeak, 3u);
        SUCCEED() << source.file << " delivered " << delivered;
    }
}

}  // namespace
}  // namespace video_decoder_tests
}  // namespace halvex
