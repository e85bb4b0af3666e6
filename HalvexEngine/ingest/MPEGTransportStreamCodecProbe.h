#pragma once
// Whether the first bytes of an MPEG transport stream carry HEVC video: walks the 188-byte packets
// and reads the elementary-stream entries of the program map sections that start in them
// (ISO/IEC 13818-1). Only what decides that question is read: no PID, continuity counter, table
// version or CRC, and any section with table_id 0x02 at the start of a packet's payload is taken for
// a program map section, whatever its PID. Pure functions over bytes; any thread.
#include <cstddef>
#include <cstdint>
#include <span>

namespace halvex {

class MPEGTransportStreamCodecProbe {
public:
    enum class Verdict {
        hevcInMPEGTS,   // a program map section lists stream type 0x24 (HEVC)
        otherCarriage,  // not a transport stream, lost sync, or sections without 0x24
        inconclusive,   // nothing decided (no section seen, too few bytes)
    };

    static constexpr std::size_t packetSize = 188;
    static constexpr std::uint8_t hevcStreamType = 0x24;

    // The verdict of a whole buffer: empty: inconclusive; not a transport-stream head: other;
    // fewer than 188 bytes: inconclusive; then every complete packet from offset 0 (a trailing
    // partial packet is ignored): a lost sync byte is other, a section listing HEVC decides at once,
    // sections without it make the answer other, nothing seen leaves it inconclusive.
    static Verdict verdict(std::span<const std::uint8_t> bytes);

    // The verdict of the one packet at `offset`, whose first byte the caller found to be 0x47 and
    // which lies wholly inside `bytes`: hevcInMPEGTS or otherCarriage when it starts a program map
    // section (listing HEVC or not, judged on the part inside this packet only), inconclusive when it
    // starts none. Never reads outside the packet.
    static Verdict packetVerdict(std::span<const std::uint8_t> bytes, std::size_t offset);

    MPEGTransportStreamCodecProbe() = delete;
};

}  // namespace halvex
