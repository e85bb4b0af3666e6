/*
 * Exercises the store that copies subtitle packets, keeps them per stream in time order and
 * returns them by time range. Most tests feed it through put, which builds a real AVPacket and
 * appends it in the name of one of two writers, pump or prefetch. Both writers share a stream's
 * records, so a packet delivered by both is kept once, yet each assembles its own pending PGS
 * display set. Byte caps, harvest coverage and concurrent use are checked through the store's
 * query methods.
 */
#include "HalvexEngine/subtitles/SubtitlePacketStore.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/avutil.h>
#include <libavutil/rational.h>
}

#include "HalvexEngine/subtitles/SubtitleRectText.h"

namespace halvex {
namespace {

using Writer = SubtitlePacketWriter;
using Bytes = std::vector<std::uint8_t>;

// Time base for the test packets: a pts of 1500 reads as 1.5 seconds.
constexpr AVRational millis{1, 1000};

// A demuxed packet with the given bytes and times, freed on scope exit.
struct Packet {
    AVPacket* p = av_packet_alloc();
    Packet(const Bytes& bytes, std::optional<std::int64_t> pts, std::int64_t duration = 0, int flags = 0) {
        // With no bytes the packet keeps the null data and zero size that av_packet_alloc gave it,
        // which is the empty-packet case.
        if (!bytes.empty()) {
            av_new_packet(p, static_cast<int>(bytes.size()));
            std::copy(bytes.begin(), bytes.end(), p->data);
        }
        p->pts = pts ? *pts : AV_NOPTS_VALUE;
        p->duration = duration;
        p->flags = flags;
    }
    ~Packet() { av_packet_free(&p); }
};

// The packet is freed when this returns, so whatever a test reads from the store later must be the
// store's own copy.
void put(SubtitlePacketStore& store, int stream, const Bytes& bytes, std::optional<std::int64_t> ptsMillis,
         Writer writer = Writer::pump, bool pgs = false, std::int64_t duration = 0, int flags = 0) {
    Packet packet(bytes, ptsMillis, duration, flags);
    store.append(stream, packet.p, millis, pgs, writer);
}

Bytes textBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Builds one PGS segment: a type byte, the length as two bytes with the high one first, then that
// many fill bytes. segment(0x16, 4) is 16 00 04 AA AA AA AA, seven bytes in all.
Bytes segment(std::uint8_t type, std::size_t length, std::uint8_t fill = 0xAA) {
    Bytes out = {type, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length & 0xFF)};
    out.insert(out.end(), length, fill);
    return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

TEST(SubtitlePacketStoreTest, StoresCopiesInTimeOrderWithSettings) {
    SubtitlePacketStore store;
    Packet withSettings(textBytes("b"), 2000, 1500, AV_PKT_FLAG_KEY);
    // The settings travel as side data on the packet, so they have to be attached before append
    // reads it.
    ASSERT_TRUE(SubtitleRectText::setWebVTTSettings("line:10%", withSettings.p));
    store.append(3, withSettings.p, millis, false, Writer::pump);
    put(store, 3, textBytes("a"), 1000, Writer::pump, false, -5);
    put(store, 3, textBytes("no pts"), std::nullopt);
    put(store, 3, {}, 500);
    Packet zeroBase(textBytes("z"), 1);
    // A time base with denominator zero gives no usable time, so this packet is left out like the
    // untimed and the empty one.
    store.append(3, zeroBase.p, AVRational{1, 0}, false, Writer::pump);

    auto all = store.packets(3, 0, 10);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].payload, textBytes("a"));
    // The negative duration of -5 is stored as zero.
    EXPECT_EQ(all[0].durationSeconds, 0);
    // Sequence numbers follow the order of appending, not of time: "b" came first and has 1,
    // although it is later on the timeline.
    EXPECT_EQ(all[0].sequence, 2u);
    EXPECT_FALSE(all[0].webvttSettings);
    EXPECT_EQ(all[1].ptsSeconds, 2);
    EXPECT_EQ(all[1].durationSeconds, 1.5);
    EXPECT_EQ(all[1].flags, AV_PKT_FLAG_KEY);
    EXPECT_EQ(all[1].webvttSettings, "line:10%");
    EXPECT_EQ(all[1].sequence, 1u);
    // Only payload bytes count, one for each of the two records; the settings string adds nothing.
    EXPECT_EQ(store.byteCount(3), 2);
    EXPECT_TRUE(store.packets(4, 0, 10).empty());
    // A range whose end lies before its start yields nothing.
    EXPECT_TRUE(store.packets(3, 5, 1).empty());
}

TEST(SubtitlePacketStoreTest, DropsDuplicatesOfBothWritersAndKeepsDistinctSameTimePackets) {
    SubtitlePacketStore store;
    put(store, 2, textBytes("same"), 1000, Writer::pump);
    put(store, 2, textBytes("other"), 1000, Writer::pump);
    put(store, 2, textBytes("same"), 1000, Writer::prefetch);
    // Both ends of the range are inclusive, so 1 to 1 finds the packets at exactly one second.
    auto all = store.packets(2, 1, 1);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].payload, textBytes("same"));
    EXPECT_EQ(all[0].sequence, 3u);  // the later copy replaces the stored one
    EXPECT_EQ(all[1].payload, textBytes("other"));
    // 4 + 5 bytes: the replaced copy of "same" must be subtracted again, or the count would be 13.
    EXPECT_EQ(store.byteCount(2), 9);
    EXPECT_EQ(store.totalBytes(), 9);
}

TEST(SubtitlePacketStoreTest, BoundsAndNextPacketTime) {
    SubtitlePacketStore store;
    for (int t : {1000, 2000, 3000}) put(store, 0, textBytes(std::to_string(t)), t);
    EXPECT_EQ(store.packets(0, 1, 3).size(), 3u);
    EXPECT_EQ(store.packets(0, 1.5, 2.5).size(), 1u);
    // The search is strictly after the given time: from 2 it finds 3, and from 3 it finds nothing.
    EXPECT_EQ(store.nextPacketTime(0, 2), 3);
    EXPECT_EQ(store.nextPacketTime(0, 0), 1);
    EXPECT_FALSE(store.nextPacketTime(0, 3));
    EXPECT_FALSE(store.nextPacketTime(9, 0));
}

TEST(SubtitlePacketStoreTest, PerStreamCapEvictsEarliestButKeepsOneRecord) {
    // The first argument caps each stream, the second the sum over the streams.
    SubtitlePacketStore store(10, 1000);
    put(store, 0, Bytes(4, 1), 2000);
    put(store, 0, Bytes(4, 2), 3000);
    // 12 bytes exceed the cap of 10, so the record at one second goes and 8 bytes remain.
    put(store, 0, Bytes(4, 3), 1000);  // earliest: evicted by its own insertion
    auto all = store.packets(0, 0, 10);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].ptsSeconds, 2);
    EXPECT_EQ(store.byteCount(0), 8);
    put(store, 0, Bytes(50, 4), 4000);  // larger than the cap on its own
    all = store.packets(0, 0, 10);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].payload.size(), 50u);
    EXPECT_EQ(store.totalBytes(), 50);
}

TEST(SubtitlePacketStoreTest, AggregateCapTrimsLeastRecentlyWrittenUnprotectedStreams) {
    SubtitlePacketStore store(1000, 20);
    put(store, 1, Bytes(6, 1), 1000);
    put(store, 2, Bytes(6, 2), 1000);
    // This second write makes stream 1 more recent than stream 2, which decides who is trimmed
    // next.
    put(store, 1, Bytes(6, 1), 2000);
    put(store, 3, Bytes(6, 3), 1000);  // 24 > 20: stream 2 was written least recently
    EXPECT_EQ(store.byteCount(2), 0);
    EXPECT_TRUE(store.packets(2, 0, 10).empty());
    EXPECT_EQ(store.byteCount(1), 12);
    EXPECT_EQ(store.totalBytes(), 18);

    store.setProtectedStreams({1});
    // With no stream left that may be trimmed, the total stays above the cap instead of losing
    // protected or fresh data.
    put(store, 3, Bytes(6, 3), 2000);  // 24 > 20, stream 1 protected, stream 3 just written
    EXPECT_EQ(store.byteCount(1), 12);
    EXPECT_EQ(store.byteCount(3), 12);
    EXPECT_EQ(store.totalBytes(), 24);
    store.setProtectedStreams({});
    // The total reaches 30. Dropping one record of stream 1 would leave 24, still over 20, so both
    // go and 18 remain.
    put(store, 3, Bytes(6, 3), 3000);
    EXPECT_EQ(store.byteCount(1), 0);
    EXPECT_EQ(store.totalBytes(), 18);
}

TEST(SubtitlePacketStoreTest, AssemblesPGSDisplaySetsPerWriter) {
    SubtitlePacketStore store;
    // Type 0x16 opens a display set, 0x15 carries an object and 0x80 closes the set.
    const Bytes composition = segment(0x16, 4);
    const Bytes object = segment(0x15, 6);
    const Bytes end = segment(0x80, 0);
    // One display set split over two packets, with the PGS file header on the first.
    Bytes first = concat({{'P', 'G', 0, 0, 0, 0, 0, 0, 0, 0}, composition});
    put(store, 5, first, 1000, Writer::pump, true, 0, 1);
    put(store, 5, composition, 1000, Writer::prefetch, true);  // the prefetcher's own pending set
    put(store, 5, concat({object, end}), 1100, Writer::pump, true, 0, 2);
    auto sets = store.packets(5, 0, 10);
    ASSERT_EQ(sets.size(), 1u);
    // The set takes the time of its opening packet, 1000 ms, not that of the packet that closed
    // it.
    EXPECT_EQ(sets[0].ptsSeconds, 1);
    // The flags of the contributing packets are combined: 1 | 2 = 3.
    EXPECT_EQ(sets[0].flags, 3);
    // The ten-byte file header is stripped, and the prefetcher's composition has not leaked into
    // the pump's set.
    EXPECT_EQ(sets[0].payload, concat({composition, object, end}));
    EXPECT_FALSE(sets[0].webvttSettings);
    // Two complete sets in one packet: two records with the same time.
    put(store, 5, concat({composition, end, segment(0x16, 2), object, end}), 5000, Writer::pump, true);
    // Their payloads differ, so the duplicate rule does not merge them despite the equal time.
    EXPECT_EQ(store.packets(5, 5, 5).size(), 2u);
    // A continuation without an opening segment, and an end segment with nothing pending.
    put(store, 5, concat({object, end}), 6000, Writer::pump, true);
    put(store, 5, end, 6000, Writer::pump, true);
    EXPECT_EQ(store.packets(5, 6, 6).size(), 0u);
}

TEST(SubtitlePacketStoreTest, PGSPendingSetsAreDiscardedWhenStaleOrUntimed) {
    SubtitlePacketStore store;
    const Bytes composition = segment(0x16, 4);
    const Bytes end = segment(0x80, 0);
    put(store, 1, composition, 10000, Writer::pump, true);
    put(store, 1, end, 9500, Writer::pump, true);  // 0.5 s earlier continues the set
    ASSERT_EQ(store.packets(1, 0, 100).size(), 1u);
    put(store, 1, composition, 20000, Writer::pump, true);
    put(store, 1, end, 18500, Writer::pump, true);  // 1.5 s earlier: set discarded
    // The opening was thrown away, so the end segment had nothing to close and the count stays at
    // one.
    EXPECT_EQ(store.packets(1, 0, 100).size(), 1u);
    put(store, 1, composition, 30000, Writer::pump, true);
    put(store, 1, composition, std::nullopt, Writer::pump, true);  // untimed opening clears the set
    // This would complete a set at 30 s if the earlier opening were still pending.
    put(store, 1, end, 30000, Writer::pump, true);
    EXPECT_EQ(store.packets(1, 0, 100).size(), 1u);
    // An end segment whose length runs past the packet still closes the set.
    put(store, 1, composition, 40000, Writer::pump, true);
    // The header announces nine bytes, but the packet ends right after it.
    put(store, 1, Bytes{0x80, 0, 9}, 40000, Writer::pump, true);
    EXPECT_EQ(store.packets(1, 40, 40).size(), 1u);
}

TEST(SubtitlePacketStoreTest, CoverageFollowsPacketsAndSpans) {
    SubtitlePacketStore store;
    // As long as no span has begun, coverage is reported for any range asked here; a span is what
    // makes the answer restrictive.
    EXPECT_TRUE(store.harvestCovers(0, 100));
    EXPECT_FALSE(store.hasHarvestSpan());
    // Starts that are not finite numbers are ignored and open no span.
    store.beginHarvestSpan(Writer::pump, std::nan(""));
    store.beginHarvestSpan(Writer::pump, std::numeric_limits<double>::infinity());
    EXPECT_FALSE(store.hasHarvestSpan());
    store.beginHarvestSpan(Writer::pump, 0);
    put(store, 0, textBytes("x"), 4000);
    put(store, 0, textBytes("no pts"), std::nullopt);
    Packet zeroBase(textBytes("z"), 9000);
    store.append(0, zeroBase.p, AVRational{1, 0}, false, Writer::pump);
    EXPECT_TRUE(store.harvestCovers(0, 4));
    // Neither the untimed packet nor the one with the zero time base moved the span's end beyond
    // 4.
    EXPECT_FALSE(store.harvestCovers(0, 9));
    // A dropped PGS continuation still extends the span.
    put(store, 1, segment(0x15, 2), 6000, Writer::pump, true);
    EXPECT_TRUE(store.harvestCovers(0, 6));
    // A new span of the same writer closes its previous one, which moves to the closed list as 0
    // to 6.
    store.beginHarvestSpan(Writer::pump, 50);
    store.extendHarvest(Writer::pump, 60);
    EXPECT_EQ(store.coverage().closed, (std::vector<SubtitleHarvestCoverage::Span>{{0, 6}}));
    EXPECT_TRUE(store.harvestCovers(50, 60));
    // Both 5 and 55 lie inside a span, but the gap between 6 and 50 does not, so the range as a
    // whole is not covered.
    EXPECT_FALSE(store.harvestCovers(5, 55));
    // The prefetcher has begun no span here, so its bounded extensions must not fill the gap.
    store.extendHarvestBounded(Writer::prefetch, 10);
    store.extendHarvestBounded(Writer::prefetch, 50);
    EXPECT_FALSE(store.harvestCovers(5, 55));
    store.extendHarvestBounded(Writer::prefetch, 30);
    EXPECT_TRUE(store.hasHarvestSpan());
}

TEST(SubtitlePacketStoreTest, WritersAndReadersRunConcurrently) {
    SubtitlePacketStore store(4096, 8192);
    auto writer = [&](Writer who, int stream) {
        for (int i = 0; i < 500; ++i) put(store, stream, textBytes("cue " + std::to_string(i)), i * 100, who);
    };
    std::thread pump(writer, Writer::pump, 0);
    // Same stream, times and texts as the pump thread, so the duplicate check runs under
    // contention.
    std::thread prefetch(writer, Writer::prefetch, 0);
    std::thread other(writer, Writer::pump, 1);
    for (int i = 0; i < 200; ++i) {
        store.setProtectedStreams({0});
        (void)store.packets(0, 0, 1e9);
        (void)store.harvestCovers(0, 10);
    }
    pump.join();
    prefetch.join();
    other.join();
    auto all = store.packets(0, 0, 1e9);
    // Strictly rising times also prove that no cue was kept twice.
    for (std::size_t i = 1; i < all.size(); ++i) EXPECT_LT(all[i - 1].ptsSeconds, all[i].ptsSeconds);
    // One copy of the 500 cues takes 50 + 540 + 2800 = 3390 bytes, which fits the cap; two copies
    // would not.
    EXPECT_LE(store.byteCount(0), 4096);
}

}  // namespace
}  // namespace halvex
