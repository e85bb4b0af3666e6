// The caption byte path: cc_data triplets, A/53 SEI extraction, reordering and NAL framing.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "HalvexEngine/decode/A53ReorderBuffer.h"
#include "HalvexEngine/decode/A53SEIParser.h"
#include "HalvexEngine/decode/CCDataParser.h"
#include "HalvexEngine/decode/VideoNALFraming.h"

namespace halvex {

std::vector<CCDataParser::CCTriplet> CCDataParser::parse(const std::uint8_t* bytes, std::size_t count) {
    std::vector<CCTriplet> triplets;
    if (!bytes) return triplets;
    for (std::size_t at = 0; at + 3 <= count; at += 3) {
        if ((bytes[at] & 0x04) == 0) continue;
        triplets.push_back({static_cast<std::uint8_t>(bytes[at] & 0x03), bytes[at + 1], bytes[at + 2]});
    }
    return triplets;
}

namespace {

// A bounded view of untrusted bytes; every read checks what remains.
struct ByteSpan {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
};

// The NAL units of a packet, in order.
std::vector<ByteSpan> nalUnits(const std::uint8_t* bytes, std::size_t length, VideoNALFraming framing) {
    std::vector<ByteSpan> units;
    if (framing.kind == VideoNALFraming::Kind::lengthPrefixed) {
        const std::size_t prefix = static_cast<std::size_t>(framing.lengthSize);
        if (prefix < 1 || prefix > 4 || length < prefix) return units;
        std::size_t at = 0;
        while (length - at >= prefix) {
            std::size_t unit = 0;
            for (std::size_t i = 0; i < prefix; ++i) unit = (unit << 8) | bytes[at + i];
            at += prefix;
            if (unit < 1 || unit > length - at) break;
            units.push_back({bytes + at, unit});
            at += unit;
        }
        return units;
    }
    // Annex B: start codes 00 00 01; a preceding 00 belongs to a four-byte start code.
    std::vector<std::size_t> starts;  // offsets of the first byte after each start code
    std::vector<std::size_t> codeAt;  // offsets where each start code begins
    for (std::size_t i = 0; i + 3 <= length; ++i) {
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) {
            codeAt.push_back(i);
            starts.push_back(i + 3);
            i += 2;
        }
    }
    for (std::size_t k = 0; k < starts.size(); ++k) {
        std::size_t end = length;
        if (k + 1 < starts.size()) {
            end = codeAt[k + 1];
            if (end > starts[k] && bytes[end - 1] == 0) --end;
        }
        if (end > starts[k]) units.push_back({bytes + starts[k], end - starts[k]});
    }
    return units;
}

// Whether the bytes hold the identifier of an A/53 message ("GA94"). It has no zero byte, so
// emulation prevention never splits it: raw bytes show it as the message does.
bool containsA53Marker(const std::uint8_t* bytes, std::size_t length) {
    static constexpr std::uint8_t marker[] = {'G', 'A', '9', '4'};
    const std::uint8_t* at = bytes;
    const std::uint8_t* end = bytes + length;
    while (end - at >= 4) {
        at = static_cast<const std::uint8_t*>(std::memchr(at, marker[0], static_cast<std::size_t>(end - at - 3)));
        if (!at) return false;
        if (std::memcmp(at, marker, sizeof marker) == 0) return true;
        ++at;
    }
    return false;
}

// Removes emulation-prevention bytes: a 03 after two or more zeros.
std::vector<std::uint8_t> unescape(const std::uint8_t* bytes, std::size_t length) {
    std::vector<std::uint8_t> out;
    out.reserve(length);
    int zeros = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint8_t byte = bytes[i];
        if (zeros >= 2 && byte == 0x03) {
            zeros = 0;
            continue;
        }
        out.push_back(byte);
        zeros = byte == 0 ? zeros + 1 : 0;
    }
    return out;
}

void appendRegisteredUserData(const std::uint8_t* payload, std::size_t size,
                              std::vector<CCDataParser::CCTriplet>& triplets) {
    static constexpr std::uint8_t header[] = {0xB5, 0x00, 0x31, 'G', 'A', '9', '4', 0x03};
    if (size < sizeof header || !std::equal(std::begin(header), std::end(header), payload)) return;
    if (size < 10) return;
    const std::uint8_t flags = payload[8];
    const std::size_t ccCount = flags & 0x1F;
    if ((flags & 0x40) == 0 || ccCount < 1) return;
    // payload[9] is em_data; the constructs follow.
    if (ccCount * 3 > size - 10) return;
    auto parsed = CCDataParser::parse(payload + 10, ccCount * 3);
    triplets.insert(triplets.end(), parsed.begin(), parsed.end());
}

void parseSEI(const std::vector<std::uint8_t>& rbsp, std::vector<CCDataParser::CCTriplet>& triplets) {
    std::size_t at = 0;
    const std::size_t size = rbsp.size();
    while (size - at >= 2) {
        std::size_t type = 0;
        while (at < size && rbsp[at] == 0xFF) type += 255, ++at;
        if (at >= size) return;
        type += rbsp[at++];
        std::size_t payloadSize = 0;
        while (at < size && rbsp[at] == 0xFF) payloadSize += 255, ++at;
        if (at >= size) return;
        payloadSize += rbsp[at++];
        if (payloadSize > size - at) return;
        if (type == 4 && payloadSize > 0) appendRegisteredUserData(rbsp.data() + at, payloadSize, triplets);
        at += payloadSize;
    }
}

}  // namespace

std::vector<CCDataParser::CCTriplet> A53SEIParser::extractCCData(const std::uint8_t* bytes, std::size_t length,
                                                                 CodecKind codec, VideoNALFraming framing) {
    std::vector<CCDataParser::CCTriplet> triplets;
    if (!bytes || length < 4) return triplets;
    // Start codes are found byte by byte, so a packet without the marker is let go first; units
    // with length prefixes are walked by their lengths, and only an SEI unit is searched.
    if (framing.kind != VideoNALFraming::Kind::lengthPrefixed && !containsA53Marker(bytes, length)) return triplets;
    for (const ByteSpan& unit : nalUnits(bytes, length, framing)) {
        std::size_t headerSize = 0;
        if (codec == CodecKind::h264) {
            if ((unit.data[0] & 0x1F) != 6 || unit.size <= 1) continue;
            headerSize = 1;
        } else {
            const int type = (unit.data[0] >> 1) & 0x3F;
            if ((type != 39 && type != 40) || unit.size <= 2) continue;
            headerSize = 2;
        }
        if (!containsA53Marker(unit.data, unit.size)) continue;
        parseSEI(unescape(unit.data + headerSize, unit.size - headerSize), triplets);
    }
    return triplets;
}

std::vector<A53ReorderBuffer::Group> A53ReorderBuffer::push(std::vector<Pair> pairs, double pts,
                                                            std::optional<double> dts) {
    if (dts && *dts < maxDTS - 1.0) {
        pending.clear();
        maxDTS = -std::numeric_limits<double>::infinity();
    }
    auto position = std::upper_bound(pending.begin(), pending.end(), pts,
                                     [](double time, const Group& group) { return time < group.pts; });
    pending.insert(position, Group{pts, std::move(pairs)});
    if (dts) maxDTS = std::max(maxDTS, *dts);
    std::vector<Group> released;
    std::size_t due = 0;
    while (due < pending.size() && pending[due].pts <= maxDTS) ++due;
    released.assign(std::make_move_iterator(pending.begin()),
                    std::make_move_iterator(pending.begin() + static_cast<std::ptrdiff_t>(due)));
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(due));
    if (pending.size() > maxPendingGroups) {
        pending.clear();
        overflowed = true;
    }
    return released;
}

}  // namespace halvex
