#include "HalvexEngine/disc/MPLSParser.h"

#include <algorithm>

#include "HalvexEngine/disc/DiscBytes.h"
#include "HalvexEngine/disc/DiscLanguageCode.h"

namespace halvex {

using namespace discbytes;

std::optional<MPLSPlaylist> MPLSParser::parse(std::span<const std::uint8_t> data) {
    if (data.size() < 16 || !std::equal(data.begin(), data.begin() + 4, "MPLS")) return std::nullopt;
    const std::size_t listStart = be32(data, 8);
    if (listStart > data.size() || data.size() - listStart < 10) return std::nullopt;
    const std::size_t count = be16(data, listStart + 6);
    if (count == 0) return std::nullopt;
    MPLSPlaylist playlist;
    std::uint64_t running = 0;
    std::size_t at = listStart + 10;
    for (std::size_t i = 0; i < count; ++i) {
        if (at > data.size() || data.size() - at < 24) return std::nullopt;
        const std::size_t length = be16(data, at);
        if (data.size() - at < 2 + length) return std::nullopt;
        playlist.clipIDs.push_back(utf8Replacing(data.subspan(at + 2, 5)));
        const std::uint64_t in = be32(data, at + 14);
        const std::uint64_t out = be32(data, at + 18);
        playlist.inTimes.push_back(in);
        playlist.cumulativeBefore.push_back(running);
        running += out > in ? out - in : 0;
        parseSTNTable(data, at, 2 + length, playlist.streamLanguages);
        at += 2 + length;
    }
    playlist.durationTicks = running;
    playlist.chapterStartTicks = parseChapterMarks(data, playlist.inTimes, playlist.cumulativeBefore);
    return playlist;
}

void MPLSParser::parseSTNTable(std::span<const std::uint8_t> data, std::size_t itemStart, std::size_t length,
                               std::map<int, std::string>& languages) {
    const std::size_t end = std::min(itemStart + length, data.size());
    std::size_t table = itemStart + 34;
    if (itemStart + 13 > end) return;
    if (data[itemStart + 12] & 0x10) {
        if (table >= end) return;
        const std::size_t angles = data[table];
        table += 10 * std::max<std::size_t>(angles, 1) - 8;
    }
    if (table + 16 > end) return;
    const std::size_t entries = std::size_t(data[table + 4]) + data[table + 5] + data[table + 6] + data[table + 7] +
                                data[table + 10];
    std::size_t at = table + 16;
    for (std::size_t i = 0; i < entries; ++i) {
        const auto stream = parseStreamEntry(data, at, end);
        if (!stream) return;
        if (stream->pid && stream->language && !languages.count(*stream->pid)) {
            languages[*stream->pid] = *stream->language;
        }
        at = stream->next;
    }
}

std::optional<MPLSParser::STNStream> MPLSParser::parseStreamEntry(std::span<const std::uint8_t> data, std::size_t at,
                                                                  std::size_t end) {
    end = std::min(end, data.size());
    if (at + 2 > end) return std::nullopt;
    const std::size_t entryLength = data[at];
    const std::size_t attributesAt = at + 1 + entryLength;
    if (attributesAt + 1 > end) return std::nullopt;
    const std::size_t attributesLength = data[attributesAt];
    if (attributesAt + 1 + attributesLength > end) return std::nullopt;
    STNStream stream;
    stream.next = attributesAt + 1 + attributesLength;
    switch (data[at + 1]) {
    case 1: if (entryLength >= 3) stream.pid = be16(data, at + 2); break;
    case 2:
    case 4: if (entryLength >= 5) stream.pid = be16(data, at + 4); break;
    case 3: if (entryLength >= 4) stream.pid = be16(data, at + 3); break;
    default: break;
    }
    if (attributesLength >= 1) {
        const auto attributes = data.subspan(attributesAt + 1, attributesLength);
        const std::uint8_t coding = attributes[0];
        if ((coding >= 0x80 && coding <= 0x86) || coding == 0xA1 || coding == 0xA2 || coding == 0x03 ||
            coding == 0x04 || coding == 0x92) {
            stream.language = discLanguageCode(attributes, 2, 3);
        } else if (coding == 0x90 || coding == 0x91) {
            stream.language = discLanguageCode(attributes, 1, 3);
        }
    }
    return stream;
}

std::vector<std::uint64_t> MPLSParser::parseChapterMarks(std::span<const std::uint8_t> data,
                                                         const std::vector<std::uint64_t>& inTimes,
                                                         const std::vector<std::uint64_t>& cumulativeBefore) {
    std::vector<std::uint64_t> ticks;
    if (data.size() < 16) return ticks;
    const std::size_t markStart = be32(data, 12);
    if (markStart == 0 || markStart > data.size() || data.size() - markStart < 6) return ticks;
    const std::size_t count = be16(data, markStart + 4);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = markStart + 6 + 14 * i;
        if (at + 14 > data.size()) break;
        if (data[at + 1] != 1) continue;
        const std::size_t item = be16(data, at + 2);
        if (item >= inTimes.size() || item >= cumulativeBefore.size()) continue;
        const std::uint64_t stamp = be32(data, at + 4);
        ticks.push_back((stamp > inTimes[item] ? stamp - inTimes[item] : 0) + cumulativeBefore[item]);
    }
    std::sort(ticks.begin(), ticks.end());
    ticks.erase(std::unique(ticks.begin(), ticks.end()), ticks.end());
    return ticks;
}

}  // namespace halvex
