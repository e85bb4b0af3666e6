// The audio bridge on ffmpeg-made audio: the encoder each source and mode gets, output that decodes
// to the source's length on a timeline anchored at the first fed packet, the drain and the rebuild
// after it, live timeline jumps, the silent-feed report, construction errors, and hostile packets
// (corrupted, truncated, oversized) that are counted and never fatal.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <random>
#include <thread>

#include "HalvexEngine/audio/AudioBridge.h"
#include "Platform/FFmpeg/FFmpegHandles.h"
#include "tests/HalvexEngine/log/LogCapture.h"
#include "tests/support/media/MediaFixtures.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
}

namespace halvex {
namespace {

using varnu::testing::MediaFixtures;

// The packets of a file's first audio stream, read whole.
struct SourceAudio {
    // Owns the demuxer, and parameters() and timeBase() read straight from its streams. A
    // reference taken from parameters() is therefore good only while this SourceAudio lives.
    platform::ffmpeg::InputFormatContext input;
    int index = -1;
    std::vector<platform::ffmpeg::Packet> packets;

    const AVCodecParameters& parameters() const { return *input->streams[index]->codecpar; }
    TimeBase timeBase() const { return {input->streams[index]->time_base.num, input->streams[index]->time_base.den}; }
    // The samples the source decodes to.
    std::int64_t decodedSamples() const;
};

// Failures throw instead of using gtest assertions, because the function returns a value and
// ASSERT macros need a void function. GoogleTest turns the escaped exception into a failure of the
// test that asked for the file.
SourceAudio readAudio(const std::filesystem::path& file) {
    SourceAudio source;
    if (platform::ffmpeg::openInput(source.input, file.c_str(), nullptr, nullptr) < 0)
        throw std::runtime_error("open " + file.string());
    // Probing may read ahead, but FFmpeg queues the packets it took, so the av_read_frame loop
    // below still starts at the first packet of the file.
    if (avformat_find_stream_info(source.input.get(), nullptr) < 0) throw std::runtime_error("stream info");
    source.index = av_find_best_stream(source.input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (source.index < 0) throw std::runtime_error("no audio in " + file.string());
    while (true) {
        // A new packet for each read, since a kept one is moved into the vector. Packets of other
        // streams are freed when the iteration ends.
        platform::ffmpeg::Packet packet(av_packet_alloc());
        // Any negative result ends the loop, a read error as well as the end of the file.
        if (av_read_frame(source.input.get(), packet.get()) < 0) break;
        if (packet->stream_index == source.index) source.packets.push_back(std::move(packet));
    }
    return source;
}

// Decodes packets with a decoder opened from `parameters`: the samples they decode to.
template <typename Packets>
std::int64_t decodeSamples(const AVCodecParameters& parameters, const Packets& packets) {
    // Works for the source's own packets and for the bridge's PacketHandles alike, as the loop
    // needs nothing of an element but get(). If the decoder does not open, the result is -1, which
    // turns into a length just below zero and fails the length comparisons of the callers.
    const AVCodec* codec = avcodec_find_decoder(parameters.codec_id);
    platform::ffmpeg::CodecContext decoder(avcodec_alloc_context3(codec));
    avcodec_parameters_to_context(decoder.get(), &parameters);
    if (avcodec_open2(decoder.get(), codec, nullptr) < 0) return -1;
    platform::ffmpeg::Frame frame(av_frame_alloc());
    std::int64_t samples = 0;
    auto receive = [&] {
        while (avcodec_receive_frame(decoder.get(), frame.get()) >= 0) {
            // nb_samples counts per channel, so the sum divided by the sample rate is a length in
            // seconds whatever the layout: 4 s at 48000 Hz is 192000 for mono and for 5.1.
            samples += frame->nb_samples;
            av_frame_unref(frame.get());
        }
    };
    for (const auto& packet : packets) {
        // The decoder is emptied after every send, because one with frames still waiting may
        // answer the next send with EAGAIN and the packet would be lost to the count. The send
        // result is not looked at: a refused packet adds no samples.
        avcodec_send_packet(decoder.get(), packet.get());
        receive();
    }
    // A null packet tells the decoder that the stream has ended. The frames it still holds back
    // come out in the receive() that follows; without this the count would be short by the
    // decoder's delay.
    avcodec_send_packet(decoder.get(), nullptr);
    receive();
    return samples;
}

// Defined here and not in the struct because it needs decodeSamples, which is declared after
// SourceAudio.
std::int64_t SourceAudio::decodedSamples() const { return decodeSamples(parameters(), packets); }

// Everything a bridge emits for a whole source: every packet fed (timestamps moved by `offset`
// ticks of the source time base), then the drain.
std::vector<PacketHandle> bridgeWhole(AudioBridge& bridge, const SourceAudio& source, std::int64_t offset = 0) {
    std::vector<PacketHandle> out;
    for (const auto& packet : source.packets) {
        // The clone has its own timestamps and shares the payload, so the shift leaves
        // source.packets as read. The tests work out their expected timestamps from those
        // originals afterwards.
        platform::ffmpeg::Packet fed(av_packet_clone(packet.get()));
        // AV_NOPTS_VALUE is the smallest 64-bit integer. Adding an offset to it would give a value
        // that no longer compares as missing and would pass for a real, hugely negative time.
        if (fed->pts != AV_NOPTS_VALUE) fed->pts += offset;
        if (fed->dts != AV_NOPTS_VALUE) fed->dts += offset;
        for (auto& encoded : bridge.feed(*fed)) out.push_back(std::move(encoded));
    }
    // The drain finishes the encoder: a caller that wants to feed the same bridge again has to
    // call reset() first.
    for (auto& encoded : bridge.drainAtEOF()) out.push_back(std::move(encoded));
    return out;
}

std::filesystem::path audioFixture(const std::string& name, const std::string& lavfiSine,
                                   const std::vector<std::string>& encode) {
    // ffmpeg applies options by position: those before -i describe the lavfi input, and the encode
    // options appended after it apply to the output file.
    std::vector<std::string> arguments{"-f", "lavfi", "-i", lavfiSine};
    arguments.insert(arguments.end(), encode.begin(), encode.end());
    return MediaFixtures::make(name, arguments);
}

// The sine source is mono, so the channel count of a fixture comes from its -ac option: 6 spreads
// the tone over 5.1, 2 over stereo.
const std::string sine48k4s = "sine=frequency=440:sample_rate=48000:duration=4";

std::filesystem::path trueHD51() {
    // FFmpeg marks its TrueHD encoder as experimental and refuses to open it without -strict -2.
    // The same holds for the dca encoder used for DTS.
    return audioFixture("bridge-truehd51-4s.mka", sine48k4s, {"-ac", "6", "-c:a", "truehd", "-strict", "-2"});
}
std::filesystem::path mp3Stereo() {
    return audioFixture("bridge-mp3-stereo-4s.mka", "sine=frequency=440:sample_rate=44100:duration=4",
                        {"-ac", "2", "-c:a", "libmp3lame", "-b:a", "128k"});
}
std::filesystem::path aac51ADTS() {
    return audioFixture("bridge-aac51-adts-4s.aac", sine48k4s, {"-ac", "6", "-c:a", "aac"});
}
std::filesystem::path dts51() {
    return audioFixture("bridge-dts51-4s.mka", sine48k4s, {"-ac", "6", "-c:a", "dca", "-strict", "-2"});
}
std::filesystem::path pcm24At96k() {
    return audioFixture("bridge-pcm24-51-96k-2s.mka", "sine=frequency=440:sample_rate=96000:duration=2",
                        {"-ac", "6", "-c:a", "pcm_s24le"});
}
std::filesystem::path pcm16At22050() {
    return audioFixture("bridge-pcm16-stereo-22050-2s.mka", "sine=frequency=440:sample_rate=22050:duration=2",
                        {"-ac", "2", "-c:a", "pcm_s16le"});
}

std::string sampleFormatName(int format) {
    // The lookup returns null for a format without a name, and building a std::string from null is
    // undefined behaviour.
    const char* name = av_get_sample_fmt_name(static_cast<AVSampleFormat>(format));
    return name ? name : "none";
}

TEST(AudioBridge, EncodesEachSourceWithTheEncoderItsModeChoosesOnAContinuousTimeline) {
    // One source and mode with the output parameters the bridge must declare. A forced codec id
    // overrides the mode's choice. In the rows, s32 with 24 raw bits means 24-bit samples carried
    // in 32-bit words, and a bit rate of 0 goes with lossless FLAC, whose rate is not set in
    // advance.
    struct Case {
        std::string name;
        std::filesystem::path file;
        AudioBridgeMode mode;
        std::optional<int> forced;
        AVCodecID encoder;
        int channels;
        int sampleRate;
        std::string sampleFormat;
        int bitsPerRawSample;
        std::int64_t bitRate;
    };
    // clang-format off
    const std::vector<Case> cases{
        {"TrueHD 5.1, surround", trueHD51(), AudioBridgeMode::surroundCompat, {}, AV_CODEC_ID_EAC3, 6, 48000, "fltp", 32, 768000},
        {"TrueHD 5.1, lossless", trueHD51(), AudioBridgeMode::lossless, {}, AV_CODEC_ID_FLAC, 6, 48000, "s32", 24, 0},
        {"stereo MP3, surround", mp3Stereo(), AudioBridgeMode::surroundCompat, {}, AV_CODEC_ID_FLAC, 2, 44100, "s16", 16, 0},
        {"DTS 5.1, surround", dts51(), AudioBridgeMode::surroundCompat, {}, AV_CODEC_ID_EAC3, 6, 48000, "fltp", 32, 768000},
        {"DTS 5.1, lossless", dts51(), AudioBridgeMode::lossless, {}, AV_CODEC_ID_FLAC, 6, 48000, "s32", 24, 0},
        {"96 kHz PCM 5.1: the largest E-AC-3 rate below", pcm24At96k(), AudioBridgeMode::surroundCompat, {},
         AV_CODEC_ID_EAC3, 6, 48000, "fltp", 32, 768000},
        {"22050 Hz PCM forced to E-AC-3: its lowest rate", pcm16At22050(), AudioBridgeMode::surroundCompat,
         AV_CODEC_ID_EAC3, AV_CODEC_ID_EAC3, 2, 32000, "fltp", 32, 256000},
        {"22050 Hz PCM to FLAC keeps its rate", pcm16At22050(), AudioBridgeMode::lossless, {}, AV_CODEC_ID_FLAC, 2,
         22050, "s16", 16, 0},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto source = readAudio(c.file);
        // Must exist before the bridge, whose constructor writes the init line that is expected
        // below to be the first one captured.
        testing::LogCapture log;
        AudioBridge bridge(source.parameters(), source.timeBase(), c.mode, c.forced);
        EXPECT_EQ(bridge.outputCodecID(), c.encoder);
        EXPECT_EQ(bridge.encoderTimeBase(), (TimeBase{1, c.sampleRate}));
        const AVCodecParameters* declared = bridge.encoderCodecpar();
        ASSERT_NE(declared, nullptr);
        EXPECT_EQ(declared->ch_layout.nb_channels, c.channels);
        EXPECT_EQ(declared->sample_rate, c.sampleRate);
        EXPECT_EQ(sampleFormatName(declared->format), c.sampleFormat);
        EXPECT_EQ(declared->bits_per_raw_sample, c.bitsPerRawSample);
        EXPECT_EQ(declared->bit_rate, c.bitRate);
        const auto lines = log.handled();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front().rfind("[AudioBridge] init: mode=" + std::string(rawValue(c.mode)) + " encoder=", 0), 0u)
            << lines.front();
        // The rate remark must appear exactly when the encoder runs at another rate than the
        // source. 96000 Hz into 48000 Hz has it; 44100 Hz MP3 into 44100 Hz FLAC must not.
        const bool resampled = c.sampleRate != source.parameters().sample_rate;
        EXPECT_EQ(lines.front().find("encoder has no such rate") != std::string::npos, resampled) << lines.front();

        // Packets follow each other without gaps from the first fed packet's time (moved by half a
        // second, as the pump's shift would) and decode to the source's length.
        const std::int64_t offset = av_rescale_q(500'000, AVRational{1, 1'000'000},
                                                 AVRational{source.timeBase().num, source.timeBase().den});
        const auto out = bridgeWhole(bridge, source, offset);
        ASSERT_FALSE(out.empty());
        // The anchor is the shifted time of the first packet, converted to encoder ticks. With a
        // time base of 1/1000 the half second is 500 ticks, so a first packet at 0 is expected to
        // come out at 500 * 48000 / 1000 = 24000.
        const std::int64_t firstSourcePts = source.packets.front()->pts + offset;
        EXPECT_EQ(out.front()->pts,
                  av_rescale_q(firstSourcePts, AVRational{source.timeBase().num, source.timeBase().den},
                               AVRational{1, c.sampleRate}));
        for (std::size_t i = 1; i < out.size(); ++i) {
            // Equality catches an overlap as well as a gap. Both values are in encoder ticks, one
            // per sample, so no rounding can hide a missing sample.
            ASSERT_EQ(out[i]->pts, out[i - 1]->pts + out[i - 1]->duration) << "packet " << i;
        }
        // The lengths are compared in seconds because the two rates may differ: 2 s of the 96 kHz
        // source are 192000 samples going in and 96000 coming out.
        const double sourceSeconds = static_cast<double>(source.decodedSamples()) / source.parameters().sample_rate;
        const double outputSeconds = static_cast<double>(decodeSamples(*declared, out)) / c.sampleRate;
        // The margin is two E-AC-3 frames of 1536 samples, for the encoder's delay and the padding
        // of the last frame: 3072 / 48000 = 0.064 s.
        EXPECT_NEAR(outputSeconds, sourceSeconds, 1536.0 * 2 / c.sampleRate);
        const auto stats = bridge.stats();
        EXPECT_EQ(stats.packetsFed, static_cast<std::int64_t>(source.packets.size()));
        EXPECT_EQ(stats.packetsRejected, 0);
        EXPECT_EQ(stats.decodeErrors, 0);
        EXPECT_EQ(stats.encodeErrors, 0);
        EXPECT_GT(bridge.outputBytesLifetime(), 0);
        // Samples left in the FIFO after the drain would be an end of the source that was never
        // encoded.
        EXPECT_EQ(bridge.pendingSampleCount().fifoSamples, 0);
    }
}

TEST(AudioBridge, DrainsOnceAndAResetRebuildsTheFlushedEncoderAndReanchors) {
    for (const auto mode : {AudioBridgeMode::surroundCompat, AudioBridgeMode::lossless}) {
        SCOPED_TRACE(std::string(rawValue(mode)));
        const auto source = readAudio(trueHD51());
        testing::LogCapture log;
        AudioBridge bridge(source.parameters(), source.timeBase(), mode);
        const auto first = bridgeWhole(bridge, source);
        ASSERT_FALSE(first.empty());
        EXPECT_TRUE(bridge.drainAtEOF().empty());  // a second drain before reset gives nothing

        // A restart into the finished session: reset, then feed from a later position.
        bridge.reset();
        // The log is read before anything is fed again, so the rebuild has to happen inside
        // reset() and not at the next feed.
        const auto lines = log.handled();
        EXPECT_NE(std::find(lines.begin(), lines.end(),
                            "[AudioBridge] encoder rebuilt after EOF drain (producer restart into a finished session)"),
                  lines.end());
        std::vector<PacketHandle> second;
        // Starting halfway through the 4 s source leaves about 2 s to encode, which is the length
        // expected at the end.
        const std::size_t from = source.packets.size() / 2;
        for (std::size_t i = from; i < source.packets.size(); ++i) {
            for (auto& encoded : bridge.feed(*source.packets[i])) second.push_back(std::move(encoded));
        }
        for (auto& encoded : bridge.drainAtEOF()) second.push_back(std::move(encoded));
        ASSERT_FALSE(second.empty());
        const AVRational sourceTb{source.timeBase().num, source.timeBase().den};
        // The new anchor is the packet fed first after the reset, neither zero nor the end of the
        // first run. A packet at 2000 ms gives 2000 * 48000 / 1000 = 96000.
        EXPECT_EQ(second.front()->pts,
                  av_rescale_q(source.packets[from]->pts, sourceTb, AVRational{1, bridge.encoderTimeBase().den}));
        const double seconds = static_cast<double>(decodeSamples(*bridge.encoderCodecpar(), second)) /
                               bridge.encoderTimeBase().den;
        EXPECT_NEAR(seconds, 2.0, 0.07);
    }
}

TEST(AudioBridge, ALiveTimelineJumpMovesTheFollowingPacketsForwardByTheGap) {
    const auto source = readAudio(mp3Stereo());  // 44.1 kHz: FLAC keeps the rate
    struct Case {
        double seconds;
        std::int64_t movedSamples;
    };
    // Jumps in seconds become whole samples at 44100 Hz: 0.5 gives 22050, and 0.0001 gives 4.41,
    // cut to 4. Zero, a negative jump, infinity and 1e300, whose sample count fits no 64-bit
    // integer, move nothing.
    for (const auto& c : std::vector<Case>{
             {0.5, 22050}, {0, 0}, {-1, 0}, {0.0001, 4}, {1e300, 0}, {std::numeric_limits<double>::infinity(), 0}}) {
        SCOPED_TRACE(c.seconds);
        testing::LogCapture log;
        // The untouched bridge is the control. Both get the same packets, so any difference in
        // their output comes from the jump and not from the encoder's own delay.
        AudioBridge plain(source.parameters(), source.timeBase(), AudioBridgeMode::surroundCompat);
        AudioBridge jumped(source.parameters(), source.timeBase(), AudioBridgeMode::surroundCompat);
        std::vector<PacketHandle> plainOut, jumpedOut;
        for (std::size_t i = 0; i < source.packets.size(); ++i) {
            if (i == source.packets.size() / 2) {
                // The position is read right before and right after the call, so the move must be
                // done when noteLiveTimelineJump returns, without waiting for the next packet.
                const auto before = jumped.nextEncoderPTS();
                jumped.noteLiveTimelineJump(c.seconds);
                EXPECT_EQ(jumped.nextEncoderPTS() - before, c.movedSamples);
            }
            for (auto& p : plain.feed(*source.packets[i])) plainOut.push_back(std::move(p));
            for (auto& p : jumped.feed(*source.packets[i])) jumpedOut.push_back(std::move(p));
        }
        // A jump changes timestamps and adds no silence, so both bridges emit the same number of
        // packets. Neither is drained, so each still holds the same unfinished frame.
        ASSERT_EQ(plainOut.size(), jumpedOut.size());
        EXPECT_EQ(jumpedOut.front()->pts, plainOut.front()->pts);
        EXPECT_EQ(jumpedOut.back()->pts - plainOut.back()->pts, c.movedSamples);
        const auto lines = log.handled();
        const bool logged = std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
            return line.rfind("[AudioBridge] live timeline jump: +", 0) == 0;
        });
        // A jump that moves nothing must not be logged, while the one of 4 samples must be.
        EXPECT_EQ(logged, c.movedSamples > 0);
        if (c.seconds == 0.5) {
            EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                                   [](const std::string& line) {
                                       return line.find(
                                                  "live timeline jump: +0.500s (22050 samples) at encoder pts ") !=
                                              std::string::npos;
                                   }),
                      lines.end());
        }
    }
}

// A packet with the same timestamps as `packet` and the given payload.
platform::ffmpeg::Packet withPayload(const AVPacket& packet, const std::vector<std::uint8_t>& payload) {
    platform::ffmpeg::Packet made(av_packet_alloc());
    // The payload is allocated before the timestamps are copied because av_new_packet resets the
    // packet's fields to their defaults. An empty payload still gets a data pointer, with size 0.
    av_new_packet(made.get(), static_cast<int>(payload.size()));
    std::copy(payload.begin(), payload.end(), made->data);
    made->pts = packet.pts;
    made->dts = packet.dts;
    made->duration = packet.duration;
    made->stream_index = packet.stream_index;
    return made;
}

TEST(AudioBridge, CorruptPacketsAreCountedAndTheStreamGoesOn) {
    const auto source = readAudio(mp3Stereo());
    testing::LogCapture log;
    AudioBridge bridge(source.parameters(), source.timeBase(), AudioBridgeMode::surroundCompat);
    std::vector<PacketHandle> out;
    for (std::size_t i = 0; i < source.packets.size(); ++i) {
        const AVPacket& packet = *source.packets[i];
        // One packet in ten is replaced, the first being the sixth, so the decoder has started on
        // good data before it meets garbage.
        if (i % 10 == 5) {
            // No MPEG audio sync word anywhere: the decoder refuses it as invalid.
            const auto garbage = withPayload(packet,
                                             std::vector<std::uint8_t>(static_cast<std::size_t>(packet.size), 0));
            EXPECT_NO_THROW(bridge.feed(*garbage));
            continue;
        }
        for (auto& encoded : bridge.feed(packet)) out.push_back(std::move(encoded));
    }
    // A packet without payload is refused too, not taken for the end of the stream.
    platform::ffmpeg::Packet blank(av_packet_alloc());
    // This packet has a timestamp but neither data nor size. libavcodec reads such a packet as the
    // request to drain and accepts no more input afterwards, so the bridge must stop it before the
    // decoder sees it.
    blank->pts = source.packets.back()->pts;
    const auto rejectedBefore = bridge.stats().packetsRejected;
    EXPECT_TRUE(bridge.feed(*blank).empty());
    EXPECT_EQ(bridge.stats().packetsRejected, rejectedBefore + 1);
    // A good packet right after the blank one shows that the decoder was not put into draining.
    EXPECT_NO_THROW(bridge.feed(*source.packets.back()));
    const auto stats = bridge.stats();
    // The garbage may be refused when it is sent or fail when its frame is fetched, so the sum of
    // both counters is checked and not one of them.
    EXPECT_GT(stats.packetsRejected + stats.decodeErrors, 0);
    EXPECT_GT(stats.packetsEmitted, 0);
    const auto description = stats.description();
    // Refused packets count as fed too. The loop feeds every source packet, good or replaced, then
    // come the blank one and the repeated last one: a source of 150 packets gives fed=152.
    EXPECT_EQ(description.rfind("fed=" + std::to_string(source.packets.size() + 2) + " decoded=", 0), 0u)
        << description;
    EXPECT_NE(description.find("lastDecodeError="), std::string::npos) << description;
    EXPECT_EQ(bridge.feedStatsDescription(), description);
    // Output keeps flowing around the dropped packets.
    const double seconds = static_cast<double>(decodeSamples(*bridge.encoderCodecpar(), out)) / 44100;
    // Losing a tenth of 4 s leaves about 3.6 s, and up to one FLAC frame of 4608 samples, about
    // 0.1 s, stays in the undrained bridge. The limit of 3 s leaves room for both and still fails
    // if the output stops early.
    EXPECT_GT(seconds, 3.0);
}

TEST(AudioBridge, HostilePacketsNeverCrashOrEndTheBridge) {
    // A deterministic corruption loop over three decoders: flipped bytes, truncations, empty and
    // oversized payloads and timestamps that jump or vanish. The decoders' complaints stay quiet.
    struct QuietFFmpeg {
        // The member is initialised before the constructor body runs, so it holds the level from
        // before the silencing. The log level belongs to the whole process, hence the destructor
        // that restores it however the test is left.
        int level = av_log_get_level();
        QuietFFmpeg() { av_log_set_level(AV_LOG_QUIET); }
        ~QuietFFmpeg() { av_log_set_level(level); }
    } quiet;
    for (const auto& file : {mp3Stereo(), trueHD51(), dts51()}) {
        SCOPED_TRACE(file.filename().string());
        const auto source = readAudio(file);
        // The standard fixes the sequence of mt19937 for a given seed, and the draws use plain
        // modulo instead of the library's distributions, whose results vary between
        // implementations. The generator lives across the rounds, so each round damages the
        // packets differently.
        std::mt19937 random(0x5eed);
        for (int round = 0; round < 6; ++round) {
            SCOPED_TRACE(round);
            AudioBridge bridge(source.parameters(), source.timeBase(), AudioBridgeMode::surroundCompat);
            std::int64_t fed = 0;
            // The step depends on the round: rounds 0 and 3 feed every packet, 1 and 4 every
            // second one, 2 and 5 every third one. The later ones thus add missing packets to the
            // damaged ones.
            for (std::size_t i = 0; i < source.packets.size(); i += 1 + round % 3) {
                const AVPacket& packet = *source.packets[i];
                std::vector<std::uint8_t> payload(packet.data, packet.data + packet.size);
                // Four of the six draws damage the payload: flipped bits, a cut, nothing left, or
                // 4096 random bytes appended. Draws 4 and 5 leave it whole, so the decoder keeps
                // getting real data in between.
                switch (random() % 6) {
                    case 0:
                        for (int n = 0; n < 4 && !payload.empty(); ++n)
                            payload[random() % payload.size()] ^= 1u << (random() % 8);
                        break;
                    // The + 1 lets the new size be anything from 0 to the full length, and keeps
                    // the modulo from dividing by zero on an empty payload.
                    case 1: payload.resize(random() % (payload.size() + 1)); break;
                    case 2: payload.clear(); break;
                    case 3:
                        for (int n = 0; n < 4096; ++n) payload.push_back(static_cast<std::uint8_t>(random()));
                        break;
                    default: break;
                }
                auto hostile = withPayload(packet, payload);
                // Timestamps are damaged independently of the payload. This line removes pts and
                // keeps dts; the next one runs second, so it overrides a removed pts with a value
                // between 0 and -99999.
                if (random() % 7 == 0) hostile->pts = AV_NOPTS_VALUE;
                if (random() % 11 == 0) hostile->pts = hostile->dts = -static_cast<std::int64_t>(random() % 100000);
                try {
                    bridge.feed(*hostile);
                } catch (const AudioBridge::AudioBridgeError&) {
                    // A decoder or encoder send failure is the one thing a feed may throw.
                }
                ++fed;
            }
            bridge.drainAtEOF();
            // Feeds that threw are in the expected number as well, so the bridge has to count a
            // packet before it can fail on it.
            EXPECT_EQ(bridge.stats().packetsFed, fed);
            bridge.reset();
            // No try block here: once reset, the bridge must take the undamaged source without
            // throwing, whatever the round did to it before.
            for (const auto& packet : source.packets) bridge.feed(*packet);
            EXPECT_GT(bridge.stats().packetsEmitted, 0);
        }
    }
}

TEST(AudioBridge, ABridgeThatEmitsNothingIsReportedOnce) {
    const auto source = readAudio(mp3Stereo());
    testing::LogCapture log;
    AudioBridge bridge(source.parameters(), source.timeBase(), AudioBridgeMode::surroundCompat);
    const auto& packet = *source.packets.front();
    const auto silent = withPayload(packet, std::vector<std::uint8_t>(static_cast<std::size_t>(packet.size), 0));
    // The report is expected at the 64th packet, so 100 feeds pass that point and leave 36 more
    // that must not repeat it. Nothing is caught, so a feed that threw would fail the test.
    for (int i = 0; i < 100; ++i) bridge.feed(*silent);
    const auto lines = log.handled();
    const auto reports = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.rfind(
                   "[AudioBridge] ERROR: HV#396 the bridge has produced no encoded audio at all (mode="
                   "surroundCompat, encoder=flac, frame=4608): fed=64 ",
                   0) == 0;
    });
    EXPECT_EQ(reports, 1);
}

TEST(AudioBridge, ConstructionFailuresThrowTheirErrors) {
    const auto source = readAudio(mp3Stereo());
    struct Case {
        std::string name;
        AVCodecID sourceCodec;
        std::optional<int> forced;
        AudioBridge::AudioBridgeError::Kind kind;
        std::string text;
    };
    // Each row starts from the real MP3 parameters and changes the source codec id or the forced
    // encoder, so nothing else can cause the error. FFmpeg can decode WMA Pro but has no encoder
    // for it, and the MP3 source gets that row past the decoder lookup.
    const std::vector<Case> cases{
        {"no decoder",
         AV_CODEC_ID_NONE,
         {},
         AudioBridge::AudioBridgeError::Kind::decoderNotFound,
         "AudioBridge: no FFmpeg decoder for source codec id 0"},
        {"no such encoder", AV_CODEC_ID_MP3, AV_CODEC_ID_WMAPRO, AudioBridge::AudioBridgeError::Kind::encoderNotFound,
         "AudioBridge: bridge encoder wmapro not registered (FFmpeg build missing --enable-encoder=wmapro?)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::ffmpeg::CodecParameters parameters(avcodec_parameters_alloc());
        avcodec_parameters_copy(parameters.get(), &source.parameters());
        parameters->codec_id = c.sourceCodec;
        try {
            AudioBridge bridge(*parameters, source.timeBase(), AudioBridgeMode::surroundCompat, c.forced);
            // Reached when the constructor did not throw. ADD_FAILURE records this and lets the
            // remaining cases run.
            ADD_FAILURE() << "constructed";
        } catch (const AudioBridge::AudioBridgeError& error) {
            EXPECT_EQ(error.kind(), c.kind);
            EXPECT_EQ(error.localizedDescription(), c.text);
            EXPECT_EQ(std::string(error.what()), c.text);
        }
    }
}

TEST(AudioBridge, UnderDescribedSourcesAreResolvedFromTheDecodedFrames) {
    // What the container claims, set against what the frames turn out to be. The encoder is opened
    // from the claim, so its rate and channel count follow the declared values even where the
    // decoded frames differ.
    struct Case {
        std::string name;
        std::filesystem::path file;
        int declaredChannels;
        int declaredRate;
        AudioBridgeMode mode;
        int encoderChannels;
        std::string unresolvedLayoutWarning;  // empty: none
        std::string notBitPerfectWarning;     // empty: none
    };
    const std::vector<Case> cases{
        {"5.1 AAC over ADTS declared without channels: stereo", aac51ADTS(), 0, 48000, AudioBridgeMode::surroundCompat,
         2,
         "[AudioBridge] WARNING: source channel layout unresolved at bridge init (container=0, decoder=0); "
         "defaulting to stereo. Surround / Atmos sources will be downmixed.",
         ""},
        {"44.1 kHz MP3 declared as 32 kHz, lossless", mp3Stereo(), 2, 32000, AudioBridgeMode::lossless, 2, "",
         "[AudioBridge] WARNING: lossless not bit-perfect - decoded 44100Hz/2ch differs from encoder 32000Hz/2ch;"},
        {"44.1 kHz MP3 declared as 32 kHz, surround", mp3Stereo(), 2, 32000, AudioBridgeMode::surroundCompat, 2, "",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto source = readAudio(c.file);
        platform::ffmpeg::CodecParameters parameters(avcodec_parameters_alloc());
        avcodec_parameters_copy(parameters.get(), &source.parameters());
        av_channel_layout_uninit(&parameters->ch_layout);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        parameters->channels = 0;  // FFmpeg 5.1 still rebuilds a layout from the old fields
        parameters->channel_layout = 0;
#pragma GCC diagnostic pop
        // With zero declared channels the layout stays empty, which is the unresolved case. This
        // must follow the clearing above, which would otherwise wipe the declared layout.
        if (c.declaredChannels > 0) av_channel_layout_default(&parameters->ch_layout, c.declaredChannels);
        parameters->sample_rate = c.declaredRate;
        testing::LogCapture log;
        AudioBridge bridge(*parameters, source.timeBase(), c.mode);
        EXPECT_EQ(bridge.encoderCodecpar()->ch_layout.nb_channels, c.encoderChannels);
        EXPECT_EQ(bridge.encoderTimeBase().den, c.declaredRate);
        const auto out = bridgeWhole(bridge, source);
        // The frames' real rate and layout are converted to the encoder's: 4 s of source stay 4 s.
        const double seconds = static_cast<double>(decodeSamples(*bridge.encoderCodecpar(), out)) / c.declaredRate;
        // The 4 s MP3 holds 176400 samples at 44100 Hz, which become 128000 at 32000 Hz. Passed on
        // unconverted they would last 176400 / 32000 = 5.5 s, far outside the margin.
        EXPECT_NEAR(seconds, 4.0, 0.15);
        const auto lines = log.handled();
        const auto count = [&](const std::string& prefix) {
            // An empty prefix is found at position 0 of every line, so without this it would count
            // them all. The ptrdiff_t matches what count_if returns, as both returns of the lambda
            // must have one type.
            if (prefix.empty()) return std::ptrdiff_t{0};
            return std::count_if(lines.begin(), lines.end(),
                                 [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
        };
        // Each warning once: the resampler is re-created at the first differing frame only.
        EXPECT_EQ(count(c.unresolvedLayoutWarning), c.unresolvedLayoutWarning.empty() ? 0 : 1) << lines.front();
        EXPECT_EQ(count(c.notBitPerfectWarning), c.notBitPerfectWarning.empty() ? 0 : 1);
        // The shorter prefix also catches a warning with other numbers than the expected ones. The
        // surround row has the same rate mismatch as the lossless one and must stay silent.
        EXPECT_EQ(count("[AudioBridge] WARNING: lossless not bit-perfect"), c.notBitPerfectWarning.empty() ? 0 : 1);
    }
}

TEST(AudioBridge, BufferedAmountsFollowTheFIFOAndCloseEmptiesTheBridge) {
    const auto source = readAudio(mp3Stereo());  // MP3 frames of 1152 samples into FLAC frames of 4608
    AudioBridge bridge(source.parameters(), source.timeBase(), AudioBridgeMode::surroundCompat);
    std::int64_t previous = 0;
    for (int i = 0; i < 3; ++i) {
        // Three packets bring at most 3 * 1152 = 3456 samples, fewer than the 4608 of one FLAC
        // frame, so nothing can come out yet.
        EXPECT_TRUE(bridge.feed(*source.packets[static_cast<std::size_t>(i)]).empty());
        const auto pending = bridge.pendingSampleCount();
        // Not strictly more each time, because a decoder may return nothing for its first packets.
        EXPECT_GE(pending.fifoSamples, previous);
        EXPECT_EQ(pending.fifoBytes, pending.fifoSamples * 2 * 2);  // stereo S16
        EXPECT_EQ(pending.swrDelayBytes, pending.swrDelaySamples * 2 * 2);
        previous = pending.fifoSamples;
    }
    // Without this the loop would also pass on a FIFO that stayed at zero throughout.
    EXPECT_GT(previous, 0);
    // As nothing has been encoded, every sample that went into the FIFO must still be there.
    EXPECT_EQ(bridge.stats().samplesEnqueued, previous);
    {
        // The caller holds the operation lock around close(), as the teardown thread of the next
        // test does. The guard ends with this block, before the bridge is used again.
        std::lock_guard guard(bridge.opLock());
        bridge.close();
    }
    EXPECT_EQ(bridge.encoderCodecpar(), nullptr);
    EXPECT_EQ(bridge.pendingSampleCount(), AudioBridge::PendingSamples{});
    EXPECT_TRUE(bridge.feed(*source.packets[3]).empty());
    EXPECT_TRUE(bridge.drainAtEOF().empty());
    EXPECT_EQ(bridge.stats().packetsFed, 3);  // a closed bridge counts nothing
}

TEST(AudioBridge, TheRestartAndDiagnosticsThreadsMeetThePumpUnderTheOperationLock) {
    // The pump feeds while a restart resets, a live rebase jumps and a sampler reads the buffers;
    // then the teardown closes under the lock while the pump is still feeding.
    const auto source = readAudio(mp3Stereo());
    AudioBridge bridge(source.parameters(), source.timeBase(), AudioBridgeMode::surroundCompat);
    std::atomic<bool> pumping{true};
    // This thread stands for the restart, the rebase and the sampler at once. It keeps calling
    // until the flag falls and then becomes the teardown.
    std::thread others([&] {
        int round = 0;
        while (pumping.load()) {
            if (++round % 3 == 0) bridge.reset();
            bridge.noteLiveTimelineJump(0.01);
            (void)bridge.pendingSampleCount();
            (void)bridge.feedStatsDescription();
            std::this_thread::yield();
        }
        std::lock_guard guard(bridge.opLock());
        bridge.close();
    });
    // Output is counted in these three passes alone, all of them before the close. The resets land
    // at arbitrary moments and discard varying amounts, so the total is only checked to be above
    // zero.
    std::int64_t emitted = 0;
    for (int pass = 0; pass < 3; ++pass) {
        for (const auto& packet : source.packets) emitted += static_cast<std::int64_t>(bridge.feed(*packet).size());
    }
    // Cleared before the last pass, not after it, so that the other thread closes the bridge while
    // packets are still arriving. Where the close lands differs from run to run, so the output of
    // that pass is not checked.
    pumping = false;
    for (const auto& packet : source.packets) bridge.feed(*packet);  // meets the close
    // After the join the close has certainly happened, which makes the empty results below
    // predictable. The thread also refers to the bridge and the flag, so it must end before they
    // are destroyed.
    others.join();
    EXPECT_GT(emitted, 0);
    EXPECT_TRUE(bridge.feed(*source.packets.front()).empty());
    EXPECT_TRUE(bridge.drainAtEOF().empty());
}

}  // namespace
}  // namespace halvex
