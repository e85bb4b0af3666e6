/*
 * Fixes the exact text and the decisions behind the subtitle log lines: delivery per tick,
 * resolution, and prefetch state. Plain figures go in and a classification or a formatted line
 * comes out, so most of it is tested without any engine running. The budget and the prefetch box
 * do keep state, tied to a seek generation and to a run number. Spacing and rounding are part of
 * what is checked, because whole strings are compared.
 */
#include "HalvexEngine/subtitles/SubtitleDeliveryStatement.h"
#include "HalvexEngine/subtitles/SubtitlePrefetchTelemetry.h"
#include "HalvexEngine/subtitles/SubtitleResolutionStatement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace halvex {
namespace statement_tests {
namespace {

using Delivery = SubtitleDeliveryStatement;
using Resolution = SubtitleResolutionStatement;

// Only the counters vary between cases; generations, stream and playhead are fixed so that the
// expected lines can be spelled out in full.
Delivery::Figures figures(long packets, long events, long cues, long admitted, long published) {
    Delivery::Figures f;
    f.loadGeneration = 2;
    f.seekGeneration = 5;
    f.stream = 3;
    f.playhead = 12.345;
    f.packets = packets;
    f.events = events;
    f.cues = cues;
    f.admitted = admitted;
    f.published = published;
    return f;
}

TEST(SubtitleDeliveryStatementTest, ClassifiesTicksFirstMatchWins) {
    struct Case { Delivery::Figures f; Delivery::Outcome outcome; long held; };
    auto noDecoder = figures(4, 4, 4, 4, 4);
    noDecoder.noDecoder = true;
    auto hole = figures(0, 0, 0, 0, 0);
    hole.gapAt = 12.5;
    // Several conditions can hold at once, so the order of the checks matters: a missing decoder
    // wins even with 4 published, and one published cue outranks any duplicates. The held figure
    // is cues minus admitted, floored at zero: 3 - 2 gives 1, and 1 - 4 gives 0, not -3.
    const Case cases[] = {
        {noDecoder, Delivery::Outcome::noDecoder, 0},
        {figures(0, 0, 0, 0, 0), Delivery::Outcome::empty, 0},
        {hole, Delivery::Outcome::harvestHole, 0},
        {figures(2, 0, 0, 0, 0), Delivery::Outcome::undecodable, 0},
        {figures(2, 2, 2, 2, 1), Delivery::Outcome::published, 0},
        {figures(2, 2, 3, 0, 0), Delivery::Outcome::held, 3},
        {figures(2, 2, 3, 2, 0), Delivery::Outcome::duplicate, 1},
        {figures(2, 2, 0, 0, 0), Delivery::Outcome::trimOnly, 0},
        {figures(2, 2, 1, 4, 0), Delivery::Outcome::duplicate, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Delivery::outcome(c.f), c.outcome) << Delivery::line(c.f);
        // The spaces on both sides make this match the whole field, so an expected 3 would not be
        // satisfied by 30.
        EXPECT_NE(Delivery::line(c.f).find(" held=" + std::to_string(c.held) + " "), std::string::npos);
    }
}

TEST(SubtitleDeliveryStatementTest, LineHasThirteenPiecesAndOptionalTail) {
    auto f = figures(0, 0, 0, 0, 0);
    // With no packets, a known gap turns the outcome from empty into harvestHole and adds the
    // gapAt field at the end of the line.
    f.gapAt = 12.5;
    f.reconstructed = true;
    EXPECT_EQ(Delivery::line(f),
              "[HalvexEngine] #357 subtitle-delivery loadGen=2 seekGen=5 stream=3 playhead=12.35 packets=0 "
              "events=0 cues=0 admitted=0 published=0 held=0 recon=1 outcome=harvestHole gapAt=12.50");
    auto g = figures(1, 1, 1, 1, 1);
    // The withheld counts are printed only when set; the line above has neither.
    g.endsWithheld = 2;
    g.landingWithheld = 1;
    EXPECT_EQ(Delivery::line(g),
              "[HalvexEngine] #357 subtitle-delivery loadGen=2 seekGen=5 stream=3 playhead=12.35 packets=1 "
              "events=1 cues=1 admitted=1 published=1 held=0 recon=0 outcome=published endsWithheld=2 "
              "landingWithheld=1");
    EXPECT_EQ(Delivery::outcomeFromRawValue("trimOnly"), Delivery::Outcome::trimOnly);
    // Raw values are matched with exact case.
    EXPECT_FALSE(Delivery::outcomeFromRawValue("TrimOnly"));
}

TEST(SubtitleDeliveryStatementTest, BudgetAllowsTwentyLinesPerSeekGeneration) {
    Delivery::EventBudget budget;
    int written = 0;
    for (int i = 0; i < 21; ++i) written += budget.admit(7) ? 1 : 0;
    EXPECT_EQ(written, 20);
    // A new seek generation resets the allowance, and the admitted line is itself charged, hence 1
    // spent and not 0.
    EXPECT_TRUE(budget.admit(8));
    EXPECT_EQ(budget.spent, 1);
    EXPECT_EQ(budget.generation, 8u);
}

TEST(SubtitleDeliveryStatementTest, CueLineNamesTimesAndOpenEndedCues) {
    EXPECT_EQ(Delivery::cueLine(61.5, 63.25, 61.6004, 1.6004, 4),
              "[applySubtitleEvent] cueStart=61.500s cueEnd=63.250s sourceTime=61.600s "
              "engine.currentTime=1.600s seekGen=4");
    // A length of 3600 s, as in 3610 - 10, is read as having no known end. One millisecond less
    // and the end time is printed as usual.
    EXPECT_EQ(Delivery::cueLine(10, 3610, 10, 10, 0),
              "[applySubtitleEvent] cueStart=10.000s cueEnd=open-ended (closed by the successor) "
              "sourceTime=10.000s engine.currentTime=10.000s seekGen=0");
    EXPECT_EQ(Delivery::cueLine(10, 3609.999, 10, 10, 0).find("open-ended"), std::string::npos);
}

TEST(SubtitleResolutionStatementTest, LinePrintsNoneForAbsentTimes) {
    Resolution::Figures f;
    f.fence = {3, 4};
    f.stream = 2;
    f.coveredFrom = 10;
    f.via = Resolution::Frontier::prefetch;
    // NaN has to print as "none", just like an absent value, so that no "nan" reaches the log.
    f.decodedThrough = std::numeric_limits<double>::quiet_NaN();
    f.reason = Resolution::Reason::coverage;
    EXPECT_EQ(Resolution::line(f),
              "[HalvexEngine] #250 subtitle-resolution loadGen=3 seekGen=4 stream=2 coveredFrom=10.00 "
              "retainedFrom=none resolvedThrough=none via=prefetch decodedThrough=none reason=coverage");
    // Nothing is resolved yet, so a time after coveredFrom is still not covered.
    EXPECT_FALSE(Resolution::covers(f, 11));
    f.resolvedThrough = 40;
    f.retainedFrom = 5;
    f.decodedThrough = 20;
    // Through prefetch the range runs up to and including resolvedThrough, 40, even though
    // decoding has only reached 20.
    EXPECT_TRUE(Resolution::covers(f, 40));
    EXPECT_FALSE(Resolution::covers(f, 40.01));
    EXPECT_FALSE(Resolution::covers(f, std::nan("")));
    f.via = Resolution::Frontier::pump;
    // The same figures cover nothing at 20 once the frontier is the pump, although 20 lies well
    // inside the resolved range.
    EXPECT_FALSE(Resolution::covers(f, 20));
    EXPECT_NE(Resolution::line(f).find("retainedFrom=5.00 resolvedThrough=40.00 via=pump decodedThrough=20.00"),
              std::string::npos);
}

TEST(SubtitlePrefetchTelemetryTest, SegmentsAndFrontierFollowTheRun) {
    SubtitlePrefetchTelemetry box;
    EXPECT_EQ(SubtitlePrefetchTelemetry::segment(box.snapshot(), 0), "prefetch=off ");
    long run = box.beginRun({1, 2});
    // Updates name their run, as ending one does, so that figures can be tied to the run that
    // produced them.
    box.update(run, [](auto& s) {
        s.lastPacketSeconds = 75.25;
        s.harvested = 9;
        s.linkYieldSeconds = 2.6;
        s.linkValveGrants = 1;
    });
    EXPECT_EQ(box.frontier(1, 2), 75.25);
    // The frontier answers only for the load and seek generation the run began with; after another
    // seek its position means nothing.
    EXPECT_FALSE(box.frontier(1, 3));
    // The lead is the last packet minus the playhead, 75.25 - 70 = 5.25, printed with one decimal
    // as 5.2. The yield of 2.6 s is rounded to whole seconds.
    EXPECT_EQ(SubtitlePrefetchTelemetry::segment(box.snapshot(), 70),
              "prefetch=read prefetchLead=5.2s prefetchHarvested=9 prefetchTbFallback=0 prefetchYielded=3s "
              "prefetchValve=1 ");
    long newer = box.beginRun({1, 3});
    box.endRun(run, SubtitlePrefetchExit::endOfFile);  // an older run never overwrites a newer one
    EXPECT_TRUE(box.snapshot().running);
    box.update(newer, [](auto& s) { s.harvested = 1; });
    box.endRun(newer, SubtitlePrefetchExit::readFailed);
    EXPECT_FALSE(box.frontier(1, 3));
    // Searching backwards from position 0 tests for a prefix, so later fields are left open. No
    // packet time was recorded in this run, which makes the lead "n/a" instead of a number.
    EXPECT_EQ(SubtitlePrefetchTelemetry::segment(box.snapshot(), 0).rfind("prefetch=failed prefetchLead=n/a", 0), 0u);
    auto stopped = box.snapshot();
    // Works on a copy of the state: a run that has stopped without an exit reason is reported as
    // cancelled.
    stopped.exit.reset();
    EXPECT_EQ(SubtitlePrefetchTelemetry::segment(stopped, 0).rfind("prefetch=cancelled ", 0), 0u);
}

}  // namespace
}  // namespace statement_tests
}  // namespace halvex
