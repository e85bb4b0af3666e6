#include "HalvexEngine/disc/DVDIFO.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "HalvexEngine/disc/DiscBytes.h"
#include "HalvexEngine/disc/DiscLanguageCode.h"

namespace halvex {

using namespace discbytes;

namespace {

bool hasIdentifier(std::span<const std::uint8_t> ifo, std::string_view identifier) {
    return ifo.size() >= 12 && std::equal(identifier.begin(), identifier.end(), ifo.begin());
}

bool fits(std::span<const std::uint8_t> d, std::size_t at, std::size_t n) { return at <= d.size() && n <= d.size() - at; }

int bcd(std::uint8_t v) { return (v >> 4) * 10 + (v & 0x0F); }

}  // namespace

std::uint32_t readUInt32BE(std::span<const std::uint8_t> bytes, std::size_t offset) { return be32(bytes, offset); }

std::optional<std::vector<DVDIFOTitle>> parseVMGTitleTable(std::span<const std::uint8_t> ifo) {
    if (ifo.size() < 200 || !hasIdentifier(ifo, "DVDVIDEO-VMG")) return std::nullopt;
    const std::uint64_t sector = readUInt32BE(ifo, 196);
    if (sector == 0 || sector * 2048 > ifo.size()) return std::nullopt;
    const std::size_t table = static_cast<std::size_t>(sector * 2048);
    if (!fits(ifo, table, 8)) return std::nullopt;
    const std::size_t count = be16(ifo, table);
    std::vector<DVDIFOTitle> titles;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = table + 8 + 12 * i;
        if (!fits(ifo, at, 12)) break;
        if (ifo[at + 6] == 0) continue;
        titles.push_back({ifo[at + 6], ifo[at + 7], be16(ifo, at + 2), ifo[at + 1]});
    }
    if (titles.empty()) return std::nullopt;
    return titles;
}

double dvdPlaybackTime(std::span<const std::uint8_t> bytes, std::size_t offset) {
    if (!fits(bytes, offset, 4)) return 0;
    double seconds = bcd(bytes[offset]) * 3600.0 + bcd(bytes[offset + 1]) * 60.0 + bcd(bytes[offset + 2]);
    const std::uint8_t last = bytes[offset + 3];
    const int rate = last >> 6;
    const int frames = bcd(last & 0x3F);
    if (rate == 1) seconds += frames / 25.0;
    else if (rate == 3) seconds += frames / (30000.0 / 1001.0);
    return seconds;
}

std::optional<std::size_t> longestProgramChainOffset(std::span<const std::uint8_t> ifo) {
    if (ifo.size() < 208 || !hasIdentifier(ifo, "DVDVIDEO-VTS")) return std::nullopt;
    const std::uint64_t sector = readUInt32BE(ifo, 204);
    if (sector == 0 || sector * 2048 > ifo.size()) return std::nullopt;
    const std::size_t table = static_cast<std::size_t>(sector * 2048);
    if (!fits(ifo, table, 8)) return std::nullopt;
    const std::size_t count = be16(ifo, table);
    std::optional<std::size_t> best;
    std::int64_t bestTicks = -1;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t pointer = table + 8 + 8 * i;
        if (!fits(ifo, pointer, 8)) break;
        const std::uint64_t chain = table + std::uint64_t(readUInt32BE(ifo, pointer + 4));
        if (chain > ifo.size() || !fits(ifo, static_cast<std::size_t>(chain), 236)) continue;
        const auto ticks = static_cast<std::int64_t>(std::llround(dvdPlaybackTime(ifo, chain + 4) * 45000.0));
        if (ticks > bestTicks) {
            bestTicks = ticks;
            best = static_cast<std::size_t>(chain);
        }
    }
    return best;
}

std::vector<std::uint64_t> dvdChapterStartTicks(std::span<const std::uint8_t> ifo, std::size_t chain) {
    std::vector<std::uint64_t> ticks;
    if (!fits(ifo, chain, 236)) return ticks;
    const std::size_t programs = ifo[chain + 2];
    const std::size_t cells = ifo[chain + 3];
    if (programs == 0 || cells == 0) return ticks;
    const std::size_t programMap = chain + be16(ifo, chain + 230);
    const std::size_t cellTable = chain + be16(ifo, chain + 232);
    if (!fits(ifo, programMap, programs) || !fits(ifo, cellTable, cells * 24)) return ticks;
    std::vector<double> starts(cells + 1, 0.0);
    for (std::size_t k = 0; k < cells; ++k) starts[k + 1] = starts[k] + dvdPlaybackTime(ifo, cellTable + 24 * k + 4);
    for (std::size_t p = 0; p < programs; ++p) {
        const std::size_t cell = ifo[programMap + p];
        if (cell >= 1 && cell <= cells) ticks.push_back(static_cast<std::uint64_t>(std::llround(starts[cell - 1] * 45000.0)));
    }
    std::sort(ticks.begin(), ticks.end());
    ticks.erase(std::unique(ticks.begin(), ticks.end()), ticks.end());
    return ticks;
}

std::map<int, std::string> dvdStreamLanguages(std::span<const std::uint8_t> ifo) {
    std::map<int, std::string> languages;
    if (ifo.size() < 12 || !hasIdentifier(ifo, "DVDVIDEO-VTS")) return languages;
    const auto chain = longestProgramChainOffset(ifo);
    auto store = [&](int key, const std::string& code) { languages.emplace(key, code); };

    if (ifo.size() > 515) {
        const std::size_t count = std::min<std::size_t>(ifo[515], 8);
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t entry = 516 + 8 * i;
            if (!fits(ifo, entry, 8)) break;
            if (((ifo[entry] >> 2) & 0x03) != 1) continue;
            const auto code = discLanguageCode(ifo, entry + 2, 2);
            if (!code) continue;
            int base = -1;
            switch (ifo[entry] >> 5) {
            case 0: base = 0x80; break;
            case 2:
            case 3: base = 0x1C0; break;
            case 4: base = 0xA0; break;
            case 6: base = 0x88; break;
            default: break;
            }
            if (base < 0) continue;
            int n = static_cast<int>(i);
            if (chain && fits(ifo, *chain + 12 + 2 * i, 2)) {
                const std::uint8_t control = ifo[*chain + 12 + 2 * i];
                if (!(control & 0x80)) continue;
                n = control & 0x7F;
            }
            store(base + n, *code);
        }
    }
    if (ifo.size() > 597) {
        const std::size_t count = std::min<std::size_t>(ifo[597], 32);
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t entry = 598 + 6 * i;
            if (!fits(ifo, entry, 6)) break;
            if ((ifo[entry] & 0x03) != 1) continue;
            const auto code = discLanguageCode(ifo, entry + 2, 2);
            if (!code) continue;
            if (chain && fits(ifo, *chain + 28 + 4 * i, 4)) {
                const std::size_t control = *chain + 28 + 4 * i;
                if (!(ifo[control] & 0x80)) continue;
                store(0x20 + (ifo[control] & 0x1F), *code);
                for (int view = 1; view < 4; ++view) {
                    const int number = ifo[control + view] & 0x1F;
                    if (number != 0) store(0x20 + number, *code);
                }
            } else {
                store(0x20 + static_cast<int>(i), *code);
            }
        }
    }
    return languages;
}

}  // namespace halvex
