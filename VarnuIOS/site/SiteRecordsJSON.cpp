/*
 * Converts the site's torrent records to JSON objects and back, with the same key names in both
 * directions. Writing goes through the toJSON overloads, where a page or detail builds its nested
 * records with the overloads for those records. Reading is strict: siteRecordFromJSON gives a
 * whole record or nothing, since a missing key or a value of the wrong type fails the record and,
 * through readList, the one that contains it. Keys that no reader asks for are ignored. Nothing
 * here keeps state between calls.
 */
#include "VarnuIOS/site/SiteRecordsJSON.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace varnu {

using platform::JSON;

namespace {

// A required member of an object: null when the value is not an object or lacks the key.
const JSON* member(const JSON& object, const char* key) {
    // The returned pointer points into `object`, so it must not outlive it. A key present with a
    // JSON null is still found here; the type check in the caller then refuses it.
    if (!object.is_object()) return nullptr;
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// Like the flag and integer readers, writes `out` only on success and never converts: the number 5
// is no text, and an empty string is a valid one.
bool readText(const JSON& object, const char* key, std::string& out) {
    const JSON* value = member(object, key);
    if (!value || !value->is_string()) return false;
    out = value->get<std::string>();
    return true;
}

bool readFlag(const JSON& object, const char* key, bool& out) {
    const JSON* value = member(object, key);
    if (!value || !value->is_boolean()) return false;
    out = value->get<bool>();
    return true;
}

bool readInteger(const JSON& object, const char* key, std::int64_t& out) {
    const JSON* value = member(object, key);
    // An absent key and a number that is not whole both end up as nullopt, so one test covers
    // them.
    const auto number = value ? wholeJSONInt64(*value) : std::nullopt;
    if (!number) return false;
    out = *number;
    return true;
}

// One bad element fails the whole list instead of being skipped. `out` then holds the elements
// read before it, so a caller must drop it on false. An empty array succeeds.
template <class Record>
bool readList(const JSON& object, const char* key, std::vector<Record>& out) {
    const JSON* value = member(object, key);
    if (!value || !value->is_array()) return false;
    out.clear();
    out.reserve(value->size());
    for (const JSON& element : *value) {
        auto record = siteRecordFromJSON<Record>(element);
        if (!record) return false;
        out.push_back(std::move(*record));
    }
    return true;
}

}  // namespace

std::optional<std::int64_t> wholeJSONInt64(const JSON& value) {
    // is_number_integer() is true for unsigned values too, so they are kept out here and get their
    // range check below.
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        // Past the signed maximum the cast would turn negative: 9223372036854775808 would come out
        // as -9223372036854775808.
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // Whole and inside [-2^63, 2^63): the bounds are exact as doubles.
        if (!std::isfinite(number) || std::trunc(number) != number || number < -9223372036854775808.0 ||
            number >= 9223372036854775808.0) {
            return std::nullopt;
        }
        // The cast is exact after the checks: 1e3 is held as a double and gives 1000, while 2.5
        // was refused above. Casting a double outside the range would be undefined.
        return static_cast<std::int64_t>(number);
    }
    return std::nullopt;
}

JSON toJSON(const SiteTorrent& t) {
    // A braced list whose entries are all pairs starting with a string becomes a JSON object.
    // These keys must stay the ones siteRecordFromJSON<SiteTorrent> asks for, or written records
    // no longer read back.
    return JSON{{"id", t.id},
                {"title", t.title},
                {"subtitle", t.subtitle},
                {"category", t.category},
                {"categoryID", t.categoryID},
                {"size", t.size},
                {"seeders", t.seeders},
                {"leechers", t.leechers},
                {"completed", t.completed},
                {"published", t.published},
                {"promotion", t.promotion},
                {"detailURL", t.detailURL},
                {"posterURL", t.posterURL}};
}

JSON toJSON(const SiteResourceCategory& category) { return JSON{{"id", category.id}, {"name", category.name}}; }

JSON toJSON(const SiteTorrentPage& page) {
    // Started as an array, so a page without items writes [] and not null, which readList would
    // refuse.
    JSON items = JSON::array();
    for (const auto& item : page.items) items.push_back(toJSON(item));
    JSON categories = JSON::array();
    for (const auto& category : page.categories) categories.push_back(toJSON(category));
    return JSON{{"items", std::move(items)},
                {"categories", std::move(categories)},
                {"page", page.page},
                {"hasNextPage", page.hasNextPage}};
}

JSON toJSON(const SiteTorrentField& field) { return JSON{{"label", field.label}, {"value", field.value}}; }

JSON toJSON(const SiteTorrentDetail& detail) {
    JSON fields = JSON::array();
    for (const auto& field : detail.fields) fields.push_back(toJSON(field));
    return JSON{{"torrent", toJSON(detail.torrent)},
                {"subtitle", detail.subtitle},
                {"description", detail.description},
                {"fields", std::move(fields)},
                {"downloadFileName", detail.downloadFileName}};
}

template <>
std::optional<SiteTorrent> siteRecordFromJSON<SiteTorrent>(const JSON& value) {
    SiteTorrent t;
    // The chain stops at the first member that fails; the half-filled `t` is then dropped.
    const bool complete = readInteger(value, "id", t.id) && readText(value, "title", t.title) &&
                          readText(value, "subtitle", t.subtitle) && readText(value, "category", t.category) &&
                          readInteger(value, "categoryID", t.categoryID) && readText(value, "size", t.size) &&
                          readInteger(value, "seeders", t.seeders) && readInteger(value, "leechers", t.leechers) &&
                          readInteger(value, "completed", t.completed) && readText(value, "published", t.published) &&
                          readText(value, "promotion", t.promotion) && readText(value, "detailURL", t.detailURL) &&
                          readText(value, "posterURL", t.posterURL);
    if (!complete) return std::nullopt;
    return t;
}

template <>
std::optional<SiteResourceCategory> siteRecordFromJSON<SiteResourceCategory>(const JSON& value) {
    SiteResourceCategory category;
    if (!readInteger(value, "id", category.id) || !readText(value, "name", category.name)) return std::nullopt;
    return category;
}

template <>
std::optional<SiteTorrentPage> siteRecordFromJSON<SiteTorrentPage>(const JSON& value) {
    SiteTorrentPage page;
    const bool complete = readList(value, "items", page.items) && readList(value, "categories", page.categories) &&
                          readInteger(value, "page", page.page) && readFlag(value, "hasNextPage", page.hasNextPage);
    if (!complete) return std::nullopt;
    return page;
}

template <>
std::optional<SiteTorrentField> siteRecordFromJSON<SiteTorrentField>(const JSON& value) {
    SiteTorrentField field;
    if (!readText(value, "label", field.label) || !readText(value, "value", field.value)) return std::nullopt;
    return field;
}

template <>
std::optional<SiteTorrentDetail> siteRecordFromJSON<SiteTorrentDetail>(const JSON& value) {
    SiteTorrentDetail detail;
    const JSON* torrent = member(value, "torrent");
    if (!torrent) return std::nullopt;
    // The torrent is a nested object with its own required keys, so a fault in it fails the detail
    // as well.
    auto head = siteRecordFromJSON<SiteTorrent>(*torrent);
    if (!head) return std::nullopt;
    detail.torrent = std::move(*head);
    // This subtitle is the detail's own, read from the outer object; the torrent's was read with
    // the nested one.
    const bool complete = readText(value, "subtitle", detail.subtitle) &&
                          readText(value, "description", detail.description) &&
                          readList(value, "fields", detail.fields) &&
                          readText(value, "downloadFileName", detail.downloadFileName);
    if (!complete) return std::nullopt;
    return detail;
}

}  // namespace varnu
