// The presentation axis of a VOD session on a plan of 4 s segments (ten of them): how each run's
// axis places its first segment and moves the shift, how the read-outs of where the player holds
// the media confirm, correct or roll back that axis, and the seek-landing rule. Each case checks the
// exact lines, the published shifts (with the item time they were measured at) and the offsets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "HalvexEngine/remux/produce/SegmentPlacementAxis.h"

namespace halvex {
namespace {

// One call of the axis's publishShift hook, kept in call order so that a test can check both how
// many shifts went out and what each held.
struct Published {
    double shift = 0;
    double itemSeconds = 0;
};

// The session side of the axis: a plan of ten 4 s segments, one shift, and what was logged and
// published.
struct Session {
    // The hooks capture `this`, so the axis reads and writes this very object; a Session has to
    // stay where it was built, and every test constructs it in place. The defaults give a VOD
    // session with no shift and a source that starts at zero.
    explicit Session(double initialShift = 0, double sourceStart = 0, bool live = false) : shift(initialShift) {
        SegmentPlacementAxis::Hooks hooks;
        hooks.isLive = live;
        // Indices 0 to 9 start at 0, 4, ... 36 s. Anything else has no advertised start, which is
        // how a test puts a run outside the plan.
        hooks.advertisedStart = [](std::int64_t index) -> std::optional<double> {
            if (index < 0 || index >= 10) return std::nullopt;
            return 4.0 * static_cast<double>(index);
        };
        hooks.shift = [this] { return shift; };
        // Writing the value back into `shift` closes the loop: the next call of the shift hook
        // returns what the axis last published, so consecutive placements build on each other as
        // "axis shift 9.900s -> 19.800s" does further down.
        hooks.publishShift = [this](double value, double item) {
            shift = value;
            published.push_back({value, item});
        };
        // Captured by value because the constructor parameter is gone by the time the axis calls
        // the hook.
        hooks.sourceStartSeconds = [sourceStart] { return sourceStart; };
        hooks.log = [this](const std::string& line) { lines.push_back(line); };
        axis.emplace(std::move(hooks));
    }

    // Forgets what was logged and published so far.
    void forget() {
        // Only the records are cleared. The shift and all state inside the axis stay, so a test
        // can set up a placement and then check just what the next call does.
        lines.clear();
        published.clear();
    }

    // A run at `index` composed and placed at once.
    void placeRun(std::int64_t index, double presented, double carried) {
        // The run has to be registered first: measurePlacement publishes nothing for an index that
        // has no run yet.
        axis->registerRun(index, presented, carried);
        axis->measurePlacement(index);
    }

    double shift = 0;
    std::vector<Published> published;
    std::vector<std::string> lines;
    // Optional so that it can be built in the constructor body, once the hooks are filled in.
    // Declared last, it is also destroyed first, while the fields its hooks point at still exist.
    std::optional<SegmentPlacementAxis> axis;
};

// Checks the whole publication record: nothing at all for nullopt, otherwise exactly one entry. A
// second publication fails even if its values are right, so callers call forget() first when their
// setup publishes too.
void expectPublished(const Session& session, std::optional<Published> expected) {
    if (!expected) {
        EXPECT_TRUE(session.published.empty());
        return;
    }
    // A fatal check, because indexing [0] below needs the entry. It leaves only this helper; the
    // calling test goes on.
    ASSERT_EQ(session.published.size(), 1u);
    EXPECT_NEAR(session.published[0].shift, expected->shift, 1e-9);
    EXPECT_NEAR(session.published[0].itemSeconds, expected->itemSeconds, 1e-9);
}

// ---- composition and placement ---------------------------------------------------------------------

TEST(SegmentPlacementAxis, PlacesEachRunOnItsComposedAxis) {
    struct Case {
        const char* name;
        bool recut;
        double presented, carried;
        Published expected;
        std::string line;
        double offset;
    };
    const std::vector<Case> cases = {
        {"a run whose first frame leads its decode time is worth its presented shift",
         false,
         10.04,
         10.0,
         {10.04, 8.0},
         "[HLSVideoEngine] #418 seg2 placed (advertised 8.000s, worth 10.040s, sitting 0.000s below its axis): axis "
         "shift 1.000s -> 10.040s from item 8.000s",
         0.04},
        {"a re-cut run composes on its carried shift alone",
         true,
         10.3,
         10.0,
         {10.0, 8.0},
         "[HLSVideoEngine] #418 seg2 placed (advertised 8.000s, worth 10.000s, sitting 0.000s below its axis): axis "
         "shift 1.000s -> 10.000s from item 8.000s",
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Session session(1.0);
        // The mark has to be set before the run is registered, since registration composes the
        // axis. It is used up on the way: recutIndices is empty at the end.
        if (c.recut) session.axis->markRecut(2);
        session.placeRun(2, c.presented, c.carried);
        EXPECT_EQ(session.lines, std::vector<std::string>{c.line});
        expectPublished(session, c.expected);
        const auto state = session.axis->snapshot();
        EXPECT_NEAR(state.placementOffsetSeconds, c.offset, 1e-9);
        EXPECT_TRUE(state.recutIndices.empty());
        ASSERT_TRUE(state.lastPublishedPlacement);
        // The placement keeps the run's raw inputs, including the presented shift that a re-cut
        // run did not use.
        EXPECT_EQ(state.lastPublishedPlacement->epoch, (EpochAxis{c.presented, c.carried, c.recut}));
    }
}

// Each case lacks one condition for a placement: a run that opens exactly at the fetched index
// (the run at 2 does not serve a fetch of 3), an advertised start in the plan, or a session that
// is not live. The result is complete silence: no line, no shift, no pending placement.
TEST(SegmentPlacementAxis, PlacesNothingWithoutAnAxisAtTheSegmentOrOutsideThePlanOrLive) {
    struct Case {
        const char* name;
        bool live;
        std::int64_t registered, fetched;
    };
    const std::vector<Case> cases = {
        {"the fetched segment opens no run", false, 2, 3},
        {"the run lies outside the plan", false, 12, 12},
        {"a live session", true, 2, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Session session(1.0, 0, c.live);
        session.axis->registerRun(c.registered, 10.0, 10.0);
        session.axis->measurePlacement(c.fetched);
        EXPECT_TRUE(session.lines.empty());
        expectPublished(session, std::nullopt);
        EXPECT_FALSE(session.axis->snapshot().lastPublishedPlacement);
    }
}

TEST(SegmentPlacementAxis, ASegmentFetchedBeforeItsRunComposedIsPlacedWhenTheRunComposes) {
    Session session(1.0);
    session.axis->measurePlacement(5);
    EXPECT_TRUE(session.published.empty());
    // The early fetch published nothing, but its index was remembered, and registration reports
    // that through placedBefore. Segment 6 was not fetched, so its registration reports false.
    const auto registration = session.axis->registerRun(5, 30.0, 30.0);
    EXPECT_TRUE(registration.placedBefore);
    EXPECT_FALSE(session.axis->registerRun(6, 30.0, 30.0).placedBefore);
}

// Only one placement can be pending. The three lines are the placement of seg2, the notice that it
// was superseded, and the placement of seg4, in that order; afterwards the pending index is 4.
TEST(SegmentPlacementAxis, ASecondRunPlacedBeforeAnyConfirmationSupersedesTheFirst) {
    Session session(1.0);
    session.placeRun(2, 10.0, 10.0);
    session.placeRun(4, 10.0, 10.0);
    ASSERT_EQ(session.lines.size(), 3u);
    EXPECT_EQ(session.lines[1],
              "[HLSVideoEngine] #418 seg2 superseded before it was measured; seg4 measures the axis it left behind");
    EXPECT_EQ(session.axis->snapshot().lastPublishedPlacement->index, 4);
}

TEST(SegmentPlacementAxis, ARunComposedBelowLaterRunsForgetsTheirAxes) {
    Session session;
    session.axis->registerRun(5, 20.0, 20.0);
    session.axis->registerRun(7, 21.0, 21.0);
    // Registering at 3 drops the axes of 5 and 7, so one entry is left. Axes are keyed by segment
    // index, and a run composed further back invalidates whatever was composed ahead of it.
    session.axis->registerRun(3, 19.0, 19.0);
    const auto axes = session.axis->snapshot().axes;
    ASSERT_EQ(axes.epochs.size(), 1u);
    EXPECT_EQ(axes.epochs.begin()->first, 3);
}

// ---- confirmation -----------------------------------------------------------------------------------

TEST(SegmentPlacementAxis, ConfirmationConfirmsOrMovesTheAxisAndLearnsTheDisplacement) {
    struct Case {
        const char* name;
        bool reuseDisplacement;
        double itemSeconds;
        std::vector<std::string> lines;
        std::optional<Published> published;
        double displacement;
        double offset;
    };
    const std::vector<Case> cases = {
        {"held where it was published",
         false,
         8.0,
         {"[HLSVideoEngine] #418 seg2 placement confirmed: AVPlayer holds it from item 8.000s, base 0.000s as "
          "published; taught the standing distance 0.000s again"},
         std::nullopt,
         0,
         0.04},
        {"held within a millisecond of where it was published",
         false,
         8.0008,
         {"[HLSVideoEngine] #418 seg2 placement confirmed: AVPlayer holds it from item 8.001s, base -0.001s as "
          "published; taught the standing distance 0.000s again"},
         std::nullopt,
         0,
         0.04},
        {"held 0.1 s later: the axis moves and the distance is learned",
         false,
         8.1,
         {"[HLSVideoEngine] #418 seg2 sat 0.100s below the axis it composed on, not 0.000s; the next composition "
          "starts there (displacement 0.000s, base measured -0.100s)",
          "[HLSVideoEngine] #418 seg2 placed on base -0.100s, not 0.000s (AVPlayer holds it from item 8.100s, clock "
          "3.500s, residual -0.100s): axis 10.040s -> 9.940s; taught the distance 0.100s"},
         Published{9.94, 8.1},
         0.1,
         -0.06},
        {"held 0.6 s later: the learned distance stops at 0.25 s",
         false,
         8.6,
         {"[HLSVideoEngine] #418 seg2 sat 0.250s below the axis it composed on, not 0.000s; the next composition "
          "starts there (displacement 0.000s, base measured -0.600s)",
          "[HLSVideoEngine] #418 seg2 placed on base -0.600s, not 0.000s (AVPlayer holds it from item 8.600s, clock "
          "3.500s, residual -0.600s): axis 10.040s -> 9.440s; taught the distance 0.250s"},
         Published{9.44, 8.6},
         0.25,
         -0.56},
        {"held earlier on a rebuilt timeline: the axis moves, the distance stays",
         true,
         7.9,
         {"[HLSVideoEngine] #418 seg2 placed on base 0.100s, not 0.000s (AVPlayer holds it from item 7.900s, clock "
          "3.500s, residual +0.100s): axis 10.040s -> 10.140s; taught nothing, read off a rebuilt timeline; the "
          "distance stays 0.000s"},
         Published{10.14, 7.9},
         0,
         0.14},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Session session(1.0);
        session.placeRun(2, 10.04, 10.0);
        // Drops the line and the shift of the placement itself, so that the expectations cover the
        // confirmation alone.
        session.forget();
        // The last argument is the player's clock. In these cases it shows up only in the log
        // text.
        session.axis->confirmPlacement(c.reuseDisplacement, c.itemSeconds, 3.5);
        EXPECT_EQ(session.lines, c.lines);
        expectPublished(session, c.published);
        const auto state = session.axis->snapshot();
        EXPECT_NEAR(state.lastPlacementDisplacement, c.displacement, 1e-9);
        EXPECT_NEAR(state.placementOffsetSeconds, c.offset, 1e-9);
        // The placement is consumed whether the axis was confirmed or moved, so one placement
        // yields at most one correction.
        EXPECT_FALSE(state.lastPublishedPlacement);

        // The placement was consumed: a second read-out does nothing.
        session.lines.clear();
        session.axis->confirmPlacement(false, c.itemSeconds, 3.5);
        session.axis->placementReadout(false, true);
        EXPECT_TRUE(session.lines.empty());
    }
}

TEST(SegmentPlacementAxis, TheLearnedDisplacementShapesTheNextComposition) {
    Session session(1.0);
    session.placeRun(2, 10.0, 10.0);
    session.axis->confirmPlacement(false, 8.1, 0);  // learns 0.1 s
    // Clears the records but keeps the displacement just learned, which is what the next placement
    // depends on.
    session.forget();
    session.placeRun(4, 20.0, 20.0);
    EXPECT_EQ(session.lines,
              std::vector<std::string>{"[HLSVideoEngine] #418 seg4 placed (advertised 16.000s, worth 20.000s, sitting "
                                       "0.100s below its axis): axis shift 9.900s -> 19.800s from item 16.200s"});
    expectPublished(session, Published{19.8, 16.2});
    EXPECT_NEAR(session.axis->snapshot().lastPublishedPlacement->assumedBase, -0.2, 1e-9);
}

// The player's read-outs can arrive when no placement is waiting, so both calls have to be
// harmless then, and hasPublishedPlacement answers nullopt rather than false.
TEST(SegmentPlacementAxis, ReadOutsWithNoPendingPlacementDoNothing) {
    Session session(1.0);
    session.axis->confirmPlacement(false, 8.0, 0);
    session.axis->placementReadout(false, true);
    EXPECT_TRUE(session.lines.empty());
    EXPECT_TRUE(session.published.empty());
    EXPECT_EQ(session.axis->hasPublishedPlacement(), std::nullopt);
}

// ---- the read-out of a placement no run measures ------------------------------------------------------

TEST(SegmentPlacementAxis, PlacementReadoutKeepsOrRollsBackTheComposedAxis) {
    struct Case {
        const char* name;
        bool holdsBytes, served;
        std::string line;
        std::optional<Published> published;
        double offset;
    };
    const std::vector<Case> cases = {
        {"still being served", false, false,
         "[HLSVideoEngine] #418 seg2 is still being served; nothing to read yet, keeping the composed axis 10.040s",
         std::nullopt, 0.04},
        {"served but never held", false, true,
         "[HLSVideoEngine] #418 seg2 never reached AVPlayer's timeline (nothing held at 8.000s); rolling the composed "
         "axis 10.040s back to 10.000s",
         Published{10.0, 8.0}, 0},
        {"served and held without a run of its own", true, true,
         "[HLSVideoEngine] #418 seg2 opened no run of its own to measure, but AVPlayer holds those bytes; keeping the "
         "composed axis 10.040s",
         std::nullopt, 0.04},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Session session(1.0);
        session.placeRun(2, 10.04, 10.0);
        session.forget();
        session.axis->placementReadout(c.holdsBytes, c.served);
        EXPECT_EQ(session.lines, std::vector<std::string>{c.line});
        expectPublished(session, c.published);
        const auto state = session.axis->snapshot();
        EXPECT_NEAR(state.placementOffsetSeconds, c.offset, 1e-9);
        EXPECT_FALSE(state.lastPublishedPlacement);
    }
}

// A player run that opened at its landing inside the placed segment (8 s to 12 s here) holds a range
// from the landing, whatever the segment's place: the read-out keeps the composed axis and consumes
// the placement. A landing at the segment's start or outside it is no such run: nothing is taken.
TEST(SegmentPlacementAxis, ARunOpenedAtALandingInsideThePlacedSegmentKeepsTheComposedAxis) {
    struct Case {
        double landing;
        bool taken;
    };
    // Both ends of the segment are excluded: 8.0 s is the segment's own start, where a run does
    // measure its place, and 12.0 s already belongs to the next segment.
    for (const auto& c : std::vector<Case>{{8.4, true}, {11.9, true}, {8.0, false}, {12.0, false}, {3.0, false}}) {
        SCOPED_TRACE(c.landing);
        Session session(1.0);
        session.placeRun(2, 10.04, 10.0);
        session.forget();
        EXPECT_EQ(session.axis->placementHeldFromLanding(c.landing), c.taken);
        expectPublished(session, std::nullopt);
        const auto state = session.axis->snapshot();
        EXPECT_NEAR(state.placementOffsetSeconds, 0.04, 1e-9);
        // A landing that is not taken leaves the placement pending, so a later read-out can still
        // confirm or correct it.
        EXPECT_EQ(state.lastPublishedPlacement.has_value(), !c.taken);
        if (c.taken) {
            char line[400];
            std::snprintf(line, sizeof line,
                          "[HLSVideoEngine] #418 seg2 holds the player's landing at item %.3fs, past its composed "
                          "start 8.000s: the run the player opened there begins at the landing wherever the segment "
                          "sits, so it measures nothing; keeping the composed axis 10.040s",
                          c.landing);
            EXPECT_EQ(session.lines, std::vector<std::string>{line});
        } else {
            EXPECT_TRUE(session.lines.empty());
        }
    }
    Session live(1.0, 0, true);
    EXPECT_FALSE(live.axis->placementHeldFromLanding(8.4));
}

// ---- deliveries -------------------------------------------------------------------------------------

TEST(SegmentPlacementAxis, ThePendingPlacementsDeliveryCountsOnlyDeliveriesSinceItWasComposed) {
    Session session(1.0);
    session.axis->recordSegmentDelivery(2, true);  // before the placement
    session.placeRun(2, 10.0, 10.0);
    EXPECT_EQ(session.axis->hasPublishedPlacement(), std::nullopt);
    session.axis->recordSegmentDelivery(3, true);
    EXPECT_EQ(session.axis->hasPublishedPlacement(), std::nullopt);
    session.axis->recordSegmentDelivery(2, false);
    EXPECT_EQ(session.axis->hasPublishedPlacement(), std::optional<bool>(false));
    session.axis->recordSegmentDelivery(2, true);
    EXPECT_EQ(session.axis->hasPublishedPlacement(), std::optional<bool>(true));
}

// The table has to stay bounded over a long session while the serial goes on counting. After 300
// deliveries the serial is 300, yet the table held at most 129 entries after any of them, and the
// oldest index left is at least 299 - 64 - 128 = 107.
TEST(SegmentPlacementAxis, TheDeliveryTableIsPrunedAroundTheNewestSegment) {
    Session session;
    std::size_t largest = 0;
    for (std::int64_t index = 0; index < 300; ++index) {
        // Every third delivery, starting with index 0, is recorded with a false flag. Such a
        // delivery raises the serial but does not count as the first one since the seek, which is
        // why that index is 1 and not 0.
        session.axis->recordSegmentDelivery(index, index % 3 != 0);
        largest = std::max(largest, session.axis->snapshot().segmentDeliveryByIndex.size());
    }
    EXPECT_EQ(largest, 129u);
    const auto state = session.axis->snapshot();
    EXPECT_EQ(state.segmentDeliverySerial, 300);
    EXPECT_EQ(state.firstDeliveredIndexSinceSeek, std::optional<std::int64_t>(1));
    for (const auto& [index, delivery] : state.segmentDeliveryByIndex) EXPECT_GE(index, 299 - 64 - 128);
}

// ---- the seek landing -------------------------------------------------------------------------------

TEST(SegmentPlacementAxis, ASubSecondAxisIsDiscardedAtASeekLandingUnlessThePlayerHoldsIt) {
    struct Case {
        const char* name;
        double shift;
        bool holds;
        std::vector<std::string> lines;
        std::optional<Published> published;
    };
    const std::vector<Case> cases = {
        {"no shift", 0, false, {}, std::nullopt},
        {"a sub-second shift the player does not hold",
         0.4,
         false,
         {"[HLSVideoEngine] #418 axis 0.400s discarded at the seek landing 12.000s (AVPlayer snaps a sub-second axis)"},
         Published{0, 12}},
        {"a negative sub-second shift",
         -0.4,
         false,
         {"[HLSVideoEngine] #418 axis -0.400s discarded at the seek landing 12.000s (AVPlayer snaps a sub-second "
          "axis)"},
         Published{0, 12}},
        {"a sub-second shift the player holds",
         0.4,
         true,
         {"[HLSVideoEngine] #534 axis 0.400s kept at the seek landing 12.000s (AVPlayer already holds it, so nothing "
          "rebuilds)"},
         std::nullopt},
        {"a shift of a second or more", 1.0, false, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Session session(c.shift, 0.7);
        session.placeRun(2, 10.0, 10.0);
        session.axis->recordSegmentDelivery(2, true);
        // Placing the run published its own shift into the session, so the shift under test has to
        // be put back before the landing is settled.
        session.shift = c.shift;
        session.forget();
        session.axis->settleAxisAfterSeek(c.holds, 12.0);
        EXPECT_EQ(session.lines, c.lines);
        expectPublished(session, c.published);
        const auto state = session.axis->snapshot();
        // The first delivered index is reset at every landing, including those that leave the axis
        // alone.
        EXPECT_FALSE(state.firstDeliveredIndexSinceSeek);
        EXPECT_EQ(state.lastPublishedPlacement.has_value(), !c.published.has_value());
        if (c.published) {
            // With the shift at 0, the offset is measured from the source start of 0.7 s: 0 - 0.7
            // = -0.7 s.
            EXPECT_NEAR(state.placementOffsetSeconds, -0.7, 1e-9);
        }
    }
}

// The range 7.7 to 20 s holds the landing at 9.0 s and opens 0.3 s before seg2's advertised 8.0 s,
// which implies an offset of +0.3 s. The mapping stands at -0.5 s, 0.8 s away, so it is corrected:
// the run's carried 10.0 s plus 0.3 s gives 10.3 s, published at item 7.7 s. With a source start
// of 0 the two are only 0.3 s apart, and that counts as agreement.
TEST(SegmentPlacementAxis, TheRunHoldingTheLandingCorrectsTheAxisWhenItOpensAtItsOwnPosition) {
    using Ranges = std::vector<std::pair<double, double>>;
    struct Case {
        const char* name;
        double sourceStart;  // the discarded axis's offset is its negative
        bool placementPending;
        std::optional<std::int64_t> delivered;
        Ranges held;
        bool corrects;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<Case> cases = {
        {"opens 0.3 s from its own position and 0.8 s from the mapping", 0.5, false, 2, {{0, 3}, {7.7, 20}}, true},
        {"opens a second from its own position", 0.5, false, 2, {{7.0, 20}}, false},
        {"the mapping already agrees", 0, false, 2, {{7.7, 20}}, false},
        {"nothing delivered since the landing", 0.5, false, std::nullopt, {{7.7, 20}}, false},
        {"a placement still pending", 0.5, true, 2, {{7.7, 20}}, false},
        {"no held range holds the landing", 0.5, false, 2, {{7.7, 8.5}}, false},
        {"the holding range is not finite", 0.5, false, 2, {{-inf, 20}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Session session(0.4, c.sourceStart);
        // The only run opens at segment 0, while the delivered segment is 2. The axis of the run
        // that opened earlier also covers the segments after it, and that is where the carried
        // 10.0 s comes from.
        session.axis->registerRun(0, 10.0, 10.0);
        session.axis->settleAxisAfterSeek(false, 9.0);  // discards 0.4 s: offset = -sourceStart
        if (c.placementPending) session.placeRun(2, 10.0, 10.0);
        // Has to come after the landing is settled, because settling resets the first delivered
        // index and the correction needs to know which segment arrived since.
        if (c.delivered) session.axis->recordSegmentDelivery(*c.delivered, true);
        session.forget();
        // Read after the setup, since the case with a pending placement has published a shift of
        // its own by now.
        const double shiftBefore = session.shift;
        EXPECT_EQ(session.axis->landingRunStatement(c.held, 9.0), c.corrects);
        if (!c.corrects) {
            EXPECT_TRUE(session.lines.empty());
            EXPECT_EQ(session.shift, shiftBefore);
            continue;
        }
        EXPECT_EQ(session.lines,
                  std::vector<std::string>{"[HLSVideoEngine] #481 the run holding the landing at item 9.000s opens at "
                                           "7.700s, which is seg2's own playlist position 8.000s, so it carries "
                                           "10.300s and not the 0.000s this session was mapping with"});
        expectPublished(session, Published{10.3, 7.7});
        EXPECT_NEAR(session.axis->snapshot().placementOffsetSeconds, 0.3, 1e-9);
    }
}

// ---- small helpers ------------------------------------------------------------------------------------

TEST(SegmentPlacementAxis, DisplacementLessonsNameWhatWasLearned) {
    EXPECT_EQ(SegmentPlacementAxis::displacementLesson(0.1234, SegmentPlacementAxis::lessonChanged),
              "taught the distance 0.123s");
    EXPECT_EQ(SegmentPlacementAxis::displacementLesson(0.1, 0), "taught the standing distance 0.100s again");
    // The rebuilt-timeline flag outranks the changed flag: with both set, the text still says that
    // nothing was taught.
    EXPECT_EQ(SegmentPlacementAxis::displacementLesson(0.1, SegmentPlacementAxis::lessonRebuiltTimeline |
                                                                SegmentPlacementAxis::lessonChanged),
              "taught nothing, read off a rebuilt timeline; the distance stays 0.100s");
}

// The displacement is the offset in force minus the measured base, limited to 0.25 s either way.
// The result pairs the displacement now in force with whether it changed: 0.5 - 0.4995 = 0.0005 s
// is too small to count, and a NaN measurement leaves the old value alone.
TEST(SegmentPlacementAxis, SmallDisplacementChangesAreNotLogged) {
    Session session;
    SegmentPlacementAxis::PublishedPlacement placement;
    placement.index = 3;
    placement.offsetInForce = 0.5;
    EXPECT_EQ(session.axis->recordDisplacement(placement, 0.4995), (std::pair<double, bool>{0, false}));
    EXPECT_EQ(session.axis->recordDisplacement(placement, std::nan("")), (std::pair<double, bool>{0, false}));
    const auto learned = session.axis->recordDisplacement(placement, 0.9);
    // 0.5 - 0.9 = -0.4 s, cut to -0.25 s.
    EXPECT_NEAR(learned.first, -0.25, 1e-12);
    EXPECT_TRUE(learned.second);
    // The raw value of -0.4005 s is cut to the same -0.25 s, so nothing changed and no second line
    // is logged.
    EXPECT_FALSE(session.axis->recordDisplacement(placement, 0.9005).second);
    EXPECT_EQ(session.lines.size(), 1u);
}

TEST(SegmentPlacementAxis, AuditHelpersFindTheClosestTimeAndHeldRanges) {
    const double inf = std::numeric_limits<double>::infinity();
    // Only the first number of each pair is compared. 10.25 and 9.75 are equally far from 10.0,
    // which makes the order of the list decide, and the infinite entry must not be chosen.
    const std::vector<std::pair<double, double>> times = {{9.5, 1}, {10.25, 2}, {9.75, 3}, {inf, 4}};
    EXPECT_EQ(SegmentPlacementAxis::closestTime(10.0, times), std::optional<double>(10.25));  // first of equals
    EXPECT_EQ(SegmentPlacementAxis::closestTime(9.0, times), std::optional<double>(9.5));     // 0.5 s still counts
    // The nearest entry, 10.25, is 1.75 s away and so beyond the half-second limit.
    EXPECT_EQ(SegmentPlacementAxis::closestTime(12.0, times), std::nullopt);
    // A range includes its start, so 8 lies in the range 8 to 12.
    EXPECT_TRUE(SegmentPlacementAxis::rangesContain({{0, 4}, {8, 12}}, 8));
    EXPECT_FALSE(SegmentPlacementAxis::rangesContain({{0, 4}, {8, 12}}, 5));
    // An infinite range is refused even though it would contain 5 by plain comparison, in line
    // with the landing case whose range is not finite.
    EXPECT_FALSE(SegmentPlacementAxis::rangesContain({{-inf, inf}}, 5));
}

}  // namespace
}  // namespace halvex
