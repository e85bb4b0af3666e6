/*
 * Turns the bytes of a Blu-ray playlist into clip names, timings, chapter starts and stream
 * languages. parse walks the play items in order, keeps a running title time and hands each item
 * to parseSTNTable, which fills one language map shared by the whole playlist. Chapter marks come
 * last because parseChapterMarks needs the IN times and start offsets gathered by that walk. A
 * bounds error in a play item discards the playlist, while the stream table and mark parsers catch
 * their own and keep what they have.
 */
#include "HalvexEngine/disc/MPLSParser.h"

#include <algorithm>

#include "HalvexEngine/disc/DiscBytes.h"
#include "HalvexEngine/disc/DiscLanguageCode.h"
#include "Platform/Foundation/ByteCursor.h"

namespace halvex {

using discbytes::utf8Replacing;
using platform::ByteCursor;
using platform::ByteCursorError;

std::optional<MPLSPlaylist> MPLSParser::parse(std::span<const std::uint8_t> data) {
    ByteCursor file(data, "MPLS");
    if (data.size() < 16 || !file.peekEquals("MPLS")) return std::nullopt;
    try {
        file.seek(8);
        auto list = file.subFrom("PlayList", file.be32());
        list.skip(6);  // length, reserved
        const std::size_t count = list.be16();
        list.skip(2);  // number_of_SubPaths
        if (count == 0) return std::nullopt;
        MPLSPlaylist playlist;
        std::uint64_t running = 0;
        for (std::size_t i = 0; i < count; ++i) {
            // The fixed header (24 bytes) must be there even when an item announces less; the
            // item's own range is its length field plus the length it announces.
            auto head = list.subAt("PlayItem", list.position(), 24);
            // Moves the list past the whole item, so the next one is found correctly however much
            // of this one is read.
            const auto item = list.sub("PlayItem", 2 + std::size_t(head.be16()));
            playlist.clipIDs.push_back(utf8Replacing(head.bytes(5)));
            head.seek(14);
            const std::uint64_t in = head.be32();
            const std::uint64_t out = head.be32();
            playlist.inTimes.push_back(in);
            playlist.cumulativeBefore.push_back(running);
            // With IN 90000 and OUT 540000 the item adds 450000 ticks (10 seconds), and the next
            // item's cumulativeBefore is 450000. An OUT at or before IN adds nothing instead of
            // wrapping the unsigned difference.
            running += out > in ? out - in : 0;
            parseSTNTable(item, playlist.streamLanguages);
        }
        playlist.durationTicks = running;
        playlist.chapterStartTicks = parseChapterMarks(data, playlist.inTimes, playlist.cumulativeBefore);
        return playlist;
    } catch (const ByteCursorError&) {
        return std::nullopt;
    }
}

void MPLSParser::parseSTNTable(const ByteCursor& item, std::map<int, std::string>& languages) {
    try {
        auto fields = item;
        fields.seek(12);
        std::size_t tableAt = 34;
        if (fields.u8() & 0x10) {  // is_multi_angle: the angle block comes first
            fields.seek(34);
            // With three angles the table starts at 34 + 30 - 8 = 56; with one angle, or a count
            // of 0 treated as one, it starts at 36.
            tableAt += 10 * std::max<std::size_t>(fields.u8(), 1) - 8;
        }
        auto table = item.subFrom("STN", tableAt);
        table.seek(16);  // the table header must be whole
        table.seek(4);
        std::size_t entries = table.u8();  // primary video
        entries += table.u8();             // primary audio
        entries += table.u8();             // presentation graphics and text subtitles
        entries += table.u8();             // interactive graphics
        table.seek(10);
        // Counts of 1, 2, 3, 0 and 1 give seven entries to walk. The two counts at bytes 8 and 9
        // are passed over and their entries are not read.
        entries += table.u8();             // picture-in-picture presentation graphics
        table.seek(16);
        for (std::size_t i = 0; i < entries; ++i) {
            const auto stream = parseStreamEntry(table);
            if (stream.pid && stream.language && !languages.count(*stream.pid)) {
                languages[*stream.pid] = *stream.language;
            }
        }
    } catch (const ByteCursorError&) {
        // A damaged table ends its walk; the languages read before it stay.
    }
}

MPLSParser::STNStream MPLSParser::parseStreamEntry(ByteCursor& table) {
    // Both length-prefixed blocks are taken from the table before either is interpreted, so an
    // unknown stream type or coding still leaves the table at the next entry.
    auto entry = table.sub("stream_entry", table.u8());
    auto attributes = table.sub("stream_attributes", table.u8());
    STNStream stream;
    stream.next = table.position();
    auto pidAt = [&](std::size_t offset) -> std::optional<int> {
        if (!entry.contains(offset, 2)) return std::nullopt;
        return entry.subAt("PID", offset, 2).be16();
    };
    if (entry.has(1)) {
        // The type decides how many id bytes stand between it and the PID: none for 1, two for 2
        // and 4, one for 3.
        switch (entry.u8()) {  // stream_type
        case 1: stream.pid = pidAt(1); break;
        case 2:
        case 4: stream.pid = pidAt(3); break;
        case 3: stream.pid = pidAt(2); break;
        default: break;
        }
    }
    if (attributes.has(1)) {
        const std::uint8_t coding = attributes.u8();
        // These codings have one more byte before the language, so it starts at 2; for 0x90 and
        // 0x91 it directly follows the coding byte. Other codings leave the language empty.
        if ((coding >= 0x80 && coding <= 0x86) || coding == 0xA1 || coding == 0xA2 || coding == 0x03 ||
            coding == 0x04 || coding == 0x92) {
            stream.language = discLanguageCode(attributes.data(), 2, 3);
        } else if (coding == 0x90 || coding == 0x91) {
            stream.language = discLanguageCode(attributes.data(), 1, 3);
        }
    }
    return stream;
}

std::vector<std::uint64_t> MPLSParser::parseChapterMarks(std::span<const std::uint8_t> data,
                                                         const std::vector<std::uint64_t>& inTimes,
                                                         const std::vector<std::uint64_t>& cumulativeBefore) {
    std::vector<std::uint64_t> ticks;
    ByteCursor file(data, "MPLS");
    try {
        if (data.size() < 16) return ticks;
        file.seek(12);
        const std::size_t markStart = file.be32();
        if (markStart == 0) return ticks;
        auto marks = file.subFrom("PlayListMark", markStart);
        marks.skip(4);  // length
        const std::size_t count = marks.be16();
        for (std::size_t i = 0; i < count; ++i) {
            auto mark = marks.sub("mark", 14);
            mark.skip(1);
            const auto type = mark.u8();
            const std::size_t item = mark.be16();
            const std::uint64_t stamp = mark.be32();
            if (type != 1) continue;  // only entry marks are chapters
            if (item >= inTimes.size() || item >= cumulativeBefore.size()) continue;
            // A stamp of 135000 in an item with IN 90000 and 450000 ticks before it becomes
            // 495000, or 11 seconds into the title. A stamp before IN is placed at the item's
            // start.
            ticks.push_back((stamp > inTimes[item] ? stamp - inTimes[item] : 0) + cumulativeBefore[item]);
        }
    } catch (const ByteCursorError&) {
        // A cut mark list keeps the marks read before the cut.
    }
    // Sorting must come first, since unique only removes neighbouring duplicates.
    std::sort(ticks.begin(), ticks.end());
    ticks.erase(std::unique(ticks.begin(), ticks.end()), ticks.end());
    return ticks;
}

}  // namespace halvex
