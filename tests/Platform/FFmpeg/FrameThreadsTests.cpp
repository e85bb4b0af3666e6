// libavcodec's frame threads and libavfilter's slice threads as the ThreadSanitizer tree sees them
// (scripts/tsan.supp). A decoder or a filter with worker threads hands each picture over with an
// atomic that the uninstrumented library reads out of ThreadSanitizer's sight: one thread of ours
// decoding or filtering alone, reading every picture as a sink does, must meet no report (or the
// program fails), and a frame freed on one thread while another reads it, a fault of the caller's,
// must still be reported. That last case runs only in that tree.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "Platform/FFmpeg/FFmpegHandles.h"
#include "tests/support/media/MediaFixtures.h"
#include "tests/support/media/RemuxSources.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
}

namespace platform::ffmpeg {
namespace frame_threads_tests {
namespace {

struct Decoded {
    int pictures = 0;
    std::uint64_t lumaSum = 0;  // read from every picture, as a sink samples what it shows
};

// Every picture of the file's video, decoded with `threads` frame threads on the calling thread.
Decoded decodeVideo(const std::filesystem::path& path, int threads) {
    Decoded decoded;
    AVFormatContext* opened = nullptr;
    if (avformat_open_input(&opened, path.c_str(), nullptr, nullptr) < 0) {
        ADD_FAILURE() << "cannot open " << path;
        return decoded;
    }
    InputFormatContext format(opened);
    if (avformat_find_stream_info(format.get(), nullptr) < 0) {
        ADD_FAILURE() << "no stream information in " << path;
        return decoded;
    }
    const int stream = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (stream < 0) {
        ADD_FAILURE() << "no video in " << path;
        return decoded;
    }
    const AVCodecParameters* parameters = format->streams[stream]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
    CodecContext context(codec ? avcodec_alloc_context3(codec) : nullptr);
    if (!context || avcodec_parameters_to_context(context.get(), parameters) < 0) {
        ADD_FAILURE() << "no decoder for " << path;
        return decoded;
    }
    context->thread_count = threads;
    context->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    if (avcodec_open2(context.get(), codec, nullptr) < 0) {
        ADD_FAILURE() << "the decoder of " << path << " does not open";
        return decoded;
    }
    EXPECT_EQ(context->active_thread_type, FF_THREAD_FRAME);
    Packet packet(av_packet_alloc());
    Frame frame(av_frame_alloc());
    const auto receiveAll = [&] {
        while (avcodec_receive_frame(context.get(), frame.get()) == 0) {
            ++decoded.pictures;
            for (int x = 0; x < frame->width; x += 16) decoded.lumaSum += frame->data[0][x];
            av_frame_unref(frame.get());
        }
    };
    while (av_read_frame(format.get(), packet.get()) >= 0) {
        if (packet->stream_index == stream) {
            avcodec_send_packet(context.get(), packet.get());
            receiveAll();
        }
        av_packet_unref(packet.get());
    }
    avcodec_send_packet(context.get(), nullptr);
    receiveAll();
    avcodec_flush_buffers(context.get());
    return decoded;
}

TEST(FFmpegFrameThreadsTest, OneThreadDecodingWithFrameThreadsMeetsNoReport) {
    struct Case {
        std::string name;
        std::filesystem::path path;
        int pictures;
    };
    const Case cases[] = {
        {"H.264 with B-frame pyramids", varnu::testing::h264GOPSource(2, 25, "mkv"), 50},
        {"10-bit HEVC", varnu::testing::hevc10PQSource(2), 50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Decoded decoded = decodeVideo(c.path, 3);
        EXPECT_EQ(decoded.pictures, c.pictures);
        EXPECT_GT(decoded.lumaSum, 0u);
    }
}

// Every picture of the interlaced file decoded on the calling thread alone and deinterlaced there by
// bwdif on `threads` slice threads of the filter graph, each read as a sink samples what it shows.
Decoded deinterlaceVideo(int threads) {
    Decoded decoded;
    const std::filesystem::path path = varnu::testing::MediaFixtures::interlacedH264();
    AVFormatContext* opened = nullptr;
    if (avformat_open_input(&opened, path.c_str(), nullptr, nullptr) < 0) {
        ADD_FAILURE() << "cannot open " << path;
        return decoded;
    }
    InputFormatContext format(opened);
    const int stream = avformat_find_stream_info(format.get(), nullptr) < 0
                           ? -1
                           : av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const AVCodec* codec = stream < 0 ? nullptr : avcodec_find_decoder(format->streams[stream]->codecpar->codec_id);
    CodecContext context(codec ? avcodec_alloc_context3(codec) : nullptr);
    if (!context || avcodec_parameters_to_context(context.get(), format->streams[stream]->codecpar) < 0 ||
        avcodec_open2(context.get(), codec, nullptr) < 0) {
        ADD_FAILURE() << "no decoder for " << path;
        return decoded;
    }
    FilterGraph graph(avfilter_graph_alloc());
    graph->nb_threads = threads;
    AVFilterContext* source = nullptr;
    AVFilterContext* deinterlace = nullptr;
    AVFilterContext* sink = nullptr;
    const std::string arguments = "video_size=" + std::to_string(context->width) + "x" +
                                  std::to_string(context->height) + ":pix_fmt=" + std::to_string(context->pix_fmt) +
                                  ":time_base=1/25:pixel_aspect=1/1";
    if (avfilter_graph_create_filter(&source, avfilter_get_by_name("buffer"), "in", arguments.c_str(), nullptr,
                                     graph.get()) < 0 ||
        avfilter_graph_create_filter(&deinterlace, avfilter_get_by_name("bwdif"), "deinterlace",
                                     "mode=send_frame:parity=auto:deint=interlaced", nullptr, graph.get()) < 0 ||
        avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr, graph.get()) <
            0 ||
        avfilter_link(source, 0, deinterlace, 0) < 0 || avfilter_link(deinterlace, 0, sink, 0) < 0 ||
        avfilter_graph_config(graph.get(), nullptr) < 0) {
        ADD_FAILURE() << "the deinterlacing graph does not build";
        return decoded;
    }
    Packet packet(av_packet_alloc());
    Frame frame(av_frame_alloc());
    Frame picture(av_frame_alloc());
    // Every line of both fields: one the filter copies, the other it makes.
    const auto readAll = [&] {
        while (av_buffersink_get_frame(sink, picture.get()) >= 0) {
            ++decoded.pictures;
            for (int y = 0; y < picture->height; ++y) decoded.lumaSum += picture->data[0][y * picture->linesize[0]];
            av_frame_unref(picture.get());
        }
    };
    const auto filterAll = [&] {
        while (avcodec_receive_frame(context.get(), frame.get()) == 0) {
            if (av_buffersrc_add_frame(source, frame.get()) < 0) ADD_FAILURE() << "the graph refused a picture";
            readAll();
        }
    };
    while (av_read_frame(format.get(), packet.get()) >= 0) {
        if (packet->stream_index == stream) {
            avcodec_send_packet(context.get(), packet.get());
            filterAll();
        }
        av_packet_unref(packet.get());
    }
    avcodec_send_packet(context.get(), nullptr);
    filterAll();
    if (av_buffersrc_add_frame(source, nullptr) < 0) ADD_FAILURE() << "the graph refused its end";
    readAll();
    return decoded;
}

TEST(FFmpegFrameThreadsTest, OneThreadFilteringOnSliceThreadsMeetsNoReport) {
    // Eight threads, so that workers take slices the calling thread does not: what they copied is
    // read here and freed with the graph's pool.
    const Decoded decoded = deinterlaceVideo(8);
    EXPECT_EQ(decoded.pictures, 50);
    EXPECT_GT(decoded.lumaSum, 0u);
}

#if defined(__SANITIZE_THREAD__)
// A picture read on a second thread and freed on the first with nothing between them but a relaxed
// flag (no order for ThreadSanitizer): the read comes first in time, so nothing is read after the free.
[[noreturn]] void freeWhileAnotherThreadReads() {
    Frame frame(av_frame_alloc());
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = 64;
    frame->height = 64;
    if (av_frame_get_buffer(frame.get(), 0) < 0) std::_Exit(2);
    std::atomic<bool> read{false};
    int sum = 0;
    // Only the frame is shared: what is reported is its picture and its struct against their frees.
    std::thread reader([picture = frame.get(), &read, &sum] {
        for (int x = 0; x < 64; ++x) sum += picture->data[0][x];
        read.store(true, std::memory_order_relaxed);
    });
    while (!read.load(std::memory_order_relaxed)) std::this_thread::yield();
    frame.reset();
    reader.join();
    std::exit(sum < 0 ? 3 : 0);
}
#endif

TEST(FFmpegFrameThreadsTest, AFrameFreedWhileAnotherThreadReadsItIsStillReported) {
#if defined(__SANITIZE_THREAD__)
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // ThreadSanitizer's exit code for a program that met a report, and the report of the picture's
    // buffer freed under the reader (its summary names the free's caller).
    EXPECT_EXIT(freeWhileAnotherThreadReads(), ::testing::ExitedWithCode(66),
                "SUMMARY: ThreadSanitizer: data race .* in av_buffer_unref");
#else
    GTEST_SKIP() << "only a ThreadSanitizer build reports races";
#endif
}

}  // namespace
}  // namespace frame_threads_tests
}  // namespace platform::ffmpeg
