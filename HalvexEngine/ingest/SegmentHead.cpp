#include <algorithm>
#include <string>

#include "HalvexEngine/ingest/PackedAudioTimestamp.h"
#include "HalvexEngine/ingest/SegmentHeadKind.h"

namespace halvex {

SegmentHeadKind classifySegmentHead(std::span<const std::uint8_t> data) {
    if (data.empty()) return SegmentHeadKind::other;
    if (data[0] == 0x47) return SegmentHeadKind::mpegTransportStream;
    if (data[0] == 0xFF && data.size() >= 2) {
        return (data[1] & 0xF6) == 0xF0 ? SegmentHeadKind::rawADTS : SegmentHeadKind::other;
    }
    if (data.size() >= 3 && data[0] == 'I' && data[1] == 'D' && data[2] == '3') return SegmentHeadKind::id3Tagged;
    return SegmentHeadKind::other;
}

namespace {

std::optional<std::uint32_t> syncsafe(std::span<const std::uint8_t> data, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        if (data[at + i] >= 0x80) return std::nullopt;
        value = (value << 7) | data[at + i];
    }
    return value;
}

std::uint32_t bigEndian32(std::span<const std::uint8_t> data, std::size_t at) {
    return (std::uint32_t(data[at]) << 24) | (std::uint32_t(data[at + 1]) << 16) | (std::uint32_t(data[at + 2]) << 8) |
           data[at + 3];
}

std::optional<std::int64_t> privTimestamp(std::span<const std::uint8_t> body) {
    static const std::string owner = "com.apple.streaming.transportStreamTimestamp";
    const auto zero = std::find(body.begin(), body.end(), std::uint8_t{0});
    if (zero == body.end()) return std::nullopt;
    // Invalid UTF-8 would be replaced before the compare; a replaced text can never equal the
    // plain ASCII owner, so a byte compare decides the same.
    if (!std::equal(body.begin(), zero, owner.begin(), owner.end())) return std::nullopt;
    const auto after = static_cast<std::size_t>(zero - body.begin()) + 1;
    if (body.size() < after + 8) return std::nullopt;
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < 8; ++i) value = (value << 8) | body[after + i];
    return static_cast<std::int64_t>(value & 0x1FFFFFFFFull);
}

}  // namespace

std::optional<std::int64_t> transportStreamTimestamp(std::span<const std::uint8_t> input) {
    const auto data = input.first(std::min<std::size_t>(input.size(), 4096));
    const std::size_t n = data.size();
    if (n < 10 || data[0] != 'I' || data[1] != 'D' || data[2] != '3') return std::nullopt;
    const int version = data[3];
    if (version != 3 && version != 4) return std::nullopt;
    const std::uint8_t flags = data[5];
    if (flags & 0x80) return std::nullopt;
    const auto size = syncsafe(data, 6);
    if (!size) return std::nullopt;
    const std::size_t end = std::min<std::size_t>(std::size_t(*size) + 10, n);
    std::size_t p = 10;
    if (flags & 0x40) {
        if (version == 4) {
            if (n < 14) return std::nullopt;
            const auto extended = syncsafe(data, 10);
            if (!extended) return std::nullopt;
            p = 10 + std::max<std::size_t>(*extended, 6);
        } else {
            if (end < 14) return std::nullopt;
            p = 14 + std::size_t(bigEndian32(data, 10));
        }
    }
    while (p + 10 <= end) {
        if (data[p] == 0) break;
        std::size_t frameSize = 0;
        if (version == 4) {
            const auto s = syncsafe(data, p + 4);
            if (!s) break;
            frameSize = *s;
        } else {
            frameSize = bigEndian32(data, p + 4);
        }
        if (frameSize == 0) break;
        const std::size_t frameEnd = p + 10 + frameSize;
        if (frameEnd > end) break;
        if (data[p] == 'P' && data[p + 1] == 'R' && data[p + 2] == 'I' && data[p + 3] == 'V') {
            if (auto timestamp = privTimestamp(data.subspan(p + 10, frameSize))) return timestamp;
        }
        p = frameEnd;
    }
    return std::nullopt;
}

}  // namespace halvex
