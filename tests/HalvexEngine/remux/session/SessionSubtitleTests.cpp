// Embedded subtitles of a remux session: the WebVTT renditions the loopback server serves carry each
// track's cues at their times (curl as the client); stores attached by hand are routed by source
// stream and filled by the next producer; every subtitle packet the pump reads reaches the
// session's packet store; and the session's decoders follow its subtitle settings.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>

#include "HalvexEngine/model/TrackInfo.h"
#include "HalvexEngine/remux/session/HLSVideoEngine.h"
#include "HalvexEngine/subtitles/EmbeddedSubtitleDecoder.h"
#include "HalvexEngine/subtitles/NativeSubtitleCueStore.h"
#include "HalvexEngine/subtitles/SubtitlePacketStore.h"
#include "tests/HalvexEngine/log/LogCapture.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/core/Process.h"
#include "tests/support/core/TestEnvironment.h"
#include "tests/support/media/MediaFixtures.h"
#include "tests/support/media/RemuxSources.h"

namespace halvex {
namespace {

using namespace std::chrono_literals;
using varnu::testing::MediaFixtures;

// 12 s of H.264 (a keyframe every second) with two text subtitle tracks in Matroska: stream 1 is
// English SubRip, stream 2 French ASS with styled text.
std::filesystem::path twoSubtitleTracks() {
    const auto srt = MediaFixtures::text("session-subtitle-tracks-v1.srt",
                                         "1\n00:00:01,000 --> 00:00:03,000\nHello\n\n"
                                         "2\n00:00:05,000 --> 00:00:07,000\nWorld\n");
    const auto ass = MediaFixtures::text(
        "session-subtitle-tracks-v1.ass",
        "[Script Info]\nScriptType: v4.00+\nPlayResX: 640\nPlayResY: 480\n\n"
        "[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, "
        "Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, "
        "MarginL, MarginR, MarginV, Encoding\n"
        "Style: Default,Arial,20,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,1,0,2,10,10,10,1\n\n"
        "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
        "Dialogue: 0,0:00:02.00,0:00:04.00,Default,,0,0,0,,Bonjour\n"
        "Dialogue: 0,0:00:09.00,0:00:10.50,Default,,0,0,0,,{\\b1}Monde{\\b0}\n");
    // The video of the shared H.264 source (its audio left out), the subtitles copied beside it.
    const std::vector<std::string> arguments{"-i",
                                             varnu::testing::h264GOPSource(12, 25, "mkv").string(),
                                             "-i",
                                             srt.string(),
                                             "-i",
                                             ass.string(),
                                             "-map",
                                             "0:v",
                                             "-map",
                                             "1:s",
                                             "-map",
                                             "2:s",
                                             "-c",
                                             "copy",
                                             "-metadata:s:s:0",
                                             "language=eng",
                                             "-metadata:s:s:1",
                                             "language=fre"};
    return MediaFixtures::make("session-two-subtitle-tracks-v2.mkv", arguments);
}

std::string fetched(const std::string& url) {
    const auto result = varnu::testing::runProcess({"curl", "-sf", url});
    if (result.exitCode != 0) throw std::runtime_error("curl failed for " + url);
    return result.output;
}

struct TimedCue {
    std::string start, end, text;
    auto operator<=>(const TimedCue&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const TimedCue& cue) {
        return out << cue.start << " --> " << cue.end << " \"" << cue.text << "\"";
    }
};

// The cues of every segment a WebVTT rendition's playlist lists.
std::set<TimedCue> renditionCues(const std::string& base, const std::string& playlist) {
    std::set<TimedCue> cues;
    std::istringstream lines(fetched(base + playlist));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#') continue;
        const auto document = fetched(base + line);
        EXPECT_EQ(document.rfind("WEBVTT", 0), 0u) << document;
        static const std::regex cue(R"(([0-9:.]+) --> ([0-9:.]+)[^\n]*\n([^\n]+))");
        for (auto it = std::sregex_iterator(document.begin(), document.end(), cue); it != std::sregex_iterator(); ++it)
            cues.insert({(*it)[1], (*it)[2], (*it)[3]});
    }
    return cues;
}

HLSVideoEngine::Configuration configured(const varnu::testing::ScratchDirectory& scratch, bool renditions) {
    HLSVideoEngine::Configuration config;
    config.url = twoSubtitleTracks().string();
    config.segmentRoot = scratch.path() / "segments";
    config.nativeSubtitleRenditions = renditions;
    return config;
}

TEST(SessionSubtitles, EachTextTrackIsServedAsWebVTTWithItsCuesAtTheirTimes) {
    varnu::testing::ScratchDirectory scratch("session-subtitles-e2e");
    testing::LogCapture capture;
    auto session = HLSVideoEngine::make(configured(scratch, true));
    const auto url = session->start().absoluteString();
    const auto base = url.substr(0, url.rfind('/') + 1);
    const auto master = fetched(url);
    EXPECT_NE(master.find("TYPE=SUBTITLES,GROUP-ID=\"subs\",NAME=\"English\",LANGUAGE=\"eng\""), std::string::npos)
        << master;
    EXPECT_NE(master.find("LANGUAGE=\"fra\""), std::string::npos) << master;

    const std::set<TimedCue> english{{"00:00:01.000", "00:00:03.000", "Hello"},
                                     {"00:00:05.000", "00:00:07.000", "World"}};
    const std::set<TimedCue> french{{"00:00:02.000", "00:00:04.000", "Bonjour"},
                                    {"00:00:09.000", "00:00:10.500", "Monde"}};
    EXPECT_EQ(renditionCues(base, "subs_0.m3u8"), english);
    EXPECT_EQ(renditionCues(base, "subs_1.m3u8"), french);

    // Every subtitle packet the pump read is in the session's packet store too.
    auto store = session->subtitlePacketStore();
    EXPECT_TRUE(varnu::testing::eventually(
        [&] { return store->packets(1, 0, 100).size() == 2 && store->packets(2, 0, 100).size() == 2; }, 20s));
    // The pump's harvest span begins where it began reading, not at the first packet it stored (1 s).
    const auto coverage = store->coverage();
    const auto pump = coverage.open.find(SubtitlePacketWriter::pump);
    ASSERT_NE(pump, coverage.open.end());
    EXPECT_NEAR(pump->second.from, 0, 0.05);

    const auto lines = capture.handled();
    auto logged = [&](const std::string& text) { return std::find(lines.begin(), lines.end(), text) != lines.end(); };
    EXPECT_TRUE(logged("[HLSVideoEngine] subtitle pump tap armed for streams [1, 2]"));
    EXPECT_TRUE(
        logged("[HLSVideoEngine] #15 auto-attached 2 native subtitle store(s) for the WebVTT rendition "
               "(langs=[\"eng\", \"fra\"])"));
    session->stop();
    session->waitForTeardown();
}

// A load that keeps ASS markup for its subtitle tap fills the stores with raw event lines; the
// WebVTT the player is served must still carry only the visible text of each event.
TEST(SessionSubtitles, MarkupKeptForTheTapIsCleanedOutOfTheWebVTT) {
    varnu::testing::ScratchDirectory scratch("session-subtitles-markup");
    auto session = HLSVideoEngine::make(configured(scratch, true));
    session->setPreserveASSMarkupForSubtitleTap(true);
    const auto url = session->start().absoluteString();
    const auto base = url.substr(0, url.rfind('/') + 1);
    const std::set<TimedCue> french{{"00:00:02.000", "00:00:04.000", "Bonjour"},
                                    {"00:00:09.000", "00:00:10.500", "Monde"}};
    EXPECT_EQ(renditionCues(base, "subs_1.m3u8"), french);
    // The SubRip track carries no markup and reads as before.
    const std::set<TimedCue> english{{"00:00:01.000", "00:00:03.000", "Hello"},
                                     {"00:00:05.000", "00:00:07.000", "World"}};
    EXPECT_EQ(renditionCues(base, "subs_0.m3u8"), english);
    session->stop();
    session->waitForTeardown();
}

TEST(SessionSubtitles, StoresAttachedByHandAreRoutedByStreamAndFilledByTheNextProducer) {
    varnu::testing::ScratchDirectory scratch("session-subtitles-attach");
    testing::LogCapture capture;
    auto session = HLSVideoEngine::make(configured(scratch, false));
    session->start();
    EXPECT_TRUE(session->nativeSubtitleCueStores().empty());
    // Three renditions over two languages: the French track, one without a source stream, the English.
    session->attachNativeSubtitleStores(3, {"fre", "eng"}, {2, std::nullopt, 1});
    const auto lines = capture.handled();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[HLSVideoEngine] subtitle pump tap armed for streams [1, 2]"),
              lines.end());
    const auto stores = session->nativeSubtitleCueStores();
    ASSERT_EQ(stores.size(), 3u);
    session->restartProducer(0, true);
    auto texts = [](NativeSubtitleCueStore& store) {
        std::set<std::string> texts;
        std::lock_guard guard(store.lock);
        for (const auto& cue : store.storedCues()) texts.insert(cue.text().value_or(""));
        return texts;
    };
    EXPECT_TRUE(varnu::testing::eventually(
        [&] {
            return texts(*stores[0]) == std::set<std::string>{"Bonjour", "Monde"} &&
                   texts(*stores[2]) == std::set<std::string>{"Hello", "World"};
        },
        20s));
    EXPECT_TRUE(texts(*stores[1]).empty());
    // Nothing to attach: the lists stay.
    session->attachNativeSubtitleStores(0, {}, {});
    EXPECT_EQ(session->nativeSubtitleCueStores().size(), 3u);
    session->stop();
    session->waitForTeardown();
}

TEST(SessionSubtitles, DecodersForStreamsFollowTheSessionsSubtitleSettings) {
    varnu::testing::ScratchDirectory scratch("session-subtitles-decoders");
    auto session = HLSVideoEngine::make(configured(scratch, false));
    EXPECT_FALSE(session->embeddedSubtitleDecoder(1));  // no source before start
    EXPECT_TRUE(session->subtitlePacketStreamIndices().empty());
    session->start();
    EXPECT_EQ(session->subtitlePacketStreamIndices(), (std::set<std::int32_t>{1, 2}));
    for (const std::int32_t index : {-1, 0, 3, 1000}) EXPECT_FALSE(session->embeddedSubtitleDecoder(index)) << index;
    auto plain = session->embeddedSubtitleDecoder(2);
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->preservesASSMarkup());
    EXPECT_FALSE(plain->teletextPage());
    session->setPreserveASSMarkupForSubtitleTap(true);
    session->setTeletextPageForSubtitleTap(888);
    auto marked = session->embeddedSubtitleDecoder(2);
    ASSERT_TRUE(marked);
    EXPECT_TRUE(marked->preservesASSMarkup());
    EXPECT_EQ(marked->teletextPage(), 888);
    EXPECT_FALSE(session->embeddedSubtitleDecoder(1)->preservesASSMarkup());  // SubRip keeps no markup
    session->stop();
    session->waitForTeardown();
    EXPECT_FALSE(session->embeddedSubtitleDecoder(1));  // the source went with the stop
}

TEST(SessionSubtitles, BitmapTracksGetNoTextRendition) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"subrip", true},        {"ass", true},     {"mov_text", true},
        {"webvtt", true},        {"pgssub", false}, {"HDMV_PGS_SUBTITLE", false},
        {"dvb_subtitle", false}, {"dvbsub", false}, {"dvd_subtitle", false},
        {"DVDSUB", false},       {"vobsub", false}, {"xsub", false},
        {"dvb_teletext", true},
    };
    std::vector<TrackInfo> tracks;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        TrackInfo track;
        track.id = static_cast<long>(i);
        track.codec = cases[i].first;
        tracks.push_back(track);
    }
    const auto text = HLSVideoEngine::textSubtitleTracks(tracks);
    std::set<std::string> kept;
    for (const auto& track : text) kept.insert(track.codec);
    for (const auto& [codec, isText] : cases) EXPECT_EQ(kept.count(codec) == 1, isText) << codec;
}

}  // namespace
}  // namespace halvex
