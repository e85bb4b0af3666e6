// The handle types free what they own on every path, FFmpeg's own frees included (a failed open,
// a replaced I/O buffer). The sanitizer build's leak and double-free checks make these tests
// decide; the ordinary build checks the behaviour around them.
#include "Platform/FFmpeg/FFmpegHandles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "tests/support/media/MediaFixtures.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace platform::ffmpeg {
namespace {

// A file held in memory, served through FFmpeg's read and seek callbacks. `read` advances by at
// most what remains and `seek` refuses larger offsets, so `position` never passes the end and the
// subtraction in `read` cannot wrap. The I/O context keeps a raw pointer to this object, which
// must outlive it.
struct MemorySource {
    std::vector<std::uint8_t> bytes;
    std::size_t position = 0;

    static int read(void* opaque, std::uint8_t* buffer, int size) {
        auto* self = static_cast<MemorySource*>(opaque);
        const auto n = std::min<std::size_t>(static_cast<std::size_t>(size), self->bytes.size() - self->position);
        // A read callback reports the end with AVERROR_EOF; FFmpeg does not take zero as an end
        // marker.
        if (n == 0) return AVERROR_EOF;
        std::memcpy(buffer, self->bytes.data() + self->position, n);
        self->position += n;
        return static_cast<int>(n);
    }
    static std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
        auto* self = static_cast<MemorySource*>(opaque);
        // AVSEEK_SIZE asks for the total length and moves nothing, so it is answered before
        // `offset` is looked at.
        if (whence & AVSEEK_SIZE) return static_cast<std::int64_t>(self->bytes.size());
        // AVSEEK_FORCE is only a hint and is masked off before the comparison. An offset equal to
        // the size is accepted: the next read then returns AVERROR_EOF.
        if ((whence & ~AVSEEK_FORCE) != SEEK_SET || offset < 0 || offset > static_cast<std::int64_t>(self->bytes.size())) {
            return -1;
        }
        self->position = static_cast<std::size_t>(offset);
        return offset;
    }
};

// A file that does not open yields an empty vector, not an error; the demuxer then has nothing to
// probe and the test's first expectation fails.
std::vector<std::uint8_t> fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// A demuxer over custom I/O, opened and read, or refused; either way its handles go out of scope.
int openAndRead(MemorySource& source, int& packets) {
    // A small buffer: probing grows and replaces it, and the handle must free the current one.
    IOContext io = makeIOContext(4096, false, &source, &MemorySource::read, nullptr, &MemorySource::seek);
    if (!io) return AVERROR(ENOMEM);
    InputFormatContext input(avformat_alloc_context());
    if (!input) return AVERROR(ENOMEM);
    // `pb` has to be set before the open, or FFmpeg would try to open a URL itself. The flag
    // leaves the I/O to its own handle when the input closes; `io`, declared first, is destroyed
    // after `input`, so the demuxer never outlives what it reads through.
    input->pb = io.get();
    input->flags |= AVFMT_FLAG_CUSTOM_IO;
    const int result = openInput(input, nullptr, nullptr, nullptr);
    if (result < 0) {
        EXPECT_FALSE(input);  // FFmpeg freed the context; the handle must not free it again
        return result;
    }
    EXPECT_TRUE(input);
    Packet packet(av_packet_alloc());
    // The count belongs to the caller and is not reset here, so it must come in as zero for up to
    // ten packets to be read.
    while (packets < 10 && av_read_frame(input.get(), packet.get()) >= 0) {
        ++packets;
        av_packet_unref(packet.get());
    }
    return result;
}

TEST(FFmpegHandlesTest, ACustomIODemuxerIsFreedOnceWhetherItOpensOrNot) {
    MemorySource media{fileBytes(varnu::testing::MediaFixtures::h264TransportStream())};
    int packets = 0;
    EXPECT_EQ(openAndRead(media, packets), 0);
    EXPECT_GT(packets, 0);

    MemorySource garbage{std::vector<std::uint8_t>(10000, 0x5A)};
    packets = 0;
    EXPECT_LT(openAndRead(garbage, packets), 0);
    EXPECT_EQ(packets, 0);
}

TEST(FFmpegHandlesTest, DictionaryKeepsTheOptionsFFmpegDidNotUse) {
    Dictionary options;
    EXPECT_EQ(options.set("protocol_whitelist", "file"), 0);
    EXPECT_EQ(options.set("no_such_option", "1"), 0);
    EXPECT_STREQ(options.get("no_such_option"), "1");
    InputFormatContext input;
    const auto path = varnu::testing::MediaFixtures::h264TransportStream().string();
    ASSERT_EQ(openInput(input, path.c_str(), nullptr, &options), 0);
    EXPECT_TRUE(input);
    // Two options went in. The open consumed `protocol_whitelist` and left the one nothing
    // recognised, so a caller can find a misspelt option by looking at what remains.
    EXPECT_EQ(options.count(), 1);
    EXPECT_STREQ(options.get("no_such_option"), "1");
    EXPECT_EQ(options.get("protocol_whitelist"), nullptr);

    Dictionary moved = std::move(options);
    EXPECT_EQ(moved.count(), 1);
    EXPECT_EQ(options.get(), nullptr);  // NOLINT(bugprone-use-after-move): a moved-from dictionary is empty

    // A whitelist without "file" refuses the path, and the handle stays empty.
    Dictionary refusing;
    refusing.set("protocol_whitelist", "http");
    InputFormatContext refused;
    EXPECT_LT(openInput(refused, path.c_str(), nullptr, &refusing), 0);
    EXPECT_FALSE(refused);
}

TEST(FFmpegHandlesTest, EveryKindOfHandleFreesWhatItHolds) {
    const AVCodec* decoder = avcodec_find_decoder(AV_CODEC_ID_H264);
    ASSERT_TRUE(decoder);
    // Nothing below is freed by hand: the handles let go when the test returns. The codec is
    // opened, and the frame and packet further down get buffers, so a handle that released only
    // the outer struct would leak.
    CodecContext codec(avcodec_alloc_context3(decoder));
    ASSERT_TRUE(codec);
    ASSERT_EQ(avcodec_open2(codec.get(), decoder, nullptr), 0);
    CodecParameters parameters(avcodec_parameters_alloc());
    ASSERT_EQ(avcodec_parameters_from_context(parameters.get(), codec.get()), 0);

    Frame frame(av_frame_alloc());
    frame->width = 64;
    frame->height = 32;
    frame->format = AV_PIX_FMT_YUV420P;
    ASSERT_EQ(av_frame_get_buffer(frame.get(), 0), 0);

    ScaleContext scale(sws_getContext(64, 32, AV_PIX_FMT_YUV420P, 32, 16, AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr,
                                      nullptr, nullptr));
    EXPECT_TRUE(scale);

    // The allocator returns its context through a pointer argument, so a raw pointer takes the
    // result and the handle adopts it afterwards. The output side comes first: 44.1 kHz planar
    // float becomes 48 kHz 16-bit.
    SwrContext* rawResample = nullptr;
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    ASSERT_EQ(swr_alloc_set_opts2(&rawResample, &stereo, AV_SAMPLE_FMT_S16, 48000, &stereo, AV_SAMPLE_FMT_FLTP, 44100,
                                  0, nullptr),
              0);
    ResampleContext resample(rawResample);
    EXPECT_EQ(swr_init(resample.get()), 0);

    AVBSFContext* rawFilter = nullptr;
    ASSERT_EQ(av_bsf_alloc(av_bsf_get_by_name("null"), &rawFilter), 0);
    BitstreamFilterContext bitstreamFilter(rawFilter);

    FilterGraph graph(avfilter_graph_alloc());
    FilterInOut outputs(avfilter_inout_alloc());
    EXPECT_TRUE(graph && outputs);

    Memory<std::uint8_t> memory(static_cast<std::uint8_t*>(av_malloc(64)));
    EXPECT_TRUE(memory);
    Subtitle subtitle = makeSubtitle();
    ASSERT_TRUE(subtitle);
    EXPECT_EQ(subtitle->num_rects, 0u);

    Packet packet(av_packet_alloc());
    ASSERT_EQ(av_new_packet(packet.get(), 128), 0);
    Packet empty;
    empty.reset();  // null handles free nothing
    IOContext noIO;
    noIO.reset();
}

}  // namespace
}  // namespace platform::ffmpeg
