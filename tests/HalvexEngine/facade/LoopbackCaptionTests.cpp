// Subtitles of the loopback route through the public class on the headless player: closed captions
// from the video's A/53 data and from a caption stream of the source become the cues of the caption
// track (CaptionFixtures.h), the native cue stores follow the published order of the renditions,
// and the engine's cue list follows a cue whose text alone changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "HalvexEngine/HalvexEngine.h"
#include "HalvexEngine/subtitles/NativeSubtitleCueStore.h"
#include "HalvexEngine/subtitles/session/ClosedCaptionTap.h"
#include "HalvexEngine/subtitles/session/SubtitleSession.h"
#include "Platform/AVFoundation/AVAsset.h"
#include "Platform/AVFoundation/AVPlayerItem.h"
#include "Platform/AVFoundation/HeadlessMediaSinks.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "tests/HalvexEngine/remux/session/CaptionFixtures.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/core/Process.h"
#include "tests/support/engine/HeadlessEngine.h"
#include "tests/support/media/MediaFixtures.h"

namespace halvex {
namespace loopback_caption_tests {
namespace {

using namespace std::chrono_literals;
using varnu::testing::eventually;
using varnu::testing::MediaFixtures;
using namespace captionfixtures;

class LoopbackCaptionTest : public varnu::testing::HeadlessEngineTest {
protected:
    LoopbackCaptionTest() : HeadlessEngineTest(Options().withPlayLimit(60s)) {}

    std::optional<SourceProbe> load(const std::filesystem::path& file, LoadOptions options = {}) {
        return run(engine->load(MediaSource::url(platform::URL::fileURL(file)), std::nullopt, std::move(options)));
    }
    void seek(double seconds) { run(engine->seek(seconds)); }

    std::optional<std::string> cueAt(double t) const {
        for (const auto& cue : engine->subtitleCues.get()) {
            if (cue.startTime <= t && t < cue.endTime) return cue.text();
        }
        return std::nullopt;
    }
    std::optional<SubtitleCue> cueSaying(const std::string& text) const {
        for (const auto& cue : engine->subtitleCues.get()) {
            if (cue.text() == text) return cue;
        }
        return std::nullopt;
    }
    bool hasTrack(long id) const {
        const auto& tracks = engine->subtitleTracks.get();
        return std::any_of(tracks.begin(), tracks.end(), [&](const TrackInfo& t) { return t.id == id; });
    }
    // Plays on until the caption script's text shows at the playhead inside [from, to).
    bool showsCaption(const std::string& text, double from, double to) {
        return playUntil([&] {
            const double t = engine->currentTime();
            return t >= from && t < to && cueAt(t) == text;
        });
    }
};

TEST_F(LoopbackCaptionTest, TheEnginesCueListFollowsACueWhoseTextAloneChanged) {
    SubtitleCue cue;
    cue.id = 7;
    cue.startTime = 1;
    cue.endTime = 2;
    cue.body = SubtitleCue::Body::text("first");
    engine->subtitleSession().subtitleCues = std::vector<SubtitleCue>{cue};
    ASSERT_EQ(engine->subtitleCues.get().size(), 1u);
    EXPECT_EQ(engine->subtitleCues.get()[0].text(), "first");

    // Same id and times, another text (a cue's own equality calls the two equal).
    cue.body = SubtitleCue::Body::text("second");
    engine->subtitleSession().subtitleCues = std::vector<SubtitleCue>{cue};
    ASSERT_EQ(engine->subtitleCues.get().size(), 1u);
    EXPECT_EQ(engine->subtitleCues.get()[0].text(), "second");
    // A placement alone changes too, and a rich-text body with the same joined text.
    cue.placement = SubtitleTextPlacement{};
    cue.placement->alignment = 8;
    engine->subtitleSession().subtitleCues = std::vector<SubtitleCue>{cue};
    EXPECT_TRUE(engine->subtitleCues.get()[0].placement);
    SubtitleTextRun run;
    run.text = "second";
    cue.body = SubtitleCue::Body::richText({run});
    engine->subtitleSession().subtitleCues = std::vector<SubtitleCue>{cue};
    EXPECT_EQ(engine->subtitleCues.get()[0].body.kind(), SubtitleCue::Body::Kind::richText);
}

TEST_F(LoopbackCaptionTest, TheVideosA53CaptionsBecomeTheCuesOfTheSyntheticCaptionTrack) {
    ASSERT_TRUE(load(a53CaptionedMP4()));
    ASSERT_FALSE(engine->errorInfo.get()) << engine->errorInfo.get()->message;
    ASSERT_EQ(engine->playbackBackend.get(), PlaybackBackend::native);
    EXPECT_EQ(loggedCount("[HalvexEngine] A53 SEI caption tap armed (synthetic id 99608)"), 1);

    // The track appears once the session's pump has handed over caption bytes that are not padding.
    ASSERT_TRUE(playUntil([&] { return hasTrack(HalvexEngine::a53ClosedCaptionTrackID); }));
    const auto& tracks = engine->subtitleTracks.get();
    const auto track = std::find_if(tracks.begin(), tracks.end(),
                                    [](const TrackInfo& t) { return t.id == HalvexEngine::a53ClosedCaptionTrackID; });
    EXPECT_EQ(track->name, "Closed Captions");
    EXPECT_EQ(track->codec, "eia_608");
    EXPECT_EQ(std::count_if(tracks.begin(), tracks.end(),
                            [](const TrackInfo& t) { return t.id == HalvexEngine::a53ClosedCaptionTrackID; }),
              1);
    EXPECT_EQ(loggedCount("[HalvexEngine] A53 captions detected, surfaced synthetic CC track id=99608"), 1);

    engine->selectSubtitleTrack(HalvexEngine::a53ClosedCaptionTrackID);
    EXPECT_TRUE(engine->isSubtitleActive.get());
    ASSERT_TRUE(showsCaption("HELLO", 0.6, 2.3)) << "t=" << engine->currentTime();
    ASSERT_TRUE(showsCaption("WORLD", 3.2, 5.5)) << "t=" << engine->currentTime();
    // The erase at 2.4 s closed the first caption; the second is open with its provisional end.
    const auto hello = cueSaying("HELLO");
    ASSERT_TRUE(hello);
    EXPECT_NEAR(hello->endTime, 2.4, 0.05);
    EXPECT_NEAR(hello->startTime, 0.4, 0.1);
    const auto world = cueSaying("WORLD");
    ASSERT_TRUE(world);
    EXPECT_NEAR(world->endTime - world->startTime, ClosedCaptionTap::provisionalCueSeconds, 1e-6);

    // A seek with the caption track selected starts over: the cues of the old position are gone at
    // once (the tap decodes again from what the session's pump reads next).
    seek(0.2);
    EXPECT_TRUE(engine->subtitleCues.get().empty());
    EXPECT_TRUE(engine->isSubtitleActive.get());
    EXPECT_EQ(engine->activeSubtitleTrackIndex.get(), HalvexEngine::a53ClosedCaptionTrackID);
}

TEST_F(LoopbackCaptionTest, ACaptionStreamOfTheSourceFeedsItsOwnTrackThroughTheSessionsPump) {
    ASSERT_TRUE(load(captionTrackQuickTime()));
    ASSERT_FALSE(engine->errorInfo.get()) << engine->errorInfo.get()->message;
    ASSERT_EQ(engine->playbackBackend.get(), PlaybackBackend::native);
    const auto& tracks = engine->subtitleTracks.get();
    // FFmpeg names the stream after its caption decoder ("cc_dec").
    const auto track = std::find_if(tracks.begin(), tracks.end(),
                                    [](const TrackInfo& t) { return HalvexEngine::isClosedCaptionCodecName(t.codec); });
    ASSERT_NE(track, tracks.end());
    const long id = track->id;
    EXPECT_EQ(loggedCount("[HalvexEngine] CC tap armed on source stream=" + std::to_string(id)), 1);
    EXPECT_EQ(loggedCount("A53 SEI caption tap armed"), 0);

    engine->selectSubtitleTrack(id);
    ASSERT_TRUE(showsCaption("HELLO", 0.6, 2.3)) << "t=" << engine->currentTime();
    ASSERT_TRUE(showsCaption("WORLD", 3.2, 5.5)) << "t=" << engine->currentTime();
    EXPECT_FALSE(hasTrack(HalvexEngine::a53ClosedCaptionTrackID));
}

TEST_F(LoopbackCaptionTest, TheNativeCueStoresFollowThePublishedOrderOfPreferredLanguages) {
    LoadOptions options;
    options.prepareNativeSubtitles = true;
    options.nativeSubtitlePreferredLanguages = {"ja"};
    ASSERT_TRUE(load(twoLanguageMatroska(), options));
    ASSERT_FALSE(engine->errorInfo.get()) << engine->errorInfo.get()->message;
    const auto tracks = engine->nativeSubtitleTracks.get();
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(tracks[0].language, "jpn");
    EXPECT_EQ(tracks[1].language, "eng");
    const auto& params = engine->subtitleSession().nativeSubtitleReaderParams;
    ASSERT_TRUE(params);
    ASSERT_EQ(params->stores.size(), 2u);
    // The session's pump decodes each stream into the store of its published ordinal.
    const auto firstText = [](const std::shared_ptr<NativeSubtitleCueStore>& store) -> std::string {
        std::lock_guard guard(store->lock);
        return store->cueCount() == 0 ? "" : store->storedCues().front().text().value_or("");
    };
    ASSERT_TRUE(
        playUntil([&] { return !firstText(params->stores[0]).empty() && !firstText(params->stores[1]).empty(); }));
    EXPECT_EQ(firstText(params->stores[0]).substr(0, 3), "jpn");
    EXPECT_EQ(firstText(params->stores[1]).substr(0, 3), "srt");
}

// A resumed load (start at 20 s) of a file whose SRT cue runs from 21 s to 22 s: the rendition the
// loopback master serves gives that cue at 21 s on the playlist's axis, not moved by the start.
TEST_F(LoopbackCaptionTest, AResumedLoadServesItsNativeCuesAtTheirOwnTime) {
    const auto srt = MediaFixtures::text("resume-native-1.srt",
                                         "1\n00:00:05,000 --> 00:00:06,000\nAT FIVE\n\n"
                                         "2\n00:00:21,000 --> 00:00:22,000\nAT TWENTYONE\n\n");
    const auto file = MediaFixtures::make("resume-native-1.mkv", {"-f",
                                                                  "lavfi",
                                                                  "-i",
                                                                  "testsrc=size=320x240:rate=25",
                                                                  "-i",
                                                                  srt.string(),
                                                                  "-t",
                                                                  "30",
                                                                  "-map",
                                                                  "0:v",
                                                                  "-map",
                                                                  "1",
                                                                  "-c:v",
                                                                  "libx264",
                                                                  "-preset",
                                                                  "ultrafast",
                                                                  "-g",
                                                                  "25",
                                                                  "-pix_fmt",
                                                                  "yuv420p",
                                                                  "-c:s",
                                                                  "srt",
                                                                  "-metadata:s:s:0",
                                                                  "language=eng"});
    LoadOptions options;
    options.prepareNativeSubtitles = true;
    ASSERT_TRUE(run(engine->load(MediaSource::url(platform::URL::fileURL(file)), 20.0, options)));
    ASSERT_FALSE(engine->errorInfo.get()) << engine->errorInfo.get()->message;
    ASSERT_EQ(engine->nativeSubtitleTracks.get().size(), 1u);
    const auto item = engine->currentAVPlayerItem.get();
    ASSERT_TRUE(item && item->asset());
    const std::string master = item->asset()->url().absoluteString();
    // A client's request, answered while the engine's time goes on: the server waits for the cue
    // store to reach past the segment for a few seconds of the engine's clock before it serves what
    // the store holds.
    const auto fetch = [&](const std::string& url) {
        auto answer = std::async(std::launch::async, [url] {
            return varnu::testing::runProcess({"curl", "-s", "--max-time", "40", url}).output;
        });
        varnu::testing::eventually([&] { return answer.wait_for(0s) == std::future_status::ready; }, 60s,
                                   [&] {
                                       platform::mainExecutor().runUntilIdle();
                                       env.clock.advance(50ms);
                                   });
        return answer.get();
    };
    const auto sibling = [&](const std::string& name) { return master.substr(0, master.rfind('/') + 1) + name; };
    const std::string playlist = fetch(sibling("subs_0.m3u8"));
    // The segment of the playlist that holds 21.5 s.
    double at = 0;
    std::string segment;
    for (std::size_t line = 0; line < playlist.size();) {
        const auto end = playlist.find('\n', line);
        const std::string text = playlist.substr(line, end == std::string::npos ? std::string::npos : end - line);
        line = end == std::string::npos ? playlist.size() : end + 1;
        if (text.rfind("#EXTINF:", 0) == 0) {
            const double length = std::stod(text.substr(8));
            const auto next = playlist.find('\n', line);
            const std::string name = playlist.substr(line, next - line);
            if (at <= 21.5 && 21.5 < at + length) segment = name;
            at += length;
        }
    }
    ASSERT_FALSE(segment.empty()) << playlist;
    const std::string vtt = fetch(sibling(segment));
    EXPECT_NE(vtt.find("00:00:21.000 --> 00:00:22.000"), std::string::npos) << vtt;
    EXPECT_NE(vtt.find("AT TWENTYONE"), std::string::npos) << vtt;
}

// A source caption track is one more native rendition, after the text tracks; its store is written
// by the caption tap's snapshots alone (the session's pump tap routes no stream into it).
TEST_F(LoopbackCaptionTest, ASourceCaptionTrackIsServedFromItsOwnStoreWithOneWriter) {
    LoadOptions options;
    options.prepareNativeSubtitles = true;
    ASSERT_TRUE(load(captionTrackQuickTime(), options));
    ASSERT_FALSE(engine->errorInfo.get()) << engine->errorInfo.get()->message;
    const auto tracks = engine->nativeSubtitleTracks.get();
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(tracks[0].ordinal, 0);
    EXPECT_TRUE(tracks[0].displayName == "Closed Captions" || tracks[0].displayName.rfind("CC (", 0) == 0)
        << tracks[0].displayName;
    const auto& session = engine->subtitleSession();
    ASSERT_TRUE(session.ccNativeStore);
    ASSERT_TRUE(session.nativeSubtitleReaderParams);
    ASSERT_EQ(session.nativeSubtitleReaderParams->stores.size(), 1u);
    EXPECT_EQ(session.nativeSubtitleReaderParams->stores[0], session.ccNativeStore);
    const auto storeSays = [&](const std::string& text) {
        std::lock_guard guard(session.ccNativeStore->lock);
        for (const auto& cue : session.ccNativeStore->storedCues())
            if (cue.text() == text) return true;
        return false;
    };
    ASSERT_TRUE(playUntil([&] { return storeSays("HELLO") && storeSays("WORLD"); })) << "t=" << engine->currentTime();
    // One copy of each caption: the snapshots replace the store's content as a whole.
    std::lock_guard guard(session.ccNativeStore->lock);
    const auto& stored = session.ccNativeStore->storedCues();
    EXPECT_EQ(std::count_if(stored.begin(), stored.end(), [](const SubtitleCue& c) { return c.text() == "HELLO"; }), 1);
}

// An external subtitle file of a VOD load is one more native rendition: its store is filled from
// the file, not from the source.
TEST_F(LoopbackCaptionTest, AnExternalFileOfAVODLoadIsServedFromItsOwnStore) {
    const auto srt = MediaFixtures::text("external-native-1.srt",
                                         "1\n00:00:01,000 --> 00:00:02,000\nFROM THE FILE\n\n");
    const auto film = MediaFixtures::make("external-native-1.mp4",
                                          {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-t", "4", "-c:v",
                                           "libx264", "-preset", "ultrafast", "-g", "25", "-pix_fmt", "yuv420p"});
    LoadOptions options;
    options.prepareNativeSubtitles = true;
    options.externalSubtitles = {ExternalSubtitleTrack(platform::URL::fileURL(srt), "From the file", "en")};
    ASSERT_TRUE(load(film, options));
    ASSERT_FALSE(engine->errorInfo.get()) << engine->errorInfo.get()->message;
    const auto tracks = engine->nativeSubtitleTracks.get();
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(tracks[0].language, "en");
    const auto& params = engine->subtitleSession().nativeSubtitleReaderParams;
    ASSERT_TRUE(params);
    ASSERT_EQ(params->stores.size(), 1u);
    const auto store = params->stores[0];
    ASSERT_TRUE(playUntil([&] {
        std::lock_guard guard(store->lock);
        const auto& cues = store->storedCues();
        return std::any_of(cues.begin(), cues.end(), [](const SubtitleCue& c) { return c.text() == "FROM THE FILE"; });
    }));
}

}  // namespace
}  // namespace loopback_caption_tests
}  // namespace halvex
