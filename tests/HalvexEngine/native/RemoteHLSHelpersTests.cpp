// The remote-HLS helpers as pure rules: the master rewrite (groups, names, URIs, the media-playlist
// wrap, refusals, and a corruption loop over hostile text), media selection, the reroute verdict
// memory, and the subtitle provider's fill jobs and answers.
#include <gtest/gtest.h>

#include <random>

#include "HalvexEngine/native/RemoteHLSMasterRewrite.h"
#include "HalvexEngine/native/RemoteHLSMediaSelection.h"
#include "HalvexEngine/native/RemoteHLSSubtitleProxy.h"
#include "HalvexEngine/native/RerouteVerdictMemory.h"

namespace halvex {
namespace {

using platform::URL;
using RemoteHLSMasterRewrite::Rendition;

const URL kMaster = *URL::parse("https://cdn.invalid/path/master.m3u8?sig=1");

// Expects text that ends in a newline: each piece runs up to a '\n' and the next starts one past
// it, so "a\n\nb\n" gives "a", "" and "b", with nothing after the final newline.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

TEST(RemoteHLSMasterRewrite, InjectsIntoSubsWhenNoGroupIsDeclaredAndMakesURIsAbsolute) {
    // One input holds the cases that could disturb a line-by-line rewrite: a CR LF ending, a
    // relative URI inside an attribute, a relative variant line, and a comment between a variant's
    // tag and its absolute URI.
    const std::string master =
        "#EXTM3U\r\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"en\",URI=\"audio/en.m3u8\"\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=100,AUDIO=\"a\"\nlow/index.m3u8\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=200\n# a comment\nhttps://other.invalid/hi.m3u8\n";
    // The last argument is a bandwidth that only a wrapped media playlist needs: the variants
    // below keep their own 100 and 200.
    const auto out = RemoteHLSMasterRewrite::rewrite(master, kMaster, {{0, "Deutsch", "de", true, true}}, 5'000'000);
    const auto lines = linesOf(out);
    // The splitter adds no entry for the end of the text, so the tenth entry means that the output
    // ends in two newlines: nine lines of content and one empty one.
    ASSERT_EQ(lines.size(), 10u) << out;  // the trailing newline leaves an empty last line
    EXPECT_EQ(lines[0], "#EXTM3U");
    EXPECT_EQ(lines[1], "");  // CR LF gives an empty line between its halves
    EXPECT_EQ(lines[2],
              "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"en\",URI=\"https://cdn.invalid/path/audio/en.m3u8\"");
    // The new rendition stands before the first variant. Its URI is relative, built from the
    // rendition's index, unlike the playlist's own URIs, which become absolute.
    EXPECT_EQ(lines[3],
              "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"subs\",NAME=\"Deutsch\",LANGUAGE=\"de\","
              "CHARACTERISTICS=\"public.accessibility.transcribes-spoken-dialog,"
              "public.accessibility.describes-music-and-sound\",DEFAULT=NO,AUTOSELECT=NO,URI=\"subs_0.m3u8\"");
    EXPECT_EQ(lines[4], "#EXT-X-STREAM-INF:BANDWIDTH=100,AUDIO=\"a\",SUBTITLES=\"subs\"");
    EXPECT_EQ(lines[5], "https://cdn.invalid/path/low/index.m3u8");
    // Each variant has to name the group, or a player that picks this one would be offered no
    // subtitles.
    EXPECT_EQ(lines[6], "#EXT-X-STREAM-INF:BANDWIDTH=200,SUBTITLES=\"subs\"");
    EXPECT_EQ(lines[7], "# a comment");
    EXPECT_EQ(lines[8], "https://other.invalid/hi.m3u8");
    // Both flags of the rendition are set, yet no FORCED attribute may come out.
    EXPECT_EQ(out.find("FORCED"), std::string::npos);
}

TEST(RemoteHLSMasterRewrite, InjectsIntoEveryDeclaredGroupWithUniqueNames) {
    const std::string master =
        "#EXTM3U\n#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"a\",NAME=\"English\",URI=\"a.m3u8\"\n"
        "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"b\",NAME=\"Other\",URI=\"b.m3u8\"\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=1,SUBTITLES=\"a\"\nv1.m3u8\n#EXT-X-STREAM-INF:BANDWIDTH=2,SUBTITLES=\"b\"\nv2."
        "m3u8\n";
    // Names have to be unique within a group only. Group "a" already has "English", so the first
    // rendition becomes "English 2" there but stays "English" in group "b". The two empty names
    // become "Subtitle" and "Subtitle 2", and double quotes turn into single ones because they
    // would end the quoted attribute.
    const std::vector<Rendition> renditions{{0, "English", "en"},
                                            {1, "", std::nullopt},
                                            {2, "", std::nullopt},
                                            {3, "Say \"hi\"", std::nullopt}};
    const auto out = RemoteHLSMasterRewrite::rewrite(master, kMaster, renditions, 1);
    for (const auto& expected :
         {"GROUP-ID=\"a\",NAME=\"English 2\"", "GROUP-ID=\"b\",NAME=\"English\",", "GROUP-ID=\"a\",NAME=\"Subtitle\",",
          "GROUP-ID=\"a\",NAME=\"Subtitle 2\",", "NAME=\"Say 'hi'\""}) {
        EXPECT_NE(out.find(expected), std::string::npos) << expected << "\n" << out;
    }
    // With groups declared, no fallback group may appear, and the variants keep the references
    // they have.
    EXPECT_EQ(out.find("GROUP-ID=\"subs\""), std::string::npos);
    EXPECT_EQ(out.find("SUBTITLES=\"subs\""), std::string::npos);
}

TEST(RemoteHLSMasterRewrite, WrapsAMediaPlaylistAndRefusesInOrder) {
    // Blank lines and white space before the tag are no content.
    const auto out = RemoteHLSMasterRewrite::rewrite("\r\n \t#EXTM3U\n#EXTINF:6,\nseg.ts\n#EXT-X-ENDLIST\n", kMaster,
                                                     {{0, "x", std::nullopt}}, 5'000'000);
    // The wrap is a master with one variant that points back at the playlist's own address, query
    // included, so no segment line is copied. BANDWIDTH is the value passed in.
    EXPECT_EQ(out,
              "#EXTM3U\n#EXT-X-INDEPENDENT-SEGMENTS\n#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"subs\",NAME=\"x\","
              "DEFAULT=NO,AUTOSELECT=NO,URI=\"subs_0.m3u8\"\n#EXT-X-STREAM-INF:BANDWIDTH=5000000,SUBTITLES=\"subs\"\n"
              "https://cdn.invalid/path/master.m3u8?sig=1\n");
    struct Case {
        std::string text;
        std::vector<Rendition> renditions;
        RemoteHLSMasterRewrite::Refusal::Case refusal;
    };
    // The order of the checks shows in the first case: its text is no playlist either, but the
    // missing renditions are reported first. In the last case two variant tags follow each other
    // with no URI line, so there is no variant to play.
    const std::vector<Case> cases{
        {"not a playlist", {}, RemoteHLSMasterRewrite::Refusal::Case::noRenditions},
        {"<html>", {{0, "x", std::nullopt}}, RemoteHLSMasterRewrite::Refusal::Case::notAPlaylist},
        // A playlist begins with its tag: one further down is text that merely quotes it (an error
        // page, a listing).
        {"<html><pre>\n#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nv.m3u8\n",
         {{0, "x", std::nullopt}},
         RemoteHLSMasterRewrite::Refusal::Case::notAPlaylist},
        {"#EXT-X-VERSION:3\n#EXTM3U\n#EXTINF:6,\nseg.ts\n",
         {{0, "x", std::nullopt}},
         RemoteHLSMasterRewrite::Refusal::Case::notAPlaylist},
        {"#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\n#EXT-X-STREAM-INF:BANDWIDTH=2\n",
         {{0, "x", std::nullopt}},
         RemoteHLSMasterRewrite::Refusal::Case::masterWithoutVariants},
    };
    for (const auto& c : cases) {
        try {
            RemoteHLSMasterRewrite::rewrite(c.text, kMaster, c.renditions, 1);
            ADD_FAILURE() << c.text;
        } catch (const RemoteHLSMasterRewrite::Refusal& refusal) {
            EXPECT_EQ(refusal.refusal(), c.refusal);
        }
    }
}

TEST(RemoteHLSMasterRewrite, CorruptedMastersAreRefusedOrRewrittenNeverCrash) {
    const std::string master =
        "#EXTM3U\n#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"s\",NAME=\"n\",URI=\"s.m3u8\"\n"
        "#EXT-X-SESSION-KEY:METHOD=AES-128,URI=\"k.key\"\n#EXT-X-STREAM-INF:BANDWIDTH=1,SUBTITLES=\"s\"\nv.m3u8\n";
    // A fixed seed gives the same 2000 texts on every run, so a failure can be repeated.
    std::mt19937 random(20261218);
    for (int round = 0; round < 2000; ++round) {
        std::string text = master;
        // One to six edits, each made on the result of the one before.
        const int edits = 1 + static_cast<int>(random() % 6);
        for (int e = 0; e < edits; ++e) {
            const auto at = random() % text.size();
            switch (random() % 3) {
                case 0: text[at] = static_cast<char>(random() % 256); break;
                // Removes one to eight bytes; erase stops at the end of the text, so a position
                // near the end is no special case.
                case 1: text.erase(at, 1 + random() % 8); break;
                // Inserts one of the seven characters that carry the playlist's syntax, which
                // breaks quoting, attributes and lines more often than random bytes would.
                default: text.insert(at, 1, "\"\n,=:#\r"[random() % 7]); break;
            }
            // The next edit takes a position modulo the size, which must not be zero.
            if (text.empty()) text = "#";
        }
        try {
            // Only a Refusal is caught, so any other exception fails the test.
            const auto out = RemoteHLSMasterRewrite::rewrite(text, kMaster, {{0, "x", std::nullopt}}, 1);
            EXPECT_FALSE(out.empty());
        } catch (const RemoteHLSMasterRewrite::Refusal&) {
        }
    }
}

TEST(RemoteHLSMediaSelection, MergesOptionsLeavingInjectedRenditionsOut) {
    using RemoteHLSMediaSelection::LegibleOption;
    // The second option's playlist name differs from its display name, which shows that the
    // playlist name decides whether it is left out.
    const std::vector<LegibleOption> options{{"English", "en", true, false, false, std::nullopt},
                                             {"Mine", "de", false, false, false, "Injected"},
                                             {"", "fr", false, true, true, std::nullopt},
                                             {"", std::nullopt, false, false, false, std::nullopt}};
    const auto tracks = RemoteHLSMediaSelection::trackInfos(options, {"Injected"});
    ASSERT_EQ(tracks.size(), 3u);
    EXPECT_EQ(tracks[0].id, 200000);
    // Ids are 200000 plus the place in the full option list. The injected option at place 1 leaves
    // a gap, so the third option keeps 200002 and its fallback name "Subtitle 3".
    EXPECT_EQ(tracks[1].id, 200002);
    EXPECT_EQ(tracks[1].name, "Subtitle 3");
    EXPECT_TRUE(tracks[1].isHearingImpaired);
    EXPECT_EQ(tracks[2].name, "Subtitle 4");
    EXPECT_EQ(tracks[0].codec, "webvtt");
    EXPECT_TRUE(tracks[0].isNativelyRenderedSubtitle);
    EXPECT_FALSE(tracks[0].isExternal);
    // By display name when no playlist name is known.
    EXPECT_EQ(RemoteHLSMediaSelection::trackInfos(options, {"English"}).size(), 3u);
    TrackInfo external;
    external.id = 100000;
    external.isExternal = true;
    TrackInfo embedded;
    embedded.id = 3;
    const auto merged = RemoteHLSMediaSelection::subtitleTracks({embedded, external, embedded}, options, {});
    // The embedded tracks drop out, the external one stays in front, and the empty exclusion list
    // lets all four options through: 1 + 4 = 5.
    ASSERT_EQ(merged.size(), 5u);
    EXPECT_EQ(merged[0].id, 100000);
    EXPECT_EQ(merged[1].id, 200000);
}

TEST(RerouteVerdictMemory, RemembersForSixHoursAndKeepsThirtyTwo) {
    RerouteVerdictMemory memory;
    const auto t0 = std::chrono::nanoseconds(std::chrono::hours(1000));
    const auto url = [](int i) { return *URL::parse("https://o.invalid/live.m3u8?n=" + std::to_string(i)); };
    memory.record(url(0), t0);
    // Six hours are 21600 seconds, and the last instant still counts.
    EXPECT_TRUE(memory.contains(url(0), t0 + std::chrono::seconds(21600)));
    EXPECT_FALSE(memory.contains(url(0), t0 + std::chrono::seconds(21600) + std::chrono::milliseconds(1)));
    // The lookup that found the verdict too old has also erased it.
    EXPECT_TRUE(memory.recordedAt.empty());
    // Times rise from 0 to 32 seconds, so the 33rd record pushes out the oldest, number 0. The
    // check at 40 seconds is far from expiry: only eviction explains the miss.
    for (int i = 0; i < 33; ++i) memory.record(url(i), t0 + std::chrono::seconds(i));
    EXPECT_EQ(memory.recordedAt.size(), 32u);
    EXPECT_FALSE(memory.contains(url(0), t0 + std::chrono::seconds(40)));
    memory.record(url(5), t0 + std::chrono::seconds(100));  // a refresh evicts nothing
    EXPECT_EQ(memory.recordedAt.size(), 32u);
    // Number 1 is now the oldest and would have been the one to go.
    EXPECT_TRUE(memory.contains(url(1), t0 + std::chrono::seconds(100)));
}

TEST(RemoteHLSSubtitleProvider, FillJobsGroupByFileAndHeadersAndAnswersFollowTheProgram) {
    const URL file = *URL::parse("https://subs.invalid/movie.mkv");
    std::vector<RemoteHLSSubtitleProvider::Track> tracks{
        {1, ExternalSubtitleTrack(file, "a", "en", false, false, false, std::nullopt, std::nullopt, 2)},
        {2, ExternalSubtitleTrack(file, "b", "de", false, false, false, std::nullopt, std::nullopt, 3)},
        {3,
         ExternalSubtitleTrack(file, "c", "fr", false, false, false, std::map<std::string, std::string>{{"X", "1"}})},
    };
    // The load's headers go with a file of the load's origin (its port written out or not).
    RemoteHLSSubtitleProvider provider(tracks, "#EXTM3U\n", 15.5, {{"Authorization", "t"}},
                                       URL::parse("https://SUBS.invalid:443/hls/master.m3u8"));
    const auto jobs = RemoteHLSSubtitleProvider::fillJobs(tracks, provider.stores, provider.defaultHeaders,
                                                          provider.loadURL);
    // Tracks 1 and 2 share a file and have no headers of their own, so one job serves both, for
    // streams 2 and 3. Track 3 reads the same file but with its own headers, which needs a
    // separate job.
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0].targets.size(), 2u);
    EXPECT_EQ(jobs[0].headers.at("Authorization"), "t");
    EXPECT_EQ(jobs[0].targets[1].streamIndex, 3);
    EXPECT_EQ(jobs[1].headers.at("X"), "1");
    // Elsewhere (another scheme, host or port), or without a load to belong to, they stay behind;
    // a track's own headers go with it wherever its file is.
    for (const auto& load :
         {std::optional<URL>(URL::parse("http://subs.invalid/hls/master.m3u8")),
          std::optional<URL>(URL::parse("https://cdn.subs.invalid/hls/master.m3u8")),
          std::optional<URL>(URL::parse("https://subs.invalid:8443/hls/master.m3u8")), std::optional<URL>()}) {
        const auto elsewhere = RemoteHLSSubtitleProvider::fillJobs(tracks, provider.stores, provider.defaultHeaders,
                                                                   load);
        ASSERT_EQ(elsewhere.size(), 2u);
        EXPECT_TRUE(elsewhere[0].headers.empty()) << (load ? load->absoluteString() : "none");
        EXPECT_EQ(elsewhere[1].headers, (std::map<std::string, std::string>{{"X", "1"}}));
    }
    // The target duration is a whole number of seconds that covers the segment, and at least 1.
    EXPECT_EQ(provider.targetDuration(15.5), 16);
    EXPECT_EQ(provider.targetDuration(0.2), 1);
    EXPECT_EQ(provider.segmentDuration(7), 15.5);
    // A program length of 0 is replaced by one second.
    EXPECT_EQ(RemoteHLSSubtitleProvider(tracks, "", 0, {}).programDuration, 1.0);
    const auto renditions = RemoteHLSSubtitleProvider::renditions(tracks);
    // The rendition's index is the track's place in the list, here 2, not its id, which is 3.
    EXPECT_EQ(renditions[2], (Rendition{2, "c", "fr", false, false}));
    // A finished store answers at once; an unfinished one waits for stop() at most.
    {
        // The inner scope releases the store's lock before the segment is asked for.
        std::lock_guard guard(provider.stores[0]->lock);
        provider.stores[0]->finished = true;
    }
    // A finished store without cues answers with the bare WebVTT header; nullopt is the answer for
    // an index outside the list.
    EXPECT_EQ(provider.subtitleSegment(0, 0), std::string("WEBVTT\n\n"));
    EXPECT_EQ(provider.subtitleSegment(-1, 0), std::nullopt);
    // Store 1 was not marked finished, so the stop has to come before its request, which then
    // returns what there is instead of waiting.
    provider.stopFill();
    EXPECT_TRUE(provider.subtitleSegment(1, 0).has_value());
}

}  // namespace
}  // namespace halvex
