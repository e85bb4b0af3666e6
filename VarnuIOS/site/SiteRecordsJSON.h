#pragma once
// The JSON form of the site records, the stored form of the page and detail cache: objects whose
// keys are exactly the records' field names, integers as JSON numbers, flags as booleans, nested
// records as objects, lists as arrays. Decoding is strict, as the platform's decoder is: a missing
// key or a value of another kind fails the whole record (nothing), so an entry written by another
// layout reads as absent. Pure functions; any thread.
#include <cstdint>
#include <optional>

#include "Platform/Foundation/JSON.h"
#include "VarnuIOS/site/SiteResourceCategory.h"
#include "VarnuIOS/site/SiteTorrent.h"
#include "VarnuIOS/site/SiteTorrentDetail.h"
#include "VarnuIOS/site/SiteTorrentField.h"
#include "VarnuIOS/site/SiteTorrentPage.h"

namespace varnu {

// A JSON number holding a whole 64-bit value (7, 7.0); none for a fraction, a value outside 64 bits,
// a text, a boolean or anything else.
std::optional<std::int64_t> wholeJSONInt64(const platform::JSON& value);

platform::JSON toJSON(const SiteTorrent& torrent);
platform::JSON toJSON(const SiteResourceCategory& category);
platform::JSON toJSON(const SiteTorrentPage& page);
platform::JSON toJSON(const SiteTorrentField& field);
platform::JSON toJSON(const SiteTorrentDetail& detail);

// The record of a JSON value, or nothing. Integers may be written as whole numbers in any JSON
// number form (7, 7.0) within 64 bits; a fraction, a text or a boolean fails.
template <class Record>
std::optional<Record> siteRecordFromJSON(const platform::JSON& value);

template <>
std::optional<SiteTorrent> siteRecordFromJSON<SiteTorrent>(const platform::JSON& value);
template <>
std::optional<SiteResourceCategory> siteRecordFromJSON<SiteResourceCategory>(const platform::JSON& value);
template <>
std::optional<SiteTorrentPage> siteRecordFromJSON<SiteTorrentPage>(const platform::JSON& value);
template <>
std::optional<SiteTorrentField> siteRecordFromJSON<SiteTorrentField>(const platform::JSON& value);
template <>
std::optional<SiteTorrentDetail> siteRecordFromJSON<SiteTorrentDetail>(const platform::JSON& value);

}  // namespace varnu
