/*
 * Decides from a stream's first bytes whether it carries HEVC, by combining a walk over the whole
 * buffer with a parse of each packet. verdict() checks the head and each packet's sync byte, then
 * hands the offset to packetVerdict(), which steps over the packet header to a section and scans
 * its stream entries. HEVC ends the walk at once; a section without it is only remembered, because
 * a later one may still list it. Nothing is kept between calls.
 */
#include "HalvexEngine/ingest/MPEGTransportStreamCodecProbe.h"

#include <algorithm>

#include "HalvexEngine/ingest/SegmentHeadKind.h"
#include "Platform/Foundation/ByteCursor.h"

namespace halvex {

using Verdict = MPEGTransportStreamCodecProbe::Verdict;

Verdict MPEGTransportStreamCodecProbe::packetVerdict(std::span<const std::uint8_t> bytes, std::size_t offset) {
    if (offset > bytes.size() || bytes.size() - offset < packetSize) return Verdict::inconclusive;
    try {
        platform::ByteCursor packet(bytes.subspan(offset, packetSize), "TS packet", offset);
        packet.skip(1);  // sync byte, checked by the caller
        const std::uint8_t flags = packet.u8();
        if ((flags & 0x40) == 0) return Verdict::inconclusive;  // payload_unit_start_indicator
        packet.skip(1);
        const int adaptationFieldControl = (packet.u8() >> 4) & 0x3;
        // Value 2 means an adaptation field with no payload and 0 is reserved, so neither packet
        // can hold a section.
        if (adaptationFieldControl == 0 || adaptationFieldControl == 2) return Verdict::inconclusive;
        std::size_t payload = 4;
        // The field's length byte does not count itself: a length of 7 puts the payload at 4 + 7 +
        // 1 = 12.
        if (adaptationFieldControl == 3) payload += std::size_t{packet.u8()} + 1;
        if (payload >= packetSize) return Verdict::inconclusive;
        packet.seek(payload);
        const std::size_t section = payload + std::size_t{packet.u8()} + 1;  // pointer_field
        if (section + 12 > packetSize) return Verdict::inconclusive;
        packet.seek(section);
        if (packet.u8() != 0x02) return Verdict::inconclusive;  // table_id: program map section
        const std::size_t sectionLength = packet.be16() & 0x0FFF;
        packet.skip(7);  // program_number .. PCR_PID
        const std::size_t programInfoLength = packet.be16() & 0x0FFF;
        // The entries end before the CRC and never past this packet.
        const std::size_t sectionEnd = section + 3 + sectionLength;
        // With the section at 5 and a length of 18, it ends at 26 and the entries at 22; without
        // program info the one entry fills 17 to 21.
        const std::size_t loopEnd = std::min(sectionEnd >= 4 ? sectionEnd - 4 : 0, packetSize);
        std::size_t entry = section + 12 + programInfoLength;
        while (entry + 5 <= loopEnd) {
            platform::ByteCursor es = packet.subAt("ES entry", entry, 5);
            if (es.u8() == hevcStreamType) return Verdict::hevcInMPEGTS;
            es.skip(2);  // elementary_PID
            entry += 5 + (es.be16() & 0x0FFF);
        }
        return Verdict::otherCarriage;
    } catch (const platform::ByteCursorError&) {
        return Verdict::inconclusive;
    }
}

Verdict MPEGTransportStreamCodecProbe::verdict(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return Verdict::inconclusive;
    if (classifySegmentHead(bytes) != SegmentHeadKind::mpegTransportStream) return Verdict::otherCarriage;
    if (bytes.size() < packetSize) return Verdict::inconclusive;
    bool sawOther = false;
    // offset advances only past a complete packet, so the unsigned subtraction cannot wrap.
    for (std::size_t offset = 0; bytes.size() - offset >= packetSize; offset += packetSize) {
        if (bytes[offset] != 0x47) return Verdict::otherCarriage;
        switch (packetVerdict(bytes, offset)) {
            case Verdict::hevcInMPEGTS: return Verdict::hevcInMPEGTS;
            case Verdict::otherCarriage: sawOther = true; break;
            case Verdict::inconclusive: break;
        }
    }
    return sawOther ? Verdict::otherCarriage : Verdict::inconclusive;
}

}  // namespace halvex
