/*
 * Checks the gate that decides what happens to bitmap subtitle sets arriving behind the playhead.
 * After a restart it reconstructs: earlier sets are collected until one at or past the playhead
 * arrives or the phase is finished explicitly, and then the set that should be on screen is
 * published. In normal running it holds back sets that are too old, and the next trim gives them
 * an end and releases them if they still reach past the playhead. Callers pass in whether an event
 * is covered, which the store can answer.
 */
#include "HalvexEngine/subtitles/PGSStaleArrivalGate.h"

#include <gtest/gtest.h>

namespace halvex {
namespace {

// The default end of 1e9 stands for a set whose real end is unknown until a later one cuts it.
SubtitleCue set(long id, double start, double end = 1e9) {
    return SubtitleCue{id, start, end, SubtitleCue::Body::image({}), std::nullopt};
}

std::vector<long> ids(const std::vector<SubtitleCue>& cues) {
    std::vector<long> out;
    for (const auto& c : cues) out.push_back(c.id);
    return out;
}

TEST(PGSStaleArrivalGateTest, ReconstructionKeepsTheLatestSetBeforeThePlayhead) {
    auto gate = PGSStaleArrivalGate::restarted(nullptr);
    EXPECT_EQ(gate.staleEpsilonSeconds, 5.0);
    EXPECT_TRUE(gate.reconstructing);
    const double playhead = 100;
    EXPECT_TRUE(gate.reconstruct({set(1, 86)}, true, playhead).empty());
    EXPECT_TRUE(gate.reconstruct({set(2, 95)}, true, playhead).empty());
    EXPECT_TRUE(gate.reconstruct({set(3, 90)}, true, playhead).empty());  // earlier: does not displace
    EXPECT_EQ(ids(gate.reconstructionCandidates), (std::vector<long>{2}));
    // Starting past the playhead, this set ends the reconstruction. It comes out first, followed
    // by candidate 2, whose open end is cut to the newcomer's start: 95 to 103, and so visible at
    // 100.
    auto published = gate.reconstruct({set(4, 103, 105)}, true, playhead);
    EXPECT_FALSE(gate.reconstructing);
    ASSERT_EQ(ids(published), (std::vector<long>{4, 2}));
    EXPECT_EQ(published[1].endTime, 103);
    EXPECT_TRUE(gate.reconstructionCandidates.empty());
}

TEST(PGSStaleArrivalGateTest, ACueAtThePlayheadEndsReconstructionAndIsCarriedOnlyWhenCovered) {
    auto gate = PGSStaleArrivalGate::restarted(nullptr);
    auto published = gate.reconstruct({set(1, 100, 104)}, true, 100);
    EXPECT_FALSE(gate.reconstructing);
    EXPECT_EQ(ids(published), (std::vector<long>{1}));

    gate = PGSStaleArrivalGate::restarted(&gate);
    // A start exactly at the playhead ends the phase whether or not the event is covered, but
    // without coverage the set itself is not published.
    published = gate.reconstruct({set(2, 100, 104)}, false, 100);
    EXPECT_FALSE(gate.reconstructing);
    EXPECT_TRUE(published.empty());
}

TEST(PGSStaleArrivalGateTest, UncoveredReconstructionCollectsNothingToFinish) {
    PGSStaleArrivalGate previous;
    previous.staleEpsilonSeconds = 3;
    auto gate = PGSStaleArrivalGate::restarted(&previous);
    // A restart takes over the previous gate's threshold, so a tuned value survives; only a
    // restart without a predecessor begins at 5.
    EXPECT_EQ(gate.staleEpsilonSeconds, 3);
    EXPECT_TRUE(gate.reconstruct({set(1, 95)}, false, 100).empty());
    EXPECT_TRUE(gate.finishReconstruction(100).empty());
    EXPECT_FALSE(gate.reconstructing);

    gate = PGSStaleArrivalGate::restarted(&gate);
    // Both sets start at 95, but the one ending at 99 is already over at 100. Finishing therefore
    // publishes only the set ending at 101, and a second call has nothing left to give.
    gate.reconstruct({set(2, 95, 99), set(3, 95, 101)}, true, 100);
    EXPECT_EQ(ids(gate.finishReconstruction(100)), (std::vector<long>{3}));
    EXPECT_TRUE(gate.finishReconstruction(100).empty());
}

TEST(PGSStaleArrivalGateTest, StaleEventsAreHeldAndReleasedByTheNextTrim) {
    PGSStaleArrivalGate gate;
    EXPECT_FALSE(gate.admit({set(1, 94)}, true, 100));  // 6 s old
    EXPECT_TRUE(gate.admit({set(2, 96)}, true, 100));   // 4 s old
    EXPECT_EQ(ids(gate.heldCues), (std::vector<long>{1}));
    // Set 3 starts earlier than held set 1 and still replaces it. The latest arrival wins here,
    // unlike in reconstruction, where the latest start does.
    EXPECT_FALSE(gate.admit({set(3, 90)}, true, 100));
    EXPECT_EQ(ids(gate.heldCues), (std::vector<long>{3}));  // replaced, not accumulated
    // An uncovered stale event is refused without being held, and an empty one is refused too;
    // neither may disturb the set already waiting.
    EXPECT_FALSE(gate.admit({set(4, 80)}, false, 100));
    EXPECT_EQ(ids(gate.heldCues), (std::vector<long>{3}));
    EXPECT_FALSE(gate.admit({}, true, 100));
    EXPECT_EQ(ids(gate.heldCues), (std::vector<long>{3}));

    // The trim at 101 cuts the held set's end from 1e9 to 101, which is past the playhead at 100,
    // so it is released.
    auto released = gate.trim(101, 100);
    ASSERT_EQ(ids(released), (std::vector<long>{3}));
    EXPECT_EQ(released[0].endTime, 101);
    EXPECT_TRUE(gate.heldCues.empty());

    gate.admit({set(5, 90, 200)}, true, 100);
    // Cut to 99, the set would be over before 100. It is dropped and not kept for another try.
    EXPECT_TRUE(gate.trim(99, 100).empty());  // shortened to end before the playhead
    EXPECT_TRUE(gate.heldCues.empty());
}

TEST(PGSStaleArrivalGateTest, TrimCutsCandidatesSpanningIt) {
    auto gate = PGSStaleArrivalGate::restarted(nullptr);
    gate.reconstruct({set(1, 95, 120)}, true, 100);
    gate.trim(110, 100);
    EXPECT_EQ(gate.reconstructionCandidates[0].endTime, 110);
    // A trim only shortens: the candidate already ends at 110, so 130 leaves it alone. During
    // reconstruction a trim changes candidates in place and keeps them.
    gate.trim(130, 100);
    EXPECT_EQ(gate.reconstructionCandidates[0].endTime, 110);
    gate.clear();
    EXPECT_FALSE(gate.reconstructing);
    EXPECT_TRUE(gate.reconstructionCandidates.empty());
}

TEST(PGSStaleArrivalGateTest, CoverageOfAnEventComesFromTheStore) {
    SubtitlePacketStore store;
    EXPECT_TRUE(PGSStaleArrivalGate::eventCovered({set(1, 90)}, 100, store));  // no span at all
    store.beginHarvestSpan(SubtitlePacketWriter::pump, 95);
    store.extendHarvest(SubtitlePacketWriter::pump, 100);
    // The latest start not past the playhead decides. Here that is 90, outside the span from 95 to
    // 100; with 96 in the event the stretch to 100 is covered. An event lying wholly ahead needs
    // no coverage.
    EXPECT_FALSE(PGSStaleArrivalGate::eventCovered({set(1, 90), set(2, 120)}, 100, store));
    EXPECT_TRUE(PGSStaleArrivalGate::eventCovered({set(1, 90), set(2, 96)}, 100, store));
    EXPECT_TRUE(PGSStaleArrivalGate::eventCovered({set(2, 120)}, 100, store));
}

}  // namespace
}  // namespace halvex
