#include "HalvexEngine/io/ReaderSizeCache.h"

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <string>

namespace halvex {
namespace {

constexpr std::size_t kCapacity = 8;

struct SizeMemory {
    std::mutex lock;
    std::map<std::string, std::int64_t> sizes;
    std::deque<std::string> recency;  // oldest first

    void touch(const std::string& key) {
        recency.erase(std::remove(recency.begin(), recency.end(), key), recency.end());
        recency.push_back(key);
    }
};

SizeMemory& memory() {
    static auto* m = new SizeMemory();
    return *m;
}

}  // namespace

void ReaderSizeCache::remember(std::int64_t size, const platform::URL& url) {
    if (size < 1) return;
    auto& m = memory();
    const std::string& key = url.absoluteString();
    std::lock_guard guard(m.lock);
    if (!m.sizes.count(key) && m.sizes.size() >= kCapacity && !m.recency.empty()) {
        m.sizes.erase(m.recency.front());
        m.recency.pop_front();
    }
    m.sizes[key] = size;
    m.touch(key);
}

std::optional<std::int64_t> ReaderSizeCache::size(const platform::URL& url) {
    auto& m = memory();
    const std::string& key = url.absoluteString();
    std::lock_guard guard(m.lock);
    auto it = m.sizes.find(key);
    if (it == m.sizes.end()) return std::nullopt;
    m.touch(key);
    return it->second;
}

void ReaderSizeCache::removeAllForTesting() {
    auto& m = memory();
    std::lock_guard guard(m.lock);
    m.sizes.clear();
    m.recency.clear();
}

}  // namespace halvex
