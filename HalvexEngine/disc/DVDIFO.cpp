/*
 * Walks the tables inside DVD IFO files with cursors and turns them into titles, chapter ticks and
 * stream languages. longestProgramChain serves both longestProgramChainOffset and
 * dvdStreamLanguages, so for the same file the offset and the stream numbering come from the same
 * chain. That offset is what dvdChapterStartTicks expects as its second argument. The table
 * parsers catch ByteCursorError themselves and answer with nothing or with what they have.
 */
#include "HalvexEngine/disc/DVDIFO.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "HalvexEngine/disc/DiscLanguageCode.h"
#include "Platform/Foundation/ByteCursor.h"

namespace halvex {

using platform::ByteCursor;
using platform::ByteCursorError;

namespace {

constexpr std::size_t sectorBytes = 2048;
// Covers the fixed chain fields used below, of which the last are the two table offsets at bytes
// 230 and 232.
constexpr std::size_t programChainBytes = 236;

// 0x59 becomes 59. Digits above 9 are not rejected: 0x1A gives 20.
int bcd(std::uint8_t v) { return (v >> 4) * 10 + (v & 0x0F); }

// Reads the four BCD bytes of a playback time.
double playbackTime(ByteCursor& cursor) {
    double seconds = bcd(cursor.u8()) * 3600.0;
    seconds += bcd(cursor.u8()) * 60.0;
    seconds += bcd(cursor.u8());
    const std::uint8_t last = cursor.u8();
    // The top two bits choose the frame rate and the low six hold the frame count in BCD: 0x52 is
    // rate 1 with 12 frames, or 0.48 s. With rate 0 or 2 the frames are ignored.
    const int rate = last >> 6;
    const int frames = bcd(last & 0x3F);
    if (rate == 1) seconds += frames / 25.0;
    else if (rate == 3) seconds += frames / (30000.0 / 1001.0);
    return seconds;
}

// Rounds to the nearest tick, so a floating-point sum that falls just short does not lose one:
// 0.48 s gives 21600.
std::uint64_t ticksOf(double seconds) { return static_cast<std::uint64_t>(std::llround(seconds * 45000.0)); }

// The offset of the table that the 32-bit sector number at `pointerAt` locates (the video
// manager's TT_SRPT, a title set's PGCIT): nothing for sector 0 or a table outside the file.
std::optional<std::size_t> tableOffset(const ByteCursor& file, std::size_t pointerAt) {
    auto pointer = file.subAt("table sector", pointerAt, 4);
    const std::uint64_t sector = pointer.be32();
    // Computed in 64 bits, where a 32-bit sector number times 2048 cannot overflow. Sector 2 means
    // byte 4096.
    if (sector == 0 || sector * sectorBytes > file.size()) return std::nullopt;
    return static_cast<std::size_t>(sector * sectorBytes);
}

// The main program chain located in `file` (a title set IFO), as a cursor from its first byte to
// the end of the file, together with its offset; nothing without one.
struct ProgramChain {
    std::size_t offset = 0;
    ByteCursor cursor;
};

std::optional<ProgramChain> longestProgramChain(const ByteCursor& file) {
    // 208 bytes is the least that holds the four-byte table pointer at 204.
    if (file.size() < 208 || !file.peekEquals("DVDVIDEO-VTS")) return std::nullopt;
    try {
        const auto tableAt = tableOffset(file, 204);
        if (!tableAt) return std::nullopt;
        auto table = file.subFrom("VTS_PGCIT", *tableAt);
        const std::size_t count = table.be16();
        table.seek(8);
        std::optional<ProgramChain> best;
        // Below any real duration, so a chain with a playback time of zero can still be chosen.
        std::int64_t bestTicks = -1;
        for (std::size_t i = 0; i < count; ++i) {
            if (!table.has(8)) break;  // a pointer that does not fit ends the search
            auto pointer = table.sub("search pointer", 8);
            pointer.skip(4);
            // Chain offsets count from the start of the table, not of the file.
            const std::uint64_t chainOffset = *tableAt + std::uint64_t(pointer.be32());
            // Capping at one past the file size keeps the cast to size_t from cutting a large
            // offset down to one that looks valid; the capped value still fails the check.
            if (!file.contains(static_cast<std::size_t>(std::min<std::uint64_t>(chainOffset, file.size() + 1)),
                               programChainBytes)) {
                continue;  // a chain without its whole header is passed over
            }
            auto chain = file.subFrom("PGC", static_cast<std::size_t>(chainOffset));
            chain.seek(4);
            const auto ticks = static_cast<std::int64_t>(ticksOf(playbackTime(chain)));
            // Strictly greater, so the first of equally long chains stays.
            if (ticks > bestTicks) {
                bestTicks = ticks;
                // Undoes the moves made to read the time, so the stored cursor starts at the
                // chain's first byte.
                chain.seek(0);
                best = ProgramChain{static_cast<std::size_t>(chainOffset), chain};
            }
        }
        return best;
    } catch (const ByteCursorError&) {
        return std::nullopt;
    }
}

}  // namespace

std::optional<std::vector<DVDIFOTitle>> parseVMGTitleTable(std::span<const std::uint8_t> ifo) {
    const ByteCursor file(ifo, "VIDEO_TS.IFO");
    if (ifo.size() < 200 || !file.peekEquals("DVDVIDEO-VMG")) return std::nullopt;
    std::vector<DVDIFOTitle> titles;
    try {
        const auto tableAt = tableOffset(file, 196);
        if (!tableAt) return std::nullopt;
        auto table = file.subFrom("TT_SRPT", *tableAt);
        const std::size_t count = table.be16();
        table.seek(8);  // the table header must be whole
        // The stated count is just an upper limit: a count of 5 with 30 bytes left after the
        // header reads two entries.
        for (std::size_t i = 0; i < count && table.has(12); ++i) {
            auto entry = table.sub("title", 12);
            entry.skip(1);
            const int angles = entry.u8();
            const int parts = entry.be16();
            entry.skip(2);
            const int vtsn = entry.u8();
            const int titleNumber = entry.u8();
            if (vtsn == 0) continue;
            titles.push_back({vtsn, titleNumber, parts, angles});
        }
    } catch (const ByteCursorError&) {
        return std::nullopt;
    }
    if (titles.empty()) return std::nullopt;
    return titles;
}

double dvdPlaybackTime(std::span<const std::uint8_t> bytes, std::size_t offset) {
    const ByteCursor data(bytes, "playback time");
    if (!data.contains(offset, 4)) return 0;
    auto time = data.subAt("playback time", offset, 4);
    return playbackTime(time);
}

std::optional<std::size_t> longestProgramChainOffset(std::span<const std::uint8_t> ifo) {
    const auto chain = longestProgramChain(ByteCursor(ifo, "VTS IFO"));
    if (!chain) return std::nullopt;
    return chain->offset;
}

// Adds up the cell durations, then looks up the first cell of each program to get the chapter
// starts.
std::vector<std::uint64_t> dvdChapterStartTicks(std::span<const std::uint8_t> ifo, std::size_t programChain) {
    std::vector<std::uint64_t> ticks;
    try {
        const ByteCursor file(ifo, "VTS IFO");
        if (!file.contains(programChain, programChainBytes)) return ticks;
        auto chain = file.subFrom("PGC", programChain);
        chain.seek(2);
        const std::size_t programs = chain.u8();
        const std::size_t cells = chain.u8();
        // Both counts are single bytes, so cells * 24 below is at most 6120.
        if (programs == 0 || cells == 0) return ticks;
        chain.seek(230);
        // Both offsets are relative to the chain's first byte; zero is not treated specially.
        const std::size_t programMapAt = chain.be16();
        const std::size_t cellTableAt = chain.be16();
        if (!chain.contains(programMapAt, programs) || !chain.contains(cellTableAt, cells * 24)) return ticks;
        auto programMap = chain.subAt("program map", programMapAt, programs);
        auto cellTable = chain.subAt("cell playback table", cellTableAt, cells * 24);
        // starts[k] is the time at which cell k + 1 begins. Cells of 10, 20 and 5 s give 0, 10,
        // 30, 35, so a program map of 1, 3 yields 0 and 30 s, or ticks 0 and 1350000.
        std::vector<double> starts(cells + 1, 0.0);
        for (std::size_t k = 0; k < cells; ++k) {
            auto cell = cellTable.sub("cell", 24);
            cell.seek(4);
            starts[k + 1] = starts[k] + playbackTime(cell);
        }
        while (!programMap.atEnd()) {
            const std::size_t cell = programMap.u8();
            // Cell numbers count from 1; one outside the table is skipped, as it would index
            // beyond starts.
            if (cell >= 1 && cell <= cells) ticks.push_back(ticksOf(starts[cell - 1]));
        }
    } catch (const ByteCursorError&) {
        // A failure part way gives no chapters rather than a partial list.
        ticks.clear();
    }
    // unique removes neighbouring duplicates only, so the sort has to come first. Programs that
    // share a first cell become one chapter.
    std::sort(ticks.begin(), ticks.end());
    ticks.erase(std::unique(ticks.begin(), ticks.end()), ticks.end());
    return ticks;
}

std::map<int, std::string> dvdStreamLanguages(std::span<const std::uint8_t> ifo) {
    std::map<int, std::string> languages;
    const ByteCursor file(ifo, "VTS IFO");
    if (ifo.size() < 12 || !file.peekEquals("DVDVIDEO-VTS")) return languages;
    const auto chain = longestProgramChain(file);
    // emplace keeps the first language stored for an identifier; a later stream with the same one
    // does not replace it.
    auto store = [&](int key, const std::string& code) { languages.emplace(key, code); };
    // The main chain's stream control entry for stream `index` (`width` bytes each from `at`),
    // when the chain exists and the entry lies inside the file.
    auto control = [&](std::size_t at, std::size_t width, std::size_t index) -> std::optional<ByteCursor> {
        // An empty result sends the callers to their fallback, the stream's index in the attribute
        // table.
        if (!chain || !chain->cursor.contains(at + width * index, width)) return std::nullopt;
        return chain->cursor.subAt("stream control", at + width * index, width);
    };

    try {
        if (ifo.size() > 515) {
            auto audio = file.subFrom("audio attributes", 515);
            // Eight two-byte control entries from byte 12 end at 28, where the sub-picture entries
            // begin; a larger count would read those as audio.
            const std::size_t count = std::min<std::size_t>(audio.u8(), 8);
            for (std::size_t i = 0; i < count && audio.has(8); ++i) {
                auto entry = audio.sub("audio stream", 8);
                const std::uint8_t mode = entry.u8();
                if (((mode >> 2) & 0x03) != 1) continue;  // no language
                const auto code = discLanguageCode(entry.data(), 2, 2);
                if (!code) continue;
                int base = -1;
                switch (mode >> 5) {
                case 0: base = 0x80; break;   // AC-3
                case 2:
                case 3: base = 0x1C0; break;  // MPEG audio
                case 4: base = 0xA0; break;   // LPCM
                case 6: base = 0x88; break;   // DTS
                default: break;
                }
                if (base < 0) continue;
                // The attribute index stands in when there is no control entry. Otherwise the low
                // seven bits give the number: LPCM with control byte 0x81 is stored under 0xA1.
                int n = static_cast<int>(i);
                if (auto entryControl = control(12, 2, i)) {
                    const std::uint8_t value = entryControl->u8();
                    if (!(value & 0x80)) continue;  // unavailable
                    n = value & 0x7F;
                }
                store(base + n, *code);
            }
        }
        if (ifo.size() > 597) {
            auto subpictures = file.subFrom("sub-picture attributes", 597);
            const std::size_t count = std::min<std::size_t>(subpictures.u8(), 32);
            for (std::size_t i = 0; i < count && subpictures.has(6); ++i) {
                auto entry = subpictures.sub("sub-picture stream", 6);
                if ((entry.u8() & 0x03) != 1) continue;  // no language
                const auto code = discLanguageCode(entry.data(), 2, 2);
                if (!code) continue;
                if (auto entryControl = control(28, 4, i)) {
                    const std::uint8_t first = entryControl->u8();
                    if (!(first & 0x80)) continue;  // unavailable
                    // Stored even when the number is 0, since the top bit marks the entry as
                    // present. The later bytes get no such test, so 0 there counts as unset: 0x80
                    // 0x01 0x02 0x00 stores 0x20, 0x21 and 0x22.
                    store(0x20 + (first & 0x1F), *code);
                    for (int view = 1; view < 4; ++view) {  // wide, letterbox, pan-scan
                        const int number = entryControl->u8() & 0x1F;
                        if (number != 0) store(0x20 + number, *code);
                    }
                } else {
                    store(0x20 + static_cast<int>(i), *code);
                }
            }
        }
    } catch (const ByteCursorError&) {
        // Cannot happen with the checks above; the languages found so far stay.
    }
    return languages;
}

}  // namespace halvex
