/*
 * Reads two things from the start of a segment: which format its leading bytes announce, and the
 * timestamp an ID3 tag may carry. The two entry points are independent and keep no state. The
 * timestamp path checks the tag header, steps over an extended header, then walks the frames until
 * a PRIV frame yields a value; a field that runs out of bytes ends in nothing rather than an
 * exception.
 */
#include <algorithm>
#include <string_view>

#include "HalvexEngine/ingest/PackedAudioTimestamp.h"
#include "HalvexEngine/ingest/SegmentHeadKind.h"
#include "Platform/Foundation/ByteCursor.h"

namespace halvex {

using platform::ByteCursor;
using platform::ByteCursorError;

SegmentHeadKind classifySegmentHead(std::span<const std::uint8_t> data) {
    ByteCursor head(data, "segment head");
    if (head.peekEquals("\x47")) return SegmentHeadKind::mpegTransportStream;
    if (head.peekEquals("\xFF") && head.has(2)) {
        head.skip(1);
        // The mask ignores the MPEG version and CRC bits but needs zero layer bits: 0xF1 and 0xF9
        // pass, while MP3's 0xFB leaves 0xF2 and fails.
        return (head.u8() & 0xF6) == 0xF0 ? SegmentHeadKind::rawADTS : SegmentHeadKind::other;
    }
    if (head.peekEquals("ID3")) return SegmentHeadKind::id3Tagged;
    return SegmentHeadKind::other;
}

namespace {

constexpr std::size_t examinedBytes = 4096;
constexpr std::string_view timestampOwner = "com.apple.streaming.transportStreamTimestamp";

// A 28-bit syncsafe integer (four bytes of seven bits); nothing when a byte has its top bit set.
std::optional<std::uint32_t> syncsafe(ByteCursor& cursor) {
    std::uint32_t value = 0;
    for (const auto byte : cursor.bytes(4)) {
        if (byte >= 0x80) return std::nullopt;
        value = (value << 7) | byte;
    }
    return value;
}

std::optional<std::int64_t> privTimestamp(ByteCursor body) {
    const auto bytes = body.data();
    const auto zero = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
    if (zero == bytes.end()) return std::nullopt;
    // Invalid UTF-8 would be replaced before the compare; a replaced text can never equal the
    // plain ASCII owner, so a byte compare decides the same.
    if (!body.peekEquals(timestampOwner) || static_cast<std::size_t>(zero - bytes.begin()) != timestampOwner.size()) {
        return std::nullopt;
    }
    body.seek(timestampOwner.size() + 1);
    if (!body.has(8)) return std::nullopt;
    return static_cast<std::int64_t>(body.be64() & 0x1FFFFFFFFull);
}

}  // namespace

std::optional<std::int64_t> transportStreamTimestamp(std::span<const std::uint8_t> input) {
    ByteCursor data(input.first(std::min(input.size(), examinedBytes)), "ID3 tag");
    if (!data.has(10) || !data.peekEquals("ID3")) return std::nullopt;
    try {
        data.seek(3);
        const int version = data.u8();
        data.skip(1);  // revision
        const std::uint8_t flags = data.u8();
        if (version != 3 && version != 4) return std::nullopt;
        if (flags & 0x80) return std::nullopt;  // unsynchronised
        const auto size = syncsafe(data);
        if (!size) return std::nullopt;
        // The tag's size leaves out its own 10-byte header, so a size of 63 ends the frames at 73.
        // The view starts at 0 to keep its offsets equal to those in data.
        auto frames = data.subAt("frames", 0, std::min<std::size_t>(std::size_t(*size) + 10, data.size()));
        std::size_t first = 10;
        if (flags & 0x40) {  // extended header
            data.seek(10);
            if (version == 4) {
                const auto extended = syncsafe(data);
                if (!extended) return std::nullopt;
                // Version 4 counts the size field in the extended size, so 6 puts the first frame
                // at 16; version 3 below leaves those four bytes out, so 6 gives 20.
                first = 10 + std::max<std::size_t>(*extended, 6);
            } else {
                if (frames.size() < 14) return std::nullopt;
                first = 14 + std::size_t(data.be32());
            }
        }
        if (first > frames.size()) return std::nullopt;
        frames.seek(first);
        while (frames.has(10)) {
            auto header = frames.sub("frame header", 10);
            const bool isPRIV = header.peekEquals("PRIV");
            // Reading this byte moves the cursor, so the PRIV compare has to come first.
            if (header.u8() == 0) break;  // padding
            header.seek(4);
            // Bytes 00 00 01 00 mean 128 in version 4 and 256 in version 3.
            const auto frameSize = version == 4 ? syncsafe(header) : std::optional<std::uint32_t>(header.be32());
            if (!frameSize || *frameSize == 0) break;
            if (!frames.has(*frameSize)) break;  // the frame ends past the tag or the examined bytes
            const auto body = frames.sub("frame", *frameSize);
            if (isPRIV) {
                // A PRIV frame of another owner gives nothing here, and the walk goes on to the
                // next frame.
                if (auto timestamp = privTimestamp(body)) return timestamp;
            }
        }
    } catch (const ByteCursorError&) {
        // A field outside the examined bytes: no timestamp.
    }
    return std::nullopt;
}

}  // namespace halvex
