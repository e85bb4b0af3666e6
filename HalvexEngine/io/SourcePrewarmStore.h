#pragma once
// Where prewarmed sources wait for their load: one entry per URL (its absolute string, no
// normalisation), at most `totalByteCap` bytes over all entries (64 MiB in the shared store),
// evicted first-stored-first when a new one needs room, dropped on memory pressure, and taken out
// (exactly once) by the HTTP byte source of that URL when it opens. warm() fetches a source's head
// (and trailing object) into the store; one prewarm uses the network at a time in the process.
// Thread-safe: every operation takes the store's lock once for its whole step.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "HalvexEngine/io/PrewarmedSource.h"
#include "HalvexEngine/io/SourcePrewarmReport.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/URL.h"

namespace platform {
class MemoryPressureSource;
}

namespace halvex {

class OriginRequestBudget;

class SourcePrewarmStore {
public:
    // Listens to the system's memory pressure from the start: a warning drops everything held.
    explicit SourcePrewarmStore(std::int64_t totalByteCap);
    ~SourcePrewarmStore();
    SourcePrewarmStore(const SourcePrewarmStore&) = delete;
    SourcePrewarmStore& operator=(const SourcePrewarmStore&) = delete;

    // 64 MiB; made on first use, never destroyed.
    static SourcePrewarmStore& shared();

    std::int64_t totalByteCap() const { return totalByteCap_; }
    std::int64_t retainedBytes() const;
    std::vector<std::string> keysInStoreOrder() const;  // oldest first (tests, diagnostics)

    // True when the source is now held (replacing an older entry of the URL, evicting the oldest
    // entries as needed); false, with nothing changed, when it is larger than the whole cap.
    bool store(PrewarmedSource source, const platform::URL& url);
    // Takes the URL's entry out; nothing when there is none.
    std::optional<PrewarmedSource> takeWarmSource(const platform::URL& url);
    bool containsWarmSource(const platform::URL& url) const;
    void removeAll();
    // Drops everything held, logging "[SourcePrewarm] memory pressure: dropping <n> warmed bytes
    // (#551)" when something was; the store's memory-pressure source calls it.
    void handleMemoryPressure();
    // From now on the system's memory pressure no longer reaches the store (a handler call in
    // progress ends first); only handleMemoryPressure() drops everything. For stores whose steps
    // tests drive: the machine's memory pressure comes from every process on it, so a warning
    // could empty the store between a prewarm and the open that takes its source.
    void ignoreSystemMemoryPressure();

    // Fetches the first `byteBudget` bytes of the source with one ranged GET (never waiting for an
    // origin request slot), the trailing object the container keeps at its end when there is one,
    // and stores them for the URL. Never throws: every outcome is a report, warm or declined with a
    // reason. Cancelling the awaiting task cancels the GET in flight. `budget` and the sessions
    // are the process's unless a test passes its own budget.
    platform::Task<SourcePrewarmReport> warm(platform::URL url, std::map<std::string, std::string> httpHeaders,
                                             std::int64_t byteBudget,
                                             std::shared_ptr<OriginRequestBudget> budget = nullptr);

private:
    void removeEntryLocked(const std::string& key);
    SourcePrewarmReport decline(const platform::URL& url, const std::string& reason);

    const std::int64_t totalByteCap_;
    mutable std::mutex lock_;
    std::map<std::string, PrewarmedSource> entries_;
    std::vector<std::string> order_;
    std::int64_t retainedBytes_ = 0;
    // Last: cancelled (waiting for a call in progress) before anything above goes.
    std::unique_ptr<platform::MemoryPressureSource> pressureSource_;
};

}  // namespace halvex
