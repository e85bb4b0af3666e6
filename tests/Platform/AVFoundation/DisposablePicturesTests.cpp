// The pictures a decoder behind its timeline may leave out, read from ffmpeg-made H.264 and HEVC
// with B-pictures (in MP4, with length-prefixed units, and in MPEG-TS, with start codes): they are
// the pictures libavcodec itself leaves out when told to skip what nothing refers to, and the rest
// decodes whole without them. Cut or corrupted packets are read without harm.
#include "Platform/AVFoundation/DisposablePictures.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "Platform/FFmpeg/FFmpegHandles.h"
#include "tests/support/disc/FixtureTools.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace platform::hls {
namespace {

using varnu::testing::cachedFixture;
using varnu::testing::runFixtureTool;

struct Coded {
    std::vector<ffmpeg::Packet> packets;
    ffmpeg::CodecParameters parameters;
};

// The video packets of `file`, in decoding order, with the stream's parameters.
Coded readVideo(const std::filesystem::path& file) {
    Coded coded;
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, file.c_str(), nullptr, nullptr) < 0) return coded;
    ffmpeg::InputFormatContext input(raw);
    if (avformat_find_stream_info(input.get(), nullptr) < 0) return coded;
    const int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) return coded;
    coded.parameters.reset(avcodec_parameters_alloc());
    avcodec_parameters_copy(coded.parameters.get(), input->streams[index]->codecpar);
    for (;;) {
        ffmpeg::Packet packet(av_packet_alloc());
        if (av_read_frame(input.get(), packet.get()) < 0) break;
        if (packet->stream_index == index) coded.packets.push_back(std::move(packet));
    }
    return coded;
}

// Pictures decoded of `coded` (the packets `keep` lets through), with libavcodec's own skip set to
// `skip`; `errors` counts the packets the decoder refused.
int decode(const Coded& coded, AVDiscard skip, const std::vector<bool>& keep, int& errors) {
    const AVCodec* codec = avcodec_find_decoder(coded.parameters->codec_id);
    ffmpeg::CodecContext context(avcodec_alloc_context3(codec));
    avcodec_parameters_to_context(context.get(), coded.parameters.get());
    context->skip_frame = skip;
    context->thread_count = 1;
    avcodec_open2(context.get(), codec, nullptr);
    ffmpeg::Frame frame(av_frame_alloc());
    int pictures = 0;
    errors = 0;
    const auto receive = [&] {
        while (avcodec_receive_frame(context.get(), frame.get()) == 0) {
            if (frame->decode_error_flags != 0) ++errors;
            ++pictures;
            av_frame_unref(frame.get());
        }
    };
    for (std::size_t i = 0; i < coded.packets.size(); ++i) {
        if (!keep[i]) continue;
        if (avcodec_send_packet(context.get(), coded.packets[i].get()) < 0) ++errors;
        receive();
    }
    avcodec_send_packet(context.get(), nullptr);
    receive();
    return pictures;
}

std::filesystem::path fixture(const std::string& name, const std::vector<std::string>& encoder,
                              const std::string& file) {
    const auto dir = cachedFixture(name, [&](const std::filesystem::path& work) {
        std::vector<std::string> argv{"ffmpeg",    "-nostdin", "-y",
                                      "-loglevel", "error",    "-f",
                                      "lavfi",     "-i",       "testsrc2=size=320x240:rate=25:duration=4"};
        argv.insert(argv.end(), encoder.begin(), encoder.end());
        argv.push_back(file);
        runFixtureTool(argv, work);
    });
    return dir / file;
}

const std::vector<std::string> kH264{"-c:v", "libx264", "-preset", "veryfast", "-bf", "3", "-g", "50"};
const std::vector<std::string> kHEVC{"-c:v",     "libx265",     "-preset",      "ultrafast",
                                     "-pix_fmt", "yuv420p10le", "-x265-params", "log-level=error:keyint=50:bframes=3"};

TEST(DisposablePicturesTest, ThePicturesNothingRefersToAreThoseTheDecoderWouldSkip) {
    struct Case {
        const char* name;
        std::filesystem::path file;
    };
    const Case cases[] = {
        {"H.264 in MP4", fixture("disposable-h264-mp4-v1", kH264, "h264.mp4")},
        {"H.264 in MPEG-TS", fixture("disposable-h264-ts-v1", kH264, "h264.ts")},
        {"HEVC in MP4", fixture("disposable-hevc-mp4-v1", kHEVC, "hevc.mp4")},
        {"HEVC in MPEG-TS", fixture("disposable-hevc-ts-v1", kHEVC, "hevc.ts")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Coded coded = readVideo(c.file);
        ASSERT_EQ(coded.packets.size(), 100u);
        DisposablePictures reader(coded.parameters->codec_id, coded.parameters->extradata,
                                  static_cast<std::size_t>(coded.parameters->extradata_size));
        std::vector<bool> keep;
        int disposable = 0;
        for (const auto& packet : coded.packets) {
            const bool goes = reader.disposable(packet->data, static_cast<std::size_t>(packet->size));
            disposable += goes;
            keep.push_back(!goes);
        }
        EXPECT_GT(disposable, 20);
        EXPECT_LT(disposable, 80);
        int errors = 0;
        const std::vector<bool> all(coded.packets.size(), true);
        EXPECT_EQ(decode(coded, AVDISCARD_NONREF, all, errors), 100 - disposable);
        // Without them the rest decodes whole: none of it referred to a picture left out.
        EXPECT_EQ(decode(coded, AVDISCARD_DEFAULT, keep, errors), 100 - disposable);
        EXPECT_EQ(errors, 0);
    }
}

TEST(DisposablePicturesTest, CutAndCorruptedPacketsAreReadWithoutHarm) {
    const Coded coded = readVideo(fixture("disposable-hevc-mp4-v1", kHEVC, "hevc.mp4"));
    ASSERT_FALSE(coded.packets.empty());
    std::mt19937 random(7);
    for (const bool startCodes : {false, true}) {
        // Read as length-prefixed (the stream's header) and as start codes (no header).
        DisposablePictures reader(coded.parameters->codec_id, startCodes ? nullptr : coded.parameters->extradata,
                                  startCodes ? 0 : static_cast<std::size_t>(coded.parameters->extradata_size));
        for (int round = 0; round < 2000; ++round) {
            const auto& packet = coded.packets[random() % coded.packets.size()];
            std::vector<std::uint8_t> bytes(packet->data, packet->data + packet->size);
            bytes.resize(random() % (bytes.size() + 1));  // cut anywhere
            for (int flips = random() % 4; flips > 0 && !bytes.empty(); --flips) {
                bytes[random() % bytes.size()] = static_cast<std::uint8_t>(random());
            }
            // Kept in a buffer of its own size: a read past its end is the sanitizer's to find.
            std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[bytes.size() + (bytes.empty() ? 1 : 0)]);
            std::copy(bytes.begin(), bytes.end(), exact.get());
            reader.disposable(exact.get(), bytes.size());
        }
        EXPECT_FALSE(reader.disposable(nullptr, 0));
    }
    // Headers too short to be read name no length: nothing is read as disposable.
    const std::uint8_t shortRecord[] = {1, 2, 3};
    DisposablePictures cut(coded.parameters->codec_id, shortRecord, sizeof shortRecord);
    for (const auto& packet : coded.packets)
        EXPECT_FALSE(cut.disposable(packet->data, static_cast<std::size_t>(packet->size)));
}

}  // namespace
}  // namespace platform::hls
