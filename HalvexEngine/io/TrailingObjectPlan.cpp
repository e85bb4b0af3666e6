/*
 * Works out from the head of a file which tail bytes are worth fetching early. The plan function
 * tries MP4 first, walking top-level boxes until the movie box or the end of the head, and
 * otherwise follows Matroska from the EBML header to the Segment, its SeekHeads and their Seek
 * entries. The readers return nothing for a field that does not fit in the buffer, and the
 * Matroska walks stop there, keeping the targets found so far. Sizes from the file are unsigned
 * 64-bit, so they are clamped to the signed range before being added to offsets.
 */
#include "HalvexEngine/io/TrailingObjectPlan.h"

#include <limits>

#include "Platform/Foundation/ByteCursor.h"

namespace halvex {
namespace {

constexpr std::int64_t kMatroskaTailLimit = 1048576;
// Element IDs are written with their length marker bits, the form in which readEBMLElementID
// returns them, so the two compare directly.
constexpr std::uint32_t kEBMLHeader = 0x1A45DFA3;
constexpr std::uint32_t kSegment = 0x18538067;
constexpr std::uint32_t kSeekHead = 0x114D9B74;
constexpr std::uint32_t kSeek = 0x4DBB;
constexpr std::uint32_t kSeekID = 0x53AB;
constexpr std::uint32_t kSeekPosition = 0x53AC;
constexpr std::uint32_t kCluster = 0x1F43B675;

// Every read of the untrusted head goes through one checked cursor: a read that would leave the
// head gives nothing instead of touching a byte outside it.
class CheckedBytes {
public:
    explicit CheckedBytes(ByteSpan bytes) : cursor_(bytes, "head") {}
    std::int64_t size() const { return static_cast<std::int64_t>(cursor_.size()); }
    bool holds(std::int64_t at, std::int64_t count) const {
        // Negative values are refused before the casts, which would turn them into huge unsigned
        // offsets.
        return at >= 0 && count >= 0 && cursor_.contains(static_cast<std::size_t>(at), static_cast<std::size_t>(count));
    }
    std::optional<std::uint8_t> byte(std::int64_t at) const {
        auto value = bigEndian(at, 1);
        if (!value) return std::nullopt;
        return static_cast<std::uint8_t>(*value);
    }
    // `count` bytes (1 to 8) big-endian.
    std::optional<std::uint64_t> bigEndian(std::int64_t at, int count) const {
        if (count < 1 || count > 8 || !holds(at, count)) return std::nullopt;
        platform::ByteCursor field = cursor_.subAt("field", static_cast<std::size_t>(at),
                                                   static_cast<std::size_t>(count));
        return field.beUInt(static_cast<std::size_t>(count));
    }

private:
    platform::ByteCursor cursor_;
};

bool addWouldOverflow(std::int64_t a, std::int64_t b) {
    // Testing b > 0 first keeps the subtraction in range; callers pass sizes, so only the upper
    // limit matters.
    return b > 0 && a > std::numeric_limits<std::int64_t>::max() - b;
}

std::int64_t clampToInt64(std::uint64_t value) {
    return value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : static_cast<std::int64_t>(value);
}

}  // namespace

std::optional<std::string> fourCC(ByteSpan buffer, std::int64_t at) {
    CheckedBytes bytes(buffer);
    if (!bytes.holds(at, 4)) return std::nullopt;
    std::string text;
    for (int i = 0; i < 4; ++i) {
        // The range check above covers all four bytes, so each read has a value to dereference.
        const std::uint8_t c = *bytes.byte(at + i);
        if (c < 32 || c > 126) return std::nullopt;
        text.push_back(static_cast<char>(c));
    }
    return text;
}

std::optional<std::uint32_t> readUInt32BigEndian(ByteSpan buffer, std::int64_t at) {
    auto value = CheckedBytes(buffer).bigEndian(at, 4);
    if (!value) return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

std::optional<std::uint64_t> readUInt64BigEndian(ByteSpan buffer, std::int64_t at) {
    return CheckedBytes(buffer).bigEndian(at, 8);
}

bool looksLikeMP4(ByteSpan buffer) {
    if (buffer.size() < 8) return false;
    auto type = fourCC(buffer, 4);
    if (!type) return false;
    for (const char* known : {"ftyp", "moov", "mdat", "free", "skip", "wide", "pnot"}) {
        if (*type == known) return true;
    }
    return false;
}

bool movieBoxLiesBeyond(ByteSpan buffer) {
    if (!looksLikeMP4(buffer)) return false;
    const auto length = static_cast<std::int64_t>(buffer.size());
    std::int64_t offset = 0;
    for (;;) {
        if (offset + 8 > length) return true;  // the walk left the head without meeting the movie box
        // The check above guarantees the eight header bytes, size then type, so this read has a
        // value.
        const std::uint32_t size32 = *readUInt32BigEndian(buffer, offset);
        // Tested before the size is judged, so a movie box counts as met even when it extends past
        // the head or its size field is unusable.
        if (fourCC(buffer, offset + 4) == "moov") return false;
        std::int64_t size;
        // A 32-bit size of 1 means the real size follows the type as 64 bits, making the header 16
        // bytes; a smaller size could not cover its own header.
        if (size32 == 1) {
            if (offset + 16 > length) return true;
            const std::uint64_t size64 = *readUInt64BigEndian(buffer, offset + 8);
            if (size64 < 16) return true;
            size = clampToInt64(size64);
        } else if (size32 < 8) {
            return true;  // 0 runs to the end of the file; 2-7 is too small for a box
        } else {
            size = size32;
        }
        if (size < 1 || addWouldOverflow(offset, size)) return true;
        // With a 65536-byte head, a 32-byte ftyp leads to offset 32, and an mdat of 5000000 bytes
        // there leads to 5000032, outside the head, so the answer is true.
        offset += size;
    }
}

// The position of the highest set bit in the first byte gives the length: 0x1A is at least 0x10
// but below 0x20, so four bytes; 0x53 gives two. A first byte below 0x10 is refused, which keeps
// each ID within 32 bits.
std::optional<EBMLElementID> readEBMLElementID(ByteSpan buffer, std::int64_t at) {
    CheckedBytes bytes(buffer);
    auto first = bytes.byte(at);
    if (!first) return std::nullopt;
    int length;
    if (*first & 0x80) length = 1;
    else if (*first >= 0x40) length = 2;
    else if (*first >= 0x20) length = 3;
    else if (*first >= 0x10) length = 4;
    else return std::nullopt;
    auto value = bytes.bigEndian(at, length);
    if (!value) return std::nullopt;
    return EBMLElementID{static_cast<std::uint32_t>(*value), length};
}

std::optional<EBMLDataSize> readEBMLDataSize(ByteSpan buffer, std::int64_t at) {
    CheckedBytes bytes(buffer);
    auto first = bytes.byte(at);
    // A zero byte has no marker bit; refusing it here also guarantees that the loop below ends,
    // with a length of 1 to 8.
    if (!first || *first == 0) return std::nullopt;
    int length = 1;
    while (!(*first & (0x80 >> (length - 1)))) ++length;
    auto raw = bytes.bigEndian(at, length);
    if (!raw) return std::nullopt;
    const int valueBits = 7 * length;
    // Strips the marker, leaving seven value bits per byte: 0x40 0x02 has length 2, mask 0x3FFF
    // and value 2. The single byte 0xFF gives 0x7F, equal to its mask, so the size stays unset.
    const std::uint64_t mask = (valueBits >= 64) ? ~0ULL : ((1ULL << valueBits) - 1);
    const std::uint64_t value = *raw & mask;
    EBMLDataSize size;
    size.length = length;
    if (value != mask) size.value = value;
    return size;
}

namespace {

// An element of known size at `at`: its ID, where its data starts and where it ends (clamped to
// the int64 range). Nothing when the ID or size cannot be read or the size is unknown.
struct SizedElement {
    std::uint32_t id = 0;
    std::int64_t dataStart = 0;
    std::int64_t end = 0;
};

std::optional<SizedElement> readSizedElement(ByteSpan buffer, std::int64_t at) {
    auto id = readEBMLElementID(buffer, at);
    if (!id) return std::nullopt;
    auto size = readEBMLDataSize(buffer, at + id->length);
    if (!size || !size->value) return std::nullopt;
    SizedElement element;
    element.id = id->id;
    element.dataStart = at + id->length + size->length;
    const std::int64_t dataSize = clampToInt64(*size->value);
    // An end beyond the int64 range becomes its maximum; callers cap it to their own range or see
    // it as past the buffer.
    element.end = addWouldOverflow(element.dataStart, dataSize) ? std::numeric_limits<std::int64_t>::max()
                                                                : element.dataStart + dataSize;
    return element;
}

}  // namespace

std::vector<std::int64_t> matroskaSeekPositions(ByteSpan buffer, std::int64_t start, std::int64_t end) {
    CheckedBytes bytes(buffer);
    // The caller's end may lie past the buffer, so the walk is capped to the bytes present.
    end = std::min(end, bytes.size());
    std::vector<std::int64_t> positions;
    std::int64_t p = start;
    while (p < end) {
        auto element = readSizedElement(buffer, p);
        if (!element) break;
        const std::int64_t dataStart = element->dataStart;
        // An entry cut off by the end of the range is still searched for the children that did
        // arrive.
        const std::int64_t limit = std::min(element->end, end);
        if (element->id == kSeek && dataStart < limit) {
            std::optional<std::uint64_t> seekID, position;
            std::int64_t c = dataStart;
            while (c < limit) {
                auto childID = readEBMLElementID(buffer, c);
                if (!childID) break;
                auto childSize = readEBMLDataSize(buffer, c + childID->length);
                if (!childSize || !childSize->value) break;
                const std::int64_t payload = c + childID->length + childSize->length;
                const std::uint64_t payloadSize = *childSize->value;
                // An ID or position must be an integer of 1 to 8 bytes lying wholly in the buffer.
                // An unusable child clears a value read earlier from the same entry, while its
                // size still serves to step over it.
                const bool usable = payloadSize >= 1 && payloadSize <= 8 &&
                                    bytes.holds(payload, static_cast<std::int64_t>(payloadSize));
                if (childID->id == kSeekID) {
                    seekID = usable ? bytes.bigEndian(payload, static_cast<int>(payloadSize)) : std::nullopt;
                } else if (childID->id == kSeekPosition) {
                    position = usable ? bytes.bigEndian(payload, static_cast<int>(payloadSize)) : std::nullopt;
                }
                const std::int64_t childSizeClamped = clampToInt64(payloadSize);
                if (addWouldOverflow(payload, childSizeClamped)) break;
                const std::int64_t next = payload + childSizeClamped;
                if (next <= c) break;
                c = next;
            }
            // An entry without a readable SeekID still counts; one without a position adds
            // nothing.
            if (position && (!seekID || *seekID != kCluster)) positions.push_back(clampToInt64(*position));
        }
        if (limit > p) p = limit;
        else break;
    }
    return positions;
}

std::optional<std::int64_t> firstSeekTargetAtOrBeyond(ByteSpan buffer, std::int64_t segmentDataStart,
                                                      std::int64_t headLength) {
    const auto length = static_cast<std::int64_t>(buffer.size());
    std::optional<std::int64_t> best;
    std::int64_t p = segmentDataStart;
    while (p >= 0 && p < length) {
        auto element = readSizedElement(buffer, p);
        // An unreadable element or one of unknown size hides where the next begins, so the walk
        // ends with the best target found so far.
        if (!element) break;
        const std::int64_t elementEnd = element->end;
        if (element->id == kSeekHead) {
            for (std::int64_t position :
                 matroskaSeekPositions(buffer, element->dataStart, std::min(elementEnd, length))) {
                if (addWouldOverflow(segmentDataStart, position)) continue;
                // Seek positions count from the start of the Segment's data. With that at 52 and a
                // head of 65536 bytes, position 300 gives 352 and is passed over, while 9000000
                // gives 9000052 and is kept.
                const std::int64_t target = segmentDataStart + position;
                if (target >= headLength && (!best || target < *best)) best = target;
            }
        }
        if (elementEnd <= p) break;
        p = elementEnd;
    }
    return best;
}

std::optional<std::int64_t> matroskaTrailingObjectStart(ByteSpan buffer, std::int64_t headLength) {
    const auto length = static_cast<std::int64_t>(buffer.size());
    auto header = readEBMLElementID(buffer, 0);
    if (!header || header->id != kEBMLHeader) return std::nullopt;
    auto headerSize = readEBMLDataSize(buffer, header->length);
    if (!headerSize || !headerSize->value) return std::nullopt;
    std::int64_t p = header->length + headerSize->length;
    if (addWouldOverflow(p, clampToInt64(*headerSize->value))) return std::nullopt;
    p += clampToInt64(*headerSize->value);
    while (p < length) {
        auto id = readEBMLElementID(buffer, p);
        if (!id) return std::nullopt;
        auto size = readEBMLDataSize(buffer, p + id->length);
        if (!size) return std::nullopt;
        const std::int64_t dataStart = p + id->length + size->length;
        // Checked before the size is required, so a Segment of unknown size is still searched.
        if (id->id == kSegment) return firstSeekTargetAtOrBeyond(buffer, dataStart, headLength);
        if (!size->value) return std::nullopt;  // an element of unknown size before the Segment ends the search
        const std::int64_t dataSize = clampToInt64(*size->value);
        if (addWouldOverflow(dataStart, dataSize)) return std::nullopt;
        p = dataStart + dataSize;
    }
    return std::nullopt;
}

TrailingObjectPlan trailingObjectPlan(ByteSpan head, std::int64_t contentLength) {
    if (looksLikeMP4(head)) {
        if (movieBoxLiesBeyond(head)) return TrailingLastBytes{};
        return NoTrailingObject{};
    }
    if (head.size() >= 4) {
        auto id = readEBMLElementID(head, 0);
        if (id && id->id == kEBMLHeader) {
            // The head's own length is the threshold: targets starting inside it need no separate
            // fetch.
            auto k = matroskaTrailingObjectStart(head, static_cast<std::int64_t>(head.size()));
            // Only the smallest target is weighed, so the fetch would cover everything from there
            // to the end. With 10000000 bytes in total, a target at 9500000 leaves 500000 and
            // qualifies; one at 8000000 leaves 2000000 and gives no tail, even if later targets
            // lie closer to the end. A target at or past the content length is dropped.
            if (k && *k < contentLength && contentLength - *k <= kMatroskaTailLimit) return TrailingObjectFrom{*k};
        }
    }
    return NoTrailingObject{};
}

}  // namespace halvex
