// Subtitle text helpers on hostile input (text shaped to make a scan repeat): the one-pass
// override-block removal against the regular expression it replaced (quadratic on unclosed "{"),
// and the whole event path on a megabyte of it.
#include <benchmark/benchmark.h>

#include <string>

#include "HalvexEngine/subtitles/SubtitleRectText.h"
#include "HalvexEngine/subtitles/TextScanning.h"
#include "Platform/Foundation/Regex.h"

namespace {

// Appends whole copies only, so the result can overshoot `bytes` by up to one piece less a byte;
// `piece` must not be empty, or the loop never ends.
std::string repeated(std::string_view piece, std::size_t bytes) {
    std::string out;
    while (out.size() < bytes) out.append(piece);
    return out;
}

void OverrideBlocksOnePass(benchmark::State& state) {
    const auto text = repeated("{", static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(halvex::subtitles_detail::removingOverrideBlocks(text));
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
// Sizes double from 1024 to 8192, giving the complexity fit four points.
BENCHMARK(OverrideBlocksOnePass)->RangeMultiplier(2)->Range(1 << 10, 1 << 13)->Complexity();

void OverrideBlocksRegularExpression(benchmark::State& state) {
    // With no "}" in the text, an attempt at each "{" runs to the end before failing: 1024 braces
    // take roughly 1024 + 1023 + ... + 1 = 524,800 steps.
    static const platform::Regex blocks("\\{[^}]*\\}");
    const auto text = repeated("{", static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(blocks.replacingMatches(text, ""));
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(OverrideBlocksRegularExpression)->RangeMultiplier(2)->Range(1 << 10, 1 << 13)->Complexity();

void HostileEventOneMegabyte(benchmark::State& state) {
    const char* pieces[] = {"\n ", "{", "x{\\b1}{\\b0}", "{\\b1} {\\b0} "};
    const auto text = repeated(pieces[state.range(0)], 1 << 20);
    for (auto _ : state) {
        auto parsed = halvex::SubtitleRectText::parseASSEvent(text, 384, 288);
        // A text that yields no event skips the run clean-up, so its figure covers parsing and
        // normalizing alone.
        if (parsed) {
            benchmark::DoNotOptimize(halvex::SubtitleRectText::trimmingLineEdges(
                halvex::SubtitleRectText::collapsingBlankLines(parsed->runs)));
        }
        benchmark::DoNotOptimize(halvex::SubtitleRectText::normalizedASSText(text));
    }
    // Uses the real size, since the 11-byte piece ends at 1,048,586 bytes, not 1,048,576.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
// Both ends are included; the arguments index `pieces`, so the range must match its four entries.
BENCHMARK(HostileEventOneMegabyte)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
