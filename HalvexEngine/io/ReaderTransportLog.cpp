/*
 * Counts finished exchanges per origin in one locked map and writes at most two log lines for
 * each: one at the first exchange and one at the fourth. note() picks the exchange out of a task's
 * metrics and record() does the counting. The line is built under the lock and emitted after it.
 */
#include "HalvexEngine/io/ReaderTransportLog.h"

#include <cstdint>
#include <map>
#include <mutex>

#include "HalvexEngine/io/OriginKey.h"
#include "HalvexEngine/log/EngineLog.h"
#include "Platform/Network/URLSessionTaskMetrics.h"

namespace halvex {
namespace {

struct Tally {
    std::string proto;
    std::int64_t connections = 0;
    std::int64_t reused = 0;
    // Stays set once the reuse line is written, while the counts go on.
    bool reportedReuse = false;
};

struct Tallies {
    std::mutex lock;
    std::map<std::string, Tally> byOrigin;
};

Tallies& tallies() {
    static auto* t = new Tallies();
    return *t;
}

}  // namespace

void ReaderTransportLog::note(const platform::URLSessionTaskMetrics& metrics, const platform::URL& origin) {
    if (!originKey(origin) || metrics.transactionMetrics.empty()) return;
    const auto& last = metrics.transactionMetrics.back();
    if (last.networkProtocolName.empty()) return;
    record(last.networkProtocolName, last.isReusedConnection, origin);
}

void ReaderTransportLog::record(const std::string& protocolName, bool reused, const platform::URL& origin) {
    auto key = originKey(origin);
    if (!key) return;
    std::string line;
    {
        auto& t = tallies();
        std::lock_guard guard(t.lock);
        // Inserts an empty tally only when the key is new, so fresh marks the first exchange with
        // this origin.
        auto [it, fresh] = t.byOrigin.try_emplace(*key);
        Tally& tally = it->second;
        if (fresh) {
            tally.proto = protocolName;
            tally.connections = 1;
            tally.reused = reused ? 1 : 0;
            // A prefix test, so a longer name that starts with h2 or h3 counts as multiplexed too.
            const bool multiplexed = protocolName.rfind("h2", 0) == 0 || protocolName.rfind("h3", 0) == 0;
            line = "[AVIOReader] origin transport: " + protocolName + " at " + *key + " " +
                   (multiplexed ? "(multiplexed, so a per-session connection cap bounds nothing)"
                                : "(one request per connection, so a per-session connection cap bounds requests)");
        } else {
            tally.connections += 1;
            if (reused) tally.reused += 1;
            // First true at the fourth exchange: with one new connection and three reused, the
            // line says 3 of 4.
            if (tally.connections > 3 && !tally.reportedReuse) {
                tally.reportedReuse = true;
                line = "[AVIOReader] origin connections: " + std::to_string(tally.reused) + " of " +
                       std::to_string(tally.connections) + " reader connections reused at " + *key;
                if (tally.reused == 0) line += ", every one paid a fresh handshake";
            }
        }
    }
    if (!line.empty()) EngineLog::emit(line, EngineLog::Category::demux);
}

}  // namespace halvex
