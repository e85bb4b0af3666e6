/*
 * Exercises the store that collects text cues for native subtitle tracks, along with track ranking
 * and the gate that reports link use. Cues are appended or swapped in by producers, deduplicated
 * and charged against a byte budget, then served by time window with a shift applied. Appending
 * and direct reads of the store's state happen under its public lock, whereas replacing the
 * content and querying a window are called without it. The threaded case runs these paths against
 * each other.
 */
#include "HalvexEngine/subtitles/NativeSubtitleCueStore.h"
#include "HalvexEngine/subtitles/NativeSubtitleTrack.h"
#include "HalvexEngine/subtitles/SideReaderLinkGate.h"

#include <gtest/gtest.h>

#include "tests/support/engine/EngineLogCapture.h"

#include <limits>
#include <thread>

namespace halvex {
namespace {

using Cue = WebVTTSegment::Cue;

SubtitleCue text(double start, double end, std::string value, long id = 0) {
    return SubtitleCue{id, start, end, SubtitleCue::Body::text(std::move(value)), std::nullopt};
}

// Takes the lock because append leaves that to its caller. Do not call this helper while already
// holding the lock in the same thread: a plain mutex cannot be locked twice.
void append(NativeSubtitleCueStore& store, const std::vector<SubtitleCue>& cues) {
    std::lock_guard guard(store.lock);
    store.append(cues);
}

TEST(NativeSubtitleTrackTest, SameLanguageRank) {
    std::vector<NativeSubtitleTrack> tracks = {
        {0, "en", "English"}, {1, "fr", "French"}, {2, "en", "English 2"}, {3, std::nullopt, "Subtitle 4"},
        {4, "en", "English 3"}, {5, "EN", "EN"}};
    // The rank counts earlier tracks with the same language: track 4 has tracks 0 and 2 before it,
    // giving 2.
    EXPECT_EQ(NativeSubtitleTrack::sameLanguageRank(4, tracks), 2);
    EXPECT_EQ(NativeSubtitleTrack::sameLanguageRank(2, tracks), 1);
    EXPECT_EQ(NativeSubtitleTrack::sameLanguageRank(0, tracks), 0);
    EXPECT_EQ(NativeSubtitleTrack::sameLanguageRank(3, tracks), 0);
    // Languages are compared exactly, so "EN" does not count the earlier "en" tracks. A track
    // without a language and an unknown ID also rank 0.
    EXPECT_EQ(NativeSubtitleTrack::sameLanguageRank(5, tracks), 0);
    EXPECT_EQ(NativeSubtitleTrack::sameLanguageRank(6, tracks), 0);
}

TEST(NativeSubtitleCueStoreTest, AppendSkipsImagesAndMillisecondDuplicates) {
    NativeSubtitleCueStore store;
    SubtitleTextRun hel, lo;
    hel.text = "Hel";
    hel.isItalic = true;
    lo.text = "lo";
    // Duplicates are found by start and end in whole milliseconds plus the plain text. 1.0004
    // becomes the same 1000 ms as 1.0, the rich runs "Hel" and "lo" equal "Hello", and -0.0004
    // must give the same key as 0. Cue 6 shares its times with cue 1 but differs in text and
    // stays.
    append(store, {text(1.0, 2, "a", 1), text(1.0004, 2, "a", 2),
                   SubtitleCue{3, 0, 50, SubtitleCue::Body::image({}), std::nullopt},
                   SubtitleCue{4, 3, 4, SubtitleCue::Body::richText({hel, lo}), std::nullopt},
                   text(3, 4, "Hello", 5), text(1.0, 2, "b", 6), text(-0.0004, 0, "z", 7), text(0, 0, "z", 8)});
    std::lock_guard guard(store.lock);
    ASSERT_EQ(store.cueCount(), 4u);
    // Stored order is arrival order, not time order: cue 7 starts first of all yet comes last.
    EXPECT_EQ(store.storedCues()[3].id, 7);
    EXPECT_EQ(store.storedCues()[0].id, 1);
    EXPECT_EQ(store.storedCues()[1].id, 4);
    EXPECT_EQ(store.storedCues()[2].id, 6);
    // The skipped image ends at 50 and must not push the reach beyond the last text cue.
    EXPECT_EQ(store.maxCueEndSeconds, 4);
}

TEST(NativeSubtitleCueStoreTest, ServesShiftedWindowSortedByStart) {
    NativeSubtitleCueStore store;
    append(store, {text(14, 16, "in"), text(4, 15, "ends at window start"), text(25, 26, "starts at window end"),
                   text(12, 13, "earlier"), text(3, 8, "early")});
    {
        std::lock_guard guard(store.lock);
        store.shiftSeconds = 5;
    }
    // The shift is subtracted before the window is applied: 14 to 16 becomes 9 to 11 and overlaps.
    // Cues that become 4 to 10 style neighbours, ending at 10 or starting at 20, only touch the
    // window and are left out.
    EXPECT_EQ(store.cues(10, 20), (std::vector<Cue>{{9, 11, "in"}}));
    const auto all = store.cues(0, std::numeric_limits<double>::max());
    ASSERT_EQ(all.size(), 5u);
    // Starts of 4 and 3 shift to -1 and -2 and are both clamped to 0. They then tie, and the one
    // appended first leads although its unclamped start is later.
    EXPECT_EQ(all[0], (Cue{0, 10, "ends at window start"}));
    EXPECT_EQ(all[1], (Cue{0, 3, "early"}));
}

TEST(NativeSubtitleCueStoreTest, ReplaceKeepsFinishedAndShift) {
    NativeSubtitleCueStore store;
    append(store, {text(1, 9, "a")});
    {
        std::lock_guard guard(store.lock);
        store.finished = true;
        store.shiftSeconds = 2;
    }
    // Empties the cues and the reach but leaves the finished flag and the shift, which belong to
    // the track and not to its content.
    store.replace({});
    {
        std::lock_guard guard(store.lock);
        EXPECT_EQ(store.cueCount(), 0u);
        EXPECT_EQ(store.maxCueEndSeconds, 0);
        EXPECT_TRUE(store.finished);
        EXPECT_EQ(store.shiftSeconds, 2);
    }
    // The same cue was stored before the swap, so it is accepted only if the duplicate keys were
    // cleared as well. The repeat within the new list is still dropped.
    store.replace({text(1, 9, "a"), text(1, 9, "a")});
    EXPECT_EQ(store.cues(0, 100).size(), 1u);
}

// The cues come from outside media: a stream of endless distinct events fills a store up to its
// budget and no further, while a film's worth of cues never comes near it.
TEST(NativeSubtitleCueStoreTest, AStreamOfEndlessCuesStopsAtTheByteBudget) {
    varnu::testing::EngineLogCapture logs;
    // At roughly 2 x 203 bytes a cue, 65,536 bytes hold about 161 cues. The lower bound of 100
    // leaves room for bookkeeping charged per cue.
    NativeSubtitleCueStore small(64 * 1024);
    const std::string line(200, 'x');
    // The number at the end keeps every text distinct, so cues are turned away by the budget and
    // not as duplicates.
    for (int i = 0; i < 2000; ++i) append(small, {text(i, i + 0.5, line + std::to_string(i))});
    {
        std::lock_guard guard(small.lock);
        EXPECT_GT(small.cueCount(), 100u);
        EXPECT_LT(small.cueCount(), 170u);  // 64 KiB of 200-byte texts, each in its cue and its key
        EXPECT_EQ(small.cueCount() + small.refusedCueCount(), 2000u);
        // Refused cues do not move the reach; a duplicate of a stored cue is no refusal.
        EXPECT_EQ(small.maxCueEndSeconds, small.storedCues().back().endTime);
        const std::size_t refused = small.refusedCueCount();
        // The store is full here, so the duplicate check has to come before the budget check for
        // the count to stand still.
        small.append({small.storedCues().front()});
        EXPECT_EQ(small.refusedCueCount(), refused);
    }
    // More than 1,800 cues were refused, yet the message is logged once and does not flood the
    // log.
    EXPECT_EQ(logs.count("[HalvexEngine] native subtitle store full at "), 1);
    // Swapping the content in starts a new budget.
    small.replace({text(1, 2, "again")});
    {
        std::lock_guard guard(small.lock);
        EXPECT_EQ(small.cueCount(), 1u);
        EXPECT_EQ(small.refusedCueCount(), 0u);
    }

    // The default budget: a long film's 3,000 cues fit whole; 256 KiB texts stop at 64 MiB, each held
    // twice (in its cue and in its duplicate key).
    NativeSubtitleCueStore film;
    for (int i = 0; i < 3000; ++i)
        append(film, {text(i * 2, i * 2 + 1.5, "A line of dialogue number " + std::to_string(i))});
    {
        std::lock_guard guard(film.lock);
        EXPECT_EQ(film.cueCount(), 3000u);
        EXPECT_EQ(film.refusedCueCount(), 0u);
    }
    NativeSubtitleCueStore hostile;
    const std::string huge(256 * 1024, 'y');
    for (int i = 0; i < 300; ++i) append(hostile, {text(i, i + 1, huge + std::to_string(i))});
    std::lock_guard guard(hostile.lock);
    // 64 MiB divided by 2 x 256 KiB is 128. The digits and any overhead push the real count
    // slightly lower, hence a range instead of an exact number.
    EXPECT_LE(hostile.cueCount(), 128u);
    EXPECT_GT(hostile.cueCount(), 120u);
    EXPECT_EQ(hostile.cueCount() + hostile.refusedCueCount(), 300u);
}

TEST(NativeSubtitleCueStoreTest, FillersAndReadersOnSeveralThreads) {
    // Both threads capture their own shared pointer, which keeps the store alive for as long as
    // either runs.
    auto store = std::make_shared<NativeSubtitleCueStore>();
    std::thread filler([store] {
        for (int i = 0; i < 300; ++i) append(*store, {text(i, i + 1, "cue " + std::to_string(i))});
        std::lock_guard guard(store->lock);
        store->finished = true;
    });
    std::thread swapper([store] {
        for (int i = 0; i < 50; ++i) store->replace({text(i, i + 1, "cc")});
    });
    for (int i = 0; i < 200; ++i) {
        {
            std::lock_guard guard(store->lock);
            store->shiftSeconds = i % 3;
        }
        (void)store->cues(0, 1e9);
    }
    filler.join();
    swapper.join();
    // Swaps and appends interleave freely, so the final cue count is not predictable. The finished
    // flag is, because no swap clears it.
    std::lock_guard guard(store->lock);
    EXPECT_TRUE(store->finished);
}

TEST(SideReaderLinkGateTest, CountsProducersAndSeeking) {
    SideReaderLinkGate gate;
    using State = SideReaderLinkGate::LinkState;
    EXPECT_EQ(gate.linkState(), (State{false, false}));
    // An end without a begin must leave the count at zero. If it went to -1, the next begin would
    // only reach 0 and the link would look idle.
    gate.endProducing();
    gate.beginProducing();
    EXPECT_EQ(gate.linkState(), (State{false, true}));
    gate.endProducing();
    EXPECT_EQ(gate.linkState(), (State{false, false}));
    gate.beginProducing();
    gate.beginProducing();
    // Two begins and one end leave one producer, so the link stays busy. Seeking is a separate
    // flag and does not alter the count.
    gate.endProducing();
    gate.setSeeking(true);
    EXPECT_EQ(gate.linkState(), (State{true, true}));
    gate.setSeeking(false);
    EXPECT_EQ(gate.linkState(), (State{false, true}));
}

}  // namespace
}  // namespace halvex
