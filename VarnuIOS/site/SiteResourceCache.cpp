/*
 * Stamps records with the clock's time, keeps them as JSON bytes in the settings store, and gives
 * them back while they are young enough. Callers build a key first, then pass that same key to
 * load or store. Both record kinds share one load template and one store template. The kinds are
 * told apart only by key prefix, which also decides what trimming and clearing may remove.
 */
#include "VarnuIOS/site/SiteResourceCache.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <limits>
#include <vector>

#include "Platform/Concurrency/SystemClock.h"
#include "Platform/Foundation/JSONEncoder.h"
#include "Platform/Foundation/SHA256.h"
#include "Platform/Foundation/UserDefaults.h"
#include "VarnuIOS/site/SiteRecordsJSON.h"
#include "VarnuIOS/site/SiteResourceClient.h"

namespace varnu {

using platform::JSON;

namespace {

// The entry's "savedAt", or none when the bytes are no cache entry.
std::optional<double> savedAt(const JSON& entry) {
    if (!entry.is_object()) return std::nullopt;
    auto found = entry.find("savedAt");
    // Any JSON number passes, whole or fractional; a text or a missing stamp gives none.
    if (found == entry.end() || !found->is_number()) return std::nullopt;
    return found->get<double>();
}

}  // namespace

// The store and a given clock are held by address, so both must outlive the cache. Each prefix
// must be non-empty and begin no unrelated settings key, since clear() removes whatever starts
// with it.
SiteResourceCache::SiteResourceCache(platform::UserDefaults& defaults, std::string pagePrefix, std::string detailPrefix,
                                     platform::Clock* clock)
    : defaults_(defaults),
      pagePrefix_(std::move(pagePrefix)),
      detailPrefix_(std::move(detailPrefix)),
      clock_(clock ? clock : &platform::systemClock()) {}

double SiteResourceCache::now() const {
    return std::chrono::duration<double>(clock_->now().time_since_epoch()).count();
}

std::string SiteResourceCache::pageKey(std::string_view listKey) const {
    return pagePrefix_ + platform::SHA256::hexDigest(listKey);
}

std::string SiteResourceCache::detailKey(std::int64_t torrentID) const {
    return detailPrefix_ + std::to_string(torrentID);
}

template <class Record>
std::optional<Record> SiteResourceCache::load(const std::string& key, double maxAge) const {
    auto bytes = defaults_.dataForKey(key);
    if (!bytes) return std::nullopt;
    auto entry = platform::parseJSON(*bytes);
    if (!entry) return std::nullopt;
    const auto stamped = savedAt(*entry);
    if (!stamped || !entry->contains("value")) return std::nullopt;
    auto record = siteRecordFromJSON<Record>((*entry)["value"]);
    if (!record) return std::nullopt;
    // The age may equal the limit: with maxAge 60 and a stamp of 100, the record loads at 160 but
    // not at 161. The negated form also turns a NaN limit into none.
    if (!(maxAge >= now() - *stamped)) return std::nullopt;
    return record;
}

std::optional<SiteTorrentPage> SiteResourceCache::loadPage(const std::string& key, double maxAge) const {
    return load<SiteTorrentPage>(key, maxAge);
}

std::optional<SiteTorrentDetail> SiteResourceCache::loadDetail(const std::string& key, double maxAge) const {
    return load<SiteTorrentDetail>(key, maxAge);
}

template <class Record>
void SiteResourceCache::storeRecord(const Record& record, const std::string& key, const std::string& prefix,
                                    std::size_t bound) {
    try {
        const JSON entry = {{"savedAt", now()}, {"value", toJSON(record)}};
        defaults_.setData(key, platform::JSONEncoder().encode(entry));
    } catch (const platform::JSONEncoder::InvalidValue&) {
        // Without this removal, a later load would return the older record still under the key.
        defaults_.removeObject(key);
    }

    // Keep the newest `bound` entries of this kind.
    std::vector<std::pair<double, std::string>> entries;
    for (const auto& stored : defaults_.allKeys()) {
        if (stored.rfind(prefix, 0) == 0) entries.emplace_back(0.0, stored);
    }
    // Below the bound no other entry is read or parsed; the stamps are filled in only when
    // something must go.
    if (entries.size() <= bound) return;
    for (auto& [stamp, stored] : entries) {
        auto bytes = defaults_.dataForKey(stored);
        auto entry = bytes ? platform::parseJSON(*bytes) : std::nullopt;
        const auto when = entry ? savedAt(*entry) : std::nullopt;
        // Minus infinity sorts an unreadable entry ahead of any real stamp, so it goes first.
        stamp = when ? *when : -std::numeric_limits<double>::infinity();
    }
    std::sort(entries.begin(), entries.end());
    // With 42 entries and a bound of 40, i takes 0 and 1, the two oldest.
    for (std::size_t i = 0; i + bound < entries.size(); ++i) {
        // The key just written is spared even when a clock set back sorts it among the oldest.
        if (entries[i].second != key) defaults_.removeObject(entries[i].second);
    }
}

void SiteResourceCache::store(const SiteTorrentPage& page, const std::string& key) {
    storeRecord(page, key, pagePrefix_, maximumPages);
}

void SiteResourceCache::store(const SiteTorrentDetail& detail, const std::string& key) {
    storeRecord(detail, key, detailPrefix_, maximumDetails);
}

void SiteResourceCache::clear() {
    for (const auto& key : defaults_.allKeys()) {
        if (key.rfind(pagePrefix_, 0) == 0 || key.rfind(detailPrefix_, 0) == 0) defaults_.removeObject(key);
    }
}

}  // namespace varnu
