// What reading a game reply with its settled rounds costs: each round writes its pot, return,
// rake and the member's settlement, and one line per player with the player's amounts, all with the
// locale's digit grouping (a table of rounds of six players each). Beside it, one grouped amount.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

#include "Platform/Foundation/URL.h"
#include "VarnuIOS/model/portal/PortalGameHistoryEntry.h"
#include "VarnuIOS/model/portal/PortalGameKind.h"
#include "VarnuIOS/model/portal/PortalGameSnapshot.h"
#include "VarnuIOS/model/portal/PortalNumberText.h"
#include "VarnuIOS/model/portal/PortalParsers.h"

namespace {

// Builds a reply as JSON values rather than text, so the benchmark times reading the snapshot and
// not decoding a string. Amounts shift with the round and the seat, which keeps the formatted
// numbers from repeating.
nlohmann::json reply(int rounds, int players) {
    nlohmann::json history = nlohmann::json::array();
    for (int r = 0; r < rounds; ++r) {
        nlohmann::json seats = nlohmann::json::array();
        for (int p = 0; p < players; ++p) {
            // Seat 0 wins and the others lose: in round 2, seat 1 gets -(12345 + 2000 + 17) =
            // -14362.
            seats.push_back({{"displayName", "玩家" + std::to_string(p)},
                             {"delta", (p == 0 ? 1 : -1) * (12345 + 1000 * r + 17 * p)},
                             {"contribution", 23456 + 100 * p},
                             {"handType", "对子"},
                             {"isWinner", p == 0},
                             {"isSelf", p == 2},
                             {"cards", nlohmann::json::array({{{"rank", "A"}, {"suit", "spade"}},
                                                              {{"rank", "10"}, {"suit", "heart"}}})}});
        }
        // The pot equals the winner's return plus the rake in each round: 1172838 + r + 61729 =
        // 1234567 + r.
        history.push_back({{"roundId", 90000 + r},
                           {"winner", "玩家0"},
                           {"pot", 1234567 + r},
                           {"winnerReturn", 1172838 + r},
                           {"rake", 61729},
                           {"selfDelta", -23456},
                           {"players", seats}});
    }
    return {{"ok", true}, {"game", {{"active", true}, {"roundId", 90100}, {"history", history}}}};
}

void GameSnapshotHistory(benchmark::State& state) {
    const auto kind = state.range(1) ? varnu::PortalGameKind::showhand : varnu::PortalGameKind::zhajinhua;
    // Built once, outside the timed loop, so its cost stays out of the result.
    const nlohmann::json body = reply(static_cast<int>(state.range(0)), 6);
    const platform::URL base = *platform::URL::parse("https://portal.example");
    std::size_t lines = 0;
    for (auto _ : state) {
        const varnu::PortalGameSnapshot snapshot = varnu::parseGameSnapshot(body, kind, base, "zh_CN");
        // Reset on each pass, so the counter reports the lines of one snapshot and not a running
        // sum.
        lines = 0;
        for (const auto& entry : snapshot.history) lines += entry.details.size();
        benchmark::DoNotOptimize(lines);
    }
    state.counters["lines"] = static_cast<double>(lines);
}
// Each pair is the round count and the game kind, where 0 is zhajinhua and 1 is showhand. The 20
// and 60 round runs of the same kind show how the cost grows with the history.
BENCHMARK(GameSnapshotHistory)->Args({20, 0})->Args({20, 1})->Args({60, 0})->Unit(benchmark::kMicrosecond);

void GroupedAmount(benchmark::State& state) {
    std::int64_t value = 1234567;
    for (auto _ : state) {
        // The amount changes on each pass, so the compiler cannot reuse one result.
        std::string text = varnu::groupedInteger(value++, "zh_CN");
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(GroupedAmount);

}  // namespace

BENCHMARK_MAIN();
