// The subtitle session on an ffmpeg-made Matroska file with SRT, ASS (styles and override tags),
// WebVTT, PGS and DVD bitmap streams: the drainer decodes the stored packets around the playhead,
// a switch mid-play starts from an empty overlay, a seek shows no stale cues, and bitmap tracks
// that the system player shows are read by OCR (tesseract, English and Simplified Chinese).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>

#include "HalvexEngine/io/FileIOReader.h"
#include "HalvexEngine/subtitles/NativeSubtitleCueStore.h"
#include "HalvexEngine/subtitles/SubtitleImageOCR.h"
#include "HalvexEngine/subtitles/SubtitlePacketStore.h"
#include "HalvexEngine/subtitles/session/SubtitleSession.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "tests/HalvexEngine/subtitles/session/FakeSubtitleSessionHost.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/core/TestEnvironment.h"
#include "tests/support/engine/EngineLogCapture.h"
#include "tests/support/media/MediaFixtures.h"
#include "tests/support/subtitles/SubtitleTools.h"

namespace halvex {
namespace subtitle_session_media_tests {
namespace {

using namespace std::chrono_literals;
using testing::FakeSubtitleSessionHost;
using varnu::testing::MediaFixtures;

// Indices follow the order of the -map arguments in subtitledFile: the video is mapped first and
// takes 0, then each subtitle input takes the next number. Reordering the maps there means
// changing these too.
constexpr std::int32_t srtStream = 1, assStream = 2, vttStream = 3, pgsStream = 4, dvdStream = 5;

// Builds a 60 s black video with five subtitle streams. The SRT cues sit at 1-2 s, 3-4 s and 45-46
// s; the long gap lets the tests jump to a cue that a drain around the first ones has not reached,
// and the cue texts differ so that each can be told apart.
std::filesystem::path subtitledFile() {
    const auto srt = MediaFixtures::text("session-subs-1.srt",
                                         "1\n00:00:01,000 --> 00:00:02,000\nHello SRT\n\n"
                                         "2\n00:00:03,000 --> 00:00:04,000\nSecond line\n\n"
                                         "3\n00:00:45,000 --> 00:00:46,000\nLater\n\n");
    // The Default style is bold (-1), yellow and bottom-centred, so the override tags in the first
    // line have something to change. ASS writes colours as blue, green, red, which makes &HFF0000&
    // pure blue. The second line gets its top-centre place from both the Top style and the {\an8}
    // tag.
    const auto ass = MediaFixtures::text(
        "session-styled-2.ass",
        "[Script Info]\nScriptType: v4.00+\nPlayResX: 320\nPlayResY: 240\n\n[V4+ Styles]\n"
        "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, "
        "Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, "
        "MarginR, MarginV, Encoding\n"
        "Style: Default,Arial,20,&H0000FFFF,&H000000FF,&H00000000,&H00000000,-1,0,0,0,100,100,0,0,1,1,0,2,10,10,10,1\n"
        "Style: Top,Arial,20,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,1,0,8,10,10,10,1\n\n"
        "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
        "Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,{\\b1\\i1}Italic{\\i0\\b0} and {\\c&HFF0000&}blue\n"
        "Dialogue: 0,0:00:05.00,0:00:06.00,Top,,0,0,0,,{\\an8}On top\n");
    // This cue lasts until 2.5 s and overlaps the first SRT cue, which ends at 2 s. At 1.5 s both
    // tracks have something to show, which the switch test relies on.
    const auto vtt = MediaFixtures::text(
        "session-subs-1.vtt", "WEBVTT\n\n00:00:01.000 --> 00:00:02.500 line:10% align:start\nTop & left\n\n");
    // One picture from 10 s to 12 s, with its corner at x 40 and y 150 on the 320x240 video. The
    // bitmap test checks these same numbers, the position as fractions of the canvas.
    const auto sup = MediaFixtures::text("session-rect-1.sup", varnu::testing::pgsStream(10, 12, 40, 150, 240, 60));
    // The PGS file is opened twice: stream 4 copies it and stream 5 re-encodes it as DVD
    // subtitles. -fix_sub_duration is an input option, so it affects only the -i right after it,
    // where the end of a picture must be taken from the next display set before encoding. The
    // colour source never ends by itself, so -t 60 bounds the output.
    return MediaFixtures::make("session-subtitled-3.mkv", {"-f",
                                                           "lavfi",
                                                           "-i",
                                                           "color=c=black:s=320x240:r=5",
                                                           "-i",
                                                           srt.string(),
                                                           "-i",
                                                           ass.string(),
                                                           "-i",
                                                           vtt.string(),
                                                           "-i",
                                                           sup.string(),
                                                           "-fix_sub_duration",
                                                           "-i",
                                                           sup.string(),
                                                           "-t",
                                                           "60",
                                                           "-map",
                                                           "0:v",
                                                           "-map",
                                                           "1",
                                                           "-map",
                                                           "2",
                                                           "-map",
                                                           "3",
                                                           "-map",
                                                           "4",
                                                           "-map",
                                                           "5",
                                                           "-c:v",
                                                           "libx264",
                                                           "-preset",
                                                           "ultrafast",
                                                           "-c:s:0",
                                                           "srt",
                                                           "-c:s:1",
                                                           "ass",
                                                           "-c:s:2",
                                                           "webvtt",
                                                           "-c:s:3",
                                                           "copy",
                                                           "-c:s:4",
                                                           "dvdsub"});
}

// Gives the texts of the cues on screen at `t`, in list order. Because callers compare the whole
// vector, a cue that is present twice or a leftover from another track fails the test just as a
// missing one does. Picture cues have no text and appear as "<image>".
std::vector<std::string> textsShowing(const std::vector<SubtitleCue>& cues, double t) {
    std::vector<std::string> texts;
    // The end is exclusive: a cue of 1-2 s shows at 1.0 but no longer at 2.0, so two cues that
    // touch never show together.
    for (const auto& cue : cues)
        if (cue.startTime <= t && t < cue.endTime) texts.push_back(cue.text().value_or("<image>"));
    return texts;
}

// An app's reader over a local file that counts the independent readers made from it and how many
// of those were closed; one that makes none stands for a reader that cannot.
class CountingReader : public IOReader {
public:
    // Held through a shared pointer by the test and by each reader in the chain, so the numbers
    // can still be read after a reader is gone. The counters are atomic because a reader may be
    // closed on another thread than the one that checks them.
    struct Counts {
        std::atomic<int> made{0};
        std::atomic<int> closed{0};
    };
    CountingReader(std::shared_ptr<IOReader> inner, std::shared_ptr<Counts> counts, bool makesIndependent)
        : inner_(std::move(inner)), counts_(std::move(counts)), makesIndependent_(makesIndependent) {}
    std::int32_t read(std::uint8_t* buffer, std::int32_t size) override { return inner_->read(buffer, size); }
    std::int64_t seek(std::int64_t offset, std::int32_t whence) override { return inner_->seek(offset, whence); }
    // The exchange hands back the earlier value, so only the first call passes through to the
    // inner reader and raises the count. Each reader object therefore adds at most one to
    // `closed`, even if it is closed repeatedly or from two threads at once.
    void close() override {
        if (closed_.exchange(true)) return;
        inner_->close();
        ++counts_->closed;
    }
    // Returns null both when this reader was told to refuse and when the inner one cannot make
    // another; `made` rises only after a real success. The new reader shares the same counts and
    // can itself make further ones.
    std::shared_ptr<IOReader> makeIndependentReader() override {
        if (!makesIndependent_) return nullptr;
        auto other = inner_->makeIndependentReader();
        if (!other) return nullptr;
        ++counts_->made;
        return std::make_shared<CountingReader>(std::move(other), counts_, true);
    }

private:
    std::shared_ptr<IOReader> inner_;
    std::shared_ptr<Counts> counts_;
    bool makesIndependent_;
    std::atomic<bool> closed_{false};
};

// Shared ground for the tests here: a fake host loaded with the five-stream file, a session made
// from it and a log capture. Tests move the playhead by writing host.source, and they move time by
// advancing the manual clock and then running the main executor, so ticks happen only when a test
// asks for them.
class SubtitleSessionMediaTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a file that
    // was not loaded properly.
    void SetUp() override { ASSERT_GT(host.loadMedia(subtitledFile().string()), 8); }
    // The executor runs once more after the stop so that work already queued finishes while the
    // host and the session still exist, and does not leak into the next test.
    void TearDown() override {
        session->stop();
        platform::mainExecutor().runUntilIdle();
    }
    // Playback moves on by `seconds` of wall and media time, then one drain tick.
    void play(double seconds) {
        // The playhead moves before the clock does, so a periodic tick that the advance wakes
        // already sees the new position. The explicit drain at the end guarantees one tick at that
        // position, whether or not the periodic one was due.
        host.source += seconds;
        host.current = host.source;
        host.manualClock.advance(
            std::chrono::duration_cast<platform::Clock::Duration>(std::chrono::duration<double>(seconds)));
        platform::mainExecutor().runUntilIdle();
        session->drainSubtitlePackets();
    }
    // Declaration order matters: the session is built from the host, so the host must come first,
    // and members are destroyed in reverse, which releases this reference to the session before
    // the host goes.
    FakeSubtitleSessionHost host;
    std::shared_ptr<SubtitleSession> session = SubtitleSession::make(host);
    varnu::testing::EngineLogCapture logs;
};

TEST_F(SubtitleSessionMediaTest, EachTextFormatIsDrainedFromThePacketStore) {
    struct Case {
        std::int32_t stream;
        double at;
        std::string text;
    };
    // Each time lies inside the cue of its format. At 2.0 s the SRT and ASS cues have just ended,
    // while the WebVTT cue runs on to 2.5 s.
    for (const Case& c : {Case{srtStream, 1.5, "Hello SRT"}, Case{assStream, 1.5, "Italic and blue"},
                          Case{vttStream, 2.0, "Top & left"}}) {
        SCOPED_TRACE(c.stream);
        // The playhead is set before the selection because the selection drains by itself: the
        // cues are expected right after it, with no drain call in between.
        host.source = c.at;
        session->selectSubtitleTrack(c.stream);
        EXPECT_TRUE(session->isDrainerRunning());
        // The ASS text is expected without its override tags, and the WebVTT ampersand as a plain
        // character, so this checks the decoding as well as the delivery.
        EXPECT_EQ(textsShowing(session->subtitleCues.get(), c.at), std::vector<std::string>{c.text});
        EXPECT_TRUE(
            logs.count("[HalvexEngine] overlay fed by packet-store drainer for stream=" + std::to_string(c.stream)));
    }
    EXPECT_TRUE(logs.count("outcome=published"));
    EXPECT_TRUE(logs.count("[HalvexEngine] #250 subtitle-resolution"));
}

TEST_F(SubtitleSessionMediaTest, ASSStylesAndOverrideTagsBecomeStyledRunsAndPlacements) {
    session->selectSubtitleTrack(assStream, 0);
    const auto& cues = session->subtitleCues.get();
    // An exact comparison works because the cues start on whole seconds, which a double holds
    // without rounding.
    const auto styled = std::find_if(cues.begin(), cues.end(), [](const SubtitleCue& c) { return c.startTime == 1; });
    ASSERT_NE(styled, cues.end());
    const auto* runs = styled->body.asRichText();
    ASSERT_TRUE(runs);
    // Only a minimum is required, since how the text between the two styled words is divided into
    // runs is not what the test is about. The blue run is then found by its text and not by an
    // index.
    ASSERT_GE(runs->size(), 2u);
    EXPECT_EQ((*runs)[0].text, "Italic");
    EXPECT_TRUE((*runs)[0].isItalic);
    EXPECT_TRUE((*runs)[0].isBold);
    const auto blue = std::find_if(runs->begin(), runs->end(),
                                   [](const SubtitleTextRun& r) { return r.text == "blue"; });
    ASSERT_NE(blue, runs->end());
    ASSERT_TRUE(blue->color);
    // Blue at 255 with red at 0 proves that the colour was read in the ASS byte order; read as
    // red, green, blue, the same tag would give pure red.
    EXPECT_EQ(blue->color->b, 255);
    EXPECT_EQ(blue->color->r, 0);
    // {\i0} comes before this word, so the italic of the first run must not carry over into it.
    EXPECT_FALSE(blue->isItalic);
    const auto top = std::find_if(cues.begin(), cues.end(), [](const SubtitleCue& c) { return c.startTime == 5; });
    ASSERT_NE(top, cues.end());
    ASSERT_TRUE(top->placement);
    // ASS numbers its alignments like a numeric keypad, so 8 is top centre, while the Default
    // style uses 2, bottom centre.
    EXPECT_EQ(top->placement->alignment, 8);
}

TEST_F(SubtitleSessionMediaTest, BitmapStreamsGivePositionedPicturesEndedByTheNextDisplaySet) {
    struct Case {
        std::int32_t stream;
        double selectAt;  // before the picture, and while it shows
    };
    // Both streams are selected once before the picture starts and once while it is up. After the
    // half second of play the playhead is at 9.5 or 11.5, so the first kind of case also shows
    // that a picture enters the cue list before it is due.
    for (const Case& c : {Case{pgsStream, 9}, Case{pgsStream, 11}, Case{dvdStream, 9}, Case{dvdStream, 11}}) {
        SCOPED_TRACE(std::to_string(c.stream) + " at " + std::to_string(c.selectAt));
        // Without this the picture of the previous case could still be in the overlay and satisfy
        // the search below.
        session->clearSubtitle();
        host.source = c.selectAt;
        session->selectSubtitleTrack(c.stream);
        play(0.5);
        const auto& cues = session->subtitleCues.get();
        const auto picture = std::find_if(cues.begin(), cues.end(),
                                          [](const SubtitleCue& cue) { return cue.body.asImage(); });
        ASSERT_NE(picture, cues.end());
        // A PGS picture carries no duration of its own. The end at 12 s has to come from the
        // display set that clears the screen, so a wrong end here means that set was not applied
        // to the open cue.
        EXPECT_NEAR(picture->startTime, 10, 0.05);
        EXPECT_NEAR(picture->endTime, 12, 0.05);
        const auto* image = picture->body.asImage();
        // The position below is a fraction of the canvas, so an empty canvas would make it
        // meaningless; the test stops here in that case.
        ASSERT_GT(image->canvasSize.width, 0);
        // 40 of 320 is 0.125 and 150 of 240 is 0.625. The tolerance of 0.02 allows about 6 pixels
        // across and 5 down.
        EXPECT_NEAR(image->position.origin.x, 40.0 / 320, 0.02);  // fractions of the canvas
        EXPECT_NEAR(image->position.origin.y, 150.0 / 240, 0.02);
        EXPECT_EQ(textsShowing(cues, 11.5), std::vector<std::string>{"<image>"});
        EXPECT_TRUE(textsShowing(cues, 12.5).empty());
    }
}

// At 1.5 s the SRT cue (1-2 s) and the WebVTT cue (1-2.5 s) are both due, so each switch can be
// judged at once, without moving the playhead.
TEST_F(SubtitleSessionMediaTest, SwitchMidPlayStartsFromAnEmptyOverlay) {
    session->selectSubtitleTrack(srtStream, 0);
    play(1.5);
    EXPECT_EQ(textsShowing(session->subtitleCues.get(), host.source), std::vector<std::string>{"Hello SRT"});
    session->selectSubtitleTrack(vttStream);
    // Goes through the whole list and not only what shows now: a leftover cue of the old track
    // would be wrong even if its time had passed.
    for (const auto& cue : session->subtitleCues.get()) EXPECT_NE(cue.text(), "Hello SRT");
    EXPECT_EQ(textsShowing(session->subtitleCues.get(), host.source), std::vector<std::string>{"Top & left"});
    EXPECT_EQ(session->subtitleDrainTargets().at(SubtitleChannel::primary), vttStream);
    // The secondary channel runs beside it.
    session->selectSecondarySubtitleTrack(srtStream);
    // The two channels keep separate cue lists, so the stream just dropped as primary can be shown
    // again as secondary without touching the primary's cues.
    EXPECT_EQ(textsShowing(session->secondarySubtitleCues.get(), host.source), std::vector<std::string>{"Hello SRT"});
    // One drainer serves both channels. Clearing the primary leaves it running for the secondary,
    // and only clearing the last channel stops it.
    session->clearSubtitle();
    EXPECT_TRUE(session->isDrainerRunning());  // the secondary still drains
    session->clearSecondarySubtitle();
    EXPECT_FALSE(session->isDrainerRunning());
    EXPECT_TRUE(host.called("cancelSubtitleForwardPrefetch subtitlesCleared"));
}

TEST_F(SubtitleSessionMediaTest, SeeksShowNoStaleCues) {
    session->selectSubtitleTrack(srtStream, 0);
    play(1.5);
    EXPECT_EQ(textsShowing(session->subtitleCues.get(), host.source), std::vector<std::string>{"Hello SRT"});
    // Forward seek beyond the 60 s window: the tick restarts at the new playhead.
    host.source = 45.5;
    session->drainSubtitlePackets();
    EXPECT_EQ(textsShowing(session->subtitleCues.get(), 45.5), std::vector<std::string>{"Later"});
    EXPECT_TRUE(host.called("armSubtitleForwardPrefetch clock"));
    // And back: what shows is what the file has there, once.
    host.source = 3.5;
    session->drainSubtitlePackets();
    EXPECT_EQ(textsShowing(session->subtitleCues.get(), 3.5), std::vector<std::string>{"Second line"});
    // A normal tick half a second later keeps the cursor.
    const auto cursor = session->subtitleDrainCursors().at(SubtitleChannel::primary);
    play(0.5);
    EXPECT_EQ(session->subtitleDrainCursors().at(SubtitleChannel::primary).coverageStart, cursor.coverageStart);
}

TEST_F(SubtitleSessionMediaTest, ALoadStartsWithoutTheLastLoadsReadersAndWithAFreshCueLineBudget) {
    host.source = 1.5;
    session->selectSubtitleTrack(srtStream);
    ASSERT_TRUE(logs.count("[applySubtitleEvent] "));
    // Something must have been spent before the reset; otherwise the comparison with a fresh
    // budget further down would pass without proving anything.
    ASSERT_GT(session->subtitleCueDiagnosticBudget().spent, 0);
    // Set by hand so that the reset has something to clear. The store list is empty because no
    // reader is started in this test.
    session->nativeSubtitleReaderParams =
        SubtitleSession::NativeSubtitleReaderParams{platform::URL::fileURL(subtitledFile()), {}};
    session->resetForLoad();
    EXPECT_FALSE(session->nativeSubtitleReaderParams) << "readers would start on the previous source";
    // The whole budget is compared, not only the spent count, so a reset that forgot one of its
    // other fields would fail too.
    EXPECT_EQ(session->subtitleCueDiagnosticBudget(), (SubtitleDeliveryStatement::EventBudget{20, std::nullopt, 0}));
    // A stop ends the readers' source too.
    session->nativeSubtitleReaderParams =
        SubtitleSession::NativeSubtitleReaderParams{platform::URL::fileURL(subtitledFile()), {}};
    session->stop();
    EXPECT_FALSE(session->nativeSubtitleReaderParams);
}

// No drain is called by hand here. The cue can only arrive if the session's own tick wakes on the
// manual clock and notices that the playhead has moved.
TEST_F(SubtitleSessionMediaTest, ThePeriodicTickRunsOnTheClock) {
    session->selectSubtitleTrack(srtStream, 0);
    platform::mainExecutor().runUntilIdle();  // the tick task starts its first sleep
    // The selection may already have logged such a line, so the test looks for an increase over
    // this count and not for a mere presence.
    const auto ticks = logs.count("#357 subtitle-delivery");
    host.source = 44.0;  // a jump the next tick must see
    // Must come after the executor has run: the advance wakes only a sleep that has already begun.
    // The expectations below rely on a tick being due within these 500 ms.
    host.manualClock.advance(std::chrono::milliseconds(500));
    platform::mainExecutor().runUntilIdle();
    EXPECT_GT(logs.count("#357 subtitle-delivery"), ticks);
    // The playhead is at 44 s and "Later" starts at 45 s, so the search covers the whole list and
    // not just what is showing.
    EXPECT_TRUE(std::any_of(session->subtitleCues.get().begin(), session->subtitleCues.get().end(),
                            [](const SubtitleCue& c) { return c.text() == "Later"; }));
}

// ---- the forward prefetch -----------------------------------------------------------------

TEST_F(SubtitleSessionMediaTest, TheForwardPrefetchHarvestsFromASideDemuxer) {
    // Replacing the store drops the packets that SetUp loaded. Whatever is found in it later must
    // have been put there by the prefetch.
    host.store = std::make_shared<SubtitlePacketStore>();  // the pump stored nothing
    host.sourceURL = platform::URL::fileURL(subtitledFile());
    session->selectSubtitleTrack(srtStream, 0);
    // The prefetch works beside the test, so its end is awaited by polling the log for up to 60 s.
    // The last argument keeps running the main executor meanwhile; without it, work posted there
    // would never be carried out.
    ASSERT_TRUE(varnu::testing::eventually(
        [&] { return logs.count("[HalvexEngine] #151 forward prefetch exited (reason=endOfFile cancelled=false)"); },
        60s, [] { platform::mainExecutor().runUntilIdle(); }));
    // Only stream 1 is selected, and it is the anchor, yet all five subtitle streams are listed:
    // one pass through the file stores packets for a later switch as well.
    EXPECT_TRUE(
        logs.contains("[HalvexEngine] #151 forward prefetch started: streams=[1, 2, 3, 4, 5] pacing=0 anchor=1 "
                      "startAt=0.00s lead=75.0s"));
    EXPECT_TRUE(logs.count("reason=eof"));
    // The range 0-100 covers the whole 60 s file, so this only asks whether anything was stored
    // for the stream.
    EXPECT_FALSE(host.store->packets(srtStream, 0, 100).empty());
    // The drainer finds what the prefetch stored, far beyond anything a pump read.
    host.source = 45.5;
    session->drainSubtitlePackets();
    EXPECT_EQ(textsShowing(session->subtitleCues.get(), 45.5), std::vector<std::string>{"Later"});
    // Clearing cancels nothing more: the pass ended; the next selection builds a new one.
    session->clearSubtitle();
    EXPECT_FALSE(session->isSubtitleForwardPrefetchRunning());
}

TEST_F(SubtitleSessionMediaTest, TheForwardPrefetchOfACustomSourceReadsAnIndependentReader) {
    struct Case {
        std::string name;
        bool hasReader, makesIndependent, harvests;
    };
    // Two different ways of having nothing to read with: the host has no reader at all, or it has
    // one that refuses to make another. Both must end in no prefetch, not in a failed one.
    for (const Case& c : {Case{"independent reader", true, true, true}, Case{"no reader", false, true, false},
                          Case{"no independent reader", true, false, false}}) {
        SCOPED_TRACE(c.name);
        session->clearSubtitle();
        // The log and the store start empty in each case. Otherwise the lines and packets of the
        // first case, which does harvest, would make the two cases that expect nothing fail.
        logs.clear();
        host.store = std::make_shared<SubtitlePacketStore>();  // the pump stored nothing
        host.custom = true;
        auto counts = std::make_shared<CountingReader::Counts>();
        host.customReader = c.hasReader ? std::make_shared<CountingReader>(FileIOReader::open(subtitledFile()), counts,
                                                                           c.makesIndependent)
                                        : nullptr;
        session->selectSubtitleTrack(srtStream, 0);
        // To show that nothing starts, it is enough to run all queued work and then look; there is
        // no event to wait for.
        if (!c.harvests) {
            platform::mainExecutor().runUntilIdle();
            EXPECT_FALSE(logs.count("[HalvexEngine] #151 forward prefetch started"));
            EXPECT_TRUE(host.store->packets(srtStream, 0, 100).empty());
            continue;
        }
        ASSERT_TRUE(varnu::testing::eventually(
            [&] {
                // Waits for the log line and for the close together, since the pass may log its
                // exit before its reader has been closed. Checking the count right after the line
                // alone could fail at random.
                return logs.count("[HalvexEngine] #151 forward prefetch exited (reason=endOfFile cancelled=false)") &&
                       counts->closed == 1;
            },
            60s, [] { platform::mainExecutor().runUntilIdle(); }));
        EXPECT_TRUE(logs.count("[HalvexEngine] #151 forward prefetch started: streams=[1, 2, 3, 4, 5] pacing=0"));
        EXPECT_EQ(counts->made, 1);
        EXPECT_FALSE(host.store->packets(srtStream, 0, 100).empty());
        host.source = 45.5;
        session->drainSubtitlePackets();
        EXPECT_EQ(textsShowing(session->subtitleCues.get(), 45.5), std::vector<std::string>{"Later"});
        // Puts the playhead back to the start, so the next case does not select its track at 45.5
        // s.
        host.source = 0;
    }
}

TEST_F(SubtitleSessionMediaTest, ClearingCancelsAWaitingPassWithItsReason) {
    host.store = std::make_shared<SubtitlePacketStore>();
    host.sourceURL = platform::URL::fileURL(subtitledFile());
    // The gate holds the pass in a known state, started but not yet reading, so the clear below is
    // sure to meet a running pass. Ungated, a pass over this short file might already have ended.
    host.gate.setSeeking(true);  // the main reader seeks: the pass waits before it opens
    session->selectSubtitleTrack(srtStream, 0);
    EXPECT_TRUE(session->isSubtitleForwardPrefetchRunning());
    session->clearSubtitle();
    EXPECT_TRUE(logs.contains("[HalvexEngine] #151 forward prefetch cancelled (reason=subtitlesCleared)"));
    EXPECT_EQ(session->lastSubtitleDrainStopReason(), SubtitleDrainStopReason::subtitlesCleared);
    host.gate.setSeeking(false);
}

// ---- native subtitle readers ----------------------------------------------------------------

class NativeReadersTest : public SubtitleSessionMediaTest {
protected:
    // Stores and table entries belong together by position: store 0 serves SRT, store 1 ASS and
    // store 2 PGS. The number given to setNativeSubtitleSelected is this position and not a stream
    // index, so a change to one list needs the same change to the other.
    void SetUp() override {
        SubtitleSessionMediaTest::SetUp();
        host.remux = true;
        host.stores = {std::make_shared<NativeSubtitleCueStore>(), std::make_shared<NativeSubtitleCueStore>(),
                       std::make_shared<NativeSubtitleCueStore>()};
        session->nativeSubtitleTrackTable = {NativeSubtitleTrackEntry{srtStream, std::nullopt, "en", false, false},
                                             NativeSubtitleTrackEntry{assStream, std::nullopt, "en", false, false},
                                             NativeSubtitleTrackEntry{pgsStream, std::nullopt, "en", false, false}};
        url = platform::URL::fileURL(subtitledFile());
    }
    // Copies the texts while holding the store's lock, because a reader may be adding cues at the
    // same time. The caller can then compare the copy at leisure. A cue without text gives an
    // empty string.
    std::vector<std::string> texts(std::size_t store) {
        std::lock_guard guard(host.stores[store]->lock);
        std::vector<std::string> out;
        for (const auto& cue : host.stores[store]->storedCues()) out.push_back(cue.text().value_or(""));
        return out;
    }
    bool finished(std::size_t store) {
        std::lock_guard guard(host.stores[store]->lock);
        return host.stores[store]->finished;
    }
    platform::URL url = platform::URL::fileURL("/");
};

TEST_F(NativeReadersTest, AReadToTheEndFillsAndFinishesEveryStore) {
    // `true` asks for a read to the end of the file and 0.0 is the start position. Selections
    // start the other kind, a windowed run around the playhead.
    session->startNativeSubtitleReaders(url, host.stores, true, 0.0);
    ASSERT_TRUE(varnu::testing::eventually(
        [&] { return logs.count("[HalvexEngine] native subtitle readers exited (cancelled=false)"); }, 60s,
        [] { platform::mainExecutor().runUntilIdle(); }));
    // What the readers post to the main executor around their exit, such as the rendition becoming
    // available, may still be queued when the log line appears.
    platform::mainExecutor().runUntilIdle();
    EXPECT_TRUE(
        logs.contains("[HalvexEngine] native subtitle readers started: streams=[1, 2] startAt=0.000s "
                      "effectiveStart=0.000s seekTo=0.000s anchor=1"));
    EXPECT_EQ(texts(0), (std::vector<std::string>{"Hello SRT", "Second line", "Later"}));
    EXPECT_EQ(texts(1).size(), 2u);
    EXPECT_TRUE(texts(2).empty());  // a bitmap stream gets no reader here
    // Store 2 has no reader and no cues, yet it is finished too, so finished here means that
    // nothing more will come, not that something was read.
    EXPECT_TRUE(finished(0) && finished(1) && finished(2));
    EXPECT_TRUE(session->nativeSubtitleRenditionAvailable.get());
    // Five is the three SRT cues plus the two ASS cues.
    EXPECT_TRUE(logs.count("totalCues=5 readToEOF=true"));
    // Selecting no native subtitle leaves a read to the end alone.
    session->setNativeSubtitleSelected(std::nullopt);
    // The task is still held although its work is over. That is why the session also has
    // nativeSubtitleReadersRunning, which the retry test uses to tell the two states apart.
    EXPECT_TRUE(session->hasNativeSubtitleReadersTask());
    // The whole program is read: a selection starts nothing more.
    session->nativeSubtitleReaderParams = SubtitleSession::NativeSubtitleReaderParams{url, host.stores};
    session->setNativeSubtitleSelected(0);
    platform::mainExecutor().runUntilIdle();
    // Still one: the only start line is that of the read to the end, and the selection added none.
    EXPECT_EQ(logs.count("[HalvexEngine] native subtitle readers started: "), 1);
}

TEST_F(NativeReadersTest, ARunThatEndedWithoutTheWholeProgramIsStartedAgainBySelection) {
    // The source is not there at first: both the read to the end and then a windowed run fail to open.
    varnu::testing::ScratchDirectory scratch("native-readers-retry");
    const auto path = scratch / "late.mkv";
    const auto late = platform::URL::fileURL(path);
    session->nativeSubtitleReaderParams = SubtitleSession::NativeSubtitleReaderParams{late, host.stores};
    // Waits until exactly this many opens have failed and the run is over. A failed run leaves its
    // task in place but no longer running, and the next step has to begin from that state.
    const auto ended = [&](int failures) {
        return varnu::testing::eventually(
            [&] {
                return logs.count("[HalvexEngine] native subtitle readers open failed: ") == failures &&
                       session->hasNativeSubtitleReadersTask() && !session->nativeSubtitleReadersRunning();
            },
            20s, [] { platform::mainExecutor().runUntilIdle(); });
    };
    session->startNativeSubtitleReaders(late, host.stores, true, 0.0);
    ASSERT_TRUE(ended(1));
    host.source = 44;
    session->setNativeSubtitleSelected(0);  // the failed read to the end does not hold the selection off
    ASSERT_TRUE(ended(2));
    // The latest run came from a selection and was windowed, so the flag no longer reflects the
    // read to the end that was tried first.
    EXPECT_FALSE(session->nativeSubtitleReadersRunToEOF());
    // The source appears; the next selection reads it.
    std::filesystem::copy_file(subtitledFile(), path);
    // Selects the same ordinal as before. That the choice has not changed must not keep the
    // readers from starting, because the last run read nothing.
    session->setNativeSubtitleSelected(0);
    ASSERT_TRUE(varnu::testing::eventually(
        [&] { return logs.count("[HalvexEngine] native subtitle readers exited (cancelled=false)"); }, 60s,
        [] { platform::mainExecutor().runUntilIdle(); }));
    EXPECT_TRUE(logs.count("[HalvexEngine] native subtitle readers started: streams=[1, 2] startAt=44.000s"));
    const auto read = texts(0);
    EXPECT_NE(std::find(read.begin(), read.end(), "Later"), read.end());
}

TEST_F(NativeReadersTest, TheReanchorComparesThePlayheadOnTheStoresAxis) {
    // The source's clock starts at 1000 s and the playlist at 0: the stores serve through a shift of 1000.
    const auto offset = MediaFixtures::make("session-subtitled-offset-1.mkv",
                                            {"-i", subtitledFile().string(), "-map", "0", "-c", "copy",
                                             "-output_ts_offset", "1000"});
    // Cues are stored with the source's times and served with the shift taken off: a cue at 1045 s
    // is served at 45 s. The lock is taken because the stores are shared with the readers.
    for (const auto& store : host.stores) {
        std::lock_guard guard(store->lock);
        store->shiftSeconds = 1000;
    }
    session->nativeSubtitleReaderParams = SubtitleSession::NativeSubtitleReaderParams{platform::URL::fileURL(offset),
                                                                                      host.stores};
    host.source = 1044;
    session->setNativeSubtitleSelected(0);
    ASSERT_TRUE(varnu::testing::eventually(
        [&] { return logs.count("[HalvexEngine] native subtitle readers exited (cancelled=false)"); }, 60s,
        [] { platform::mainExecutor().runUntilIdle(); }));
    // Coverage starts 2 s before the playhead of 1044 and stays on the source's axis.
    ASSERT_EQ(session->nativeSubtitleReaderCoverageStart(), 1042);
    {
        std::lock_guard guard(host.stores[0]->lock);
        ASSERT_DOUBLE_EQ(host.stores[0]->maxCueEndSeconds, 1046);  // "Later", served at 45-46
    }
    struct Case {
        double playhead;  // source axis
        bool reanchors;
    };
    // Measured from the last cue end at 1046, 1130 is 84 s on and is left alone, while 1140 is 94
    // s on and re-anchors. 1030 lies before the coverage start, so it re-anchors too. Against the
    // served end of 46, even 1050 would look about 1000 s too far; the first case catches such a
    // mix of axes.
    for (const Case& c : {Case{1050, false}, Case{1130, false}, Case{1140, true}, Case{1030, true}}) {
        SCOPED_TRACE(c.playhead);
        const auto before = logs.count("[HalvexEngine] native subtitle readers re-anchoring: ");
        host.source = c.playhead;
        session->restartSubtitleReanchorTask();
        // Lets the restarted task reach its sleep, so that the clock advance that follows can wake
        // it.
        platform::mainExecutor().runUntilIdle();
        host.manualClock.advance(std::chrono::milliseconds(2500));
        platform::mainExecutor().runUntilIdle();
        // Counted as a difference, because the log is not cleared between cases and keeps the
        // lines of earlier re-anchorings.
        EXPECT_EQ(logs.count("[HalvexEngine] native subtitle readers re-anchoring: ") - before, c.reanchors ? 1 : 0);
        if (c.reanchors) {
            // The replayed selection started new readers at the playhead; let them end before the next case.
            // Its start line comes after the coverage is set; wait for both so no line of this run lands
            // in the next case's (or the next test's) log.
            const std::string started = "[HalvexEngine] native subtitle readers started: streams=[1, 2] startAt=" +
                                        std::to_string(static_cast<int>(c.playhead)) + ".000s";
            ASSERT_TRUE(varnu::testing::eventually(
                [&] {
                    return session->nativeSubtitleReaderCoverageStart() == c.playhead - 2 && logs.count(started);
                },
                60s, [] { platform::mainExecutor().runUntilIdle(); }));
        }
    }
}

TEST_F(NativeReadersTest, TheLoadsEagerStartFollowsThePumpAndTheSourceKind) {
    // `task` says whether readers should exist after the call, and `toEnd` whether they read the
    // whole program. A live source gets readers that do not run to the end. In the first case
    // readers are asked for and still not started, because the pump already takes the streams.
    struct Case {
        std::string name;
        bool pumpTaps, eager, live;
        std::optional<double> start;
        std::string line;  // the load's line; empty: none
        bool task, toEnd;
    };
    const std::vector<Case> cases = {
        {"pump taps the streams", true, true, false, 12.0,
         "[HalvexEngine] pump tap active; eager readers skipped (lazy reader covers the select burst)", false, false},
        {"not asked for", false, false, false, 12.0, "", false, false},
        {"on demand", false, true, false, 12.0,
         "[HalvexEngine] native subtitle eager readers started: stores=3 readToEOF=true startAt=12.0", true, true},
        {"live", false, true, true, std::nullopt,
         "[HalvexEngine] native subtitle eager readers started: stores=3 readToEOF=false startAt=0.0", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Ends the readers of the previous case, whose task would otherwise still be there when
        // hasNativeSubtitleReadersTask is checked.
        session->stopNativeSubtitleReaders();
        logs.clear();
        host.options.eagerNativeSubtitleReaders = c.eager;
        host.options.isLive = c.live;
        // Also tells the live case apart: it gives no start, and its lines are expected to say 0,
        // not this 30.
        host.source = 30;  // a start position of its own wins over the playhead
        session->nativeSubtitleReaderParams = SubtitleSession::NativeSubtitleReaderParams{url, host.stores};
        session->startEagerNativeSubtitleReaders(c.pumpTaps, c.start);
        if (!c.line.empty()) {
            EXPECT_TRUE(logs.contains(c.line));
        }
        // Checked apart from the line above it, so a case that expects the skip line, or no line,
        // also fails if readers were started after all.
        EXPECT_EQ(logs.count("[HalvexEngine] native subtitle eager readers started"), c.task ? 1 : 0);
        EXPECT_EQ(session->hasNativeSubtitleReadersTask(), c.task);
        EXPECT_EQ(session->nativeSubtitleReadersRunToEOF(), c.toEnd);
        if (!c.task) continue;
        // Waiting for this run's own start line: a reader of an earlier run may still log its start.
        const std::string started = std::string("[HalvexEngine] native subtitle readers started: streams=[1, 2] ") +
                                    (c.start ? "startAt=12.000s" : "startAt=0.000s");
        EXPECT_TRUE(varnu::testing::eventually([&] { return logs.count(started); }, 60s,
                                               [] { platform::mainExecutor().runUntilIdle(); }))
            << started;
    }
}

TEST_F(NativeReadersTest, ACustomSourceIsReadThroughAnIndependentReader) {
    host.custom = true;
    // This address names no file, so any cue that turns up must have come through the host's
    // reader.
    const auto custom = *platform::URL::parse("halvex-custom://source");
    // The refusing reader goes first, while the stores are still empty and no task exists. In the
    // other order, the task of the successful run would hide the result.
    for (const bool makesIndependent : {false, true}) {
        SCOPED_TRACE(makesIndependent);
        auto counts = std::make_shared<CountingReader::Counts>();
        host.customReader = std::make_shared<CountingReader>(FileIOReader::open(subtitledFile()), counts,
                                                             makesIndependent);
        session->startNativeSubtitleReaders(custom, host.stores, true, 0.0);
        if (!makesIndependent) {
            EXPECT_FALSE(session->hasNativeSubtitleReadersTask());  // nothing to read it with
            continue;
        }
        ASSERT_TRUE(varnu::testing::eventually(
            [&] {
                return logs.count("[HalvexEngine] native subtitle readers exited (cancelled=false)") &&
                       counts->closed == 1;
            },
            60s, [] { platform::mainExecutor().runUntilIdle(); }));
        EXPECT_EQ(counts->made, 1);
        EXPECT_EQ(texts(0), (std::vector<std::string>{"Hello SRT", "Second line", "Later"}));
        EXPECT_TRUE(finished(0) && finished(1));
    }
}

// A windowed run differs from a read to the end in three ways checked here: it begins near the
// playhead, leaves its stores unfinished and records where its coverage starts.
TEST_F(NativeReadersTest, ASelectionStartsWindowedReadersAtThePlayheadAndClearingStopsThem) {
    session->nativeSubtitleReaderParams = SubtitleSession::NativeSubtitleReaderParams{url, host.stores};
    host.source = 44;
    session->setNativeSubtitleSelected(0);
    ASSERT_TRUE(session->hasNativeSubtitleReadersTask());
    ASSERT_TRUE(varnu::testing::eventually(
        [&] { return logs.count("[HalvexEngine] native subtitle readers exited (cancelled=false)"); }, 60s,
        [] { platform::mainExecutor().runUntilIdle(); }));
    // The position asked for is the playhead at 44 s, but the demuxer goes to 42 s, 2 s earlier.
    // That same 42 is the coverage start checked below.
    EXPECT_TRUE(logs.count("effectiveStart=44.000s seekTo=42.000s anchor=1"));
    const auto read = texts(0);
    EXPECT_NE(std::find(read.begin(), read.end(), "Later"), read.end());
    EXPECT_FALSE(finished(0));  // a windowed run never finishes a store
    EXPECT_EQ(session->nativeSubtitleReaderCoverageStart(), 42);
    // The general clear also ends the native readers and forgets their coverage, so a later
    // selection does not take the old window for its own.
    session->clearSubtitle();
    EXPECT_FALSE(session->hasNativeSubtitleReadersTask());
    EXPECT_FALSE(session->nativeSubtitleReaderCoverageStart());
}

// ---- OCR of bitmap tracks the system player shows -------------------------------------------

std::filesystem::path ocrFile() {
    // The text is drawn into 300x60 pictures so that the OCR has real letter shapes to read. The
    // Chinese picture names its own font file, as it needs one with glyphs for these characters.
    const auto english = varnu::testing::renderSubtitlePicture({"HELLO WORLD"}, 300, 60, 36);
    const auto chinese = varnu::testing::renderSubtitlePicture({"你好世界"}, 300, 60, 40,
                                                               "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc");
    // Shown from 2 s to 5 s; the test expects the recognised cue to carry these same times.
    const auto en = MediaFixtures::text("session-ocr-en-1.sup",
                                        varnu::testing::pgsStream(2, 5, 10, 170, 300, 60, english));
    // The DVD track shows the picture twice: a picture is read once the next one tells its end.
    const auto twice = MediaFixtures::text("session-ocr-en-twice-1.sup",
                                           varnu::testing::pgsStream(2, 5, 10, 170, 300, 60, english, 7));
    const auto zh = MediaFixtures::text("session-ocr-zh-1.sup",
                                        varnu::testing::pgsStream(2, 5, 10, 170, 300, 60, chinese));
    // The maps give stream 1 English PGS, stream 2 Chinese PGS and stream 3 the DVD version. In
    // -metadata:s:s:1 the last number counts subtitle streams from 0, so it is stream 2 that is
    // marked as Chinese. -fix_sub_duration again applies only to the input after it, the one that
    // is re-encoded.
    return MediaFixtures::make("session-ocr-3.mkv", {"-f",
                                                     "lavfi",
                                                     "-i",
                                                     "color=c=black:s=320x240:r=5",
                                                     "-i",
                                                     en.string(),
                                                     "-i",
                                                     zh.string(),
                                                     "-fix_sub_duration",
                                                     "-i",
                                                     twice.string(),
                                                     "-t",
                                                     "10",
                                                     "-map",
                                                     "0:v",
                                                     "-map",
                                                     "1",
                                                     "-map",
                                                     "2",
                                                     "-map",
                                                     "3",
                                                     "-c:v",
                                                     "libx264",
                                                     "-preset",
                                                     "ultrafast",
                                                     "-c:s:0",
                                                     "copy",
                                                     "-c:s:1",
                                                     "copy",
                                                     "-c:s:2",
                                                     "dvdsub",
                                                     "-metadata:s:s:1",
                                                     "language=chi"});
}

TEST_F(SubtitleSessionMediaTest, BitmapTracksThePlayerShowsAreReadByOCR) {
    // Recognition depends on language data installed on the machine, so its absence skips the test
    // and does not fail it.
    if (SubtitleImageOCR::supportedRecognitionLanguages(SubtitleImageOCR::Level::accurate).empty()) {
        GTEST_SKIP() << "tesseract has no language data here";
    }
    // SetUp has already loaded the other fixture, whose streams use the same numbers. A new store
    // keeps its packets from being taken for those of the OCR file.
    host.store = std::make_shared<SubtitlePacketStore>();
    host.loadMedia(ocrFile().string());
    host.remux = true;
    host.stores = {std::make_shared<NativeSubtitleCueStore>(), std::make_shared<NativeSubtitleCueStore>(),
                   std::make_shared<NativeSubtitleCueStore>()};
    // Stream n has ordinal n - 1 here, and the ordinal picks the store that receives the
    // recognised text.
    session->nativeSubtitleTrackTable = {NativeSubtitleTrackEntry{1, std::nullopt, "en", false, true},
                                         NativeSubtitleTrackEntry{2, std::nullopt, "zh", false, true},
                                         NativeSubtitleTrackEntry{3, std::nullopt, "en", false, true}};
    struct Case {
        std::int32_t stream;
        std::size_t ordinal;
        std::string expected;
    };
    for (const Case& c : {Case{1, 0, "HELLO WORLD"}, Case{2, 1, "你好世界"}, Case{3, 2, "HELLO WORLD"}}) {
        SCOPED_TRACE(c.stream);
        // Each case goes back to a point before the picture at 2 s, since the loop of the previous
        // case moved the playhead on.
        host.source = 1;
        session->selectSubtitleTrack(c.stream);
        EXPECT_EQ(session->subtitleOCRArmedOrdinal(), static_cast<long>(c.ordinal));
        auto& store = *host.stores[c.ordinal];
        // The step moves the playhead and the clock together by 50 ms, so 2 s is reached after 20
        // steps, while the polling gives the recognition real time to finish. The condition gives
        // up the store's lock before the step runs, so a worker can add its cue in between.
        const bool recognised = varnu::testing::eventually(
            [&] {
                std::lock_guard guard(store.lock);
                return store.cueCount() > 0;
            },
            20s,
            [&] {
                host.source += 0.05;
                host.manualClock.advance(std::chrono::milliseconds(50));
                platform::mainExecutor().runUntilIdle();
            });
        ASSERT_TRUE(recognised);
        // Held to the end of the case because `cue` is a reference into the store's own list.
        std::lock_guard guard(store.lock);
        const auto& cue = store.storedCues().front();
        std::string text = cue.text().value_or("");
        // Spaces are removed from both sides: OCR does not place them reliably, least of all
        // between Chinese characters. The comparison is about the characters and their order.
        text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
        std::string expected = c.expected;
        expected.erase(std::remove(expected.begin(), expected.end(), ' '), expected.end());
        EXPECT_EQ(text, expected);
        EXPECT_NEAR(cue.startTime, 2, 0.05);
        EXPECT_NEAR(cue.endTime, 5, 0.05);
    }
    EXPECT_TRUE(logs.contains("[SubtitleOCR] worker armed: ordinal=0 stream=1"));
}

// ---- a picture longer than the look-behind ------------------------------------------------

// 30 s of video whose stream 1 is PGS: one picture from 1 s to 28 s.
std::filesystem::path longPictureFile() {
    // The picture stands for 27 s with no further display set in between, so a drain that starts
    // in the middle finds no packet near the playhead that describes it.
    const auto sup = MediaFixtures::text("session-long-picture-1.sup",
                                         varnu::testing::pgsStream(1, 28, 40, 150, 240, 60));
    return MediaFixtures::make("session-long-picture-1.mkv",
                               {"-f", "lavfi", "-i", "color=c=black:s=320x240:r=5", "-i", sup.string(), "-t", "30",
                                "-map", "0:v", "-map", "1", "-c:v", "libx264", "-preset", "ultrafast", "-c:s", "copy"});
}

// Plays the whole file in half-second steps for each case and notes each time at which the picture
// is on screen when it should not be, or the reverse.
TEST(SubtitleSessionLongPictureTest, APictureThatBeganBeforeTheLookBehindShowsUntilItIsCleared) {
    // The packets reach the store as a reading side gets to them, `ahead` seconds before the
    // playhead; the track is selected at `selectAt`, or at 2 s with a jump to `selectAt` after.
    struct Case {
        double selectAt;
        bool bySeek;
        double ahead;
    };
    for (const Case& c :
         {Case{0, false, 1}, Case{12, false, 0}, Case{20, false, 0}, Case{20, false, 3}, Case{24, true, 3}}) {
        SCOPED_TRACE(std::to_string(c.selectAt) + (c.bySeek ? " by seek" : "") + " ahead " + std::to_string(c.ahead));
        // A new host and session for each case, so no packets, cues or drain position are carried
        // over.
        FakeSubtitleSessionHost host;
        auto session = SubtitleSession::make(host);
        ASSERT_EQ(host.loadMediaHeld(longPictureFile().string()), 3);
        std::vector<double> missing;
        bool selected = false;
        // Multiples of 0.5 are exact in a double, so the comparisons with 1, 24 and 28 below hit
        // exactly the intended steps.
        for (double p = 0; p < 30; p += 0.5) {
            double at = p;
            // In the seek case the steps from 2.5 to 23.5 are left out, so the playhead goes from
            // 2.0 straight to 24.0.
            if (c.bySeek && p >= 2.5 && p < c.selectAt) continue;  // the seek: nothing plays in between
            host.source = host.current = at;
            // Packets are handed over before the drain of the same step. With `ahead` at 0 the
            // store reaches just up to the playhead, the tightest case that still has to work.
            host.storeThrough(at + c.ahead);
            host.manualClock.advance(std::chrono::milliseconds(500));
            platform::mainExecutor().runUntilIdle();
            const double selectTime = c.bySeek ? 2 : c.selectAt;
            // The step that selects the track makes no drain call of its own and relies on the one
            // inside the selection. The picture is already judged at that step, so it must be
            // there at once.
            if (!selected && at >= selectTime) {
                session->selectSubtitleTrack(1);
                selected = true;
            } else if (selected) {
                session->drainSubtitlePackets();
            }
            // Nothing is judged before the track is selected, nor before the picture starts. For a
            // selection at 0 s the checks begin at 1 s, for the seek case at 2 s.
            if (!selected || at < std::max(1.0, selectTime)) continue;
            const bool shows = at >= 1 && at < 28;
            const auto& cues = session->subtitleCues.get();
            const bool shown = std::any_of(cues.begin(), cues.end(), [&](const SubtitleCue& cue) {
                return cue.body.asImage() && cue.startTime <= at && at < cue.endTime;
            });
            // Collects both kinds of error: a picture absent between 1 s and 28 s, and one still
            // up from 28 s on.
            if (shown != shows) missing.push_back(at);
        }
        // The message is built only when the check fails, so front() is never called on an empty
        // list.
        EXPECT_TRUE(missing.empty()) << "wrong at " << missing.front() << " s";
        session->stop();
        platform::mainExecutor().runUntilIdle();
    }
}

// The picture selected at 20 s began at 1 s, before the look-behind: the tick that rebuilds it from
// its display set publishes it, and its statement says so (it said "outcome=trimOnly": the tick's
// events only trimmed, and the rebuilt cue went uncounted).
TEST(SubtitleSessionLongPictureTest, TheTickThatRebuildsAnEarlierPictureStatesItPublished) {
    // Declared before the session, so lines logged from its creation on are captured.
    varnu::testing::EngineLogCapture logs;
    FakeSubtitleSessionHost host;
    auto session = SubtitleSession::make(host);
    ASSERT_EQ(host.loadMediaHeld(longPictureFile().string()), 3);
    host.source = host.current = 20;
    // Stores everything up to the selection point, including the display set of 1 s, so the
    // picture can be rebuilt from what the store holds.
    host.storeThrough(20);
    platform::mainExecutor().runUntilIdle();
    session->selectSubtitleTrack(1);
    // Four ticks, at 20.5, 21, 21.5 and 22 s, give the rebuild time to happen and also show what
    // the ticks around it state.
    for (double at = 20.5; at <= 22; at += 0.5) {
        host.source = host.current = at;
        host.storeThrough(at);
        host.manualClock.advance(std::chrono::milliseconds(500));
        platform::mainExecutor().runUntilIdle();
        session->drainSubtitlePackets();
    }
    const auto& cues = session->subtitleCues.get();
    ASSERT_TRUE(std::any_of(cues.begin(), cues.end(), [](const SubtitleCue& cue) {
        return cue.body.asImage() && cue.startTime <= 20 && 20 < cue.endTime;
    }));
    // Exactly one: the rebuilt picture is counted by the tick that publishes it and not again by
    // the ticks that follow.
    EXPECT_EQ(logs.count("recon=1 outcome=published"), 1);
    EXPECT_EQ(logs.count("outcome=trimOnly"), 0);
    session->stop();
    platform::mainExecutor().runUntilIdle();
}

// The drainer's first tick comes late (a loaded machine), at 2.3 s, before the reading side has
// stored the display set of 1 s. When the reading side's harvest span begins where it starts
// reading, the set it stores next counts as harvested and the picture is rebuilt; when the tick
// opened the span at 2.3 s instead, the set of 1 s lay outside it, the gate kept no candidate and the
// 27 s picture was never shown ("outcome=trimOnly").
TEST(SubtitleSessionLongPictureTest, APictureStoredAfterALateFirstTickIsPublished) {
    struct Case {
        bool spanBegunAtStart;
        bool published;
    };
    for (const Case& c : {Case{true, true}, Case{false, false}}) {
        SCOPED_TRACE(c.spanBegunAtStart ? "span begun at the start" : "span opened by the first tick");
        varnu::testing::EngineLogCapture logs;
        FakeSubtitleSessionHost host;
        auto session = SubtitleSession::make(host);
        ASSERT_EQ(host.loadMediaHeld(longPictureFile().string()), 3);
        // Must come before the selection, whose own tick would otherwise be the first to open the
        // span, at 2.3 s. Starting at 0 puts the display set of 1 s inside it.
        if (c.spanBegunAtStart) host.store->beginHarvestSpan(SubtitlePacketWriter::pump, 0);
        host.source = host.current = 2.3;
        platform::mainExecutor().runUntilIdle();
        session->selectSubtitleTrack(1);  // its tick finds nothing stored yet
        bool shown = false;
        // The last step is 27.3 s, still before the picture ends at 28 s, so it is due at each
        // step of the loop.
        for (double at = 2.3; at < 27.5; at += 0.5) {
            host.source = host.current = at;
            // The first round stores up to 3.3 s, so the display set of 1 s arrives only now,
            // after the selection has already made its tick.
            host.storeThrough(at + 1);
            host.manualClock.advance(std::chrono::milliseconds(500));
            platform::mainExecutor().runUntilIdle();
            session->drainSubtitlePackets();
            const auto& cues = session->subtitleCues.get();
            // One step with the picture on screen is enough. The start must also be near 1 s, so a
            // cue rebuilt with the time of the late tick does not count.
            shown |= std::any_of(cues.begin(), cues.end(), [&](const SubtitleCue& cue) {
                return cue.body.asImage() && cue.startTime <= at && at < cue.endTime &&
                       std::abs(cue.startTime - 1) < 0.05;
            });
        }
        EXPECT_EQ(shown, c.published);
        if (c.published) {
            EXPECT_EQ(logs.count("outcome=trimOnly"), 0);
        }
        session->stop();
        platform::mainExecutor().runUntilIdle();
    }
}

}  // namespace
}  // namespace subtitle_session_media_tests
}  // namespace halvex
