#pragma once
// SiteResourceCache: the last list pages and torrent details read from the site, each with the
// time it was written, in the key-value settings. One key holds one entry: a list page under
// `pagePrefix` + the SHA-256 (hex) of the model's list key, a detail under `detailPrefix` + the
// torrent id; the value is the JSON {"savedAt": seconds since 1970, "value": the record} as bytes.
// An entry that is missing, does not decode or is older than the caller's maximum age counts as
// none (and stays until overwritten or cleared).
//
// The settings file is rewritten whole on every change, so the cache is bounded: storing a page
// keeps at most `maximumPages` page entries and storing a detail at most `maximumDetails` detail
// entries, the oldest (or undecodable) ones going first.
//
// A value owned by the site resource model and used on the main thread; the settings store is
// thread-safe and the cache keeps no state of its own.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "VarnuIOS/site/SiteTorrentDetail.h"
#include "VarnuIOS/site/SiteTorrentPage.h"

namespace platform {
class Clock;
class UserDefaults;
}  // namespace platform

namespace varnu {

class SiteResourceCache {
public:
    static constexpr std::size_t maximumPages = 40;
    static constexpr std::size_t maximumDetails = 200;

    // `clock`: the time entries are stamped and aged with (null: the system clock).
    SiteResourceCache(platform::UserDefaults& defaults, std::string pagePrefix, std::string detailPrefix,
                      platform::Clock* clock = nullptr);

    std::string pageKey(std::string_view listKey) const;
    std::string detailKey(std::int64_t torrentID) const;

    // The record under `key` when it decodes and its age (now - savedAt) is at most `maxAge`
    // seconds; an entry stamped in the future counts as fresh.
    std::optional<SiteTorrentPage> loadPage(const std::string& key, double maxAge) const;
    std::optional<SiteTorrentDetail> loadDetail(const std::string& key, double maxAge) const;
    // Writes the record stamped now, replacing the entry whole (a record that cannot be encoded
    // removes it), then drops the oldest entries of its kind beyond the bound.
    void store(const SiteTorrentPage& page, const std::string& key);
    void store(const SiteTorrentDetail& detail, const std::string& key);
    // Removes every page and detail entry; other keys stay.
    void clear();

private:
    double now() const;
    template <class Record>
    std::optional<Record> load(const std::string& key, double maxAge) const;
    template <class Record>
    void storeRecord(const Record& record, const std::string& key, const std::string& prefix, std::size_t bound);

    platform::UserDefaults& defaults_;
    std::string pagePrefix_;
    std::string detailPrefix_;
    platform::Clock* clock_;
};

}  // namespace varnu
