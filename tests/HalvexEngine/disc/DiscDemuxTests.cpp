// The recognised title plays as a source: FFmpeg's demuxer, given the format hint, reads the
// concatenated stream and finds the streams whose identifiers the title's language map uses.
#include <gtest/gtest.h>

#include <map>

#include "DiscTestSupport.h"
#include "HalvexEngine/disc/DiscRecognition.h"
#include "HalvexEngine/io/FileIOReader.h"
#include "Platform/FFmpeg/FFmpegHandles.h"
#include "tests/support/disc/DiscFixtures.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace halvex {
namespace {

struct Demuxed {
    std::map<int, AVCodecID> streams;  // stream id -> codec
    int packets = 0;
};

// Reads the whole source through FFmpeg and reports what it found. A failed setup returns an empty
// result, which the packet count checks in the tests then reject.
Demuxed demux(IOReader& reader, const char* format) {
    Demuxed out;
    // Declared before the format context, so it is destroyed after the context that points to it.
    platform::ffmpeg::IOContext io = platform::ffmpeg::makeIOContext(
        64 * 1024, false, &reader,
        [](void* opaque, std::uint8_t* buf, int size) -> int {
            const auto n = static_cast<IOReader*>(opaque)->read(buf, size);
            // FFmpeg expects AVERROR_EOF at the end, while the reader reports 0; negative results
            // pass through as failures.
            return n == 0 ? AVERROR_EOF : n;
        },
        nullptr,
        [](void* opaque, std::int64_t offset, int whence) -> std::int64_t {
            // The mode is passed on untranslated, so the reader itself has to understand FFmpeg's
            // size query.
            return static_cast<IOReader*>(opaque)->seek(offset, whence);
        });
    platform::ffmpeg::InputFormatContext context(avformat_alloc_context());
    if (!io || !context) return out;
    context->pb = io.get();
    // Tells FFmpeg that the I/O context belongs to the caller, so closing the input does not free
    // it.
    context->flags |= AVFMT_FLAG_CUSTOM_IO;
    if (platform::ffmpeg::openInput(context, nullptr, av_find_input_format(format), nullptr) != 0) return out;
    avformat_find_stream_info(context.get(), nullptr);
    platform::ffmpeg::Packet packet(av_packet_alloc());
    while (av_read_frame(context.get(), packet.get()) >= 0) {
        ++out.packets;
        // The same packet is reused, so its data must be released before the next read.
        av_packet_unref(packet.get());
    }
    // Collected after the read loop because a program stream has no header listing its streams;
    // the demuxer adds them as their packets turn up.
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        out.streams[context->streams[i]->id] = context->streams[i]->codecpar->codec_id;
    }
    return out;
}

TEST(DiscDemuxTest, DVDTitleDemuxesAsProgramStreamWithTheLanguageKeysAsStreamIds) {
    auto image = FileIOReader::open(varnu::testing::dvdImage());
    auto result = DiscRecognition::recognize(image, std::nullopt, std::nullopt);
    ASSERT_TRUE(result);
    const auto demuxed = demux(*result->reader, result->formatHint.c_str());
    EXPECT_GT(demuxed.packets, 50);
    ASSERT_TRUE(demuxed.streams.count(0x1E0));
    EXPECT_EQ(demuxed.streams.at(0x1E0), AV_CODEC_ID_MPEG2VIDEO);
    // The language map is of use only if its keys equal the demuxer's stream ids, so each key must
    // be among the streams found.
    for (const auto& [key, language] : result->titles[0].streamLanguages) {
        EXPECT_TRUE(demuxed.streams.count(key)) << std::hex << key << " " << language;
    }
}

TEST(DiscDemuxTest, BluRayTitleDemuxesAsTransportStreamWithThePlaylistPIDs) {
    auto result = DiscRecognition::recognize(disctest::memoryReader(varnu::testing::bluRayImage()), std::nullopt,
                                             std::nullopt);
    ASSERT_TRUE(result);
    const auto demuxed = demux(*result->reader, result->formatHint.c_str());
    EXPECT_GT(demuxed.packets, 50);
    ASSERT_TRUE(demuxed.streams.count(0x1011));
    EXPECT_EQ(demuxed.streams.at(0x1011), AV_CODEC_ID_H264);
    ASSERT_TRUE(demuxed.streams.count(0x1100));
    EXPECT_EQ(demuxed.streams.at(0x1100), AV_CODEC_ID_AC3);
    // The same number that identified the AC-3 stream above looks up its language.
    EXPECT_EQ(result->titles[0].streamLanguages.at(0x1100), "eng");
}

}  // namespace
}  // namespace halvex
