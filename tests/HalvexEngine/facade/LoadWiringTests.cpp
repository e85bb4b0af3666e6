// The facade's wiring of a loopback load, without a player: which subtitle tracks become native
// renditions and in which order, what the remux session is handed before it starts, and how the
// facade answers the session's and the host's reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "HalvexEngine/HalvexEngine.h"
#include "HalvexEngine/log/EngineLog.h"
#include "HalvexEngine/remux/session/HLSVideoEngine.h"
#include "HalvexEngine/subtitles/session/SubtitleSession.h"
#include "Platform/Concurrency/MainExecutor.h"

namespace halvex {

// Runs single steps of the facade's load on an engine that never loads a source. The access class
// seeds the engine's state, calls one step and returns its result; the tests then compare that
// with the values the engine publishes, the cue stores of a session that is never started, and the
// log. Seeding comes first, because the steps read what it left behind. Work queued on the main
// executor is drained between seeding and checking where a test depends on mirrored values.
class HalvexEngineLoadWiringTestAccess {
public:
    static void arrange(HalvexEngine& engine, const LoadOptions& options, const std::vector<TrackInfo>& tracks) {
        engine.setLoadedOptions(options);
        engine.subtitleSession_->subtitleTracks = tracks;  // mirrored onto the engine
        // Runs whatever the assignments above queued, so that a following prepare starts from
        // settled state.
        platform::mainExecutor().runUntilIdle();
    }
    static bool prepare(HalvexEngine& engine, const std::shared_ptr<HLSVideoEngine>& session,
                        std::optional<double> start) {
        return engine.prepareNativeRouteSubtitles(session, start);
    }
    static std::vector<HalvexEngine::NativeSubtitleTrackEntry> table(HalvexEngine& engine) {
        return engine.subtitles_.nativeSubtitleTrackTable;
    }
    static SubtitleSession& subtitles(HalvexEngine& engine) { return *engine.subtitleSession_; }
    static void shiftChanged(HalvexEngine& engine, std::vector<HalvexEngine::SecondsRange> resident, double shift,
                             double seamAt) {
        // The origin and the ranges must be in place before the call, since the republished ranges
        // are computed from them. The ranges are given in playlist time, not on the display axis.
        engine.axis_.latchedPresentationOrigin = 0.0;
        engine.views_.residentPlaylistRanges = std::move(resident);
        engine.sessionPlaylistShiftChanged(shift, seamAt);
    }
    static bool settleRecoverySeek(HalvexEngine& engine, double target, double initial, double rendered,
                                   bool reanchored) {
        engine.setPendingRecoverySeekTarget(target);
        // With the deadline already marked as expired, the seek can be settled in one call instead
        // of waiting for time to pass.
        engine.seek_.pendingRecoverySeekDeadlineExpired = true;
        engine.seek_.pendingSeekInitialRenderedPosition = initial;
        engine.seek_.pendingRecoverySeekSubtitlesReanchored = reanchored;
        return engine.settlePendingRecoverySeek(rendered, 0, false);
    }
};

namespace load_wiring_tests {
namespace {

using Access = HalvexEngineLoadWiringTestAccess;

class LoadWiringTest : public ::testing::Test {
protected:
    LoadWiringTest() {
        // Installed before the engine is made, so lines logged while it is being built are kept
        // too. The handler captures this fixture and must be removed before the fixture goes away.
        EngineLog::setHandler([this](const std::string& line) {
            std::lock_guard guard(linesLock);
            lines.push_back(line);
        });
        engine = HalvexEngine::make();
    }
    ~LoadWiringTest() override {
        // The order matters: the engine goes first, then its queued work runs while the handler
        // and the line list still exist, and only then is the handler removed.
        engine.reset();
        platform::mainExecutor().runUntilIdle();
        EngineLog::setHandler(nullptr);
    }
    // Gives a copy of the earliest line holding the fragment, or an empty string if there is none,
    // so callers test for a missing line by comparing with "".
    std::string loggedLine(const std::string& fragment) {
        std::lock_guard guard(linesLock);
        for (const auto& line : lines)
            if (line.find(fragment) != std::string::npos) return line;
        return {};
    }
    // Needed when one test runs several cases: the search returns the earliest match, which would
    // otherwise come from a previous case.
    void clearLog() {
        std::lock_guard guard(linesLock);
        lines.clear();
    }
    static std::shared_ptr<HLSVideoEngine> unstartedSession() {
        HLSVideoEngine::Configuration config;
        // The session is only made, never started; it serves as a receiver for what the
        // preparation hands over.
        config.url = "/nonexistent/source.mkv";
        return HLSVideoEngine::make(std::move(config));
    }

    std::shared_ptr<HalvexEngine> engine;
    // Guards the line list, as the handler runs on whichever thread logs.
    std::mutex linesLock;
    std::vector<std::string> lines;
};

TrackInfo subtitle(long id, std::string codec, std::optional<std::string> language, bool external = false) {
    TrackInfo track;
    track.id = id;
    track.codec = std::move(codec);
    track.language = std::move(language);
    track.isExternal = external;
    return track;
}

// The table rows as "s<stream>" (embedded), "x<id>" (external) and "+ocr" for rows that need OCR.
std::vector<std::string> rows(const std::vector<HalvexEngine::NativeSubtitleTrackEntry>& table) {
    std::vector<std::string> out;
    for (const auto& row : table) {
        // An external id takes precedence over a stream index; a row with neither reads "s-1".
        std::string text = row.externalID ? "x" + std::to_string(*row.externalID)
                                          : "s" + std::to_string(row.sourceStreamIndex.value_or(-1));
        if (row.needsOCR) text += "+ocr";
        out.push_back(text);
    }
    return out;
}

TEST_F(LoadWiringTest, NativeSubtitlePreparationDecidesTheTableTheStoresAndTheDefault) {
    const long external = TrackInfo::firstExternalTrackID + 1;
    // English, French, French again, a French bitmap track and an external English file.
    const std::vector<TrackInfo> tracks{subtitle(2, "subrip", "en"), subtitle(3, "subrip", "fr"),
                                        subtitle(4, "ass", "fr"), subtitle(5, "hdmv_pgs_subtitle", "fr"),
                                        subtitle(external, "subrip", "en", true)};
    // Published tracks and stores are counted apart because they differ without preparation: four
    // tracks are published then, but no store exists.
    struct Case {
        std::string name;
        bool live;
        bool prepare;
        std::vector<std::string> table;  // after preparation: text entries, then caption, then OCR
        std::size_t published;
        std::size_t stores;
        // Part of the log line. Its counts are not those of the table: the unprepared case logs
        // bitmapOCR=1 although its table has no OCR row.
        std::string summary;
    };
    const std::string x = "x" + std::to_string(external);
    const std::vector<Case> cases{
        // The first French track moves to the front; the rest keep their order; the bitmap track
        // gets an OCR store after them.
        {"VOD", false, true, {"s3", "s2", "s4", x, "s5+ocr"}, 5, 5, "textTracks=4 bitmapOCR=1 enable=true"},
        // A live load leaves the external file and OCR out.
        {"live", true, true, {"s3", "s2", "s4"}, 3, 3, "textTracks=3 bitmapOCR=0 enable=true"},
        // Without the option the table and the published tracks are still built; no store.
        {"not prepared", false, false, {"s3", "s2", "s4", x}, 4, 0, "textTracks=4 bitmapOCR=1 enable=false"},
    };
    // All cases share one engine, so each preparation must replace the previous result: the three
    // live rows come after five VOD rows.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearLog();
        LoadOptions options;
        options.isLive = c.live;
        options.prepareNativeSubtitles = c.prepare;
        options.nativeSubtitlePreferredLanguages = {"fr", "en"};
        Access::arrange(*engine, options, tracks);
        const auto session = unstartedSession();
        EXPECT_EQ(Access::prepare(*engine, session, 12.0), c.prepare);
        EXPECT_EQ(rows(Access::table(*engine)), c.table);
        const auto published = engine->nativeSubtitleTracks.get();
        ASSERT_EQ(published.size(), c.published);
        // An ordinal is the track's position in the published list, so the default ordinal 0
        // checked below means the first French track.
        for (std::size_t i = 0; i < published.size(); ++i) EXPECT_EQ(published[i].ordinal, static_cast<long>(i));
        EXPECT_EQ(published[0].language, "fr");
        EXPECT_EQ(session->nativeSubtitleCueStores().size(), c.stores);
        EXPECT_NE(loggedLine("[HalvexEngine] native subtitles: prepare=").find(c.summary), std::string::npos)
            << loggedLine("native subtitles: prepare=");
        const std::string defaultLine = loggedLine("[HalvexEngine] native subtitle default ordinal=");
        if (c.prepare) {
            EXPECT_EQ(session->nativeSubtitleDefaultOrdinal(), 0);
            EXPECT_EQ(engine->nativeSubtitleDefaultOrdinal.get(), 0);
            // The languages follow the table's order: s3 fr, s2 en, s4 fr, then the external en
            // and the bitmap fr. A live load ends after the third.
            EXPECT_EQ(defaultLine.substr(defaultLine.find(" prefLangs=")),
                      " prefLangs=[\"fr\", \"en\"] trackLangs=[\"fr\", \"en\", \"fr\"" +
                          std::string(c.live ? "]" : ", \"en\", \"fr\"]"));
        } else {
            EXPECT_TRUE(defaultLine.empty()) << defaultLine;
        }
    }
}

TEST_F(LoadWiringTest, AClosedCaptionTrackAloneGetsOneStoreNamedClosedCaptions) {
    LoadOptions options;
    options.prepareNativeSubtitles = true;
    // The track has no language, which the log shows as "?".
    Access::arrange(*engine, options, {subtitle(1, "eia_608", std::nullopt)});
    const auto session = unstartedSession();
    EXPECT_TRUE(Access::prepare(*engine, session, std::nullopt));
    ASSERT_EQ(session->nativeSubtitleCueStores().size(), 1u);
    const auto published = engine->nativeSubtitleTracks.get();
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].ordinal, 0);
    EXPECT_EQ(published[0].displayName, "Closed Captions");
    EXPECT_EQ(rows(Access::table(*engine)), std::vector<std::string>{"s1"});
    EXPECT_NE(loggedLine("native subtitle default ordinal=0 wholeProgram=false prefLangs=[] trackLangs=[\"?\"]"), "");
}

TEST_F(LoadWiringTest, SettlingARecoverySeekDropsTheCaptionCuesOfTheOldPlaceUnlessTheSeekReanchored) {
    Access::arrange(*engine, LoadOptions{}, {subtitle(1, "eia_608", "en")});
    SubtitleCue cue;
    cue.id = 1;
    cue.startTime = 90;
    cue.endTime = 92;
    cue.body = SubtitleCue::Body::text("OLD PLACE");
    for (const bool reanchored : {false, true}) {
        SCOPED_TRACE(reanchored ? "re-anchored" : "not re-anchored");
        // Selects the caption track arranged above by its id. Track and cue are set again in each
        // round, since the first round empties the list.
        Access::subtitles(*engine).activeSubtitleTrackIndex = std::optional<long>(1);
        Access::subtitles(*engine).subtitleCues = std::vector<SubtitleCue>{cue};
        // Lets the cue reach the engine's own list before the seek settles; the check below reads
        // that list.
        platform::mainExecutor().runUntilIdle();
        // The seek left 90 for 100 and now renders 99.7, close enough to count as arrived. The cue
        // at 90 to 92 belongs to the place it left.
        ASSERT_TRUE(Access::settleRecoverySeek(*engine, 100, 90, 99.7, reanchored));
        platform::mainExecutor().runUntilIdle();
        // A re-anchored seek keeps the list as it stands; otherwise settling empties it.
        EXPECT_EQ(engine->subtitleCues.get().empty(), !reanchored);
    }
}

TEST_F(LoadWiringTest, AShiftOfTheSessionsPlaylistRepublishesTheResidentRangesOnTheDisplayAxis) {
    // A VOD load whose origin is latched at 0: a seam from item time 0 with shift 5 moves the
    // playlist's resident 10...20 s to 15...25 s of the display axis.
    Access::shiftChanged(*engine, {{10, 20}}, 5, 0);
    // The seam at 0 lies before the whole range, so both ends move by the full shift: 10 + 5 = 15
    // and 20 + 5 = 25.
    EXPECT_EQ(engine->residentRanges.get(), (std::vector<HalvexEngine::SecondsRange>{{15, 25}}));
    // A fresh engine starts from shift 0, so the delta equals the new shift and this is the first
    // seam.
    EXPECT_NE(loggedLine("VOD shift published: 5.000s (prev 0.000s, delta 5.000s, changed=YES) seamAt=0.000s seams=1"),
              "");
}

}  // namespace
}  // namespace load_wiring_tests
}  // namespace halvex
