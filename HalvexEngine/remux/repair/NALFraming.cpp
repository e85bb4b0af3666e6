/*
 * Cuts an Annex-B buffer at its 00 00 01 start codes into separate unit copies and derives two
 * results from them: a stream reduced to HEVC parameter sets, and a tally of units and bytes per
 * type for logs. Both results go through annexBUnits, whose units no longer carry a start code, so
 * the filter writes a three-byte one back before each unit it keeps. No state is held between
 * calls.
 */
#include "HalvexEngine/remux/repair/NALFraming.h"

#include <utility>

namespace halvex {
namespace {

bool startCodeAt(std::span<const std::uint8_t> bytes, std::size_t at) {
    return at + 3 <= bytes.size() && bytes[at] == 0 && bytes[at + 1] == 0 && bytes[at + 2] == 1;
}

// The type is bits 1 to 6 of the first byte: 0x42 gives (0x42 >> 1) & 0x3F = 33, an SPS. Six bits
// reach at most 63, so 255 for an empty unit cannot collide with a real type.
int hevcType(const NALFraming::Bytes& unit) { return unit.empty() ? 255 : (unit[0] >> 1) & 0x3F; }

}  // namespace

bool NALFraming::startsWithAnnexBStartCode(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 4) return false;
    return startCodeAt(bytes, 0) || (bytes[0] == 0 && startCodeAt(bytes, 1));
}

std::vector<NALFraming::Bytes> NALFraming::annexBUnits(std::span<const std::uint8_t> bytes) {
    std::vector<Bytes> units;
    if (bytes.size() < 3) return units;
    std::vector<std::size_t> starts;  // first byte behind each start code
    for (std::size_t at = 0; at + 3 <= bytes.size();) {
        if (startCodeAt(bytes, at)) {
            starts.push_back(at + 3);
            at += 3;
        } else {
            ++at;
        }
    }
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const std::size_t begin = starts[i];
        // A four-byte code 00 00 00 01 is matched at its second byte, so its first zero still lies
        // before this end; the loop below trims it off.
        std::size_t end = i + 1 < starts.size() ? starts[i + 1] - 3 : bytes.size();
        while (end > begin && bytes[end - 1] == 0) --end;
        if (end > begin)
            units.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(begin),
                               bytes.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return units;
}

std::optional<NALFraming::Bytes> NALFraming::hevcParameterSetsAnnexB(std::span<const std::uint8_t> bytes) {
    if (bytes.size() <= 6 || !startsWithAnnexBStartCode(bytes)) return std::nullopt;
    const auto units = annexBUnits(bytes);
    Bytes kept;
    std::size_t keptCount = 0;
    bool sawSPS = false;
    for (const auto& unit : units) {
        const int type = hevcType(unit);
        if (type < 32 || type > 34) continue;
        sawSPS = sawSPS || type == 33;
        ++keptCount;
        kept.insert(kept.end(), {0, 0, 1});
        kept.insert(kept.end(), unit.begin(), unit.end());
    }
    // Equal counts mean nothing would be dropped, and also cover a buffer without units (0 == 0).
    // A missing VPS or PPS does not prevent a result.
    if (keptCount == units.size() || !sawSPS) return std::nullopt;
    return kept;
}

std::string NALFraming::summary(std::span<const std::uint8_t> bytes) {
    // A vector searched linearly keeps the order of first appearance, which a map keyed by type
    // would lose.
    std::vector<std::pair<int, std::pair<std::size_t, std::size_t>>> counts;  // type -> (units, bytes)
    for (const auto& unit : annexBUnits(bytes)) {
        const int type = hevcType(unit);
        auto found = counts.begin();
        while (found != counts.end() && found->first != type) ++found;
        // The insertion may reallocate, so the iterator it returns replaces the old one.
        if (found == counts.end()) found = counts.insert(counts.end(), {type, {0, 0}});
        ++found->second.first;
        found->second.second += unit.size();
    }
    std::string text;
    for (const auto& [type, figures] : counts) {
        std::string name;
        switch (type) {
            case 32: name = "VPS"; break;
            case 33: name = "SPS"; break;
            case 34: name = "PPS"; break;
            case 39: name = "SEI_PREF"; break;
            case 40: name = "SEI_SUFF"; break;
            default: name = "NAL" + std::to_string(type);
        }
        if (!text.empty()) text += ", ";
        text += name + "\u00d7" + std::to_string(figures.first) + " (" + std::to_string(figures.second) + " B)";
    }
    return text;
}

}  // namespace halvex
