#include "HalvexEngine/remux/produce/InitSegmentEdits.h"

#include <array>

#include "Platform/Foundation/ByteCursor.h"

namespace halvex {
namespace {

// One box found while walking a level: where it starts in the whole init segment, its full size and
// its type (a view into the bytes).
struct Box {
    std::size_t offset = 0;
    std::size_t size = 0;
    std::string_view type;
    std::size_t payload() const { return offset + 8; }
    std::size_t end() const { return offset + size; }
};

bool isASCIIType(std::span<const std::uint8_t> type) {
    for (auto byte : type) {
        if (byte < 0x20 || byte > 0x7E) return false;
    }
    return true;
}

// The boxes of one level, [start, end) of `data`, in order. The walk of the level ends at a header
// that does not fit, a 64-bit size (1), a size below 8, a box running past the level, or a type that
// is not ASCII; a size of 0 runs to the level's end.
std::vector<Box> boxesOf(std::span<const std::uint8_t> data, std::size_t start, std::size_t end) {
    std::vector<Box> boxes;
    platform::ByteCursor level = platform::ByteCursor(data, "init segment").subAt("level", start, end - start);
    while (level.has(8)) {
        const std::size_t offset = start + level.position();
        std::size_t size = level.be32();
        const auto type = level.bytes(4);
        if (!isASCIIType(type)) break;
        if (size == 0) size = end - offset;
        if (size < 8 || size - 8 > level.remaining()) break;
        level.skip(size - 8);
        boxes.push_back({offset, size, std::string_view(reinterpret_cast<const char*>(type.data()), 4)});
    }
    return boxes;
}

std::optional<Box> firstBox(const std::vector<Box>& boxes, std::string_view type) {
    for (const auto& box : boxes) {
        if (box.type == type) return box;
    }
    return std::nullopt;
}

// The path moov > trak > mdia > minf > stbl of the video track (the first trak whose first mdia
// holds an hdlr with the handler type "vide" at payload offset 8).
std::optional<std::array<Box, 5>> videoSampleTablePath(std::span<const std::uint8_t> data) {
    if (data.size() < 8) return std::nullopt;
    const auto moov = firstBox(boxesOf(data, 0, data.size()), "moov");
    if (!moov) return std::nullopt;
    for (const auto& trak : boxesOf(data, moov->payload(), moov->end())) {
        if (trak.type != "trak") continue;
        const auto mdia = firstBox(boxesOf(data, trak.payload(), trak.end()), "mdia");
        if (!mdia) continue;
        const auto mdiaChildren = boxesOf(data, mdia->payload(), mdia->end());
        const auto hdlr = firstBox(mdiaChildren, "hdlr");
        if (!hdlr) continue;
        platform::ByteCursor handler = platform::ByteCursor(data, "init segment").subAt("hdlr", hdlr->payload(), hdlr->size - 8);
        if (!handler.has(12)) continue;
        handler.skip(8);
        if (!handler.peekEquals("vide")) continue;
        const auto minf = firstBox(mdiaChildren, "minf");
        if (!minf) return std::nullopt;
        const auto stbl = firstBox(boxesOf(data, minf->payload(), minf->end()), "stbl");
        if (!stbl) return std::nullopt;
        return std::array<Box, 5>{*moov, trak, *mdia, *minf, *stbl};
    }
    return std::nullopt;
}

void writeBE32(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value) {
    bytes[offset] = static_cast<std::uint8_t>(value >> 24);
    bytes[offset + 1] = static_cast<std::uint8_t>(value >> 16);
    bytes[offset + 2] = static_cast<std::uint8_t>(value >> 8);
    bytes[offset + 3] = static_cast<std::uint8_t>(value);
}

}  // namespace

std::optional<std::vector<std::uint8_t>> strippingEmptyVideoSdtp(std::span<const std::uint8_t> initSegment) {
    const auto path = videoSampleTablePath(initSegment);
    if (!path) return std::nullopt;
    const Box& stbl = (*path)[4];
    std::optional<Box> sdtp;
    for (const auto& box : boxesOf(initSegment, stbl.payload(), stbl.end())) {
        if (box.type == "sdtp" && box.size == 12) {
            sdtp = box;
            break;
        }
    }
    if (!sdtp) return std::nullopt;
    std::vector<std::uint8_t> edited(initSegment.begin(), initSegment.end());
    edited.erase(edited.begin() + static_cast<std::ptrdiff_t>(sdtp->offset),
                 edited.begin() + static_cast<std::ptrdiff_t>(sdtp->end()));
    for (const auto& box : *path) writeBE32(edited, box.offset, static_cast<std::uint32_t>(box.size - 12));
    return edited;
}

std::optional<std::vector<std::uint8_t>> renamingVideoSampleEntry(std::span<const std::uint8_t> initSegment,
                                                                  std::string_view from, std::string_view to) {
    if (from.size() != 4 || to.size() != 4) return std::nullopt;
    const auto path = videoSampleTablePath(initSegment);
    if (!path) return std::nullopt;
    const Box& stbl = (*path)[4];
    const auto stsd = firstBox(boxesOf(initSegment, stbl.payload(), stbl.end()), "stsd");
    if (!stsd) return std::nullopt;
    // stsd: version and flags (4), entry count (4), then the sample entries as boxes.
    if (stsd->size < 16) return std::nullopt;
    const auto entries = boxesOf(initSegment, stsd->payload() + 8, stsd->end());
    if (entries.empty() || entries.front().type != from) return std::nullopt;
    std::vector<std::uint8_t> edited(initSegment.begin(), initSegment.end());
    for (std::size_t i = 0; i < 4; ++i) edited[entries.front().offset + 4 + i] = static_cast<std::uint8_t>(to[i]);
    return edited;
}

std::optional<std::string_view> muxableSampleEntryType(std::string_view type) {
    if (type == "dvh1") return "hvc1";
    if (type == "dvhe") return "hev1";
    if (type == "dav1") return "av01";
    return std::nullopt;
}

}  // namespace halvex
