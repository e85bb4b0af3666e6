// The whole-source subtitle decoder on sidecar SRT, ASS and WebVTT files, Matroska files with
// several subtitle streams, a DVD bitmap stream muxed from libavcodec's encoder, the request rules,
// cancellation, damaged sidecar bytes in a deterministic loop, and sources served over loopback HTTP
// by an origin that stops sending before the end.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>

#include "HalvexEngine/log/EngineLog.h"
#include "HalvexEngine/subtitles/SubtitleDecoder.h"
#include "Platform/FFmpeg/FFmpegHandles.h"
#include "tests/HalvexEngine/subtitles/EncodedBitmapSubtitle.h"
#include "tests/support/core/ByteCorruption.h"
#include "tests/support/core/TestEnvironment.h"
#include "tests/support/http/LoopbackHTTPServer.h"
#include "tests/support/media/MediaFixtures.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

namespace halvex {
namespace subtitle_decoder_tests {
namespace {

using varnu::testing::MediaFixtures;
using Requests = std::optional<std::vector<std::optional<std::int32_t>>>;

std::filesystem::path srt() {
    return MediaFixtures::text("sidecar-v1.srt",
                               "2\n00:00:03,000 --> 00:00:04,000\nSecond <i>line</i>\n\n"
                               "1\n00:00:01,000 --> 00:00:02,500\nFirst line\n\n");
}
std::filesystem::path assWithPlayResX() {
    return MediaFixtures::text(
        "sidecar-v1.ass",
        "[Script Info]\nScriptType: v4.00+\nPlayResX: 1920\n\n[V4+ Styles]\nFormat: Name, Fontname, Fontsize, "
        "PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, "
        "ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n"
        "Style: Default,Arial,20,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,1,0,2,10,10,10,1\n\n"
        "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
        "Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,{\\pos(192,144)}Centre\n"
        "Dialogue: 0,0:00:03.00,0:00:04.00,Default,,0,0,0,,Plain\\Ntwo lines\n");
}
std::filesystem::path webVTT() {
    return MediaFixtures::text("sidecar-v1.vtt",
                               "WEBVTT\n\n00:00:01.000 --> 00:00:02.000 line:10% align:start\nTop\n\n"
                               "00:00:02.500 --> 00:00:03.000\nBottom\n");
}

std::vector<SidecarDecodeResult> decode(const std::filesystem::path& file, bool keepMarkup = false,
                                        Requests requests = std::nullopt, SubtitleDecoder::CancelFlag* flag = nullptr) {
    return SubtitleDecoder::decodeBlocking(platform::URL::fileURL(file), {}, keepMarkup, requests, flag);
}

TEST(SubtitleDecoder, DecodesSidecarTextFormatsIntoSortedCues) {
    auto results = decode(srt(), /*keepMarkup=*/true);  // markup is kept for ASS/SSA only
    ASSERT_EQ(results.size(), 1u);
    EXPECT_FALSE(results[0].assHeader);
    ASSERT_EQ(results[0].cues.size(), 2u);
    EXPECT_EQ(results[0].cues[0].text(), "First line");
    EXPECT_DOUBLE_EQ(results[0].cues[0].startTime, 1.0);
    EXPECT_DOUBLE_EQ(results[0].cues[0].endTime, 2.5);
    EXPECT_EQ(results[0].cues[0].id, 0);  // ids follow decode order
    EXPECT_EQ(results[0].cues[1].text(), "Second line");
    EXPECT_EQ(results[0].cues[1].body.kind(), SubtitleCue::Body::Kind::richText);

    auto ass = decode(assWithPlayResX());
    ASSERT_EQ(ass[0].cues.size(), 2u);
    EXPECT_EQ(ass[0].cues[1].text(), "Plain\ntwo lines");
    // PlayResY is missing: placement uses 384 x 288, so \pos(192,144) is the centre.
    ASSERT_TRUE(ass[0].cues[0].placement);
    const auto markup = decode(assWithPlayResX(), true);
    ASSERT_TRUE(markup[0].assHeader);
    EXPECT_NE(markup[0].assHeader->find("PlayResX: 1920"), std::string::npos);
    EXPECT_NE(markup[0].cues[0].text()->find("{\\pos(192,144)}Centre"), std::string::npos);

    auto vtt = decode(webVTT());
    ASSERT_EQ(vtt[0].cues.size(), 2u);
    EXPECT_EQ(vtt[0].cues[0].text(), "Top");
    EXPECT_TRUE(vtt[0].cues[0].placement);
}

TEST(SubtitleDecoder, AppliesTheRequestRules) {
    const auto video = MediaFixtures::mp4MoovAtStart();
    const auto multi = MediaFixtures::matroskaMultiTrack();  // video, 3 audio, SRT "eng" (4), ASS "jpn" (5)
    try {
        decode(video);
        FAIL();
    } catch (const SubtitleDecoderError& error) {
        EXPECT_EQ(error.kind(), SubtitleDecoderError::Kind::noSubtitleStream);
        EXPECT_EQ(error.message(), "SubtitleDecoder: file has no subtitle stream");
    }
    try {
        decode(multi, false, Requests{{0}});
        FAIL();
    } catch (const SubtitleDecoderError& error) {
        EXPECT_EQ(error.message(), "SubtitleDecoder: stream 0 is out of range or not a subtitle stream");
    }
    try {
        decode(MediaFixtures::directory() / "no-such-file.srt");
        FAIL();
    } catch (const SubtitleDecoderError& error) {
        EXPECT_EQ(error.kind(), SubtitleDecoderError::Kind::openFailed);
        EXPECT_EQ(error.message().rfind("SubtitleDecoder: open failed (", 0), 0u);
    }
    const auto both = decode(multi, true, Requests{{5, std::nullopt, 5}});
    ASSERT_EQ(both.size(), 3u);
    EXPECT_TRUE(both[0].assHeader);
    EXPECT_FALSE(both[1].assHeader);  // the first subtitle stream is the SRT one
    ASSERT_EQ(both[0].cues.size(), both[2].cues.size());
    for (std::size_t i = 0; i < both[0].cues.size(); ++i) EXPECT_EQ(both[0].cues[i], both[2].cues[i]);
    EXPECT_FALSE(both[1].cues.empty());

    SubtitleDecoder::CancelFlag flag;
    flag.cancel();  // cancelled before the packet loop: no cues, no error
    const auto cancelled = decode(multi, false, std::nullopt, &flag);
    ASSERT_EQ(cancelled.size(), 1u);
    EXPECT_TRUE(cancelled[0].cues.empty());
}

// One DVD subtitle event encoded by libavcodec: a white box, shown for `endMs`.
std::vector<std::uint8_t> dvdEvent(std::uint32_t endMs) {
    return halvex::testing::encodedBitmapSubtitle(
        AV_CODEC_ID_DVD_SUBTITLE, 400, 60, [](int, int) { return true; }, endMs, 0);
}

// One packet of a subtitle stream: its bytes, when it starts and how long it is shown, in ms.
struct SubtitlePacket {
    std::vector<std::uint8_t> bytes;
    std::int64_t startMs = 0, shownMs = 0;
};

// The media fixture `name`, made once: a Matroska file with one subtitle stream of `codec` (a
// bitmap codec's canvas `width` × `height`; 0 × 0 for text) holding the packets `packets` makes.
std::filesystem::path subtitleMatroska(const std::string& name, AVCodecID codec, int width, int height,
                                       const std::function<std::vector<SubtitlePacket>()>& packets) {
    const auto path = MediaFixtures::directory() / name;
    if (std::filesystem::exists(path)) return path;
    const auto temporary = path.string() + ".tmp.mkv";
    AVFormatContext* raw = nullptr;
    avformat_alloc_output_context2(&raw, nullptr, "matroska", temporary.c_str());
    platform::ffmpeg::OutputFormatContext output(raw);
    AVStream* stream = avformat_new_stream(output.get(), nullptr);
    stream->codecpar->codec_type = AVMEDIA_TYPE_SUBTITLE;
    stream->codecpar->codec_id = codec;
    stream->codecpar->width = width;
    stream->codecpar->height = height;
    stream->time_base = AVRational{1, 1000};
    if (avio_open(&output->pb, temporary.c_str(), AVIO_FLAG_WRITE) < 0) throw std::runtime_error("avio_open");
    if (avformat_write_header(output.get(), nullptr) < 0) throw std::runtime_error("header");
    for (const SubtitlePacket& event : packets()) {
        platform::ffmpeg::Packet packet(av_packet_alloc());
        av_new_packet(packet.get(), static_cast<int>(event.bytes.size()));
        std::memcpy(packet->data, event.bytes.data(), event.bytes.size());
        packet->pts = packet->dts = av_rescale_q(event.startMs, AVRational{1, 1000}, stream->time_base);
        packet->duration = av_rescale_q(event.shownMs, AVRational{1, 1000}, stream->time_base);
        packet->stream_index = 0;
        av_interleaved_write_frame(output.get(), packet.get());
    }
    av_write_trailer(output.get());
    avio_closep(&output->pb);
    std::filesystem::rename(temporary, path);
    return path;
}

// A Matroska file with one DVD subtitle stream: events at 10 s (shown 5 s) and 12 s (shown 2 s).
std::filesystem::path dvdSubtitles() {
    return subtitleMatroska("sidecar-dvdsub-v1.mkv", AV_CODEC_ID_DVD_SUBTITLE, 720, 576, [] {
        std::vector<SubtitlePacket> packets;
        for (auto [start, shown] : {std::pair{10000, 5000u}, std::pair{12000, 2000u}})
            packets.push_back({dvdEvent(shown), start, shown});
        return packets;
    });
}

TEST(SubtitleDecoder, DecodesBitmapStreamsAndTrimsAnImageAtTheNextEvent) {
    const auto results = decode(dvdSubtitles());
    ASSERT_EQ(results[0].cues.size(), 2u);
    const auto& first = results[0].cues[0];
    ASSERT_EQ(first.body.kind(), SubtitleCue::Body::Kind::image);
    EXPECT_DOUBLE_EQ(first.startTime, 10.0);
    EXPECT_DOUBLE_EQ(first.endTime, 12.0);  // trimmed from 15 s by the next event
    EXPECT_FALSE(first.placement);
    EXPECT_DOUBLE_EQ(results[0].cues[1].startTime, 12.0);
    EXPECT_NEAR(results[0].cues[1].endTime, 14.0, 0.02);  // nothing follows: its own end is kept
}

// An SRT sidecar of about 6 MiB (more than one 4 MiB read of the HTTP source), its cues 0.5 s apart.
std::filesystem::path largeSRT() {
    const auto path = MediaFixtures::directory() / "sidecar-large-v1.srt";
    if (std::filesystem::exists(path)) return path;
    std::string text;
    const std::string line(80, 'w');
    for (int i = 0; text.size() < 6u * 1024 * 1024; ++i) {
        const int start = i * 500;
        const int end = start + 400;
        char cue[96];
        std::snprintf(cue, sizeof cue, "%d\n%02d:%02d:%02d,%03d --> %02d:%02d:%02d,%03d\n", i + 1, start / 3600000,
                      start / 60000 % 60, start / 1000 % 60, start % 1000, end / 3600000, end / 60000 % 60,
                      end / 1000 % 60, end % 1000);
        text += cue + line + "\n\n";
    }
    return MediaFixtures::text(path.filename().string(), text);
}

// A Matroska file of about 6 MiB whose one SubRip stream carries 120 events of 50 KiB each, 1 s apart:
// its packets are read one by one in the decode's loop, not when the file opens.
std::filesystem::path largeSubRipMatroska() {
    return subtitleMatroska("sidecar-large-subrip-v1.mkv", AV_CODEC_ID_SUBRIP, 0, 0, [] {
        std::vector<SubtitlePacket> packets;
        std::mt19937 random(133);
        for (int i = 0; i < 120; ++i) {
            // Letters that do not compress, so the file stays as large as its text.
            std::string text = "event " + std::to_string(i) + " ";
            while (text.size() < 50 * 1024) text += static_cast<char>('a' + random() % 26);
            packets.push_back({std::vector<std::uint8_t>(text.begin(), text.end()), i * 1000, 800});
        }
        return packets;
    });
}

// A source whose origin stops sending before the end is not decoded whole: the result carries the
// read error with the cues so far, and the log names it. Served whole, the same source reads to its
// end with no error and every cue.
TEST(SubtitleDecoder, TellsAReadErrorFromTheEndOfTheSource) {
    struct Case {
        std::string name;
        std::filesystem::path file;
    };
    const std::vector<Case> cases{{"SRT read whole when it opens", largeSRT()},
                                  {"Matroska read packet by packet", largeSubRipMatroska()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto content = varnu::testing::LoopbackContent::bytes(varnu::testing::readTextFile(c.file));
        const std::uint64_t cut = 5u * 1024 * 1024;
        ASSERT_GT(content->size(), cut);
        varnu::testing::LoopbackHTTPServer server;
        server.route("/whole" + c.file.extension().string(), [content](const varnu::testing::LoopbackRequest& request) {
            return varnu::testing::LoopbackResponse::rangedContent(request, content);
        });
        // Every answer declares the whole size, and none sends a byte past `cut`.
        server.route("/cut" + c.file.extension().string(),
                     [content, cut](const varnu::testing::LoopbackRequest& request) {
                         std::uint64_t start = 0;
                         if (const auto range = request.header("Range"))
                             start = std::strtoull(range->c_str() + 6, nullptr, 10);
                         varnu::testing::LoopbackRangeOptions options;
                         options.hangUpAfterBodyBytes = start < cut ? cut - start : 0;
                         return varnu::testing::LoopbackResponse::rangedContent(request, content, options);
                     });

        const auto local = decode(c.file);
        ASSERT_EQ(local.size(), 1u);
        EXPECT_FALSE(local[0].readError);
        const auto whole = SubtitleDecoder::decodeBlocking(*platform::URL::parse(
                                                               server.url("/whole" + c.file.extension().string())),
                                                           {}, false, std::nullopt, nullptr);
        ASSERT_EQ(whole.size(), 1u);
        EXPECT_FALSE(whole[0].readError);
        EXPECT_EQ(whole[0].cues.size(), local[0].cues.size());

        std::mutex lock;
        std::vector<std::string> lines;
        const auto previous = EngineLog::handler();
        EngineLog::setHandler([&](const std::string& line) {
            std::lock_guard guard(lock);
            lines.push_back(line);
        });
        const auto partial = SubtitleDecoder::decodeBlocking(*platform::URL::parse(
                                                                 server.url("/cut" + c.file.extension().string())),
                                                             {}, false, std::nullopt, nullptr);
        EngineLog::setHandler(previous);
        ASSERT_EQ(partial.size(), 1u);
        EXPECT_TRUE(partial[0].readError);
        EXPECT_GT(partial[0].cues.size(), 0u);
        EXPECT_LT(partial[0].cues.size(), local[0].cues.size());
        std::lock_guard guard(lock);
        const std::string expected = "[SubtitleDecoder] read failed before the end (";
        const std::string tail = " cues decoded so far as partial: cut" + c.file.extension().string();
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [&](const std::string& line) {
                                    return line.rfind(expected, 0) == 0 && line.find(tail) == line.size() - tail.size();
                                }),
                  1);
    }
}

// An origin that names no length (chunked, or a body that ends when the connection does): files
// under the text limit decode as the same files on disk do, and an SRT file of cues far past it is
// refused as too large, having read one byte past the limit and no more.
TEST(SubtitleDecoder, RefusesATextSidecarOfNoStatedLengthPastTheLimit) {
    struct Case {
        std::string name;
        varnu::testing::LoopbackResponse::Framing framing;
    };
    const std::vector<Case> cases{{"chunked", varnu::testing::LoopbackResponse::Framing::chunked},
                                  {"until close", varnu::testing::LoopbackResponse::Framing::untilClose}};
    const std::uint64_t offered = 3 * static_cast<std::uint64_t>(SubtitleDecoder::maxTextSidecarBytes);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        varnu::testing::LoopbackHTTPServer server;
        // Files of no stated length under the limit: a short SRT file, and a Matroska file (read
        // packet by packet, so no limit of text applies to it).
        for (const auto& file : {srt(), largeSubRipMatroska()}) {
            const std::string path = "/unstated" + file.extension().string();
            const std::string bytes = varnu::testing::readTextFile(file);
            server.route(path, [c, bytes](const varnu::testing::LoopbackRequest& request) {
                varnu::testing::LoopbackResponse response;
                response.framing = c.framing;
                response.chunkSize = 64 * 1024;
                if (request.method != "HEAD") response.body = bytes;
                return response;
            });
            const auto local = decode(file);
            const auto fetched = SubtitleDecoder::decodeBlocking(*platform::URL::parse(server.url(path)), {}, false,
                                                                 std::nullopt, nullptr);
            ASSERT_EQ(fetched.size(), 1u);
            ASSERT_EQ(local.size(), 1u);
            EXPECT_FALSE(fetched[0].readError);
            EXPECT_FALSE(fetched[0].cues.empty());
            EXPECT_EQ(fetched[0].cues, local[0].cues) << path;
        }

        server.route("/endless.srt", [c, offered](const varnu::testing::LoopbackRequest& request) {
            varnu::testing::LoopbackResponse response;
            response.framing = c.framing;
            response.header("Content-Type", "application/x-subrip");
            if (request.method == "HEAD") return response;
            response.stream = [offered](varnu::testing::LoopbackBodyWriter& out) {
                std::string cues;
                std::uint64_t written = 0;
                for (int cue = 1; written < offered; ++cue) {
                    cues.clear();
                    for (int k = 0; k < 256; ++k, ++cue) {
                        cues += std::to_string(cue) + "\n00:00:01,000 --> 00:00:02,000\n" + std::string(200, 'w') +
                                "\n\n";
                    }
                    if (!out.write(cues)) return;
                    written += cues.size();
                }
            };
            return response;
        });
        try {
            SubtitleDecoder::decodeBlocking(*platform::URL::parse(server.url("/endless.srt")), {}, false, std::nullopt,
                                            nullptr);
            ADD_FAILURE() << "an endless text sidecar was decoded";
        } catch (const SubtitleDecoderError& error) {
            EXPECT_EQ(error.kind(), SubtitleDecoderError::Kind::tooLarge);
            EXPECT_EQ(error.value(), SubtitleDecoder::maxTextSidecarBytes + 1);
        }
    }
}

TEST(SubtitleDecoder, SurvivesDamagedSidecarBytes) {
    std::mt19937 random(130);
    std::vector<std::uint8_t> original;
    for (const auto& source : {srt(), assWithPlayResX(), webVTT()}) {
        std::ifstream in(source, std::ios::binary);
        original.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        for (int round = 0; round < 60; ++round) {
            const auto bytes = varnu::testing::corruptBytes(original, random);
            const auto path = MediaFixtures::directory() /
                              ("damaged-" + std::to_string(round) + source.extension().string());
            std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            try {
                for (const auto& result : decode(path)) {
                    for (const auto& cue : result.cues) EXPECT_GT(cue.endTime, cue.startTime);
                }
            } catch (const SubtitleDecoderError&) {
                // refusing a file is an answer too
            }
            std::filesystem::remove(path);
        }
    }
}

}  // namespace
}  // namespace subtitle_decoder_tests
}  // namespace halvex
