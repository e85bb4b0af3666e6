/*
 * Holds prewarmed sources in memory under a byte cap. The map holds the entries by URL, order_
 * lists the same keys oldest first, and retainedBytes_ is the sum of their sizes; the three change
 * together under lock_. A source enters through store() and leaves by being taken, replaced,
 * evicted or dropped with everything else.
 */
#include "HalvexEngine/io/SourcePrewarmStore.h"

#include <algorithm>

#include "HalvexEngine/log/EngineLog.h"
#include "Platform/Concurrency/ThreadPool.h"
#include "Platform/Dispatch/MemoryPressureSource.h"

namespace halvex {

SourcePrewarmStore::SourcePrewarmStore(std::int64_t totalByteCap) : totalByteCap_(totalByteCap) {
    // Warmed heads are only a head start: under memory pressure the system needs the bytes more.
    pressureSource_ = std::make_unique<platform::MemoryPressureSource>(
        std::initializer_list<platform::MemoryPressureEvent>{platform::MemoryPressureEvent::warning,
                                                             platform::MemoryPressureEvent::critical},
        platform::sharedPool(), [this](platform::MemoryPressureEvent) { handleMemoryPressure(); });
    pressureSource_->resume();
}

SourcePrewarmStore::~SourcePrewarmStore() { pressureSource_->cancel(); }

SourcePrewarmStore& SourcePrewarmStore::shared() {
    static auto* store = new SourcePrewarmStore(67108864);
    return *store;
}

std::int64_t SourcePrewarmStore::retainedBytes() const {
    std::lock_guard guard(lock_);
    return retainedBytes_;
}

std::vector<std::string> SourcePrewarmStore::keysInStoreOrder() const {
    std::lock_guard guard(lock_);
    return order_;
}

// The caller holds lock_. The key may be a reference to the front element of order_ itself, as in
// the eviction loop, so erasing from order_ comes last and key must not be used after it.
void SourcePrewarmStore::removeEntryLocked(const std::string& key) {
    auto it = entries_.find(key);
    if (it == entries_.end()) return;
    retainedBytes_ -= it->second.byteCount();
    entries_.erase(it);
    if (auto at = std::find(order_.begin(), order_.end(), key); at != order_.end()) order_.erase(at);
}

bool SourcePrewarmStore::store(PrewarmedSource source, const platform::URL& url) {
    const std::string& key = url.absoluteString();
    const std::int64_t need = source.byteCount();
    std::lock_guard guard(lock_);
    // Tested before anything is removed, so a refused source leaves the URL's older entry in
    // place.
    if (totalByteCap_ < need) return false;
    // The old entry goes first so its bytes don't count against the new one. With a cap of 100, A
    // at 40 and B at 50, a new A of 45 then fits at 95 and B stays. emplace() would also not
    // overwrite an existing key.
    removeEntryLocked(key);
    while (retainedBytes_ + need > totalByteCap_ && !order_.empty()) removeEntryLocked(order_.front());
    entries_.emplace(key, std::move(source));
    order_.push_back(key);
    retainedBytes_ += need;
    return true;
}

std::optional<PrewarmedSource> SourcePrewarmStore::takeWarmSource(const platform::URL& url) {
    std::lock_guard guard(lock_);
    auto it = entries_.find(url.absoluteString());
    if (it == entries_.end()) return std::nullopt;
    // Copied out before the entry is erased; the lock spans both, so two callers cannot take the
    // same source.
    PrewarmedSource source = it->second;
    removeEntryLocked(url.absoluteString());
    return source;
}

bool SourcePrewarmStore::containsWarmSource(const platform::URL& url) const {
    std::lock_guard guard(lock_);
    return entries_.count(url.absoluteString()) > 0;
}

void SourcePrewarmStore::removeAll() {
    std::lock_guard guard(lock_);
    entries_.clear();
    order_.clear();
    retainedBytes_ = 0;
}

void SourcePrewarmStore::handleMemoryPressure() {
    // The count and the drop in one step: a source stored meanwhile is either counted and dropped
    // or kept, never dropped unsaid.
    std::int64_t dropped;
    {
        std::lock_guard guard(lock_);
        dropped = retainedBytes_;
        entries_.clear();
        order_.clear();
        retainedBytes_ = 0;
    }
    if (dropped < 1) return;
    EngineLog::emit("[SourcePrewarm] memory pressure: dropping " + std::to_string(dropped) + " warmed bytes (#551)",
                    EngineLog::Category::demux);
}

void SourcePrewarmStore::ignoreSystemMemoryPressure() { pressureSource_->cancel(); }

}  // namespace halvex
