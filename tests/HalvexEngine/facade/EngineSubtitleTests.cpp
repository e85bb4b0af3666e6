// The engine's subtitles end to end through the public class on the headless player: an
// ffmpeg-made Matroska file with an SRT and an ASS track played on the loopback route (select, cues
// at the playhead, a switch mid-play, a seek back without stale cues, clear), a sidecar fetched over
// loopback HTTP, a reload that carries the selection and an external track over, a remote HLS
// master whose WebVTT rendition is surfaced and selected through the player's legible group, and
// halvex-play printing the cues of the track it was asked for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "HalvexEngine/HalvexEngine.h"
#include "HalvexEngine/io/FileIOReader.h"
#include "HalvexEngine/subtitles/NativeSubtitleCueStore.h"
#include "HalvexEngine/subtitles/session/SubtitleSession.h"
#include "Platform/AVFoundation/AVFoundationTypes.h"
#include "Platform/AVFoundation/AVPlayer.h"
#include "Platform/AVFoundation/AVPlayerItem.h"
#include "Platform/AVFoundation/HeadlessMediaSinks.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/core/Process.h"
#include "tests/support/engine/HeadlessEngine.h"
#include "tests/support/http/LoopbackHTTPServer.h"
#include "tests/support/media/MediaFixtures.h"

namespace halvex {
namespace engine_subtitle_tests {
namespace {

using namespace std::chrono_literals;
using varnu::testing::eventually;
using varnu::testing::LoopbackHTTPServer;
using varnu::testing::LoopbackRequest;
using varnu::testing::LoopbackResponse;
using varnu::testing::MediaFixtures;

std::string srtTime(double seconds) {
    const int ms = static_cast<int>(std::lround(seconds * 1000));
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d,%03d", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
    return text;
}

// One cue a second, [k, k + 0.8), saying "<label> k".
std::string srtScript(const std::string& label, int count) {
    std::string text;
    for (int k = 0; k < count; ++k) {
        text += std::to_string(k + 1) + "\n" + srtTime(k) + " --> " + srtTime(k + 0.8) + "\n" + label + " " +
                std::to_string(k) + "\n\n";
    }
    return text;
}

std::string assScript(const std::string& label, int count) {
    std::string text =
        "[Script Info]\nScriptType: v4.00+\nPlayResX: 320\nPlayResY: 240\n\n[V4+ Styles]\n"
        "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, "
        "Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, "
        "MarginR, MarginV, Encoding\n"
        "Style: Default,Arial,20,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,1,0,2,10,10,10,1\n\n"
        "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";
    for (int k = 0; k < count; ++k) {
        char line[160];
        std::snprintf(line, sizeof line, "Dialogue: 0,0:00:%02d.00,0:00:%02d.80,Default,,0,0,0,,%s %d\n", k, k,
                      label.c_str(), k);
        text += line;
    }
    return text;
}

// Arguments separated by blanks (none of these has a blank of its own).
std::vector<std::string> ffmpegWords(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// 8 s of H.264 with two AAC tracks (streams 1 and 2) in Matroska; stream 3 is SRT ("eng"), stream 4
// is ASS ("jpn").
std::filesystem::path twoSubtitleMatroska() {
    const auto srt = MediaFixtures::text("engine-subs-srt-v1.srt", srtScript("srt", 8));
    const auto ass = MediaFixtures::text("engine-subs-ass-v1.ass", assScript("ass", 8));
    auto arguments = ffmpegWords(
        "-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 "
        "-f lavfi -i sine=frequency=660:sample_rate=48000");
    arguments.insert(arguments.end(), {"-i", srt.string(), "-i", ass.string()});
    const auto outputs = ffmpegWords(
        "-t 8 -map 0:v -map 1:a -map 2:a -map 3 -map 4 -c:v libx264 -preset ultrafast -g 25 -pix_fmt yuv420p "
        "-c:a aac -c:s:0 srt -c:s:1 ass -metadata:s:s:0 language=eng -metadata:s:s:1 language=jpn");
    arguments.insert(arguments.end(), outputs.begin(), outputs.end());
    return MediaFixtures::make("engine-subs-two-tracks-v2.mkv", arguments);
}

constexpr long kSRT = 3;
constexpr long kASS = 4;

// 6 s of H.264 in Matroska with three subtitle tracks: stream 1 English, forced and default
// ("forced"); stream 2 English ("full"); stream 3 Norwegian Bokmål ("nob", "bokmal").
std::filesystem::path rankedSubtitleMatroska() {
    const auto forced = MediaFixtures::text("engine-subs-ranked-forced-v1.srt", srtScript("forced", 6));
    const auto full = MediaFixtures::text("engine-subs-ranked-full-v1.srt", srtScript("full", 6));
    const auto bokmal = MediaFixtures::text("engine-subs-ranked-bokmal-v1.srt", srtScript("bokmal", 6));
    auto arguments = ffmpegWords("-f lavfi -i testsrc=size=320x240:rate=25");
    arguments.insert(arguments.end(), {"-i", forced.string(), "-i", full.string(), "-i", bokmal.string()});
    const auto outputs = ffmpegWords(
        "-t 6 -map 0:v -map 1 -map 2 -map 3 -c:v libx264 -preset ultrafast -g 25 -pix_fmt yuv420p -c:s srt "
        "-metadata:s:s:0 language=eng -disposition:s:0 default+forced -metadata:s:s:1 language=eng "
        "-disposition:s:1 0 -metadata:s:s:2 language=nob -disposition:s:2 0");
    arguments.insert(arguments.end(), outputs.begin(), outputs.end());
    return MediaFixtures::make("engine-subs-ranked-v1.mkv", arguments);
}

class EngineSubtitleTest : public varnu::testing::HeadlessEngineTest {
protected:
    EngineSubtitleTest() : HeadlessEngineTest(Options().withPlayLimit(60s)) {}

    std::optional<SourceProbe> load(const platform::URL& url, LoadOptions options = {}) {
        return run(engine->load(MediaSource::url(url), std::nullopt, std::move(options)));
    }
    void seek(double seconds) { run(engine->seek(seconds)); }

    // The text of the published cue that shows at time t, if any.
    std::optional<std::string> cueAt(double t) const {
        for (const auto& cue : engine->subtitleCues.get()) {
            if (cue.startTime <= t && t < cue.endTime) return cue.text();
        }
        return std::nullopt;
    }
    // The cue number the scripts show at time t (one cue per second, 0.8 s long), if one shows.
    static std::optional<int> scriptedCueAt(double t) {
        const int k = static_cast<int>(std::floor(t));
        if (t - k < 0.8) return k;
        return std::nullopt;
    }
    // True once the cue showing at the playhead is "<label> k" for the second k the playhead is in
    // (a moment inside [k + 0.15, k + 0.65) so that neither side of a boundary is asked about).
    bool showsScriptedCue(const std::string& label, double from) {
        const double t = engine->currentTime();
        if (t < from) return false;
        const double inSecond = t - std::floor(t);
        if (inSecond < 0.15 || inSecond > 0.65) return false;
        return cueAt(t) == label + " " + std::to_string(static_cast<int>(std::floor(t)));
    }
    bool anyCueSays(const std::string& prefix) const {
        const auto& cues = engine->subtitleCues.get();
        return std::any_of(cues.begin(), cues.end(),
                           [&](const SubtitleCue& c) { return c.text().value_or("").rfind(prefix, 0) == 0; });
    }
};

TEST_F(EngineSubtitleTest, EmbeddedTracksSelectSwitchSeekAndClearOnTheLoopbackRoute) {
    const auto url = platform::URL::fileURL(twoSubtitleMatroska());
    ASSERT_TRUE(load(url));
    ASSERT_FALSE(engine->errorInfo.get()) << engine->errorInfo.get()->message;
    const auto& tracks = engine->subtitleTracks.get();
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(tracks[0].id, kSRT);
    EXPECT_EQ(tracks[1].id, kASS);
    // The engine's published list is the session's.
    EXPECT_EQ(engine->subtitleSession().subtitleTracks.get(), tracks);

    // Select the SRT track: its cue shows at the playhead.
    engine->selectSubtitleTrack(kSRT);
    EXPECT_TRUE(engine->isSubtitleActive.get());
    EXPECT_EQ(engine->activeSubtitleTrackIndex.get(), kSRT);
    ASSERT_TRUE(playUntil([&] { return showsScriptedCue("srt", 1.0); })) << "t=" << engine->currentTime();

    // Switch mid-play to the ASS track: its cues replace the SRT ones.
    engine->selectSubtitleTrack(kASS);
    EXPECT_EQ(engine->activeSubtitleTrackIndex.get(), kASS);
    EXPECT_FALSE(anyCueSays("srt")) << "a switch starts from an empty list";
    const double switchedAt = engine->currentTime();
    ASSERT_TRUE(playUntil([&] { return showsScriptedCue("ass", switchedAt + 1.0); })) << "t=" << engine->currentTime();
    EXPECT_FALSE(anyCueSays("srt"));

    // Seek back: from the landing on, no cue of the old position shows at the playhead.
    const double before = engine->currentTime();
    ASSERT_GT(before, 2.0);
    seek(0.3);
    std::vector<std::string> stale;
    ASSERT_TRUE(playUntil([&] {
        const double t = engine->currentTime();
        if (const auto text = cueAt(t)) {
            const auto k = scriptedCueAt(t);
            // A cue that shows at t must be the script's cue of t (the boundaries get 50 ms of slack).
            const double inSecond = t - std::floor(t);
            if (inSecond > 0.05 && inSecond < 0.75 && (!k || *text != "ass " + std::to_string(*k))) {
                stale.push_back(*text + " at " + std::to_string(t));
            }
        }
        return showsScriptedCue("ass", 1.0) && engine->currentTime() < before;
    })) << "t="
        << engine->currentTime();
    EXPECT_TRUE(stale.empty()) << stale.front();

    // Clear: everything off at once.
    engine->clearSubtitle();
    EXPECT_FALSE(engine->isSubtitleActive.get());
    EXPECT_EQ(engine->activeSubtitleTrackIndex.get(), std::nullopt);
    EXPECT_TRUE(engine->subtitleCues.get().empty());
    const double clearedAt = engine->currentTime();
    playUntil([&] { return engine->currentTime() > clearedAt + 1.0; }, 20s);
    EXPECT_TRUE(engine->subtitleCues.get().empty());
}

// The load's automatic choice is the engine's: its ranking (the forced default track loses to the
// full one) and its equivalence of language codes (nb names Bokmål's nob).
TEST_F(EngineSubtitleTest, TheAutomaticChoiceOfALoadIsTheEnginesPreferredTrack) {
    struct Case {
        std::vector<std::string> languages;
        long chosen;
    };
    for (const Case& c : {Case{{"en"}, 2}, Case{{"nb", "en"}, 3}}) {
        SCOPED_TRACE(c.languages.front());
        LoadOptions options;
        options.preferredSubtitleLanguages = c.languages;
        ASSERT_TRUE(load(platform::URL::fileURL(rankedSubtitleMatroska()), options));
        EXPECT_EQ(engine->activeSubtitleTrackIndex.get(), c.chosen);
        EXPECT_TRUE(logged("preferred-subtitle auto-select stream=" + std::to_string(c.chosen)));
    }
}

TEST_F(EngineSubtitleTest, EagerReadersGiveWayToThePumpsOwnTap) {
    // The loopback route serves both text tracks as native renditions; the remux pump decodes their
    // packets into the stores itself, so the load starts no second reader of the same streams.
    LoadOptions options;
    options.prepareNativeSubtitles = true;
    options.eagerNativeSubtitleReaders = true;
    ASSERT_TRUE(load(platform::URL::fileURL(twoSubtitleMatroska()), options));
    ASSERT_FALSE(engine->errorInfo.get()) << engine->errorInfo.get()->message;
    ASSERT_TRUE(playUntil([&] { return engine->subtitleSession().nativeSubtitleReaderParams.has_value(); }, 20s));
    EXPECT_EQ(engine->subtitleSession().nativeSubtitleReaderParams->stores.size(), 2u);
    EXPECT_TRUE(logged("[HalvexEngine] pump tap active; eager readers skipped (lazy reader covers the select burst)"));
    EXPECT_FALSE(engine->subtitleSession().hasNativeSubtitleReadersTask());
    EXPECT_FALSE(logged("[HalvexEngine] native subtitle readers started"));
}

TEST_F(EngineSubtitleTest, ANativeSelectionOnACustomSourceStartsReadersOfTheirOwn) {
    // The app hands the engine a reader instead of a URL: the side readers read the same file
    // through an independent reader of it.
    auto reader = FileIOReader::open(twoSubtitleMatroska());
    ASSERT_TRUE(reader);
    LoadOptions options;
    options.prepareNativeSubtitles = true;
    ASSERT_TRUE(run(engine->load(MediaSource::custom(reader, std::string("matroska")), std::nullopt, options)));
    ASSERT_FALSE(engine->errorInfo.get()) << engine->errorInfo.get()->message;
    ASSERT_TRUE(engine->subtitleSession().nativeSubtitleReaderParams.has_value());
    const auto stores = engine->subtitleSession().nativeSubtitleReaderParams->stores;
    ASSERT_FALSE(stores.empty());
    engine->setNativeSubtitleSelected(0);
    ASSERT_TRUE(playUntil([&] { return logged("[HalvexEngine] native subtitle readers exited (cancelled=false)"); }));
    EXPECT_TRUE(logged("[HalvexEngine] native subtitle readers started: streams=[3, 4]"));
    std::lock_guard guard(stores[0]->lock);
    EXPECT_GE(stores[0]->cueCount(), 8u);
}

TEST_F(EngineSubtitleTest, TheSoftwareRouteFeedsTheOverlayFromItsOwnPacketStore) {
    LoadOptions options;
    options.preferredDecodePath = DecodePath::software;
    ASSERT_TRUE(load(platform::URL::fileURL(twoSubtitleMatroska()), options));
    ASSERT_EQ(engine->playbackBackend.get(), PlaybackBackend::software);
    engine->selectSubtitleTrack(kSRT);
    ASSERT_TRUE(playUntil([&] { return showsScriptedCue("srt", 1.0); })) << "t=" << engine->currentTime();
    // A seek forward: the cue of the new second shows, none of the old ones does.
    seek(5.3);
    ASSERT_TRUE(playUntil([&] { return showsScriptedCue("srt", 5.0); })) << "t=" << engine->currentTime();
    EXPECT_NE(cueAt(engine->currentTime()), std::optional<std::string>("srt 1"));
}

TEST_F(EngineSubtitleTest, ASidecarOverLoopbackHTTPAndAReloadCarryTheirSelection) {
    LoopbackHTTPServer server;
    const std::string sidecar = srtScript("side", 8);
    server.route("/side.srt", [sidecar](const LoopbackRequest&) {
        return LoopbackResponse::text(200, sidecar, "application/x-subrip");
    });
    const auto url = platform::URL::fileURL(twoSubtitleMatroska());
    ASSERT_TRUE(load(url));

    // A sidecar selected directly.
    engine->selectSidecarSubtitle(*platform::URL::parse(server.url("/side.srt")));
    ASSERT_TRUE(playUntil([&] { return showsScriptedCue("side", 0.5); })) << "t=" << engine->currentTime();
    EXPECT_GE(server.requestsFor("/side.srt").size(), 1u);

    // An external track registered for this load, then the embedded ASS track selected.
    const ExternalSubtitleTrack external(*platform::URL::parse(server.url("/side.srt")), "Sidecar", "eng");
    const TrackInfo row = engine->addExternalSubtitleTrack(external);
    EXPECT_EQ(row.id, HalvexEngine::externalSubtitleTrackIDBase);
    engine->selectSubtitleTrack(kASS);
    ASSERT_TRUE(playUntil([&] { return showsScriptedCue("ass", 1.0); }));

    // A rebuild at the current position keeps the external track and the selection.
    run(engine->reloadAtCurrentPosition());
    ASSERT_FALSE(engine->errorInfo.get()) << engine->errorInfo.get()->message;
    const auto& tracks = engine->subtitleTracks.get();
    EXPECT_TRUE(std::any_of(tracks.begin(), tracks.end(),
                            [](const TrackInfo& t) { return t.id == HalvexEngine::externalSubtitleTrackIDBase; }));
    EXPECT_EQ(engine->activeSubtitleTrackIndex.get(), kASS);
    EXPECT_TRUE(engine->isSubtitleActive.get());
    const double reloadedAt = engine->currentTime();
    ASSERT_TRUE(playUntil([&] { return showsScriptedCue("ass", reloadedAt + 0.5); })) << "t=" << engine->currentTime();

    // An audio switch rebuilds the session and selects the subtitle again.
    engine->selectAudioTrack(2, engine->currentTime());
    ASSERT_TRUE(playUntil([&] { return logged("[HalvexEngine] reload: state=.playing"); }));
    EXPECT_EQ(engine->activeAudioTrackIndex.get(), 2);
    EXPECT_EQ(engine->activeSubtitleTrackIndex.get(), kASS);
    const double switchedAt = engine->currentTime();
    ASSERT_TRUE(playUntil([&] { return showsScriptedCue("ass", switchedAt + 0.5); })) << "t=" << engine->currentTime();

    // The external track plays when selected by its id.
    engine->selectSubtitleTrack(HalvexEngine::externalSubtitleTrackIDBase);
    EXPECT_EQ(engine->activeSubtitleTrackIndex.get(), HalvexEngine::externalSubtitleTrackIDBase);
    const double externalAt = engine->currentTime();
    ASSERT_TRUE(playUntil([&] { return showsScriptedCue("side", externalAt + 0.5); })) << "t=" << engine->currentTime();
}

TEST_F(EngineSubtitleTest, ARemoteHLSMastersWebVTTRenditionIsSurfacedAndSelectedThroughTheLegibleGroup) {
    const auto segment = MediaFixtures::make(
        "engine-subs-remote-v1.ts",
        ffmpegWords("-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 -t 4 "
                    "-c:v libx264 -preset ultrafast -g 25 -pix_fmt yuv420p -c:a aac -f mpegts"));
    std::string ts;
    {
        std::ifstream in(segment, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        ts = bytes.str();
    }
    const std::string master =
        "#EXTM3U\n#EXT-X-VERSION:3\n"
        "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"subs\",NAME=\"English\",LANGUAGE=\"en\",DEFAULT=NO,AUTOSELECT=NO,"
        "URI=\"subs.m3u8\"\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=900000,RESOLUTION=320x240,CODECS=\"avc1.42c00d,mp4a.40.2\",SUBTITLES=\"subs\"\n"
        "video.m3u8\n";
    const std::string video =
        "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:4\n#EXT-X-PLAYLIST-TYPE:VOD\n#EXTINF:4.0,\nseg0.ts\n"
        "#EXT-X-ENDLIST\n";
    const std::string subs =
        "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:4\n#EXT-X-PLAYLIST-TYPE:VOD\n#EXTINF:4.0,\nsub0.vtt\n"
        "#EXT-X-ENDLIST\n";
    const std::string vtt = "WEBVTT\n\n00:00:00.500 --> 00:00:01.500\nremote one\n";
    LoopbackHTTPServer server;
    server.route("/master.m3u8", [master](const LoopbackRequest&) {
        return LoopbackResponse::text(200, master, "application/vnd.apple.mpegurl");
    });
    server.route("/video.m3u8", [video](const LoopbackRequest&) {
        return LoopbackResponse::text(200, video, "application/vnd.apple.mpegurl");
    });
    server.route("/subs.m3u8", [subs](const LoopbackRequest&) {
        return LoopbackResponse::text(200, subs, "application/vnd.apple.mpegurl");
    });
    server.route("/sub0.vtt", [vtt](const LoopbackRequest&) { return LoopbackResponse::text(200, vtt, "text/vtt"); });
    server.route("/seg0.ts",
                 [ts](const LoopbackRequest& request) { return LoopbackResponse::ranged(request, ts, "video/mp2t"); });

    LoadOptions options;
    options.nativeRemoteHLS = true;
    load(*platform::URL::parse(server.url("/master.m3u8")), options);
    ASSERT_FALSE(engine->errorInfo.get()) << engine->errorInfo.get()->message;

    // The legible option becomes the subtitle track 200000.
    ASSERT_TRUE(playUntil([&] {
        const auto& tracks = engine->subtitleTracks.get();
        return std::any_of(tracks.begin(), tracks.end(), [](const TrackInfo& t) { return t.id == 200000; });
    })) << "tracks="
        << engine->subtitleTracks.get().size();
    EXPECT_TRUE(logged("[HalvexEngine] HV#154: remote-HLS legible group surfaced 1 subtitle rendition(s)"));

    // Selecting it selects the option on the player's item.
    engine->selectSubtitleTrack(200000);
    EXPECT_EQ(engine->activeSubtitleTrackIndex.get(), 200000);
    EXPECT_TRUE(engine->isSubtitleActive.get());
    ASSERT_TRUE(
        playUntil([&] { return logged("[HalvexEngine] HV#154: remote-HLS legible select ordinal=0 (English)"); }));
    auto item = engine->currentAVPlayerItem.get();
    ASSERT_TRUE(item);
    // The item knows its groups once it is ready.
    std::optional<platform::AVMediaSelectionGroup> group;
    ASSERT_TRUE(playUntil(
        [&] {
            group = item->mediaSelectionGroup(platform::AVMediaCharacteristicLegible);
            return group.has_value();
        },
        20s));
    // The player applies a selection on its own thread.
    auto selectedName = [&]() -> std::string {
        const auto selected = item->currentMediaSelection().selectedMediaOptionInMediaSelectionGroup(*group);
        return selected ? selected->displayName : std::string();
    };
    ASSERT_TRUE(playUntil([&] { return selectedName() == "English"; }, 20s));
    EXPECT_FALSE(engine->currentAVPlayer.get()->appliesMediaSelectionCriteriaAutomatically());

    // Subtitles off clears the item's legible selection.
    engine->clearSubtitle();
    ASSERT_TRUE(playUntil([&] { return logged("[HalvexEngine] subtitles off: legible selection cleared"); }));
    EXPECT_TRUE(playUntil([&] { return selectedName().empty(); }, 20s));
}

#ifdef HALVEX_PLAY_PATH
TEST(HalvexPlaySubtitleTest, PrintsTheCuesOfTheSelectedTrack) {
    const auto result = varnu::testing::runProcess(
        {HALVEX_PLAY_PATH, twoSubtitleMatroska().string(), "--subtitle", "3"});
    std::vector<std::string> out;
    std::istringstream in(result.output);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(std::find(out.begin(), out.end(), "subtitle 3 selected"), out.end()) << result.output;
    EXPECT_TRUE(std::any_of(out.begin(), out.end(), [](const std::string& line) {
        return line.rfind("cue ", 0) == 0 && line.find(" srt ") != std::string::npos;
    })) << result.output;
    const auto missing = varnu::testing::runProcess(
        {HALVEX_PLAY_PATH, twoSubtitleMatroska().string(), "--subtitle", "9"});
    EXPECT_NE(missing.output.find("subtitle 9 not found"), std::string::npos) << missing.output;
}
#endif

}  // namespace
}  // namespace engine_subtitle_tests
}  // namespace halvex
