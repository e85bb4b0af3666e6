// The audio tap: the monotonic filter's cases, the software route's PCM conversion (flags, refusal,
// mixdown, rate change), the controller's tear-down, segment decoding from memory (MPEG-TS and
// fragmented MP4, silence for bytes without audio), the loopback reader's steps and thread, and the
// remote-playlist reader on a VOD playlist with a missing segment and on fragmented-MP4 playlists.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>

#include "HalvexEngine/audio/AudioTapController.h"
#include "HalvexEngine/audio/AudioTapDecoder.h"
#include "HalvexEngine/audio/AudioTapHLSReader.h"
#include "HalvexEngine/audio/AudioTapPCMConverter.h"
#include "HalvexEngine/audio/LoopbackAudioReader.h"
#include "HalvexEngine/log/EngineLog.h"
#include "Platform/Concurrency/BlockingWait.h"
#include "Platform/Concurrency/ManualClock.h"
#include "tests/support/core/ByteCorruption.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/media/MediaFixtures.h"

namespace halvex {
namespace {

using namespace platform;
using varnu::testing::MediaFixtures;
using Bytes = std::vector<std::uint8_t>;

// Each sample holds its own index plus the given start value, so the first sample of a trimmed
// buffer tells how many frames were cut from its head. Setting the frame length marks the written
// frames as valid.
std::shared_ptr<AVAudioPCMBuffer> tapBuffer(AVAudioFrameCount frames, float first = 0) {
    auto buffer = std::make_shared<AVAudioPCMBuffer>(audioTapFormat(), frames);
    for (AVAudioFrameCount i = 0; i < frames; ++i) buffer->floatChannelData(0)[i] = first + static_cast<float>(i);
    buffer->setFrameLength(frames);
    return buffer;
}

// What the sink saw of one buffer, copied out at delivery. The first sample shows where a trimmed
// buffer begins in its source ramp.
struct Delivered {
    AVAudioFrameCount frames;
    float firstSample;
    bool discontinuity;
    double time;
};

TEST(AudioTapMonotonicFilter, TrimsDropsAndFlagsOverlaps) {
    std::vector<Delivered> out;
    // The sink must be called before admit returns, because the test counts deliveries right after
    // each call.
    AudioTapMonotonicFilter filter([&](const std::shared_ptr<AVAudioPCMBuffer>& buffer, bool flag, double time) {
        out.push_back({buffer->frameLength(), buffer->floatChannelData(0)[0], flag, time});
    });
    // At 48 kHz 4,800 frames last 0.1 s, which puts the filter's end at 10.1.
    filter.admit(tapBuffer(4800), false, 10.0);  // [10, 10.1)
    filter.admit(tapBuffer(4800), false, 10.0);  // the same start: covered, dropped
    ASSERT_EQ(out.size(), 1u);
    // 24,000 frames cover [10, 10.5). The part before 10.1 was already delivered, which leaves
    // 19,200 frames and moves the end to 10.5.
    filter.admit(tapBuffer(24000), false, 10.0);  // 0.1 s overlap: 4,800 frames cut, the rest at 10.1
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1].frames, 19200u);
    // The ramp starts at 0, so a first sample of 4800 proves that the cut came off the head and
    // not the tail.
    EXPECT_EQ(out[1].firstSample, 4800.0f);
    EXPECT_FALSE(out[1].discontinuity);
    EXPECT_DOUBLE_EQ(out[1].time, 10.1);
    // The start lies exactly one second before the end at 10.5. Handled as an overlap, [9.5, 9.6)
    // would be wholly covered and dropped; as a jump back it passes whole and resets the end to
    // 9.6.
    filter.admit(tapBuffer(4800), false, 9.5);  // a second back: whole, flagged
    ASSERT_EQ(out.size(), 3u);
    EXPECT_TRUE(out[2].discontinuity);
    EXPECT_EQ(out[2].frames, 4800u);
    // 12.6 is three seconds past the new end of 9.6. The filter lets a forward gap through with
    // the caller's own flag, here false.
    filter.admit(tapBuffer(4800), false, 12.6);  // three seconds ahead: whole, not flagged
    ASSERT_EQ(out.size(), 4u);
    EXPECT_FALSE(out[3].discontinuity);
    // The end follows the last delivered buffer, 12.6 plus 0.1 s, and not the highest time seen
    // before the jump back.
    EXPECT_NEAR(*filter.lastEnd(), 12.7, 1e-9);
}

// Builds a ready sample buffer of constant 0.5 samples. With float32 off only the format
// description changes to packed 16-bit integers; the payload is still cut from float bytes, so it
// suits tests of refusal and not of sample values.
CMSampleBufferRef pcm(int channels, double rate, std::int64_t frames, double seconds, bool float32 = true) {
    AudioStreamBasicDescription description = AudioStreamBasicDescription::float32Interleaved(rate, channels);
    if (!float32) {
        // Signed integer (4) and packed (8) make 12, the flags value that the expected refusal
        // line prints.
        description.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
        description.mBitsPerChannel = 16;
        // PCM has one frame per packet, so both sizes are equal: 4 bytes for 16-bit stereo.
        description.mBytesPerFrame = description.mBytesPerPacket = 2 * channels;
    }
    CMFormatDescriptionRef format;
    CMAudioFormatDescriptionCreate(description, nullptr, {}, {}, format);
    std::vector<float> samples(static_cast<std::size_t>(frames * channels), 0.5f);
    // The byte count comes from the description, not from the float vector. For 480 frames of
    // 16-bit stereo it takes 1,920 of the 3,840 bytes, so the range stays inside the vector in
    // both formats.
    std::vector<std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(samples.data()),
                                    reinterpret_cast<const std::uint8_t*>(samples.data()) +
                                        static_cast<std::size_t>(frames) * description.mBytesPerFrame);
    CMBlockBufferRef block;
    CMBlockBufferCreateWithMemoryBlock(std::move(bytes), block);
    CMSampleTimingInfo timing;
    // The single timing entry gives the duration of one frame, 1/rate, and applies to the whole
    // run of samples; the buffer's length follows from the frame count.
    timing.duration = CMTimeMake(1, static_cast<std::int32_t>(rate));
    // A 90 kHz timescale holds the times used here exactly: 1.1 s is 99,000 ticks.
    timing.presentationTimeStamp = CMTimeMakeWithSeconds(seconds, 90000);
    CMSampleBufferRef buffer;
    CMSampleBufferCreate(block, true, format, frames, {timing}, {}, buffer);
    return buffer;
}

// One converter serves the whole test, because the expected continuation time, the input format
// and the once-only refusal line are states it carries from call to call.
TEST(AudioTapPCMConverter, ConvertsToMono48kAndFlagsDiscontinuities) {
    std::vector<std::string> lines;
    const auto previous = EngineLog::handler();
    // The handler writes to a local vector by reference, so it has to be replaced before that
    // vector goes away.
    EngineLog::setHandler([&](const std::string& line) { lines.push_back(line); });
    AudioTapPCMConverter converter;
    // 4,800 frames at 48 kHz need no rate change, only the mixdown from six channels to one. The
    // tolerance of 64 frames is about 1.3 ms.
    auto first = converter.convert(*pcm(6, 48000, 4800, 1.0));
    ASSERT_EQ(first.size(), 1u);
    EXPECT_TRUE(first[0].discontinuity);  // the first buffer always is
    EXPECT_EQ(first[0].buffer->format()->channelCount(), 1u);
    EXPECT_NEAR(first[0].buffer->frameLength(), 4800, 64);
    // The first buffer ran from 1.0 for 0.1 s, so a start at 1.1 continues it exactly.
    EXPECT_FALSE(converter.convert(*pcm(6, 48000, 4800, 1.1))[0].discontinuity);
    EXPECT_TRUE(converter.convert(*pcm(6, 48000, 4800, 2.0))[0].discontinuity);  // 0.8 s past the continuation
    // A new format rebuilds the converter: 44.1 kHz stereo comes out at 48 kHz.
    auto stereo = converter.convert(*pcm(2, 44100, 4410, 3.0));
    // 4,410 frames at 44.1 kHz last 0.1 s, which is 4,800 frames at the output rate.
    ASSERT_EQ(stereo.size(), 1u);
    EXPECT_NEAR(stereo[0].buffer->frameLength(), 4800, 64);
    // Integer PCM is refused, logged once.
    EXPECT_TRUE(converter.convert(*pcm(2, 48000, 480, 4.0, false)).empty());
    // A second buffer in the same refused format again gives no output, but must not add a second
    // log line.
    EXPECT_TRUE(converter.convert(*pcm(2, 48000, 480, 4.1, false)).empty());
    EngineLog::setHandler(previous);
    long refusals = 0;
    for (const auto& line : lines) {
        // Searching backwards from position 0 can match only at the start of the line, so this is
        // a prefix test. Each match adds one, and text after the prefix doesn't matter.
        refusals += line.rfind(
                        "[AudioTap] SW sink cannot convert input, tap stays silent: not packed interleaved Float32 "
                        "(2ch, 16bit, flags 12)",
                        0) == 0;
    }
    EXPECT_EQ(refusals, 1);
}

TEST(AudioTapPCMConverter, FoldsChannelsByAveraging) {
    // The source is interleaved: both channels lie in one buffer, left and right in turn, which is
    // why all eight samples are written through channel pointer 0.
    auto source = AVAudioFormat::make(AVAudioCommonFormat::pcmFormatFloat32, 48000, 2, true);
    AVAudioPCMBuffer stereo(source, 4);
    // The four frames are (1, 0), (0.5, 0.5), (-1, 1) and (0.25, 0.75); their averages are 0.5,
    // 0.5, 0 and 0.5.
    const float samples[] = {1, 0, 0.5f, 0.5f, -1, 1, 0.25f, 0.75f};
    std::copy(std::begin(samples), std::end(samples), stereo.floatChannelData(0));
    stereo.setFrameLength(4);
    AVAudioPCMBuffer mono(AVAudioFormat::make(AVAudioCommonFormat::pcmFormatFloat32, 48000, 1, true), 4);
    AudioTapPCMConverter::foldChannels(stereo, mono);
    // The test sets no length on the mono buffer, so the 4 must come from the fold itself.
    ASSERT_EQ(mono.frameLength(), 4u);
    EXPECT_FLOAT_EQ(mono.floatChannelData(0)[0], 0.5f);
    // Opposite samples cancel to 0. Taking just the left channel would give -1 here, and a sum
    // without halving would give 1 in frames 0 and 3.
    EXPECT_FLOAT_EQ(mono.floatChannelData(0)[2], 0.0f);
    EXPECT_FLOAT_EQ(mono.floatChannelData(0)[3], 0.5f);
}

TEST(AudioTapController, TearsDownOnce) {
    // The stream is bound beside its continuation, so it stays in scope for as long as the
    // controller delivers to it.
    auto [stream, continuation] = AudioTapController::Stream::makeStream(
        BufferingPolicy::bufferingNewest(AudioTapController::bufferLimit));
    int stops = 0;
    AudioTapController controller;
    controller.continuation = continuation;
    controller.stopReader = [&] { ++stops; };
    // Delivery is static and takes the continuation as an argument, so it runs without going
    // through the controller's own state.
    AudioTapController::deliver(continuation, tapBuffer(10), true, 1.0);
    controller.tearDown();
    // The second call must find the controller already torn down: the reader is stopped once and
    // the continuation is let go.
    controller.tearDown();
    EXPECT_EQ(stops, 1);
    EXPECT_TRUE(controller.torndown);
    EXPECT_FALSE(controller.continuation);
}

// Binary mode keeps the bytes unchanged. A path that can't be opened gives an empty vector and no
// error, so a bad fixture shows up later as a decode without chunks.
Bytes readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Makes a 440 Hz stereo AAC tone in MPEG-TS at 44.1 kHz, so decoding it to the tap format also
// needs a rate change. Tests that share a file name also pass the same length.
std::filesystem::path tsSegment(const std::string& name, double seconds) {
    return MediaFixtures::make(name, {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-t",
                                      std::to_string(seconds), "-c:a", "aac", "-ac", "2", "-f", "mpegts"});
}

// A fragmented MP4 audio file split at its top-level boxes: the init section (everything before the
// first moof), then one media segment per moof.
std::vector<Bytes> fragmentedAudioParts() {
    // The fragment duration is in microseconds, so the 2 s tone is cut about every 0.5 s. The
    // empty moov keeps samples out of the init section, and offsets based on each moof let a
    // fragment be decoded apart from the ones before it.
    const Bytes fragmented = readAll(
        MediaFixtures::make("tap-fragmented.mp4",
                            {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", "2", "-c:a", "aac",
                             "-movflags", "frag_keyframe+empty_moov+default_base_moof", "-frag_duration", "500000"}));
    std::vector<std::size_t> moofs;
    // Walks the top-level boxes by their 8-byte headers, a size and a type of 4 bytes each. The
    // loop condition keeps the header reads inside the file.
    for (std::size_t at = 0; at + 8 <= fragmented.size();) {
        // The size is big-endian. The first byte is widened before the shift, since from 0x80 on,
        // shifting it by 24 as an int would reach the sign bit.
        const std::size_t size = (std::size_t{fragmented[at]} << 24) | (fragmented[at + 1] << 16) |
                                 (fragmented[at + 2] << 8) | fragmented[at + 3];
        if (std::string(fragmented.begin() + static_cast<long>(at) + 4,
                        fragmented.begin() + static_cast<long>(at) + 8) == "moof") {
            moofs.push_back(at);
        }
        // A size below 8 can't cover its own header: 0 means up to the end of the file and 1
        // announces a 64-bit size. Without the break a size of 0 would keep the walk on the same
        // box for good.
        if (size < 8) break;
        at += size;
    }
    std::vector<Bytes> parts;
    // Without a moof the result is empty, which the callers' checks on the number of parts turn
    // into a test failure.
    if (moofs.empty()) return parts;
    parts.emplace_back(fragmented.begin(), fragmented.begin() + static_cast<long>(moofs[0]));
    for (std::size_t i = 0; i < moofs.size(); ++i) {
        // A part runs up to the next moof and so includes its mdat; the last one runs to the end
        // of the file. With moofs at 800 and 9000 the parts are [0, 800), [800, 9000) and [9000,
        // end).
        const std::size_t end = i + 1 < moofs.size() ? moofs[i + 1] : fragmented.size();
        parts.emplace_back(fragmented.begin() + static_cast<long>(moofs[i]),
                           fragmented.begin() + static_cast<long>(end));
    }
    return parts;
}

TEST(AudioTapSegmentDecoder, DecodesSegmentsFromMemoryIntoChunks) {
    const auto chunks = AudioTapSegmentDecoder::decode(readAll(tsSegment("tap-quarter.ts", 0.25)));
    // 0.25 s is 12,000 frames at 48 kHz, more than two chunks of 4,800, so there is at least one
    // full chunk and a remainder.
    ASSERT_GE(chunks.size(), 2u);
    EXPECT_GE(chunks.front().buffer->frameLength(), 4800u);
    EXPECT_LT(chunks.back().buffer->frameLength(), 4800u);  // the flush delivers the remainder
    std::size_t frames = 0;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        frames += chunks[i].buffer->frameLength();
        EXPECT_TRUE(chunks[i].buffer->format()->isStandard());
        if (i > 0) {
            // Chunks must join without gap or overlap: a chunk of 4,800 frames puts the next one
            // 0.1 s later.
            EXPECT_NEAR(chunks[i].ptsSeconds,
                        chunks[i - 1].ptsSeconds + chunks[i - 1].buffer->frameLength() / audioTapSampleRate, 1e-9);
        }
    }
    // The tolerance leaves room for the encoder's padding to whole AAC frames of 1,024 samples,
    // about 23 ms each at 44.1 kHz.
    EXPECT_NEAR(frames / audioTapSampleRate, 0.25, 0.05);

    // A stream with video alone and bytes of no known container both give an empty result, not an
    // exception.
    EXPECT_TRUE(AudioTapSegmentDecoder::decode(readAll(MediaFixtures::h264TransportStream())).empty());
    EXPECT_TRUE(AudioTapSegmentDecoder::decode(Bytes(5000, 0x42)).empty());

    // A fragmented MP4 audio segment with its init segment.
    const auto parts = fragmentedAudioParts();
    ASSERT_GE(parts.size(), 3u);
    const Bytes& init = parts[0];
    // Index 0 is the init section, so index 2 is the second fragment. It starts near 0.5 s, and a
    // decoder that counted from zero would fall below the 0.3 checked further down.
    const Bytes& media = parts[2];
    const auto fromFragment = AudioTapSegmentDecoder::decode(init, media);
    ASSERT_FALSE(fromFragment.empty());
    EXPECT_GT(fromFragment.front().ptsSeconds, 0.3);  // the second fragment's own time
}

// The segments come from the stream's origin: every cut at spaced places and deterministic damage
// of real ones (a transport-stream segment, a fragmented MP4 init section and a media segment behind
// it) decode to sound chunks or to none, and never throw or crash.
TEST(AudioTapSegmentDecoder, DamagedSegmentsGiveSoundChunksOrNone) {
    const Bytes ts = readAll(tsSegment("tap-quarter.ts", 0.25));
    const auto parts = fragmentedAudioParts();
    ASSERT_GE(parts.size(), 3u);
    const Bytes& init = parts[0];
    const Bytes& media = parts[2];
    // Pairs a sample to damage with a decode call that supplies the undamaged other half, so a
    // failure points at the damaged part.
    struct Case {
        const char* name;
        Bytes sample;
        std::function<std::vector<AudioTapChunk>(const Bytes&)> decode;
    };
    const std::vector<Case> cases = {
        {"a transport-stream segment", ts, [](const Bytes& b) { return AudioTapSegmentDecoder::decode(b); }},
        {"the init section of a fragmented segment", init,
         [&](const Bytes& b) { return AudioTapSegmentDecoder::decode(b, media); }},
        {"a fragmented media segment", media, [&](const Bytes& b) { return AudioTapSegmentDecoder::decode(init, b); }},
    };
    // The fixed seed gives the same random sequence on each run, so a failing case number can be
    // reproduced.
    std::mt19937 random(20270104);
    for (const auto& c : cases) {
        // The intact sample has to decode first; otherwise a decoder that returns nothing at all
        // would pass every damaged case.
        ASSERT_FALSE(c.decode(c.sample).empty()) << c.name;
        std::vector<Bytes> damaged;
        // Spaces the cuts at 1/48 of the sample, starting with the empty input. For 10,000 bytes
        // the step is 208, which gives 49 cuts. The minimum of 1 keeps the loop moving for samples
        // under 48 bytes.
        for (std::size_t cut = 0; cut < c.sample.size(); cut += std::max<std::size_t>(1, c.sample.size() / 48)) {
            damaged.emplace_back(c.sample.begin(), c.sample.begin() + static_cast<std::ptrdiff_t>(cut));
        }
        for (int round = 0; round < 150; ++round) damaged.push_back(varnu::testing::corruptBytes(c.sample, random));
        for (std::size_t i = 0; i < damaged.size(); ++i) {
            std::vector<AudioTapChunk> chunks;
            // The number in the message is the position in the damaged list: the cuts come first,
            // then the 150 corrupted copies.
            ASSERT_NO_THROW(chunks = c.decode(damaged[i])) << c.name << " #" << i;
            for (const auto& chunk : chunks) {
                ASSERT_TRUE(chunk.buffer) << c.name << " #" << i;
                EXPECT_GT(chunk.buffer->frameLength(), 0u) << c.name << " #" << i;
                EXPECT_TRUE(std::isfinite(chunk.ptsSeconds)) << c.name << " #" << i;
            }
        }
    }
}

TEST(LoopbackAudioReader, StepsThroughStoredSegmentsAndSkipsEvictedOnes) {
    const Bytes segment = readAll(tsSegment("tap-half.ts", 0.5));
    std::vector<AudioTapBuffer> emitted;
    std::vector<std::string> lines;
    const auto previous = EngineLog::handler();
    EngineLog::setHandler([&](const std::string& line) { lines.push_back(line); });
    // The callbacks read these two by reference. Index 2 is absent although 5 is the highest
    // stored, which is how an evicted segment differs from one not produced yet.
    int highest = 5;
    std::set<int> missing{2};
    LoopbackAudioReader::Dependencies deps;
    deps.playhead = [] { return 0.0; };
    // The shift is added to the time on the segments' axis, so the first buffer, at 0 there, must
    // be emitted at source time 100.
    deps.shiftSeconds = [] { return 100.0; };
    deps.anchorIndex = [](double) { return 0; };
    deps.initData = [](int) { return Bytes{1}; };
    deps.segmentData = [&](int index) -> std::optional<Bytes> {
        // An index past the highest and an evicted one give the same empty answer; the reader can
        // tell them apart only by asking for the highest stored index.
        if (index > highest || missing.count(index)) return std::nullopt;
        return segment;
    };
    deps.highestStoredIndex = [&] { return highest; };
    deps.decodeSegment = [&](const Bytes&, const Bytes& media) {
        // Each stored segment continues the previous one on the segments' axis.
        static int calls = 0;
        auto chunks = AudioTapSegmentDecoder::decode(media);
        // The count is of decoded segments, not of indices: segment 0 gets 0.0, segment 1 gets 0.5
        // and segment 3, the third to be decoded, gets 1.0.
        const double offset = 0.5 * calls++;
        for (auto& chunk : chunks) chunk.ptsSeconds = chunk.ptsSeconds - chunks.front().ptsSeconds + offset;
        return chunks;
    };
    deps.emit = [&](const AudioTapBuffer& buffer) { emitted.push_back(buffer); };
    auto reader = std::make_shared<LoopbackAudioReader>(deps);
    EXPECT_TRUE(reader->step());  // segment 0
    ASSERT_FALSE(emitted.empty());
    EXPECT_TRUE(emitted.front().discontinuity);
    EXPECT_DOUBLE_EQ(emitted.front().sourceTime, 100.0);
    // The size before a step is the index of the first buffer that the step emits, which is where
    // a discontinuity flag would sit.
    const std::size_t afterFirst = emitted.size();
    EXPECT_TRUE(reader->step());  // segment 1 continues
    EXPECT_FALSE(emitted[afterFirst].discontinuity);
    // Segment 2 should be stored but is not: skipped on the third miss, with one line.
    EXPECT_FALSE(reader->step());
    EXPECT_FALSE(reader->step());
    // The third miss gives the segment up but still reports no progress; the next segment is read
    // by the following call.
    EXPECT_FALSE(reader->step());
    const std::size_t beforeThird = emitted.size();
    EXPECT_TRUE(reader->step());  // segment 3, flagged
    EngineLog::setHandler(previous);
    ASSERT_GT(emitted.size(), beforeThird);
    EXPECT_TRUE(emitted[beforeThird].discontinuity);
    // Three misses make one line, written for the skip and not for each attempt.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "[AudioTap] seg2 evicted, skipping"), 1);

    // On its thread, stop() wakes the waiting reader and the thread ends. The thread holds the
    // reader only weakly, so it may still be in a step when the last reference goes (and then
    // ends on its own): its dependencies hold nothing of this test's frame.
    LoopbackAudioReader::Dependencies idle;
    idle.playhead = [] { return 0.0; };
    idle.anchorIndex = [](double) { return 0; };
    idle.initData = [](int) { return Bytes{1}; };
    idle.segmentData = [](int) -> std::optional<Bytes> { return std::nullopt; };  // nothing produced
    // With -1 nothing counts as stored, so a miss means waiting for the producer and not an
    // eviction.
    idle.highestStoredIndex = [] { return -1; };
    idle.decodeSegment = [](const Bytes&, const Bytes&) { return std::vector<AudioTapChunk>{}; };
    idle.emit = [](const AudioTapBuffer&) {};
    auto threaded = std::make_shared<LoopbackAudioReader>(idle);
    threaded->start();
    threaded->stop();
    threaded.reset();
}

TEST(AudioTapHLSReader, ChoosesTheAudioRenditionAndTheSegmentForATime) {
    // The default rendition is listed second, so picking the first one of the group would return
    // a1.m3u8 and fail.
    const auto master = HLSPlaylist::parse(
        "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"a\",URI=\"a1.m3u8\"\n"
        "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"b\",DEFAULT=YES,URI=\"a2.m3u8\"\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=900000,AUDIO=\"aud\"\nhigh.m3u8\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=300000,AUDIO=\"aud\"\nlow.m3u8\n");
    EXPECT_EQ(AudioTapHLSReader::audioPlaylistURI(master), "a2.m3u8");
    const auto media = HLSPlaylist::parse("#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\ns0.ts\n#EXT-X-ENDLIST\n");
    // A media playlist has no renditions to choose from, so the answer is empty.
    EXPECT_EQ(AudioTapHLSReader::audioPlaylistURI(media), std::nullopt);
    // The segments start at 0, 2 and 4. A time on a border belongs to the later segment, and times
    // before the start or past the end are clamped to the first or last.
    const std::vector<double> durations{2, 2, 2};
    EXPECT_EQ(AudioTapHLSReader::segmentIndex(-1, durations), 0u);
    EXPECT_EQ(AudioTapHLSReader::segmentIndex(2.0, durations), 1u);
    EXPECT_EQ(AudioTapHLSReader::segmentIndex(99, durations), 2u);
    // An empty list also gives 0, which is no valid index there, so a caller has to check the list
    // itself.
    EXPECT_EQ(AudioTapHLSReader::segmentIndex(1, {}), 0u);
}

TEST(AudioTapHLSFetcher, SendsTheLoadHeadersToTheSourceOriginOnly) {
    // The origin is scheme, host and port together. The four requests below match it on another
    // path, then differ from it in host, in scheme and in port, where a missing port means 443 and
    // not 8920.
    AudioTapHLSFetcher fetcher(nullptr, {{"X-Emby-Token", "secret"}},
                               *URL::parse("https://media.example:8920/a/master.m3u8"));
    EXPECT_EQ(fetcher.headersFor(*URL::parse("https://media.example:8920/a/seg1.ts")).size(), 1u);
    EXPECT_TRUE(fetcher.headersFor(*URL::parse("https://cdn.example/seg1.ts")).empty());
    EXPECT_TRUE(fetcher.headersFor(*URL::parse("http://media.example:8920/a/key.bin")).empty());
    EXPECT_TRUE(fetcher.headersFor(*URL::parse("https://media.example/a/key.bin")).empty());
}

TEST(AudioTapHLSReader, FollowsAVODPlaylistAndSkipsAMissingSegment) {
    // The same bytes answer for three of the four segments, so the decoded timestamps repeat and
    // the expected source times can come only from the playlist's durations.
    const Bytes segment = readAll(tsSegment("tap-two.ts", 2.0));
    const auto playlist = *HLSPlaylist::parse(
                               "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\ns0.ts\n#EXTINF:2,\ns1.ts\n"
                               "#EXTINF:2,\ns2.ts\n#EXTINF:2,\ns3.ts\n#EXT-X-ENDLIST\n")
                               .media();
    ManualClock clock;
    std::vector<AudioTapBuffer> emitted;
    std::vector<std::string> fetched;
    // Declared ahead of the dependencies because the emit callback has to stop the reader; it is
    // filled in before the run starts. The callback refers to this variable and owns no share in
    // the reader.
    std::shared_ptr<AudioTapHLSReader> reader;
    AudioTapHLSReader::Dependencies deps;
    deps.playhead = [] { return 0.5; };
    deps.mediaURL = *URL::parse("https://origin.invalid/audio.m3u8");
    deps.fetchPlaylist = [playlist](URL) -> Task<HLSMediaPlaylist> { co_return playlist; };
    // The coroutine takes its arguments by value, so they live in its frame and outlast the
    // caller's expression.
    deps.fetchSegment = [&](std::string uri, std::optional<HLSSegmentCrypt>) -> Task<Bytes> {
        fetched.push_back(uri);
        if (uri == "s1.ts") co_return Bytes{};  // answered 404
        co_return segment;
    };
    deps.decodeSegment = [](const Bytes& bytes) { return AudioTapSegmentDecoder::decode(bytes); };
    deps.emit = [&](const AudioTapBuffer& buffer) {
        emitted.push_back(buffer);
        // 6.0 is the start of s3, after three segments of 2 s, so the run ends once the last
        // segment has begun to come out.
        if (buffer.sourceTime >= 6.0) reader->stop();
    };
    deps.clock = &clock;
    reader = std::make_shared<AudioTapHLSReader>(deps);
    BlockingWaitOptions options;
    options.timeLimit = std::chrono::seconds(30);
    // The manual clock moves only here, 50 ms at a time. Without it a reader sleeping on the clock
    // would not wake before the time limit.
    options.whileWaiting = [&] { clock.advance(std::chrono::milliseconds(50)); };
    blockingWait(reader->run(), options);
    // The missing segment is asked for once and not retried, and the order stays that of the
    // playlist.
    EXPECT_EQ(fetched, (std::vector<std::string>{"s0.ts", "s1.ts", "s2.ts", "s3.ts"}));
    ASSERT_FALSE(emitted.empty());
    EXPECT_TRUE(emitted.front().discontinuity);
    EXPECT_DOUBLE_EQ(emitted.front().sourceTime, 0.0);  // the start of the segment holding the playhead
    // s2 starts at its playlist time after the skipped s1, flagged; s3 continues it.
    auto s2 = std::find_if(emitted.begin(), emitted.end(), [](const auto& b) { return b.sourceTime >= 4.0; });
    ASSERT_NE(s2, emitted.end());
    EXPECT_TRUE(s2->discontinuity);
    // s0 and s1 count 2 s each although s1 gave no audio, so the skip leaves a gap in time and
    // doesn't pull s2 forward.
    EXPECT_DOUBLE_EQ(s2->sourceTime, 4.0);
    EXPECT_FALSE(emitted.back().discontinuity);
}

// A remote playlist of fragmented-MP4 segments (with an init section): each segment is decoded on
// its own, yields no audio and is skipped; the reader says so once, not per segment, VOD or live.
TEST(AudioTapHLSReader, SaysOnceThatFragmentedMP4SegmentsYieldNoAudio) {
    const auto parts = fragmentedAudioParts();
    // The init section and at least three fragments, so the playlist still has a segment left when
    // the reader is stopped at the second.
    ASSERT_GE(parts.size(), 4u);
    for (const bool vod : {true, false}) {
        SCOPED_TRACE(vod ? "VOD" : "live");
        std::string text = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXT-X-MAP:URI=\"init.mp4\"\n";
        // The number in each URI is the fragment's index in the parts list, which the fetch
        // callback reads back. Index 0, the init section, is named only in the map tag.
        for (std::size_t i = 1; i < parts.size(); ++i) text += "#EXTINF:0.5,\nf" + std::to_string(i) + ".m4s\n";
        // Without the end tag the playlist counts as live.
        if (vod) text += "#EXT-X-ENDLIST\n";
        const auto playlist = *HLSPlaylist::parse(text).media();
        ASSERT_TRUE(playlist.hasMap);
        // Each pass has its own lines and its own reader, and both expect the message, so it is
        // logged once per reader and not once per process.
        std::vector<std::string> lines;
        const auto previous = EngineLog::handler();
        EngineLog::setHandler([&](const std::string& line) { lines.push_back(line); });
        ManualClock clock;
        std::size_t fetches = 0;
        std::size_t emitted = 0;
        std::shared_ptr<AudioTapHLSReader> reader;
        AudioTapHLSReader::Dependencies deps;
        deps.playhead = [] { return 0.0; };
        deps.mediaURL = *URL::parse("https://origin.invalid/audio.m3u8");
        deps.fetchPlaylist = [playlist](URL) -> Task<HLSMediaPlaylist> { co_return playlist; };
        deps.fetchSegment = [&](std::string uri, std::optional<HLSSegmentCrypt>) -> Task<Bytes> {
            // For f2.m4s the conversion starts behind the letter and stops at the dot, giving 2. A
            // request for init.mp4 would throw here, as no digit follows its first letter.
            const auto index = static_cast<std::size_t>(std::stoul(uri.substr(1)));
            // Two fetches are the least that can show the message isn't repeated. The second
            // segment is still returned after the stop, and the count checked below shows that no
            // third one is asked for.
            if (++fetches == 2) reader->stop();  // two segments decoded to nothing
            co_return parts[index];
        };
        deps.decodeSegment = [](const Bytes& bytes) { return AudioTapSegmentDecoder::decode(bytes); };
        deps.emit = [&](const AudioTapBuffer&) { ++emitted; };
        deps.clock = &clock;
        reader = std::make_shared<AudioTapHLSReader>(deps);
        BlockingWaitOptions options;
        options.timeLimit = std::chrono::seconds(30);
        options.whileWaiting = [&] { clock.advance(std::chrono::milliseconds(50)); };
        blockingWait(reader->run(), options);
        EngineLog::setHandler(previous);
        EXPECT_EQ(fetches, 2u);
        EXPECT_EQ(emitted, 0u);
        EXPECT_EQ(std::count(lines.begin(), lines.end(),
                             "[AudioTap] remote playlist is fragmented MP4 (EXT-X-MAP): its segments are decoded "
                             "without their init section and yield no audio; skipping them (logged once)"),
                  1);
    }
}

}  // namespace
}  // namespace halvex
