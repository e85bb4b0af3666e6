// Line-21 captions through the tap: pop-on captions from a caption stream and from A53 data (in
// decode order on the remux route, in presentation order on the software route), the cue rules
// (provisional 12 s end, erase, reopen within 0.1 s, lower-bound order, 180 s pruning), resets by
// seeks and by backward jumps, the synthetic track, the reorder overflow line, hostile cc_data,
// and ingest from a producer thread while the main executor publishes.
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "HalvexEngine/subtitles/session/ClosedCaptionTap.h"
#include "HalvexEngine/subtitles/session/SubtitleSession.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "tests/HalvexEngine/subtitles/session/FakeSubtitleSessionHost.h"
#include "tests/support/core/ByteCorruption.h"
#include "tests/support/engine/EngineLogCapture.h"
#include "tests/support/media/MediaFixtures.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace halvex {
namespace closed_caption_tap_tests {
namespace {

using testing::FakeSubtitleSessionHost;

std::uint8_t odd(std::uint8_t byte) {
    byte &= 0x7F;
    return __builtin_parity(byte) ? byte : static_cast<std::uint8_t>(byte | 0x80);
}

// cc_data constructs (valid, field 1) carrying the byte pairs.
std::vector<std::uint8_t> ccData(const std::vector<std::pair<std::uint8_t, std::uint8_t>>& pairs) {
    // Each pair becomes three bytes: 0x14, 0x20 is written as FC 94 20.
    std::vector<std::uint8_t> out;
    for (auto [a, b] : pairs) {
        out.push_back(0xFC);
        out.push_back(odd(a));
        out.push_back(odd(b));
    }
    return out;
}

// Goes through the engine's own parser, so the A53 tests feed the tap what a real picture's data
// would give.
std::vector<CCDataParser::CCTriplet> triplets(const std::vector<std::pair<std::uint8_t, std::uint8_t>>& pairs) {
    const auto bytes = ccData(pairs);
    return CCDataParser::parse(bytes.data(), bytes.size());
}

// A pop-on caption: load, write the text, swap it on screen.
std::vector<std::pair<std::uint8_t, std::uint8_t>> popOn(const std::string& text) {
    // Text travels two characters to a pair, and an odd last character is filled up with 0x00.
    // "HELLO" gives two opening pairs, three text pairs and the swap, six in all. Nothing shows
    // before the swap, so a caption's time is that of its last pair.
    std::vector<std::pair<std::uint8_t, std::uint8_t>> pairs = {{0x14, 0x20}, {0x14, 0x70}};
    for (std::size_t i = 0; i < text.size(); i += 2) {
        pairs.emplace_back(static_cast<std::uint8_t>(text[i]),
                           i + 1 < text.size() ? static_cast<std::uint8_t>(text[i + 1]) : 0x00);
    }
    pairs.emplace_back(0x14, 0x2F);
    return pairs;
}
// Clears the screen without bringing up another caption, which ends the current cue.
const std::vector<std::pair<std::uint8_t, std::uint8_t>> eraseDisplayed = {{0x14, 0x2C}};

// Gives each test a session with one caption track and a capture of the engine's log. Captions
// enter through a tap, and the session's list is updated on the main executor, so tests drain that
// before they look.
class ClosedCaptionTapTest : public ::testing::Test {
protected:
    // The track must be listed before the tap is armed: arming picks its source from the list and
    // turns to A53 data when the list is empty.
    void SetUp() override { session->subtitleTracks = std::vector<TrackInfo>{captionTrack()}; }
    void TearDown() override {
        session->stop();
        platform::mainExecutor().runUntilIdle();
    }
    static TrackInfo captionTrack() {
        TrackInfo track;
        track.id = 3;
        track.codec = "eia_608";
        return track;
    }
    // Sends a whole caption as one packet at a given second, in a time base of 1/1000 and without
    // a DTS, then drains the executor so the cues are published on return.
    void feed(ClosedCaptionTap& tap, double at, const std::vector<std::pair<std::uint8_t, std::uint8_t>>& pairs) {
        const auto bytes = ccData(pairs);
        tap.ingest(bytes.data(), bytes.size(), static_cast<std::int64_t>(at * 1000), std::nullopt, 1, 1000);
        platform::mainExecutor().runUntilIdle();
    }
    FakeSubtitleSessionHost host;
    std::shared_ptr<SubtitleSession> session = SubtitleSession::make(host);
    varnu::testing::EngineLogCapture logs;
};

TEST_F(ClosedCaptionTapTest, PopOnCaptionsBecomeCuesOfTheSelectedCaptionTrack) {
    auto tap = session->armClosedCaptionTap();
    EXPECT_TRUE(logs.contains("[HalvexEngine] CC tap armed on source stream=3"));
    session->selectSubtitleTrack(3);
    feed(*tap, 1, popOn("HELLO"));
    ASSERT_EQ(session->subtitleCues.get().size(), 1u);
    EXPECT_EQ(session->subtitleCues.get()[0].text(), "HELLO");
    // The end of a pop-on caption is unknown when it appears, so it gets 1 + 12 = 13 until
    // something closes it.
    EXPECT_EQ(session->subtitleCues.get()[0].endTime, 13);  // provisional
    feed(*tap, 3, eraseDisplayed);
    EXPECT_EQ(session->subtitleCues.get()[0].endTime, 3);
    // The same text within 0.1 s of a cue's start reopens it instead of adding one.
    feed(*tap, 3.05, popOn("HELLO"));
    // The first cue started at 1, which is 2.05 s earlier and outside the 0.1 s, so the caption
    // becomes a second cue.
    EXPECT_EQ(session->subtitleCues.get().size(), 2u);
    feed(*tap, 5, popOn("WORLD"));
    const auto& cues = session->subtitleCues.get();
    ASSERT_EQ(cues.size(), 3u);
    // Its provisional end was 3.05 + 12 = 15.05; the caption at 5 cut it short.
    EXPECT_EQ(cues[1].endTime, 5);  // closed by the next caption
    EXPECT_EQ(cues[2].text(), "WORLD");
    EXPECT_EQ(session->ccCueSnapshot().size(), 3u);
}

// A caption stream made by the ffmpeg tool: a Scenarist file muxed into QuickTime as a c608 track,
// its packets read back with libavformat as the remux pump would hand them to the tap.
TEST_F(ClosedCaptionTapTest, ACaptionStreamOfAnFFmpegMadeFileIsDecoded) {
    // The caption file wants the pairs as hex words with parity, separated by spaces, such as 9420
    // 9470.
    std::string words;
    for (auto [a, b] : popOn("HELLO CC")) {
        char pair[8];
        std::snprintf(pair, sizeof pair, "%s%02x%02x", words.empty() ? "" : " ", odd(a), odd(b));
        words += pair;
    }
    const auto scc = varnu::testing::MediaFixtures::text("session-captions-1.scc",
                                                         "Scenarist_SCC V1.0\n\n00:00:01:00\t" + words + "\n\n");
    // The caption stream is copied and not encoded again, so the packets carry the pairs written
    // above.
    const auto mov = varnu::testing::MediaFixtures::make("session-captions-1.mov",
                                                         {"-f", "lavfi", "-i", "color=c=black:s=320x240:r=30", "-i",
                                                          scc.string(), "-t", "4", "-map", "0:v", "-map", "1", "-c:v",
                                                          "libx264", "-preset", "ultrafast", "-c:s", "copy"});
    AVFormatContext* raw = nullptr;
    AVDictionary* options = nullptr;
    // Restricts libavformat to local files. The dictionary is freed after the open call because
    // that call leaves the entries it did not use in it.
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    ASSERT_EQ(avformat_open_input(&raw, mov.c_str(), nullptr, &options), 0);
    av_dict_free(&options);
    // Owning the context from here on closes it even when an ASSERT below returns early.
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> format(raw, [](AVFormatContext* f) {
        avformat_close_input(&f);
    });
    ASSERT_GE(avformat_find_stream_info(format.get(), nullptr), 0);
    int captions = -1;
    for (unsigned i = 0; i < format->nb_streams; ++i)
        if (format->streams[i]->codecpar->codec_id == AV_CODEC_ID_EIA_608) captions = static_cast<int>(i);
    ASSERT_GE(captions, 0);
    TrackInfo track = captionTrack();
    // The track id is the stream index in the file, so the list is replaced before the tap is
    // armed on it.
    track.id = captions;
    session->subtitleTracks = std::vector<TrackInfo>{track};
    auto tap = session->armClosedCaptionTap();
    session->selectSubtitleTrack(captions);
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(format.get(), packet) >= 0) {
        if (packet->stream_index == captions) {
            // Packet times count in the stream's own time base, which the tap needs to get
            // seconds. AV_NOPTS_VALUE is a marker for a missing time, so it is turned into an
            // empty optional and not passed on as a number.
            const AVRational base = format->streams[captions]->time_base;
            tap->ingest(packet->data, static_cast<std::size_t>(packet->size),
                        packet->pts == AV_NOPTS_VALUE ? std::nullopt : std::optional<std::int64_t>(packet->pts),
                        packet->dts == AV_NOPTS_VALUE ? std::nullopt : std::optional<std::int64_t>(packet->dts),
                        base.num, base.den);
        }
        // Runs for video packets too: each successful read hands over a reference that must be
        // released before the next.
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    platform::mainExecutor().runUntilIdle();
    ASSERT_EQ(session->subtitleCues.get().size(), 1u);
    EXPECT_EQ(session->subtitleCues.get()[0].text(), "HELLO CC");
    // The file puts the caption at 1 s. One picture at 30 per second lasts about 0.033 s, so the
    // tolerance allows a shift of one picture.
    EXPECT_NEAR(session->subtitleCues.get()[0].startTime, 1, 0.05);
}

TEST_F(ClosedCaptionTapTest, BackwardJumpsAndSeeksStartOver) {
    auto tap = session->armClosedCaptionTap();
    session->selectSubtitleTrack(3);
    feed(*tap, 10, popOn("ONE"));
    feed(*tap, 9, popOn("TWO"));  // exactly 1 s back: kept
    EXPECT_EQ(tap->cuesSnapshot().size(), 2u);
    feed(*tap, 7.9, popOn("THREE"));  // more than 1 s back: cleared
    ASSERT_EQ(tap->cuesSnapshot().size(), 1u);
    EXPECT_EQ(tap->cuesSnapshot()[0].text(), "THREE");
    // A seek empties the session's published list and the tap's own list together; clearing one
    // alone would let old cues return with the next update.
    session->noteSeekForClosedCaptions();
    EXPECT_TRUE(session->subtitleCues.get().empty());
    EXPECT_TRUE(session->ccCueSnapshot().empty());
    feed(*tap, 20, popOn("FOUR"));
    ASSERT_EQ(session->subtitleCues.get().size(), 1u);
    EXPECT_EQ(session->subtitleCues.get()[0].text(), "FOUR");
    // Cues ending 180 s before the newest caption are pruned.
    feed(*tap, 220, popOn("LATE"));
    // The cue from 20 ends at 20 + 12 = 32 at the latest, and 220 - 180 = 40 is later than that,
    // so just the new caption is left.
    ASSERT_EQ(tap->cuesSnapshot().size(), 1u);
}

TEST_F(ClosedCaptionTapTest, A53DataSurfacesTheSyntheticTrackOnceAndOnlyForRealCaptions) {
    // Without a caption track in the list the tap turns to the captions carried in the video
    // pictures.
    session->subtitleTracks = std::vector<TrackInfo>{};
    auto tap = session->armClosedCaptionTap();
    EXPECT_TRUE(logs.contains("[HalvexEngine] A53 SEI caption tap armed (synthetic id 99608)"));
    // Null pairs (parity only) never surface it.
    tap->ingestA53(triplets({{0x00, 0x00}, {0x00, 0x00}}), std::int64_t{0}, std::int64_t{0}, 1, 90000);
    platform::mainExecutor().runUntilIdle();
    EXPECT_TRUE(session->subtitleTracks.get().empty());
    // Pictures in decode order: B-frames come after the P-frame they precede.
    const std::vector<std::pair<double, double>> order = {{0.0, 0.0}, {0.3, 0.1}, {0.1, 0.2}, {0.2, 0.3}, {0.4, 0.4}};
    const auto pairs = popOn("HI");
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const auto [pts, dts] = order[i % order.size()];
        // The integer division moves each further group of five pictures 0.5 s on. "HI" needs four
        // pairs, so they stay in the first group with a base of 1.
        const double base = static_cast<double>(i / order.size()) * 0.5 + 1;
        tap->ingestA53(triplets({pairs[i]}), static_cast<std::int64_t>((base + pts) * 90000),
                       static_cast<std::int64_t>((base + dts) * 90000), 1, 90000);
    }
    // Pictures wait in a buffer until the DTS shows that no earlier one can follow. A null pair at
    // 9 s moves the DTS past the pictures above and releases them without adding text.
    tap->ingestA53(triplets({{0x00, 0x00}}), std::int64_t{9 * 90000}, std::int64_t{9 * 90000}, 1, 90000);
    platform::mainExecutor().runUntilIdle();
    ASSERT_EQ(session->subtitleTracks.get().size(), 1u);
    EXPECT_EQ(session->subtitleTracks.get()[0].id, 99608);
    EXPECT_EQ(session->subtitleTracks.get()[0].name, "Closed Captions");
    EXPECT_EQ(logs.count("A53 captions detected, surfaced synthetic CC track id=99608"), 1);
    session->selectSubtitleTrack(99608);
    // The captions were decoded before the track was selected, and selecting it shows what has
    // been collected.
    ASSERT_EQ(session->subtitleCues.get().size(), 1u);
    EXPECT_EQ(session->subtitleCues.get()[0].text(), "HI");
    // A second tap of the same load never adds a second track.
    auto again = session->armClosedCaptionTap();
    // This overload takes a time in seconds and no DTS, for pictures that already come in
    // presentation order.
    again->ingestA53(triplets({{0x14, 0x20}}), 0.0);
    platform::mainExecutor().runUntilIdle();
    EXPECT_EQ(session->subtitleTracks.get().size(), 1u);
}

TEST_F(ClosedCaptionTapTest, TheReorderBufferOverflowIsLoggedOnce) {
    session->subtitleTracks = std::vector<TrackInfo>{};
    auto tap = session->armClosedCaptionTap();
    // The pictures are 3000 / 90000 s apart, so 600 of them span 20 s, and none has a DTS. That is
    // enough to overflow the buffer, and the line must appear once and not for each further
    // picture.
    for (int i = 0; i < 600; ++i) {
        tap->ingestA53(triplets({{0x14, 0x20}}), std::int64_t{i * 3000}, std::nullopt, 1, 90000);
    }
    EXPECT_EQ(logs.count("[HalvexEngine] A53 reorder buffer overflow (non-monotonic video DTS?)"), 1);
}

TEST_F(ClosedCaptionTapTest, HostileCaptionDataKeepsTheCuesOrdered) {
    auto tap = session->armClosedCaptionTap();
    std::mt19937 random(608);
    const auto sample = ccData(popOn("HELLO WORLD"));
    double at = 0;
    for (int round = 0; round < 2000; ++round) {
        auto bytes = varnu::testing::corruptBytes(sample, random);
        // Each step lies between -0.5 and +1.0 s and averages +0.25 s, so time drifts forward with
        // many small steps back.
        at += (random() % 7) * 0.25 - 0.5;
        // The time base numerator is 0, 1 or 2. Zero is a degenerate base the tap has to survive,
        // and switching between 1 and 2 makes the times jump far in both directions.
        tap->ingest(bytes.data(), bytes.size(), static_cast<std::int64_t>(at * 1000), std::nullopt,
                    static_cast<int>(random() % 3), 1000);
        // The same damaged bytes also go in by the A53 route, so both decoders feed one cue list.
        // The DTS runs 1/30 s behind the PTS.
        tap->ingestA53(CCDataParser::parse(bytes.data(), bytes.size()), static_cast<std::int64_t>(at * 90000),
                       std::int64_t(at * 90000) - 3000, 1, 90000);
    }
    platform::mainExecutor().runUntilIdle();
    const auto cues = tap->cuesSnapshot();
    // Equal start times count as sorted; the lookup by lower bound relies on this order.
    EXPECT_TRUE(std::is_sorted(cues.begin(), cues.end(),
                               [](const SubtitleCue& a, const SubtitleCue& b) { return a.startTime < b.startTime; }));
    // No cue may outlast its provisional 12 s, whatever the data does to its end.
    for (const auto& cue : cues) EXPECT_LE(cue.endTime - cue.startTime, ClosedCaptionTap::provisionalCueSeconds);
}

TEST_F(ClosedCaptionTapTest, AProducerThreadFeedsWhileTheMainExecutorPublishes) {
    auto tap = session->armClosedCaptionTap();
    session->selectSubtitleTrack(3);
    std::atomic<bool> done{false};
    std::thread producer([&] {
        // The captions are 0.5 s apart and span 150 s, less than the 180 s after which cues are
        // pruned, so the resets are what shortens the list.
        for (int i = 0; i < 300; ++i) {
            const auto bytes = ccData(popOn(i % 2 ? "ODD" : "EVEN"));
            tap->ingest(bytes.data(), bytes.size(), std::int64_t{i * 500}, std::nullopt, 1, 1000);
            // The last reset is requested at caption 250 and 49 captions follow it, so the list
            // cannot be empty at the end.
            if (i % 50 == 0) tap->requestReset();
        }
        done = true;
    });
    while (!done) platform::mainExecutor().runUntilIdle();
    producer.join();
    // The producer may have queued an update after the loop's last pass, so the executor is
    // drained again once the thread has ended.
    platform::mainExecutor().runUntilIdle();
    EXPECT_FALSE(session->subtitleCues.get().empty());
    // With nothing left in the queue, the published list must have caught up with the tap's own.
    EXPECT_EQ(session->subtitleCues.get().size(), session->ccCueSnapshot().size());
}

}  // namespace
}  // namespace closed_caption_tap_tests
}  // namespace halvex
