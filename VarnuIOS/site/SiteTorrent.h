#pragma once
// SiteTorrent: one torrent of the community site as a list row (or as the head of a detail page).
// Text fields are never absent: a value the site did not give is "" or the parser's default text.
// Identified by `id`; equal when every field is equal. A plain value; any thread.
#include <cstdint>
#include <string>

namespace varnu {

struct SiteTorrent {
    std::int64_t id = 0;          // the site's torrent id (the id of its details link)
    std::string title{};          // title line
    std::string subtitle{};       // subtitle line, "" when none
    std::string category{};       // category name or names as the site shows them
    std::int64_t categoryID = 0;  // 0 when the page gives none
    std::string size{};           // as the site prints it ("1.37 GB"), not converted
    std::int64_t seeders = 0;
    std::int64_t leechers = 0;
    std::int64_t completed = 0;
    std::string published{};  // publication time as the site prints it
    std::string promotion{};  // promotion marks joined with " · ", "" when none
    std::string detailURL{};  // absolute URL of the detail page, "" when none
    std::string posterURL{};  // absolute URL of the poster, "" when none

    bool operator==(const SiteTorrent&) const = default;
};

}  // namespace varnu
