// The audio decoder on ffmpeg-made audio: buffer sizes and gap-free stamping, the output format and
// channel layout, the 6.1 channel order, channel counts learnt from frames, mid-stream format
// changes (the audio tap's decoder too), re-anchoring on a timestamp jump, and damaged packets in a
// deterministic loop.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <random>

#include "HalvexEngine/audio/AudioDecoder.h"
#include "HalvexEngine/audio/AudioTapDecoder.h"
#include "HalvexEngine/decode/Demuxer.h"
#include "HalvexEngine/log/EngineLog.h"
#include "tests/support/core/ByteCorruption.h"
#include "tests/support/media/MediaFixtures.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

namespace halvex {
namespace {

using namespace platform;
using varnu::testing::MediaFixtures;

// Runs ffmpeg on its built-in sine source. The caller's codec and container options go after the
// input because ffmpeg applies an option to the file that follows it; ahead of "-i" they would be
// read as input options. "-t 2" sits on the output side too, so it cuts the otherwise endless
// tone.
std::filesystem::path tone(const std::string& name, const std::vector<std::string>& output) {
    std::vector<std::string> arguments{"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", "2"};
    arguments.insert(arguments.end(), output.begin(), output.end());
    return MediaFixtures::make(name, arguments);
}

// 2 s of a 440 Hz tone in stereo AAC at 48 kHz, in ADTS.
std::filesystem::path stereo48kHz() { return tone("dec-stereo48.aac", {"-c:a", "aac", "-ac", "2", "-f", "adts"}); }

// 1 s of a 330 Hz tone in 5.1 AAC at 44.1 kHz (every channel the same), in ADTS: another format
// than stereo48kHz()'s.
std::filesystem::path surround44kHz() {
    return MediaFixtures::make("dec-surround44.aac",
                               {"-f", "lavfi", "-i", "sine=frequency=330:sample_rate=44100", "-t", "1", "-af",
                                "pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0", "-c:a", "aac", "-f", "adts"});
}

// A demuxed file held in memory. The demuxer stays alive next to the packets because the tests
// open their decoders on a stream that belongs to it. index remains -1 until open() has picked a
// stream.
struct Opened {
    std::unique_ptr<Demuxer> demuxer;
    int index = -1;
    std::vector<PacketHandle> packets;
};

// Reads the whole file up front and keeps the packets of the best audio stream, in file order.
// With the packets in a vector, a test can replay them, shift their timestamps or feed two files
// to one decoder.
Opened open(const std::filesystem::path& path) {
    Opened opened;
    opened.demuxer = std::make_unique<Demuxer>();
    opened.demuxer->open(URL::fileURL(path), {}, DemuxerOpenProfile{});
    opened.index = opened.demuxer->bestAudioStreamIndex();
    // The loop ends at the first empty handle from readPacket(). Packets of other streams are
    // released at the end of their iteration.
    while (auto packet = opened.demuxer->readPacket()) {
        if (packet->stream_index == opened.index) opened.packets.push_back(std::move(packet));
    }
    return opened;
}

// Feeds the packets in order, then drains. Without the drain, frames still waiting for a full
// buffer would be missing from the result, and the duration sums would come out short.
std::vector<CMSampleBufferRef> decodeAll(AudioDecoder& decoder, const Opened& source) {
    std::vector<CMSampleBufferRef> buffers;
    for (const auto& packet : source.packets) {
        for (auto& buffer : decoder.decode(*packet)) buffers.push_back(std::move(buffer));
    }
    for (auto& buffer : decoder.drain()) buffers.push_back(std::move(buffer));
    return buffers;
}

TEST(AudioDecoder, StampsBuffersOfAtLeast1024FramesWithoutGaps) {
    struct Case {
        std::filesystem::path file;
        int channels;
        AudioChannelLayoutTag tag;
    };
    // The codecs deliver very different frame sizes, which is what puts the 1024 minimum to the
    // test. A TrueHD frame at 48 kHz has 40 samples, so at least 26 of them (26 * 40 = 1040) must
    // be merged into one buffer, while an AAC frame has 1024 by itself. The pan filter copies the
    // mono tone into six channels, and "-strict -2" is needed because ffmpeg marks its TrueHD
    // encoder as experimental.
    const Case cases[] = {
        {tone("dec-aac.m4a", {"-c:a", "aac", "-ac", "2"}), 2, kAudioChannelLayoutTag_Stereo},
        {tone("dec-flac.flac", {"-c:a", "flac", "-ac", "1"}), 1, kAudioChannelLayoutTag_Mono},
        {tone("dec-mp3.mp3", {"-c:a", "libmp3lame", "-ac", "2"}), 2, kAudioChannelLayoutTag_Stereo},
        {tone("dec-eac3.mka", {"-af", "pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0", "-c:a", "eac3"}), 6,
         kAudioChannelLayoutTag_MPEG_5_1_A},
        {tone("dec-truehd.mka",
              {"-af", "pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0", "-c:a", "truehd", "-strict", "-2"}),
         6, kAudioChannelLayoutTag_MPEG_5_1_A},
    };
    for (const auto& c : cases) {
        auto source = open(c.file);
        AudioDecoder decoder;
        decoder.open(*source.demuxer->stream(source.index));
        const auto buffers = decodeAll(decoder, source);
        // Two buffers are the least for which the gap check below runs at all.
        ASSERT_GE(buffers.size(), 2u) << c.file;
        std::int64_t frames = 0;
        for (std::size_t i = 0; i < buffers.size(); ++i) {
            const auto& buffer = *buffers[i];
            // The last buffer is exempt from the minimum, since draining hands out whatever is
            // left.
            if (i + 1 < buffers.size()) {
                EXPECT_GE(buffer.numSamples(), 1024) << c.file;
            }
            const auto* description = buffer.formatDescription()->streamBasicDescription();
            ASSERT_TRUE(description);
            EXPECT_TRUE(description->isFloat32Interleaved());
            EXPECT_EQ(description->mChannelsPerFrame, static_cast<std::uint32_t>(c.channels)) << c.file;
            EXPECT_EQ(description->mSampleRate, 48000);
            EXPECT_EQ(buffer.formatDescription()->channelLayout()->mChannelLayoutTag, c.tag);
            // Interleaved Float32 takes 4 bytes per channel and frame: 1024 stereo frames make
            // 1024 * 4 * 2 = 8192 bytes.
            EXPECT_EQ(buffer.dataBuffer()->dataLength(),
                      static_cast<std::size_t>(buffer.numSamples()) * 4 * c.channels);
            if (i > 0) {
                // Each buffer starts exactly where the previous one ended.
                EXPECT_EQ(CMTimeCompare(buffer.presentationTimeStamp(), buffers[i - 1]->endPresentationTimeStamp()), 0)
                    << c.file << " buffer " << i;
            }
            frames += buffer.numSamples();
        }
        // 2 s are 96000 frames. The tolerance of 0.1 s (4800 frames) leaves room for the padding
        // that lossy encoders add at the ends.
        EXPECT_NEAR(static_cast<double>(frames) / 48000, 2.0, 0.1) << c.file;
    }
}

TEST(AudioDecoder, KeepsTheSevenChannelOrderOfCoreAudio) {
    // Each channel carries its own constant, 0.1 to 0.7, so a swapped pair shows up as two wrong
    // values. Float PCM is lossless, which allows the tight tolerance below.
    const auto file = MediaFixtures::make("dec-61back.wav", {"-f", "lavfi", "-i",
                                                             "aevalsrc=0.1|0.2|0.3|0.4|0.5|0.6|0.7:c=6.1(back):s=48000",
                                                             "-t", "0.5", "-c:a", "pcm_f32le"});
    auto source = open(file);
    AudioDecoder decoder;
    decoder.open(*source.demuxer->stream(source.index));
    const auto buffers = decodeAll(decoder, source);
    ASSERT_FALSE(buffers.empty());
    EXPECT_EQ(buffers[0]->formatDescription()->channelLayout()->mChannelLayoutTag, kAudioChannelLayoutTag_MPEG_6_1_A);
    float frame[7];
    // Picks frame 100: with 7 channels of 4 bytes it starts at byte 2800. The first buffer must
    // therefore hold at least 101 frames.
    std::memcpy(frame, buffers[0]->dataBuffer()->data() + 7 * 4 * 100, sizeof frame);
    for (int channel = 0; channel < 7; ++channel) EXPECT_NEAR(frame[channel], 0.1f * (channel + 1), 1e-6) << channel;
}

TEST(AudioDecoder, LearnsChannelsFromFramesAndRebuildsOnAFormatChange) {
    const auto stereo = stereo48kHz();
    const auto surround = surround44kHz();
    auto first = open(stereo);
    auto second = open(surround);
    std::vector<std::string> lines;
    const auto previous = EngineLog::handler();
    EngineLog::setHandler([&](const std::string& line) { lines.push_back(line); });

    // A reference to the demuxer's own stream, so that clearing the layout below is what
    // decoder.open() gets to see.
    AVStream& stream = *first.demuxer->stream(first.index);
    av_channel_layout_uninit(&stream.codecpar->ch_layout);  // the container says nothing about channels
    AudioDecoder decoder;
    decoder.open(stream);
    std::vector<CMSampleBufferRef> buffers;
    for (const auto& packet : first.packets) {
        for (auto& b : decoder.decode(*packet)) buffers.push_back(std::move(b));
    }
    ASSERT_FALSE(buffers.empty());
    EXPECT_EQ(buffers.back()->formatDescription()->streamBasicDescription()->mChannelsPerFrame, 2u);
    // Marks where output caused by the second file begins; buffers from this index on may still be
    // stereo.
    const std::size_t before = buffers.size();
    // The decoder is neither reopened nor flushed between the files. ADTS repeats the sample rate
    // and channel setup in the header of every frame, so the codec itself notices the new format.
    for (const auto& packet : second.packets) {
        for (auto& b : decoder.decode(*packet)) buffers.push_back(std::move(b));
    }
    for (auto& b : decoder.drain()) buffers.push_back(std::move(b));
    EngineLog::setHandler(previous);

    // Whatever stereo audio was pending goes out first, then 5.1 at 44.1 kHz, never mixed.
    ASSERT_GT(buffers.size(), before + 1);
    bool sawSurround = false;
    for (std::size_t i = before; i < buffers.size(); ++i) {
        const bool six = buffers[i]->formatDescription()->streamBasicDescription()->mChannelsPerFrame == 6;
        // Channel counts of 2, 6, 6 pass; 6 followed by 2 fails at the 2, because stereo may not
        // return once 5.1 has begun.
        EXPECT_TRUE(six || !sawSurround) << i;
        sawSurround = sawSurround || six;
    }
    const auto* last = buffers.back()->formatDescription()->streamBasicDescription();
    EXPECT_EQ(last->mChannelsPerFrame, 6u);
    EXPECT_EQ(last->mSampleRate, 44100);
    long changes = 0;
    for (const auto& line : lines) {
        // rfind() with position 0 can match at the very start or nowhere, so this is a prefix test
        // that adds 1 or 0.
        changes += line.rfind(
                       "[AudioDecoder] input format changed mid-stream (48000Hz/2ch/fmt=8 -> 44100Hz/6ch/fmt=8); "
                       "rebuilding resampler",
                       0) == 0;
    }
    // One line for the whole change, not one for each 44.1 kHz frame that follows it.
    EXPECT_EQ(changes, 1);
}

// The audio tap's decoder on the same change: the stereo 48 kHz sound, then 5.1 at 44.1 kHz, comes
// out as the tap's mono 48 kHz throughout, its resampler rebuilt once at the change.
TEST(AudioTapDecoder, RebuildsItsResamplerOnAFormatChange) {
    const auto stereo = stereo48kHz();
    const auto surround = surround44kHz();
    auto first = open(stereo);
    auto second = open(surround);
    std::vector<std::string> lines;
    const auto previous = EngineLog::handler();
    EngineLog::setHandler([&](const std::string& line) { lines.push_back(line); });
    AudioTapDecoder decoder(*first.demuxer->stream(first.index));
    std::vector<AudioTapChunk> chunks;
    for (const auto* source : {&first, &second}) {
        for (const auto& packet : source->packets) {
            // The lock covers both the direct use of the codec context and receiveChunks(), and is
            // released after each packet. flush() below is called without it.
            std::lock_guard guard(decoder.stateLock());
            // FFmpeg refuses a packet with EAGAIN while its output is full, and that would fail
            // here, so the chunks are fetched after every packet.
            ASSERT_GE(avcodec_send_packet(decoder.codecContext(), packet.get()), 0);
            for (auto& chunk : decoder.receiveChunks()) chunks.push_back(std::move(chunk));
        }
    }
    for (auto& chunk : decoder.flush()) chunks.push_back(std::move(chunk));
    EngineLog::setHandler(previous);

    double seconds = 0;
    for (const auto& chunk : chunks) {
        ASSERT_TRUE(chunk.buffer);
        EXPECT_EQ(chunk.buffer->format()->channelCount(), 1u);
        EXPECT_EQ(chunk.buffer->format()->sampleRate(), 48000);
        seconds += chunk.buffer->frameLength() / 48000.0;
    }
    // 2 s of stereo plus 1 s of 5.1. The 44100 input frames of the second file should come out as
    // about 48000.
    EXPECT_NEAR(seconds, 3.0, 0.1);
    long changes = 0;
    for (const auto& line : lines) {
        changes += line.rfind(
                       "[AudioTap] input format changed mid-stream (48000Hz/2ch/fmt=8 -> 44100Hz/6ch/fmt=8); "
                       "rebuilding resampler",
                       0) == 0;
    }
    EXPECT_EQ(changes, 1);
}

TEST(AudioDecoder, ReanchorsOnAJumpAndFlushUnanchors) {
    auto source = open(tone("dec-flac2.flac", {"-c:a", "flac", "-ac", "2"}));
    AudioDecoder decoder;
    AVStream& stream = *source.demuxer->stream(source.index);
    decoder.open(stream);
    // Packet timestamps count in the stream's time base. With 1/48000, for example, 200 ms become
    // 200 * 48000 / 1000 = 9600 ticks.
    const auto shift = av_rescale_q(200, AVRational{1, 1000}, stream.time_base);  // 0.2 s
    std::vector<CMSampleBufferRef> buffers;
    for (std::size_t i = 0; i < source.packets.size(); ++i) {
        AVPacket& packet = *source.packets[i];
        // Every packet of the second half moves by the same amount, so the timeline has a single
        // break, at the middle.
        if (i >= source.packets.size() / 2) packet.pts += shift;
        for (auto& b : decoder.decode(packet)) buffers.push_back(std::move(b));
    }
    std::size_t jumps = 0;
    for (std::size_t i = 1; i < buffers.size(); ++i) {
        const double gap = CMTimeGetSeconds(
            CMTimeSubtract(buffers[i]->presentationTimeStamp(), buffers[i - 1]->endPresentationTimeStamp()));
        // 0.15 s lies below the 0.2 s shift, so the break counts as a jump; any other pair of
        // buffers has to meet within a nanosecond.
        if (gap > 0.15) {
            ++jumps;
        } else {
            EXPECT_NEAR(gap, 0, 1e-9);
        }
    }
    EXPECT_EQ(jumps, 1u);
    // There was no drain before this, so samples may still be pending; flush() has to drop them
    // along with the anchor.
    decoder.flush();
    EXPECT_FALSE(decoder.clock().anchorPTS.isValid());
    EXPECT_EQ(decoder.pendingSampleCount(), 0);
    // After close(), decode() and drain() must return nothing rather than throw.
    decoder.close();
    EXPECT_TRUE(decoder.decode(*source.packets[0]).empty());
    EXPECT_TRUE(decoder.drain().empty());
}

TEST(AudioDecoder, OpenFailsWithItsTexts) {
    auto source = open(MediaFixtures::mp4MoovAtStart());
    AVStream& video = *source.demuxer->stream(0);
    AudioDecoder decoder;
    const AVCodecID saved = video.codecpar->codec_id;
    // No decoder is registered for this id, so open() has to throw. The parameters belong to the
    // demuxer's stream, hence the saved value that is put back at the end.
    video.codecpar->codec_id = AV_CODEC_ID_NONE;
    try {
        decoder.open(video);
        // Reached when open() returns normally.
        FAIL();
    } catch (const AudioDecoderError& error) {
        EXPECT_EQ(error.message(), "AudioDecoder: no decoder for the audio codec");
    }
    video.codecpar->codec_id = saved;
}

TEST(AudioDecoder, SurvivesTruncatedAndCorruptedPackets) {
    // The fixed seed gives the same damage on every run. The generator is shared by the files, so
    // adding or reordering files changes the damage done to later ones.
    std::mt19937 random(150);
    for (const auto& file :
         {tone("dec-aac.m4a", {"-c:a", "aac", "-ac", "2"}), tone("dec-flac.flac", {"-c:a", "flac", "-ac", "1"}),
          tone("dec-mp3.mp3", {"-c:a", "libmp3lame", "-ac", "2"}),
          tone("dec-eac3.mka", {"-af", "pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0", "-c:a", "eac3"}),
          tone("dec-truehd.mka",
               {"-af", "pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0", "-c:a", "truehd", "-strict", "-2"})}) {
        auto source = open(file);
        AudioDecoder decoder;
        decoder.open(*source.demuxer->stream(source.index));
        std::int64_t frames = 0;
        for (int round = 0; round < 600; ++round) {
            // Wraps around when a file has fewer than 600 packets: with 94 packets, round 94 takes
            // packet 0 again. The original stays untouched, so damage does not pile up over the
            // rounds.
            const AVPacket& original = *source.packets[static_cast<std::size_t>(round) % source.packets.size()];
            std::vector<std::uint8_t> bytes(original.data, original.data + original.size);
            // Every fourth round cuts the packet to a third, 300 bytes to 100; a packet of under 3
            // bytes becomes empty. The other rounds corrupt the bytes.
            if (round % 4 == 0) {
                bytes.resize(bytes.size() / 3);
            } else {
                bytes = varnu::testing::corruptBytes(std::move(bytes), random);
            }
            PacketHandle damaged = makePacket();
            // av_new_packet() adds the zeroed padding after the data that FFmpeg's decoders may
            // read past the end; a plain vector has none.
            av_new_packet(damaged.get(), static_cast<int>(bytes.size()));
            // The data pointer of an empty vector may be null, which memcpy does not allow even
            // for 0 bytes.
            if (!bytes.empty()) std::memcpy(damaged->data, bytes.data(), bytes.size());
            // Brings over timestamps, flags and side data, but not the payload or its size.
            av_packet_copy_props(damaged.get(), &original);
            for (const auto& buffer : decoder.decode(*damaged)) frames += buffer->numSamples();
            // Flushes after rounds 0, 150, 300 and 450, so decoding also has to resume from a
            // reset state.
            if (round % 150 == 0) decoder.flush();
        }
        // The result is ignored: after damaged input, draining just has to return without
        // throwing.
        decoder.drain();
        // Bounded output: never more audio than 600 packets can carry.
        EXPECT_LT(frames, 600 * 48000);
    }
}

}  // namespace
}  // namespace halvex
