// What the checked cursor costs over raw reads after one bounds check: 32-bit big-endian fields
// over a megabyte, and 14-byte records read through named sub-cursors (the MPLS mark shape).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "Platform/Foundation/ByteCursor.h"

namespace {

// Three benchmarks walk one shared read-only buffer and add up the fields they decode. The raw and
// cursor versions read the same words, so their byte rates compare directly; the record version
// reports items instead.
const std::vector<std::uint8_t>& megabyte() {
    static const std::vector<std::uint8_t> bytes = [] {
        std::vector<std::uint8_t> b(1 << 20);
        // The cast keeps the low eight bits: index 2 gives 262, stored as 6.
        for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 131);
        return b;
    }();
    return bytes;
}

void RawBigEndian32(benchmark::State& state) {
    const auto& bytes = megabyte();
    for (auto _ : state) {
        std::uint64_t sum = 0;
        // Testing at + 4 keeps at + 3 in range.
        for (std::size_t at = 0; at + 4 <= bytes.size(); at += 4) {
            sum += (std::uint32_t(bytes[at]) << 24) | (std::uint32_t(bytes[at + 1]) << 16) |
                   (std::uint32_t(bytes[at + 2]) << 8) | bytes[at + 3];
        }
        // Without this the compiler could drop the unused sum and the decoding with it.
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(RawBigEndian32);

void CursorBigEndian32(benchmark::State& state) {
    const auto& bytes = megabyte();
    for (auto _ : state) {
        // Built anew each iteration, since the loop below uses the cursor up; its construction is
        // therefore timed too.
        platform::ByteCursor cursor(bytes, "bench");
        std::uint64_t sum = 0;
        while (cursor.has(4)) sum += cursor.be32();
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(CursorBigEndian32);

void CursorRecords(benchmark::State& state) {
    const auto& bytes = megabyte();
    for (auto _ : state) {
        platform::ByteCursor marks(bytes, "PlayListMark");
        std::uint64_t sum = 0;
        while (marks.has(14)) {
            // Only 8 of the 14 bytes are consumed below, so the loop relies on sub moving marks
            // past the whole record.
            auto mark = marks.sub("mark", 14);
            mark.skip(1);
            sum += mark.u8() + mark.be16() + mark.be32();
        }
        benchmark::DoNotOptimize(sum);
    }
    // 1048576 / 14 gives 74898 whole records; the last 4 bytes stay unread.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size() / 14));
}
BENCHMARK(CursorRecords);

}  // namespace

BENCHMARK_MAIN();
